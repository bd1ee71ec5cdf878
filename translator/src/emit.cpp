// Function framing, control flow, integer and load/store instructions.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "emit_internal.h"

namespace vt {

std::string fn_name(uint64_t offset) {
    char b[32];
    snprintf(b, sizeof b, "g_%" PRIx64, offset);
    return b;
}

void Emitter::line(const char *f, ...) {
    char buf[4096];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    out += "    ";
    out += buf;
    out += '\n';
}

std::string Emitter::fmt(const char *f, ...) {
    char buf[4096];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

std::string Emitter::x(unsigned n) {
    if (n == 31) return "0ull";
    x_read[n] = true;
    return "x" + std::to_string(n);
}
std::string Emitter::xs(unsigned n) {
    if (n == 31) {
        x_read[31] = true;
        return "sp";
    }
    return x(n);
}
void Emitter::set_x(unsigned n, bool sf, const std::string &expr, bool sp31) {
    if (n == 31 && !sp31) {
        return;
    }
    std::string name = n == 31 ? "sp" : "x" + std::to_string(n);
    x_written[n] = x_read[n] = true;
    line("%s = %s(%s);", name.c_str(), sf ? "(uint64_t)" : "(uint32_t)", expr.c_str());
}

void Emitter::unhandled(const char *why) {
    fp_flush();
    std::string text = describe(*cur);
    if (why) text += std::string(" (") + why + ")";
    stats->unhandled.push_back({cur->pc, text});
    std::string esc;
    for (char c : text) {
        if (c == '"' || c == '\\') esc += '\\';
        esc += c;
    }
    line("SPILL_ALL; vmr_unhandled(s, %s, \"%s\");", addr(cur->pc).c_str(), esc.c_str());
}

// ---- flags ----

std::string Emitter::cond_expr(unsigned cond) {
    uses_flags = true;
    static const char *generic[16] = {"Z_", "!Z_", "C_", "!C_", "N_", "!N_", "V_", "!V_",
                                      "(C_ && !Z_)", "!(C_ && !Z_)", "(N_ == V_)", "(N_ != V_)",
                                      "(!Z_ && N_ == V_)", "!(!Z_ && N_ == V_)", "1", "1"};
    switch (flag_kind) {
    case FlagKind::SUB32:
    case FlagKind::SUB64: {
        const char *st = flag_kind == FlagKind::SUB32 ? "int32_t" : "int64_t";
        const char *ut = flag_kind == FlagKind::SUB32 ? "uint32_t" : "uint64_t";
        const char *ops[16] = {"==", "!=", ">=", "<", nullptr, nullptr, nullptr, nullptr,
                               ">", "<=", ">=", "<", ">", "<=", nullptr, nullptr};
        bool sgn = cond >= 10 && cond <= 13;
        if (ops[cond]) return fmt("((%s)fa %s (%s)fb)", sgn ? st : ut, ops[cond], sgn ? st : ut);
        break;
    }
    case FlagKind::LOGIC32:
    case FlagKind::LOGIC64: {
        const char *st = flag_kind == FlagKind::LOGIC32 ? "int32_t" : "int64_t";
        switch (cond) {
        case 0: return fmt("((%s)fa == 0)", st);
        case 1: return fmt("((%s)fa != 0)", st);
        case 4: case 11: return fmt("((%s)fa < 0)", st);
        case 5: case 10: return fmt("((%s)fa >= 0)", st);
        case 12: return fmt("((%s)fa > 0)", st);
        case 13: return fmt("((%s)fa <= 0)", st);
        default: break;
        }
        break;
    }
    case FlagKind::FCMP: {
        static const char *f[16] = {"(fda == fdb)", "!(fda == fdb)", "!(fda < fdb)", "(fda < fdb)", "(fda < fdb)",
                                    "!(fda < fdb)", "(fda != fda || fdb != fdb)", "(fda == fda && fdb == fdb)",
                                    "!(fda <= fdb)", "(fda <= fdb)", "(fda >= fdb)", "!(fda >= fdb)",
                                    "(fda > fdb)", "!(fda > fdb)", "1", "1"};
        return f[cond];
    }
    default: break;
    }
    return generic[cond];
}

void Emitter::set_flags_nzcv(const std::string &nzcv) {
    uses_flags = true;
    line("N_ = (%s) >> 3 & 1; Z_ = (%s) >> 2 & 1; C_ = (%s) >> 1 & 1; V_ = (%s) & 1;", nzcv.c_str(), nzcv.c_str(),
         nzcv.c_str(), nzcv.c_str());
    flag_kind = FlagKind::NONE;
}

// a + b or a - b, setting NZCV; the result goes to register rd unless it is the zero register.
void Emitter::flags_add(bool sf, bool sub, const std::string &a, const std::string &b, const std::string &,
                        unsigned rd) {
    uses_flags = true;
    const char *t = sf ? "uint64_t" : "uint32_t";
    int top = sf ? 63 : 31;
    line("{ %s a_ = %s, b_ = %s, r_ = a_ %c b_;", t, a.c_str(), b.c_str(), sub ? '-' : '+');
    line("  N_ = r_ >> %d; Z_ = r_ == 0;", top);
    if (sub) line("  C_ = a_ >= b_; V_ = ((a_ ^ b_) & (a_ ^ r_)) >> %d;", top);
    else line("  C_ = r_ < a_; V_ = ((a_ ^ r_) & (b_ ^ r_)) >> %d;", top);
    if (sub) {
        line("  fa = a_; fb = b_;");
        flag_kind = sf ? FlagKind::SUB64 : FlagKind::SUB32;
    } else {
        flag_kind = FlagKind::NONE;
    }
    if (rd != 31) {
        x_written[rd] = x_read[rd] = true;
        line("  x%u = r_;", rd);
    }
    line("}");
}

void Emitter::flags_logic(bool sf, const std::string &r) {
    uses_flags = true;
    line("fa = %s; N_ = fa >> %d & 1; Z_ = %s == 0; C_ = 0; V_ = 0;", r.c_str(), sf ? 63 : 31,
         sf ? "fa" : "(uint32_t)fa");
    flag_kind = sf ? FlagKind::LOGIC64 : FlagKind::LOGIC32;
}

// ---- control flow ----

void Emitter::branch_to(uint64_t target, const char *indent) {
    if (target >= fn.begin && target < fn.end) {
        line("%sgoto L_%llx;", indent, (unsigned long long)target);
        return;
    }
    target = prog.through_plt(target);
    int e = prog.entry(target);
    if (e >= 0) {
        line("%s{ SPILL; %s(s, %s); return; }", indent, fn_name(target).c_str(), addr(target).c_str());
    } else {
        line("%s{ SPILL; vmr_call_indirect(s, %s); return; }", indent, addr(target).c_str());
    }
}

void Emitter::call_direct(uint64_t target, uint64_t ret) {
    x_written[30] = x_read[30] = true;
    target = prog.through_plt(target);
    auto plt = prog.plt_got.find(target);
    if (plt != prog.plt_got.end() && prog.plt_name.at(target) == "setjmp") {
        // The guest's setjmp: the runtime records the guest registers, the host setjmp marks
        // this frame, and a guest longjmp comes back here with the registers in the state.
        line("x30 = %s; SPILL_ALL;", addr(ret).c_str());
        line("{ int32_t sj_ = vmr_gsetjmp(s);");
        line("  if (setjmp(*(jmp_buf *)vmr_gsetjmp_buf(sj_))) { RELOAD_ALL; x0 = vmr_gsetjmp_value(sj_); }");
        line("  else x0 = 0; }");
        x_written[0] = x_read[0] = true;
        flag_kind = FlagKind::NONE;
        return;
    }
    line("x30 = %s; SPILL;", addr(ret).c_str());
    if (plt != prog.plt_got.end()) {
        line("vmr_call_import(s, LD64(%s)); /* %s */", addr(plt->second).c_str(), prog.plt_name.at(target).c_str());
    } else if (prog.entry(target) >= 0) {
        line("%s(s, %s);", fn_name(target).c_str(), addr(target).c_str());
    } else {
        line("vmr_call_indirect(s, %s);", addr(target).c_str());
    }
    line("RELOAD;");
    flag_kind = FlagKind::NONE;
}

// ---- integer data processing ----

static std::string shifted(Emitter &e, unsigned rm, unsigned shift, unsigned amount, bool sf) {
    std::string r = e.reg(rm, sf);
    if (amount == 0 && shift != 3) return r;
    const char *t = sf ? "uint64_t" : "uint32_t";
    const char *st = sf ? "int64_t" : "int32_t";
    switch (shift) {
    case 0: return e.fmt("((%s)%s << %u)", t, r.c_str(), amount);
    case 1: return e.fmt("((%s)%s >> %u)", t, r.c_str(), amount);
    case 2: return e.fmt("(%s)((%s)%s >> %u)", t, st, r.c_str(), amount);
    default: return e.fmt("vmr_ror%d(%s, %u)", sf ? 64 : 32, r.c_str(), amount);
    }
}

static std::string extended(Emitter &e, unsigned rm, unsigned ext, unsigned amount) {
    std::string r = e.x(rm);
    static const char *casts[8] = {"(uint64_t)(uint8_t)", "(uint64_t)(uint16_t)", "(uint64_t)(uint32_t)", "(uint64_t)",
                                   "(uint64_t)(int64_t)(int8_t)", "(uint64_t)(int64_t)(int16_t)",
                                   "(uint64_t)(int64_t)(int32_t)", "(uint64_t)"};
    std::string v = std::string("(") + casts[ext] + r + ")";
    if (amount) v = e.fmt("(%s << %u)", v.c_str(), amount);
    return v;
}

static uint64_t mask_bits(unsigned n) { return n >= 64 ? ~0ull : ((1ull << n) - 1); }

bool Emitter::emit_int(const Insn &in) {
    bool sf = in.sf;
    const char *ut = sf ? "uint64_t" : "uint32_t";
    unsigned width = sf ? 64 : 32;
    switch (in.op) {
    case Op::ADR:
    case Op::ADRP:
        set_x(in.rd, true, addr(in.target));
        return true;
    case Op::ADD_IMM: {
        std::string a = sf ? xs(in.rn) : "(uint32_t)" + xs(in.rn);
        std::string b = fmt("0x%llxu", (unsigned long long)in.imm);
        if (in.setflags) flags_add(sf, in.sub, a, b, "", in.rd);
        else set_x(in.rd, sf, fmt("%s %c %s", a.c_str(), in.sub ? '-' : '+', b.c_str()), true);
        return true;
    }
    case Op::ADD_REG: {
        std::string a = reg(in.rn, sf), b = shifted(*this, in.rm, in.shift, in.amount, sf);
        if (in.setflags) flags_add(sf, in.sub, a, b, "", in.rd);
        else set_x(in.rd, sf, fmt("%s %c %s", a.c_str(), in.sub ? '-' : '+', b.c_str()));
        return true;
    }
    case Op::ADD_EXT: {
        std::string a = sf ? xs(in.rn) : "(uint32_t)" + xs(in.rn);
        std::string b = extended(*this, in.rm, in.ext, in.amount);
        if (!sf) b = "(uint32_t)" + b;
        if (in.setflags) flags_add(sf, in.sub, a, b, "", in.rd);
        else set_x(in.rd, sf, fmt("%s %c %s", a.c_str(), in.sub ? '-' : '+', b.c_str()), true);
        return true;
    }
    case Op::LOGIC_IMM: {
        static const char ops[4] = {'&', '|', '^', '&'};
        std::string e = fmt("%s %c 0x%llxull", reg(in.rn, sf).c_str(), ops[in.sub], (unsigned long long)in.imm);
        if (in.sub == 3) {
            line("{ %s r_ = %s;", ut, e.c_str());
            flags_logic(sf, "r_");
            if (in.rd != 31) set_x(in.rd, sf, "r_");
            line("}");
        } else {
            set_x(in.rd, sf, e, true);
        }
        return true;
    }
    case Op::LOGIC_REG: {
        unsigned opc = in.sub >> 1, neg = in.sub & 1;
        static const char ops[4] = {'&', '|', '^', '&'};
        std::string m = shifted(*this, in.rm, in.shift, in.amount, sf);
        if (neg) m = fmt("(%s)~%s", ut, m.c_str());
        std::string e = in.rn == 31 && opc == 1 ? m : fmt("%s %c %s", reg(in.rn, sf).c_str(), ops[opc], m.c_str());
        if (opc == 3) {
            line("{ %s r_ = %s;", ut, e.c_str());
            flags_logic(sf, "r_");
            if (in.rd != 31) set_x(in.rd, sf, "r_");
            line("}");
        } else {
            set_x(in.rd, sf, e);
        }
        return true;
    }
    case Op::MOVW: {
        uint64_t v = (uint64_t)in.imm << in.amount;
        if (in.sub == 0) set_x(in.rd, sf, fmt("0x%llxull", (unsigned long long)(sf ? ~v : (uint32_t)~v)));
        else if (in.sub == 2) set_x(in.rd, sf, fmt("0x%llxull", (unsigned long long)v));
        else set_x(in.rd, sf, fmt("(%s & 0x%llxull) | 0x%llxull", x(in.rd).c_str(),
                                  (unsigned long long)~(0xffffull << in.amount), (unsigned long long)v));
        return true;
    }
    case Op::BFM: {
        unsigned r = in.amount, s = (unsigned)in.imm;
        std::string src = reg(in.rn, sf);
        const char *st = sf ? "int64_t" : "int32_t";
        if (in.sub == 2) {  // UBFM
            if (s >= r) set_x(in.rd, sf, fmt("((%s)%s >> %u) & 0x%llxull", ut, src.c_str(), r,
                                             (unsigned long long)mask_bits(s - r + 1)));
            else set_x(in.rd, sf, fmt("((%s)%s & 0x%llxull) << %u", ut, src.c_str(),
                                      (unsigned long long)mask_bits(s + 1), width - r));
        } else if (in.sub == 0) {  // SBFM
            if (s >= r)
                set_x(in.rd, sf, fmt("(%s)((%s)((%s)%s << %u) >> %u)", ut, st, ut, src.c_str(), width - 1 - s,
                                     width - 1 - s + r));
            else
                set_x(in.rd, sf, fmt("(%s)((%s)((%s)%s << %u) >> %u) << %u", ut, st, ut, src.c_str(), width - 1 - s,
                                     width - 1 - s, width - r));
        } else {  // BFM
            unsigned pos, len;
            std::string bitsrc;
            if (s >= r) {
                len = s - r + 1;
                pos = 0;
                bitsrc = fmt("(((%s)%s >> %u) & 0x%llxull)", ut, src.c_str(), r, (unsigned long long)mask_bits(len));
            } else {
                len = s + 1;
                pos = width - r;
                bitsrc = fmt("(((%s)%s & 0x%llxull) << %u)", ut, src.c_str(), (unsigned long long)mask_bits(len), pos);
            }
            set_x(in.rd, sf, fmt("(%s & 0x%llxull) | %s", reg(in.rd, sf).c_str(),
                                 (unsigned long long)~(mask_bits(len) << pos), bitsrc.c_str()));
        }
        return true;
    }
    case Op::EXTR: {
        unsigned lsb = (unsigned)in.imm;
        if (sf) {
            if (lsb == 0) set_x(in.rd, true, x(in.rm));
            else set_x(in.rd, true, fmt("(%s << %u) | (%s >> %u)", x(in.rn).c_str(), 64 - lsb, x(in.rm).c_str(), lsb));
        } else {
            set_x(in.rd, false, fmt("(((uint64_t)%s << 32) | %s) >> %u", w(in.rn).c_str(), w(in.rm).c_str(), lsb));
        }
        return true;
    }
    case Op::ADC: {
        uses_flags = true;
        std::string a = reg(in.rn, sf), b = reg(in.rm, sf);
        if (in.sub) b = fmt("(%s)~%s", ut, b.c_str());
        if (!in.setflags) {
            set_x(in.rd, sf, fmt("%s + %s + C_", a.c_str(), b.c_str()));
            return true;
        }
        line("{ %s a_ = %s, b_ = %s; %s w_ = (%s)a_ + b_ + C_; %s r_ = (%s)w_;", ut, a.c_str(), b.c_str(),
             sf ? "vmr_u128" : "uint64_t", sf ? "vmr_u128" : "uint64_t", ut, ut);
        line("  N_ = r_ >> %u; Z_ = r_ == 0; C_ = (uint32_t)(w_ >> %u); V_ = ((a_ ^ r_) & (b_ ^ r_)) >> %u;",
             width - 1, width, width - 1);
        if (in.rd != 31) set_x(in.rd, sf, "r_");
        line("}");
        flag_kind = FlagKind::NONE;
        return true;
    }
    case Op::CCMP: {
        std::string c = cond_expr(in.cond);
        std::string a = reg(in.rn, sf);
        std::string b = in.ext ? fmt("%uu", in.rm) : reg(in.rm, sf);
        line("if (%s) {", c.c_str());
        flags_add(sf, in.sub, a, b, "", 31);
        line("} else {");
        set_flags_nzcv(fmt("%lldu", (long long)in.imm));
        line("}");
        flag_kind = FlagKind::NONE;
        return true;
    }
    case Op::CSEL: {
        std::string c = cond_expr(in.cond);
        std::string n = reg(in.rn, sf), m = reg(in.rm, sf);
        switch (in.sub) {
        case 0: break;
        case 1: m = fmt("(%s)(%s + 1)", ut, m.c_str()); break;
        case 2: m = fmt("(%s)~%s", ut, m.c_str()); break;
        case 3: m = fmt("(%s)(0 - %s)", ut, m.c_str()); break;
        }
        set_x(in.rd, sf, fmt("%s ? %s : %s", c.c_str(), n.c_str(), m.c_str()));
        return true;
    }
    case Op::DP2: {
        std::string a = reg(in.rn, sf), b = reg(in.rm, sf);
        switch (in.sub) {
        case 2: set_x(in.rd, sf, fmt("%s ? %s / %s : 0", b.c_str(), a.c_str(), b.c_str())); break;
        case 3:
            set_x(in.rd, sf, fmt("vmr_sdiv%u((int%u_t)%s, (int%u_t)%s)", width, width, a.c_str(), width, b.c_str()));
            break;
        case 8: set_x(in.rd, sf, fmt("(%s)%s << (%s & %u)", ut, a.c_str(), b.c_str(), width - 1)); break;
        case 9: set_x(in.rd, sf, fmt("(%s)%s >> (%s & %u)", ut, a.c_str(), b.c_str(), width - 1)); break;
        case 10:
            set_x(in.rd, sf, fmt("(%s)((int%u_t)%s >> (%s & %u))", ut, width, a.c_str(), b.c_str(), width - 1));
            break;
        case 11: set_x(in.rd, sf, fmt("vmr_ror%u(%s, (unsigned)%s)", width, a.c_str(), b.c_str())); break;
        default: {  // CRC32 / CRC32C
            bool c = in.sub & 4;
            set_x(in.rd, false, fmt("vmr_crc32(%s, %s, %d, %s)", w(in.rn).c_str(), x(in.rm).c_str(), 1 << in.size,
                                    c ? "0x82F63B78u" : "0xEDB88320u"));
            break;
        }
        }
        return true;
    }
    case Op::DP1: {
        std::string a = reg(in.rn, sf);
        switch (in.sub) {
        case 0:
            set_x(in.rd, sf, sf ? fmt("vmr_rbit64(%s)", a.c_str()) : fmt("vmr_rbit64(%s) >> 32", a.c_str()));
            break;
        case 1:
            set_x(in.rd, sf, fmt("((%s & 0x%sull) >> 8) | ((%s & 0x%sull) << 8)", a.c_str(),
                                 sf ? "ff00ff00ff00ff00" : "ff00ff00", a.c_str(), sf ? "00ff00ff00ff00ff" : "00ff00ff"));
            break;
        case 2:
            if (sf) set_x(in.rd, true, fmt("vmr_ror64(__builtin_bswap64(%s), 32)", a.c_str()));
            else set_x(in.rd, false, fmt("__builtin_bswap32(%s)", a.c_str()));
            break;
        case 3: set_x(in.rd, true, fmt("__builtin_bswap64(%s)", a.c_str())); break;
        case 4: set_x(in.rd, sf, fmt("vmr_clz%u(%s)", width, a.c_str())); break;
        case 5:
            set_x(in.rd, sf, fmt("vmr_clz%u((%s)(%s ^ (%s)((int%u_t)%s >> 1))) - 1", width, ut, a.c_str(), ut, width,
                                 a.c_str()));
            break;
        }
        return true;
    }
    case Op::DP3: {
        std::string n = reg(in.rn, sf), m = reg(in.rm, sf), a = reg(in.ra, sf);
        switch (in.sub) {
        case 0: set_x(in.rd, sf, fmt("%s + (%s)%s * %s", a.c_str(), ut, n.c_str(), m.c_str())); break;
        case 1: set_x(in.rd, sf, fmt("%s - (%s)%s * %s", a.c_str(), ut, n.c_str(), m.c_str())); break;
        case 2:
        case 3:
            set_x(in.rd, true, fmt("%s %c (uint64_t)((int64_t)(int32_t)%s * (int64_t)(int32_t)%s)", x(in.ra).c_str(),
                                   in.sub == 2 ? '+' : '-', x(in.rn).c_str(), x(in.rm).c_str()));
            break;
        case 10:
        case 11:
            set_x(in.rd, true, fmt("%s %c (uint64_t)(uint32_t)%s * (uint32_t)%s", x(in.ra).c_str(),
                                   in.sub == 10 ? '+' : '-', x(in.rn).c_str(), x(in.rm).c_str()));
            break;
        case 4:
            set_x(in.rd, true, fmt("(uint64_t)(((vmr_s128)(int64_t)%s * (int64_t)%s) >> 64)", x(in.rn).c_str(),
                                   x(in.rm).c_str()));
            break;
        case 12:
            set_x(in.rd, true, fmt("(uint64_t)(((vmr_u128)%s * %s) >> 64)", x(in.rn).c_str(), x(in.rm).c_str()));
            break;
        default: return false;
        }
        return true;
    }
    default: return false;
    }
}

// ---- loads and stores ----

static const char *ld_macro[5] = {"LD8", "LD16", "LD32", "LD64", "LD128"};
static const char *st_macro[5] = {"ST8", "ST16", "ST32", "ST64", "ST128"};
static const char *vfield[4] = {"b", "h", "s", "d"};

bool Emitter::emit_mem(const Insn &in) {
    switch (in.op) {
    case Op::PRFM: return true;
    case Op::LDST_IMM:
    case Op::LDST_REG:
    case Op::LDR_LIT:
    case Op::LDST_PAIR: {
        std::string base = in.op == Op::LDR_LIT ? addr(in.target) : xs(in.rn);
        std::string off;
        if (in.op == Op::LDST_REG) off = extended(*this, in.rm, in.ext, in.amount);
        else if (in.op != Op::LDR_LIT && in.imm) off = fmt("%lld", (long long)in.imm);
        std::string a = base;
        if (!off.empty() && in.wb != WB_POST) a = fmt("%s + (uint64_t)%s", base.c_str(), off.c_str());
        line("{ uint64_t a_ = %s;", a.c_str());
        unsigned size = in.size, bytes = 1u << size;
        int count = in.op == Op::LDST_PAIR ? 2 : 1;
        for (int i = 0; i < count; i++) {
            unsigned rt = i == 0 ? in.rd : in.ra;
            std::string at = i == 0 ? "a_" : fmt("a_ + %u", bytes);
            if (in.load) {
                if (in.vec) {
                    if (size == 2 || size == 3) {
                        // Straight into a floating-point value, kept out of the general registers.
                        int k = fp_decl(size == 3 ? "double" : "float");
                        line("  %s = vmr_bits%c(%s(%s));", fp_name(k).c_str(), size == 3 ? 'd' : 'f', ld_macro[size],
                             at.c_str());
                        vdef(rt);
                        fp_bind(rt, k);
                        continue;
                    }
                    std::string r = vdef(rt);
                    if (size == 4) line("  %s = LD128(%s);", r.c_str(), at.c_str());
                    else line("  %s = vmr_v64(%s(%s));", r.c_str(), ld_macro[size], at.c_str());
                } else {
                    std::string val = fmt("%s(%s)", ld_macro[size], at.c_str());
                    if (in.sext) {
                        static const char *sc[4] = {"int8_t", "int16_t", "int32_t", "int64_t"};
                        val = fmt("(uint64_t)(int64_t)(%s)%s", sc[size], val.c_str());
                        bool d64 = in.dst64 || in.op == Op::LDST_PAIR || in.op == Op::LDR_LIT;
                        if (rt != 31) set_x(rt, d64, val);
                    } else if (rt != 31) {
                        set_x(rt, true, val);
                    }
                }
            } else {
                if (in.vec) {
                    std::string r = v(rt);
                    if (size == 4) line("  ST128(%s, %s);", at.c_str(), r.c_str());
                    else line("  %s(%s, %s.%s[0]);", st_macro[size], at.c_str(), r.c_str(), vfield[size]);
                } else {
                    line("  %s(%s, %s);", st_macro[size], at.c_str(), x(rt).c_str());
                }
            }
        }
        if (in.wb != WB_NONE) {
            std::string nb = in.wb == WB_POST ? fmt("a_ + (uint64_t)%s", off.c_str()) : "a_";
            set_x(in.rn, true, nb, true);
        }
        line("}");
        return true;
    }
    case Op::LDXR:
    case Op::LDAR: {
        static const char *t[4] = {"uint8_t", "uint16_t", "uint32_t", "uint64_t"};
        line("{ uint64_t a_ = %s; uint64_t v_ = __atomic_load_n((%s *)(uintptr_t)a_, %s);", xs(in.rn).c_str(),
             t[in.size], in.acq ? "__ATOMIC_ACQUIRE" : "__ATOMIC_RELAXED");
        if (in.op == Op::LDXR) line("  s->excl_addr = a_; s->excl_value = v_;");
        set_x(in.rd, true, "v_");
        line("}");
        return true;
    }
    case Op::STLR: {
        static const char *t[4] = {"uint8_t", "uint16_t", "uint32_t", "uint64_t"};
        line("__atomic_store_n((%s *)(uintptr_t)%s, (%s)%s, __ATOMIC_RELEASE);", t[in.size], xs(in.rn).c_str(),
             t[in.size], x(in.rd).c_str());
        return true;
    }
    case Op::STXR: {
        static const char *t[4] = {"uint8_t", "uint16_t", "uint32_t", "uint64_t"};
        set_x(in.ra, false, fmt("vmr_stx%d(s, %s, (%s)%s)", 8 << in.size, xs(in.rn).c_str(), t[in.size], x(in.rd).c_str()));
        return true;
    }
    case Op::LDXP: {
        const char *mo = in.acq ? "__ATOMIC_ACQUIRE" : "__ATOMIC_RELAXED";
        if (in.size == 2) {
            // Pairs of words: the store side compares and swaps the 64-bit container.
            line("{ uint64_t a_ = %s; uint64_t v_ = __atomic_load_n((uint64_t *)(uintptr_t)a_, %s);", xs(in.rn).c_str(), mo);
            line("  s->excl_addr = a_; s->excl_value = v_;");
            set_x(in.rd, false, "v_");
            set_x(in.rm, false, "v_ >> 32");
            line("}");
            return true;
        }
        // Pairs of doublewords: the halves may be read apart, since the STXP that completes the
        // sequence compares both in one 16-byte compare-and-swap.
        excl_pair = true;
        line("{ uint64_t a_ = %s; uint64_t lo_ = __atomic_load_n((uint64_t *)(uintptr_t)a_, %s);", xs(in.rn).c_str(), mo);
        line("  uint64_t hi_ = __atomic_load_n((uint64_t *)(uintptr_t)(a_ + 8), __ATOMIC_RELAXED);");
        line("  s->excl_addr = a_; s->excl_value = lo_; excl_hi = hi_;");
        set_x(in.rd, true, "lo_");
        set_x(in.rm, true, "hi_");
        line("}");
        return true;
    }
    case Op::STXP: {
        if (in.size == 2) {
            set_x(in.ra, false, fmt("vmr_stx64(s, %s, ((uint64_t)%s << 32) | %s)", xs(in.rn).c_str(), w(in.rm).c_str(),
                                    w(in.rd).c_str()));
            return true;
        }
        excl_pair = true;
        set_x(in.ra, false, fmt("vmr_stxp128(s, %s, excl_hi, %s, %s)", xs(in.rn).c_str(), x(in.rd).c_str(), x(in.rm).c_str()));
        return true;
    }
    case Op::CASP: {
        // Rs, Rs+1 hold the expected pair and receive the old one; Rt, Rt+1 the new pair.
        unsigned rs = in.ra, rt = in.rd;
        if (in.size == 3) {
            line("{ uint64_t lo_ = %s, hi_ = %s; vmr_cas128(%s, &lo_, &hi_, %s, %s);", x(rs).c_str(), x(rs + 1).c_str(),
                 xs(in.rn).c_str(), x(rt).c_str(), x(rt + 1).c_str());
            set_x(rs, true, "lo_");
            set_x(rs + 1, true, "hi_");
        } else {
            line("{ uint64_t e_ = ((uint64_t)%s << 32) | %s; __atomic_compare_exchange_n((uint64_t *)(uintptr_t)%s, &e_, "
                 "((uint64_t)%s << 32) | %s, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);",
                 w(rs + 1).c_str(), w(rs).c_str(), xs(in.rn).c_str(), w(rt + 1).c_str(), w(rt).c_str());
            set_x(rs, false, "e_");
            set_x(rs + 1, false, "e_ >> 32");
        }
        line("}");
        return true;
    }
    case Op::CAS: {
        static const char *t[4] = {"uint8_t", "uint16_t", "uint32_t", "uint64_t"};
        line("{ %s e_ = (%s)%s; __atomic_compare_exchange_n((%s *)(uintptr_t)%s, &e_, (%s)%s, 0, __ATOMIC_SEQ_CST, "
             "__ATOMIC_SEQ_CST);",
             t[in.size], t[in.size], x(in.ra).c_str(), t[in.size], xs(in.rn).c_str(), t[in.size], x(in.rd).c_str());
        set_x(in.ra, true, "e_");
        line("}");
        return true;
    }
    case Op::SWP:
    case Op::ATOMIC: {
        static const char *t[4] = {"uint8_t", "uint16_t", "uint32_t", "uint64_t"};
        std::string p = fmt("(%s *)(uintptr_t)%s", t[in.size], xs(in.rn).c_str());
        std::string val = fmt("(%s)%s", t[in.size], x(in.ra).c_str());
        std::string e;
        if (in.op == Op::SWP) e = fmt("__atomic_exchange_n(%s, %s, __ATOMIC_SEQ_CST)", p.c_str(), val.c_str());
        else {
            static const char *fns[4] = {"__atomic_fetch_add", "__atomic_fetch_and", "__atomic_fetch_xor",
                                         "__atomic_fetch_or"};
            static const char *mm[4] = {"smax", "smin", "umax", "umin"};
            if (in.sub == 1) e = fmt("%s(%s, (%s)~%s, __ATOMIC_SEQ_CST)", fns[1], p.c_str(), t[in.size], val.c_str());
            else if (in.sub < 4) e = fmt("%s(%s, %s, __ATOMIC_SEQ_CST)", fns[in.sub], p.c_str(), val.c_str());
            else e = fmt("vmr_%s%d(%s, %s)", mm[in.sub - 4], 8 << in.size, xs(in.rn).c_str(), val.c_str());
        }
        if (in.rd == 31) line("(void)%s;", e.c_str());
        else set_x(in.rd, true, e);
        return true;
    }
    default: return false;
    }
}

// ---- one instruction ----

bool Emitter::emit_insn(const Insn &in) {
    cur = &in;
    switch (in.op) {
    case Op::B: case Op::BL: case Op::BCOND: case Op::CBZ: case Op::TBZ: case Op::BLR: case Op::BR: case Op::RET:
    case Op::BRK:
        fp_flush();
        break;
    case Op::MSR:  // values computed before an FPCR write take their NaNs and rounding in the old mode
        if (in.imm == 0xda20) fp_flush();
        break;
    default: break;
    }
    switch (in.op) {
    case Op::UNKNOWN: return false;
    case Op::B: branch_to(in.target); return true;
    case Op::BL: call_direct(in.target, in.pc + 4); return true;
    case Op::BCOND:
        if (in.cond >= 14) branch_to(in.target);
        else {
            line("if (%s)", cond_expr(in.cond).c_str());
            branch_to(in.target, "    ");
        }
        return true;
    case Op::CBZ:
        line("if (%s %s 0)", reg(in.rd, in.sf).c_str(), in.sub ? "!=" : "==");
        branch_to(in.target, "    ");
        return true;
    case Op::TBZ:
        line("if (((%s >> %lld) & 1) %s 0)", x(in.rd).c_str(), (long long)in.imm, in.sub ? "!=" : "==");
        branch_to(in.target, "    ");
        return true;
    case Op::BLR: {
        x_written[30] = x_read[30] = true;
        line("{ uint64_t t_ = %s; x30 = %s; SPILL; vmr_call_indirect(s, t_); RELOAD; }", x(in.rn).c_str(),
             addr(in.pc + 4).c_str());
        flag_kind = FlagKind::NONE;
        return true;
    }
    case Op::BR: {
        size_t idx = &in - code.data();
        std::vector<uint64_t> targets = resolve_jump_table(prog, fn, code, idx);
        if (!targets.empty()) {
            stats->jump_tables++;
            line("switch (%s - B) {", x(in.rn).c_str());
            for (uint64_t t : targets) line("case 0x%llxull: goto L_%llx;", (unsigned long long)t, (unsigned long long)t);
            line("default: { SPILL; vmr_call_indirect(s, %s); return; }", x(in.rn).c_str());
            line("}");
        } else {
            // A PLT stub's jump goes through an import's GOT slot: nearly always to a thunk.
            line("{ uint64_t t_ = %s; SPILL; %s(s, t_); return; }", x(in.rn).c_str(),
                 prog.plt_got.count(fn.begin) ? "vmr_call_import" : "vmr_call_indirect");
        }
        return true;
    }
    case Op::RET: line("SPILL_RET; return;"); return true;
    case Op::HINT: return true;
    case Op::BARRIER:
        if (in.imm != 6) line("__atomic_thread_fence(__ATOMIC_SEQ_CST);");
        return true;
    case Op::CLREX: line("s->excl_addr = ~(uint64_t)0;"); return true;
    case Op::BRK:
        line("SPILL_ALL; vmr_brk(s, 0x%llxu, %s);", (unsigned long long)in.imm, addr(in.pc).c_str());
        return true;
    case Op::MRS: {
        unsigned r = (unsigned)in.imm;
        if (r == 0xde82) set_x(in.rd, true, "s->tpidr");
        else if (r == 0xda20) set_x(in.rd, true, "s->fpcr");
        else if (r == 0xda21) set_x(in.rd, true, "s->fpsr");
        else if (r == 0xda10) {
            uses_flags = true;
            set_x(in.rd, true, "((uint64_t)N_ << 31) | ((uint64_t)Z_ << 30) | ((uint64_t)C_ << 29) | ((uint64_t)V_ << 28)");
        } else set_x(in.rd, true, fmt("vmr_read_sysreg(s, 0x%xu)", r));
        return true;
    }
    case Op::MSR: {
        unsigned r = (unsigned)in.imm;
        if (r == 0xde82) line("s->tpidr = %s;", x(in.rd).c_str());
        else if (r == 0xda20) line("vmr_set_fpcr(s, %s);", x(in.rd).c_str());
        else if (r == 0xda21) line("s->fpsr = %s;", x(in.rd).c_str());
        else if (r == 0xda10) set_flags_nzcv(fmt("(unsigned)(%s >> 28)", x(in.rd).c_str()));
        else line("vmr_write_sysreg(s, 0x%xu, %s);", r, x(in.rd).c_str());
        return true;
    }
    case Op::SYS: {
        unsigned op1 = bits(in.w, 18, 16), crn = bits(in.w, 15, 12), crm = bits(in.w, 11, 8), op2 = bits(in.w, 7, 5);
        if (op1 == 3 && crn == 7 && crm == 4 && op2 == 1) {  // DC ZVA: zero a 64-byte block
            line("memset((void *)(uintptr_t)(%s & ~(uint64_t)63), 0, 64);", x(in.rd).c_str());
            return true;
        }
        if (crn == 7) return true;  // cache maintenance has no effect on translated code
        return false;
    }
    default: break;
    }
    if (emit_int(in)) return true;
    if (emit_mem(in)) return true;
    if (emit_fp(in)) return true;
    return emit_simd(in);
}

static bool falls_through(const Insn &in) {
    switch (in.op) {
    case Op::B: case Op::BR: case Op::RET: case Op::BRK: return false;
    case Op::BCOND: return in.cond < 14;
    default: return true;
    }
}

std::string Emitter::run() {
    code = decode_function(prog, fn);
    for (const Insn &in : code) {
        if ((in.op == Op::B || in.op == Op::BCOND || in.op == Op::CBZ || in.op == Op::TBZ) && in.target >= fn.begin &&
            in.target < fn.end)
            labels.insert(in.target);
    }
    for (size_t i = 0; i < code.size(); i++)
        if (code[i].op == Op::BR)
            for (uint64_t t : resolve_jump_table(prog, fn, code, i)) labels.insert(t);
    // Body first: it decides which registers the frame needs.
    for (const Insn &in : code) {
        stats->instructions++;
        if (labels.count(in.pc)) {
            fp_flush();
            out += "L_" + fmt("%llx", (unsigned long long)in.pc) + ":;\n";
            flag_kind = FlagKind::NONE;
        }
        size_t mark = out.size();
        FlagKind before = flag_kind;
        pre.clear();
        if (!emit_insn(in)) {
            out.resize(mark);
            flag_kind = before;
            cur = &in;
            unhandled();
        }
        out.insert(mark, pre);
    }
    if (code.empty() || falls_through(code.back())) {
        fp_flush();
        int next = prog.entry(fn.end);
        if (next >= 0 && prog.funcs[next].split)
            line("SPILL; %s(s, %s); return;", fn_name(fn.end).c_str(), addr(fn.end).c_str());
        else line("SPILL_ALL; vmr_fell_off(s, %s);", addr(fn.end).c_str());
    }

    std::string head;
    auto add = [&](const std::string &s) { head += s; };
    add("/* " + (fn.name.empty() ? std::string("(no symbol)") : fn.name) + " */\n");
    add("VMR_HIDDEN void " + fn_name(fn.begin) + "(vmr_cpu *s, uint64_t ea) {\n");
    if (!fn.hook.empty()) {
        if (fn.hook == "vmr_hook_skip") {
            add("    s->x[0] = (uint32_t)vmr_hook_skip(s);\n    return;\n}\n\n");
            return head;
        }
        add("    " + fn.hook + "(s);\n");
    }
    add("    const uint64_t B = vmr_image_base;\n    (void)ea; (void)B;\n");
    // What crosses a call in the state: a callee reads its arguments (x0-x8, v0-v7), sp, and the
    // link register for diagnostics, and leaves results in x0-x7 and v0-v7; the callee-saved
    // registers it preserves itself, so they stay in locals. The setjmp point and the fatal
    // paths write everything, since the runtime reads all guest registers there.
    std::string spill, spill_all, spill_ret, reload, reload_all;
    auto arg_x = [](unsigned i) { return i <= 8 || i == 16 || i == 17 || i == 18 || i == 30 || i == 31; };
    for (unsigned i = 0; i <= 31; i++) {
        if (!x_read[i] && !x_written[i]) continue;
        std::string name = i == 31 ? "sp" : "x" + std::to_string(i);
        std::string slot = i == 31 ? "s->sp" : "s->x[" + std::to_string(i) + "]";
        add("    uint64_t " + name + " = " + slot + ";\n");
        if (x_written[i]) {
            spill_all += slot + " = " + name + "; ";
            if (arg_x(i)) spill += slot + " = " + name + "; ";
            if (i <= 8 || i == 31) spill_ret += slot + " = " + name + "; ";
        }
        reload_all += name + " = " + slot + "; ";
        if (i <= 7) reload += name + " = " + slot + "; ";
    }
    for (unsigned i = 0; i < 32; i++) {
        if (!v_used[i]) continue;
        std::string name = "v" + std::to_string(i), slot = "s->v[" + std::to_string(i) + "]";
        add("    vmr_v128 " + name + " = " + slot + ";\n");
        if (v_written[i]) {
            spill_all += slot + " = " + name + "; ";
            if (i < 8) spill += slot + " = " + name + "; ", spill_ret += slot + " = " + name + "; ";
        }
        reload_all += name + " = " + slot + "; ";
        if (i < 8) reload += name + " = " + slot + "; ";
    }
    if (excl_pair) add("    uint64_t excl_hi = 0;\n");
    if (uses_flags) add("    uint32_t N_ = 0, Z_ = 0, C_ = 0, V_ = 0; uint64_t fa = 0, fb = 0; double fda = 0, fdb = 0;\n"
                        "    (void)fa; (void)fb; (void)fda; (void)fdb;\n");
    add("#define SPILL do { " + spill + "} while (0)\n");
    add("#define SPILL_RET do { " + spill_ret + "} while (0)\n");
    add("#define SPILL_ALL do { " + spill_all + "} while (0)\n");
    add("#define RELOAD do { " + reload + "} while (0)\n");
    add("#define RELOAD_ALL do { " + reload_all + "} while (0)\n");
    return head + out + "#undef SPILL\n#undef SPILL_RET\n#undef SPILL_ALL\n#undef RELOAD\n#undef RELOAD_ALL\n}\n\n";
}

std::string emit_function(const Program &prog, const Function &f, EmitStats *stats) {
    Emitter e(prog, f, stats);
    return e.run();
}

std::string emit_snippet(const std::vector<uint32_t> &words, EmitStats *stats) {
    Elf elf;
    elf.image.resize(words.size() * 4 + 4);
    memcpy(elf.image.data(), words.data(), words.size() * 4);
    elf.exec.push_back({0, words.size() * 4});
    Program prog;
    prog.elf = &elf;
    Function f;
    f.begin = 0;
    f.end = words.size() * 4;
    prog.funcs.push_back(f);
    return emit_header(prog) + "uint64_t vmr_image_base;\n__thread int vmr_fpcr_dn;\n" + emit_function(prog, f, stats);
}

std::string emit_header(const Program &prog) {
    extern const char kPrelude[];
    std::string h = "/* Generated by vmr-translate. Do not edit. */\n#ifndef VMR_MODULE_H\n#define VMR_MODULE_H\n";
    h += kPrelude;
    h += kPreludeFast;
    for (const Function &f : prog.funcs) h += "VMR_HIDDEN void " + fn_name(f.begin) + "(vmr_cpu *s, uint64_t ea);\n";
    h += "#endif\n";
    return h;
}

std::string emit_table(const Program &prog) {
    std::string t = "/* Generated by vmr-translate. Do not edit. */\n#include \"vmr_module.h\"\n\n";
    t += "uint64_t vmr_image_base VMR_HIDDEN;\n__thread int vmr_fpcr_dn VMR_HIDDEN;\n";
    t += "__attribute__((visibility(\"default\"))) void vmr_set_image_base(uint64_t base) { vmr_image_base = base; }\n";
    char buf[64];
    snprintf(buf, sizeof buf, "%zu", prog.funcs.size());
    t += std::string("__attribute__((visibility(\"default\"))) const uint32_t vmr_function_count = ") + buf + ";\n";
    t += "__attribute__((visibility(\"default\"))) const vmr_fn_row vmr_function_table[] = {\n";
    for (const Function &f : prog.funcs) {
        snprintf(buf, sizeof buf, "0x%llxull", (unsigned long long)f.begin);
        t += std::string("    {") + buf + ", " + fn_name(f.begin) + "},\n";
    }
    if (prog.funcs.empty()) t += "    {0, 0},\n";
    t += "};\n";
    return t;
}

}  // namespace vt
