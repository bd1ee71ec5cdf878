// Scalar floating point: every operation goes through the prelude's helpers, which give
// AArch64's NaN propagation, default NaN, signed zeros and saturating conversions.
#include "emit_internal.h"

namespace vt {

namespace {

struct FpType {
    const char *field;  // lane field of vmr_v128
    const char *c;      // C type
    const char *sfx;    // helper suffix
    const char *mk;     // makes a scalar register value
};
const FpType kSingle = {"f32", "float", "f", "vmr_vf"};
const FpType kDouble = {"f64", "double", "d", "vmr_vd"};

}  // namespace

bool Emitter::emit_fp(const Insn &in) {
    if (in.op == Op::FCVT_INT) {
        unsigned rmode = in.sub >> 3, opc = in.sub & 7;
        if (opc == 6 || opc == 7) {  // FMOV between general and SIMD&FP registers
            if (opc == 6) {
                const char *src = in.size == 1 ? "h[0]" : in.size == 2 ? "s[0]" : in.size == 3 ? "d[0]" : "d[1]";
                set_x(in.rd, in.sf, v(in.rn) + "." + src);
            } else if (in.size == 4) {
                line("%s.d[1] = %s;", vw(in.rd).c_str(), x(in.rn).c_str());
            } else {
                const char *mk = in.size == 1 ? "vmr_v16" : in.size == 2 ? "vmr_v32" : "vmr_v64";
                line("%s = %s(%s);", vw(in.rd).c_str(), mk, x(in.rn).c_str());
            }
            return true;
        }
        if (in.size == 1) return false;
        const FpType &t = in.size == 2 ? kSingle : kDouble;
        if (opc == 2 || opc == 3) {
            std::string src = opc == 2 ? (in.sf ? "(int64_t)" + x(in.rn) : "(int32_t)" + w(in.rn)) : reg(in.rn, in.sf);
            line("%s = %s((%s)%s);", vw(in.rd).c_str(), t.mk, t.c, src.c_str());
            return true;
        }
        static const char *rnd[4] = {"vmr_rint_nd", "vmr_rint_pd", "vmr_rint_md", ""};
        std::string val = fmt("(double)%s.%s[0]", v(in.rn).c_str(), t.field);
        if (opc == 4 || opc == 5) val = "vmr_rint_ad(" + val + ")";
        else if (rmode != 3) val = std::string(rnd[rmode]) + "(" + val + ")";
        bool uns = opc & 1;
        std::string conv = fmt("vmr_to%s%d(%s)", uns ? "u" : "s", in.sf ? 64 : 32, val.c_str());
        set_x(in.rd, in.sf, in.sf ? conv : "(uint32_t)" + conv);
        return true;
    }
    if (in.op == Op::FCVT_FIXED) {
        const FpType &t = in.size == 2 ? kSingle : in.size == 3 ? kDouble : kSingle;
        if (in.size == 1) return false;
        int fb = (int)in.imm;
        if (in.sub == 0x02 || in.sub == 0x03) {
            std::string src = in.sub == 2 ? (in.sf ? "(int64_t)" + x(in.rn) : "(int32_t)" + w(in.rn)) : reg(in.rn, in.sf);
            line("%s = %s((%s)%s * 0x1p-%d);", vw(in.rd).c_str(), t.mk, t.c, src.c_str(), fb);
        } else {
            std::string conv = fmt("vmr_to%s%d((double)%s.%s[0] * 0x1p%d)", in.sub == 0x19 ? "u" : "s", in.sf ? 64 : 32,
                                   v(in.rn).c_str(), t.field, fb);
            set_x(in.rd, in.sf, in.sf ? conv : "(uint32_t)" + conv);
        }
        return true;
    }
    switch (in.op) {
    case Op::FP1: case Op::FCMP: case Op::FMOV_IMM: case Op::FCCMP: case Op::FP2: case Op::FCSEL: case Op::FP3: break;
    default: return false;
    }
    if (in.op == Op::FP1 && in.sub >= 4 && in.sub <= 7) {  // FCVT between precisions
        unsigned to = in.sub == 4 ? 2 : in.sub == 5 ? 3 : 1;
        std::string src;
        if (in.size == 1) src = fmt("vmr_h2f(%s.h[0])", v(in.rn).c_str());
        else src = fmt("%s.%s[0]", v(in.rn).c_str(), in.size == 2 ? "f32" : "f64");
        std::string val;
        if (to == 3) val = in.size == 3 ? src : fmt("vmr_cvtdf(%s)", src.c_str());
        else if (to == 2) val = in.size == 3 ? fmt("vmr_cvtfd(%s)", src.c_str()) : src;
        else val = in.size == 3 ? fmt("vmr_d2h(%s)", src.c_str()) : fmt("vmr_f2h(%s)", src.c_str());
        const char *mk = to == 3 ? "vmr_vd" : to == 2 ? "vmr_vf" : "vmr_v16";
        line("%s = %s(%s);", vw(in.rd).c_str(), mk, val.c_str());
        return true;
    }
    if (in.size == 1) return false;  // half-precision arithmetic is not translated
    const FpType &t = in.size == 2 ? kSingle : kDouble;
    auto rd = [&](unsigned n) { return fmt("%s.%s[0]", v(n).c_str(), t.field); };
    auto wr = [&](const std::string &e) { line("%s = %s(%s);", vw(in.rd).c_str(), t.mk, e.c_str()); };
    const char *S = t.sfx;
    switch (in.op) {
    case Op::FP1: {
        std::string a = rd(in.rn);
        switch (in.sub) {
        case 0: line("%s = %s(%s.%s[0]);", vw(in.rd).c_str(), in.size == 2 ? "vmr_v32" : "vmr_v64", v(in.rn).c_str(),
                     in.size == 2 ? "s" : "d"); break;
        case 1: wr(fmt("vmr_abs%s(%s)", S, a.c_str())); break;
        case 2: wr(fmt("vmr_neg%s(%s)", S, a.c_str())); break;
        case 3: wr(fmt("vmr_sqrt%s(%s)", S, a.c_str())); break;
        default: {
            static const char *m = "npmza?xi";
            char c = m[in.sub - 8];
            if (c == '?') return false;
            wr(fmt("vmr_rint_%c%s(%s)", c, S, a.c_str()));
        }
        }
        return true;
    }
    case Op::FCMP:
    case Op::FCCMP: {
        std::string b = (in.op == Op::FCMP && (in.sub & 1)) ? "0.0" : rd(in.rm);
        std::string c;
        if (in.op == Op::FCCMP) {
            c = cond_expr(in.cond);
            line("if (%s) {", c.c_str());
        }
        uses_flags = true;
        line("fda = (double)%s; fdb = (double)%s;", rd(in.rn).c_str(), b.c_str());
        line("N_ = fda < fdb; Z_ = fda == fdb; C_ = !(fda < fdb); V_ = fda != fda || fdb != fdb;");
        flag_kind = FlagKind::FCMP;
        if (in.op == Op::FCCMP) {
            line("} else {");
            set_flags_nzcv(fmt("%lldu", (long long)in.imm));
            line("}");
            flag_kind = FlagKind::NONE;
        }
        return true;
    }
    case Op::FMOV_IMM: {
        uint64_t bitsv = expand_simd_imm(in.size == 3, 15, (unsigned)in.imm);
        if (in.size == 2) line("%s = vmr_v32(0x%08xu);", vw(in.rd).c_str(), (unsigned)bitsv);
        else line("%s = vmr_v64(0x%016llxull);", vw(in.rd).c_str(), (unsigned long long)bitsv);
        return true;
    }
    case Op::FP2: {
        static const char *ops[9] = {"mul", "div", "add", "sub", "max", "min", "maxnm", "minnm", "mul"};
        std::string e = fmt("vmr_%s%s(%s, %s)", ops[in.sub], S, rd(in.rn).c_str(), rd(in.rm).c_str());
        if (in.sub == 8) e = fmt("vmr_neg%s(%s)", S, e.c_str());
        wr(e);
        return true;
    }
    case Op::FCSEL: {
        const char *f = in.size == 2 ? "s" : "d";
        line("%s = %s(%s ? %s.%s[0] : %s.%s[0]);", vw(in.rd).c_str(), in.size == 2 ? "vmr_v32" : "vmr_v64",
             cond_expr(in.cond).c_str(), v(in.rn).c_str(), f, v(in.rm).c_str(), f);
        return true;
    }
    case Op::FP3: {
        std::string a = rd(in.ra), n = rd(in.rn), m = rd(in.rm);
        if (in.sub == 1 || in.sub == 2) n = fmt("vmr_neg%s(%s)", S, n.c_str());
        if (in.sub == 2 || in.sub == 3) a = fmt("vmr_neg%s(%s)", S, a.c_str());
        wr(fmt("vmr_fma%s(%s, %s, %s)", S, a.c_str(), n.c_str(), m.c_str()));
        return true;
    }
    default: return false;
    }
}

}  // namespace vt
