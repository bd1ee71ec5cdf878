// Scalar floating point. Arithmetic is the host's plain operation on values of the block
// (emit_fpval.cpp); comparisons and conversions to integers read those values as they are,
// since a NaN's payload cannot change their result; min/max and selection work on exact values.
#include "emit_internal.h"

namespace vt {

namespace {

// Per-precision spellings that the C text is built from; emit_fp picks kSingle for size 2 and
// kDouble for size 3, and rejects size 1 (half precision) before using either on most paths.
struct FpType {
    const char *field;  // lane field of vmr_v128
    const char *c;      // C type
    const char *sfx;    // helper suffix
    const char *mk;     // makes a scalar register value
};
const FpType kSingle = {"f32", "float", "f", "vmr_vf"};
const FpType kDouble = {"f64", "double", "d", "vmr_vd"};

}  // namespace

// Returns false for forms it does not translate, true once it has emitted C. Results mostly go
// through fp_def and fp_bind, so they stay in C temporaries with their NaN test deferred. Paths
// that write a register's bits directly call vw, which syncs the pending value and unbinds the
// register first.
bool Emitter::emit_fp(const Insn &in) {
    if (in.op == Op::FCVT_INT) {
        // in.sub packs the rounding mode above bit 3 and the opcode in the low three bits, e.g.
        // 0x19 gives rmode 3, opc 1.
        unsigned rmode = in.sub >> 3, opc = in.sub & 7;
        if (opc == 6 || opc == 7) {  // FMOV between general and SIMD&FP registers
            if (opc == 6) {
                // opc 6 moves to a general register: size 1, 2 and 3 read lane 0 of h, s or d, and
                // any other size reads the upper doubleword d[1].
                const char *src = in.size == 1 ? "h[0]" : in.size == 2 ? "s[0]" : in.size == 3 ? "d[0]" : "d[1]";
                set_x(in.rd, in.sf, v(in.rn) + "." + src);
            } else if (in.size == 4) {
                // Only the upper doubleword is written, so the lower one keeps what vw has just
                // synced into the register.
                line("%s.d[1] = %s;", vw(in.rd).c_str(), x(in.rn).c_str());
            } else {
                const char *mk = in.size == 1 ? "vmr_v16" : in.size == 2 ? "vmr_v32" : "vmr_v64";
                line("%s = %s(%s);", vw(in.rd).c_str(), mk, x(in.rn).c_str());
            }
            return true;
        }
        // Conversions with half-precision operands are not translated.
        if (in.size == 1) return false;
        const FpType &t = in.size == 2 ? kSingle : kDouble;
        if (opc == 2 || opc == 3) {
            // opc 2 casts through a signed type so the sign survives the conversion; opc 3
            // converts the register's unsigned value.
            std::string src = opc == 2 ? (in.sf ? "(int64_t)" + x(in.rn) : "(int32_t)" + w(in.rn)) : reg(in.rn, in.sf);
            // An integer never converts to a NaN, so the value is created checked and needs no
            // deferred test.
            fp_bind(in.rd, fp_def(t.c, fmt("(%s)%s", t.c, src.c_str()), "", {}, true));
            return true;
        }
        // A NaN converts to 0 whatever its payload, so the operand need not be exact.
        static const char *rnd[4] = {"vmr_rint_nd", "vmr_rint_pd", "vmr_rint_md", ""};
        std::string val = "(double)" + fp_name(fp_get(in.rn, t.c));
        // opc 4 and 5 round half away through vmr_rint_ad; otherwise rmode 0 to 2 select
        // rnd[rmode], and rmode 3 adds no rounding call, so its empty rnd entry is never used.
        if (opc == 4 || opc == 5) val = "vmr_rint_ad(" + val + ")";
        else if (rmode != 3) val = std::string(rnd[rmode]) + "(" + val + ")";
        bool uns = opc & 1;
        std::string conv = fmt("vmr_to%s%d(%s)", uns ? "u" : "s", in.sf ? 64 : 32, val.c_str());
        // A 32-bit result is cast to uint32_t before set_x stores it as a 32-bit value.
        set_x(in.rd, in.sf, in.sf ? conv : "(uint32_t)" + conv);
        return true;
    }
    if (in.op == Op::FCVT_FIXED) {
        // Only size 3 is double; size 1 falls to single here but is rejected on the next line.
        const FpType &t = in.size == 2 ? kSingle : in.size == 3 ? kDouble : kSingle;
        if (in.size == 1) return false;
        // fb is the number of fraction bits, e.g. fb 4: integer 48 becomes 48 * 0x1p-4 = 3.0, and
        // 3.0 becomes 3.0 * 0x1p4 = 48 on the way back.
        int fb = (int)in.imm;
        if (in.sub == 0x02 || in.sub == 0x03) {
            std::string src = in.sub == 2 ? (in.sf ? "(int64_t)" + x(in.rn) : "(int32_t)" + w(in.rn)) : reg(in.rn, in.sf);
            fp_bind(in.rd, fp_def(t.c, fmt("(%s)%s * 0x1p-%d", t.c, src.c_str(), fb), "", {}, true));
        } else {
            // sub 0x19 converts to unsigned, every other sub reaching here to signed.
            std::string conv = fmt("vmr_to%s%d((double)%s * 0x1p%d)", in.sub == 0x19 ? "u" : "s", in.sf ? 64 : 32,
                                   fp_name(fp_get(in.rn, t.c)).c_str(), fb);
            set_x(in.rd, in.sf, in.sf ? conv : "(uint32_t)" + conv);
        }
        return true;
    }
    switch (in.op) {
    case Op::FP1: case Op::FCMP: case Op::FMOV_IMM: case Op::FCCMP: case Op::FP2: case Op::FCSEL: case Op::FP3: break;
    default: return false;
    }
    // sub 4 converts to single (2), sub 5 to double (3), and any other sub here to half (1).
    if (in.op == Op::FP1 && in.sub >= 4 && in.sub <= 7) {  // FCVT between precisions
        unsigned to = in.sub == 4 ? 2 : in.sub == 5 ? 3 : 1;
        // Half precision on either side, or an unchanged size, reads and writes register bits
        // directly; v syncs the source register first.
        if (in.size == 1 || to == 1 || in.size == to) {  // half precision: through the register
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
        // A NaN stays a NaN either way, so the conversion joins the chain.
        int a = fp_get(in.rn, in.size == 3 ? "double" : "float");
        // Single and double convert with a plain cast on the fast path, and the vmr_cvt helper is
        // kept for the exact replay.
        int r = to == 2 ? fp_def("float", "(float)$0", "vmr_cvtfd($0)", {a}) : fp_def("double", "(double)$0", "vmr_cvtdf($0)", {a});
        fp_bind(in.rd, r);
        return true;
    }
    if (in.size == 1) return false;  // half-precision arithmetic is not translated
    const FpType &t = in.size == 2 ? kSingle : kDouble;
    const std::string T = t.c;
    const char *S = t.sfx;
    auto get = [&](unsigned n) { return fp_get(n, T); };
    switch (in.op) {
    case Op::FP1: {
        // Maps sub 8 to 15 to a rounding-mode letter for vmr_rint_; '?' marks sub 13, which is not
        // translated. E.g. sub 8 on single gives vmr_rint_nf.
        static const char *m = "npmza?xi";
        if (in.sub >= 8 && m[in.sub - 8] == '?') return false;
        int a = get(in.rn), r;
        switch (in.sub) {
        // FMOV binds rd to the same value index without emitting any C.
        case 0: fp_bind(in.rd, a); return true;  // FMOV: the same bits
        case 1: r = fp_def(T, fmt("__builtin_fabs%s($0)", in.size == 2 ? "f" : ""), fmt("vmr_abs%s($0)", S), {a}); break;
        case 2: r = fp_def(T, "-$0", fmt("vmr_neg%s($0)", S), {a}); break;
        case 3:
            r = fp_def(T, fmt("__builtin_sqrt%s($0)", in.size == 2 ? "f" : ""), fmt("vmr_xsqrt%s($0)", S), {a});
            break;
        default: {  // rounding keeps NaN-ness, so it joins the chain with the exact helper on both sides
            std::string e = fmt("vmr_rint_%c%s($0)", m[in.sub - 8], S);
            r = fp_def(T, e, e, {a});
        }
        }
        fp_bind(in.rd, r);
        return true;
    }
    case Op::FCMP:
    case Op::FCCMP: {
        // Flags depend on NaN-ness only, never on the payload: unchecked values do.
        int a = get(in.rn);
        // FCMP with bit 0 of sub set compares against zero instead of rm.
        std::string b = (in.op == Op::FCMP && (in.sub & 1)) ? "0.0" : fp_name(get(in.rm));
        std::string c;
        if (in.op == Op::FCCMP) {
            c = cond_expr(in.cond);
            line("if (%s) {", c.c_str());
        }
        uses_flags = true;
        // Both precisions widen to double, so one fda/fdb pair serves the flags and cond_expr's
        // FCMP table.
        line("fda = (double)%s; fdb = (double)%s;", fp_name(a).c_str(), b.c_str());
        // For an unordered pair, every comparison is false, giving N 0, Z 0, C 1 and V 1.
        line("N_ = fda < fdb; Z_ = fda == fdb; C_ = !(fda < fdb); V_ = fda != fda || fdb != fdb;");
        flag_kind = FlagKind::FCMP;
        if (in.op == Op::FCCMP) {
            line("} else {");
            // The other arm sets NZCV from the immediate. It does not set fda/fdb, so flag_kind
            // returns to NONE after the if/else.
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
        if (in.sub > 8) return false;
        int a = get(in.rn), b = get(in.rm), r;
        // Index 8 is FNMUL, which reuses the mul helper under a negation.
        static const char *ops[9] = {"mul", "div", "add", "sub", "max", "min", "maxnm", "minnm", "mul"};
        static const char cop[4] = {'*', '/', '+', '-'};
        // Max/min forms check both operands first; their results are then created already checked.
        if (in.sub >= 4 && in.sub <= 7) {
            // A number can win over a NaN here, so the operands must be exact first.
            fp_check(a, out, b);
            fp_check(b, out);
            std::string e = fmt("vmr_%s%s($0, $1)", ops[in.sub], S);
            r = fp_def(T, e, e, {a, b}, true);
        } else if (in.sub == 8) {
            r = fp_def(T, "-($0 * $1)", fmt("vmr_neg%s(vmr_xmul%s($0, $1))", S, S), {a, b});
        } else {
            r = fp_def(T, fmt("$0 %c $1", cop[in.sub]), fmt("vmr_x%s%s($0, $1)", ops[in.sub], S), {a, b});
        }
        fp_bind(in.rd, r);
        return true;
    }
    case Op::FCSEL: {
        // Selection copies one operand as it is, so both operands are checked before the choice.
        int a = get(in.rn), b = get(in.rm);
        fp_check(a, out, b);
        fp_check(b, out);
        std::string e = fmt("%s ? $0 : $1", cond_expr(in.cond).c_str());
        fp_bind(in.rd, fp_def(T, e, e, {a, b}, true));
        return true;
    }
    case Op::FP3: {
        int a = get(in.ra), n = get(in.rn), m = get(in.rm);
        // sub 1 and 2 negate the product operand, sub 2 and 3 negate the addend. The fast fma
        // takes ($1, $2, $0), that is n * m + a, while the exact helper takes (a, n, m).
        if (in.sub == 1 || in.sub == 2) n = fp_def(T, "-$0", fmt("vmr_neg%s($0)", S), {n});
        if (in.sub == 2 || in.sub == 3) a = fp_def(T, "-$0", fmt("vmr_neg%s($0)", S), {a});
        int r = fp_def(T, fmt("__builtin_fma%s($1, $2, $0)", in.size == 2 ? "f" : ""), fmt("vmr_xfma%s($0, $1, $2)", S),
                       {a, n, m});
        fp_bind(in.rd, r);
        return true;
    }
    default: return false;
    }
}

}  // namespace vt
