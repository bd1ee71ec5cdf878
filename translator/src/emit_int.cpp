// Integer data processing and the condition flags.
#include <cstdio>

#include "emit_internal.h"

namespace vt {

// ---- flags ----

std::string Emitter::cond_expr(unsigned cond) {
    // Sets uses_flags even when the returned text reads fa/fb rather than N_ to V_.
    uses_flags = true;
    // Indexed by the condition code 0 to 15 and read from the stored flags; codes 14 and 15 are
    // both always true.
    static const char *generic[16] = {"Z_", "!Z_", "C_", "!C_", "N_", "!N_", "V_", "!V_",
                                      "(C_ && !Z_)", "!(C_ && !Z_)", "(N_ == V_)", "(N_ != V_)",
                                      "(!Z_ && N_ == V_)", "!(!Z_ && N_ == V_)", "1", "1"};
    // When the last flag setter is known, the condition is rewritten as a direct comparison of its
    // saved operands, so no flag bits need to be combined.
    switch (flag_kind) {
    case FlagKind::SUB32:
    case FlagKind::SUB64: {
        const char *st = flag_kind == FlagKind::SUB32 ? "int32_t" : "int64_t";
        const char *ut = flag_kind == FlagKind::SUB32 ? "uint32_t" : "uint64_t";
        // Conditions whose flag test equals a plain comparison of the two operands. E.g. SUB64
        // with cond 8 becomes ((uint64_t)fa > (uint64_t)fb), and cond 2 becomes an unsigned >=,
        // matching C_ = a_ >= b_ in flags_add. Null entries (codes 4 to 7, 14, 15) fall back to
        // the generic table.
        const char *ops[16] = {"==", "!=", ">=", "<", nullptr, nullptr, nullptr, nullptr,
                               ">", "<=", ">=", "<", ">", "<=", nullptr, nullptr};
        // Codes 10 to 13 compare signed values, all others unsigned.
        bool sgn = cond >= 10 && cond <= 13;
        if (ops[cond]) return fmt("((%s)fa %s (%s)fb)", sgn ? st : ut, ops[cond], sgn ? st : ut);
        break;
    }
    case FlagKind::LOGIC32:
    // Logical ops clear C and V, so conditions reduce to the sign or zero of fa. With V 0, code 4
    // and code 11 both mean fa < 0; the codes not listed fall back to the generic table.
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
        // Mirrors the flags emit_fp sets from fda/fdb, e.g. code 2 is !(fda < fdb), true for
        // unordered operands, and code 6 is true only when either operand is a NaN.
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

// Bits 3 to 0 of the value go to N, Z, C and V, e.g. 6 gives Z 1 and C 1. The expression text
// appears four times in the emitted line.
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
    // Operands are copied into a_ and b_ at the operation's width, so r_ wraps at that width.
    line("{ %s a_ = %s, b_ = %s, r_ = a_ %c b_;", t, a.c_str(), b.c_str(), sub ? '-' : '+');
    line("  N_ = r_ >> %d; Z_ = r_ == 0;", top);
    // For subtraction, carry is "no borrow" (a_ >= b_), and overflow means the operands' signs
    // differ and the result's sign differs from a_. For addition, carry is a wrapped result (r_ <
    // a_). E.g. 32-bit 0x7fffffff + 1: r_ 0x80000000, so V 1 and C 0.
    if (sub) line("  C_ = a_ >= b_; V_ = ((a_ ^ b_) & (a_ ^ r_)) >> %d;", top);
    else line("  C_ = r_ < a_; V_ = ((a_ ^ r_) & (b_ ^ r_)) >> %d;", top);
    // Only subtraction saves its operands in fa/fb for cond_expr's direct comparisons; addition
    // leaves flag_kind NONE.
    if (sub) {
        line("  fa = a_; fb = b_;");
        flag_kind = sf ? FlagKind::SUB64 : FlagKind::SUB32;
    } else {
        flag_kind = FlagKind::NONE;
    }
    // Register 31 discards the result, as in CMP and CMN. The register is assigned directly here,
    // so it is marked both written and read.
    if (rd != 31) {
        x_written[rd] = x_read[rd] = true;
        line("  x%u = r_;", rd);
    }
    line("}");
}

void Emitter::flags_logic(bool sf, const std::string &r) {
    uses_flags = true;
    // N comes from bit 63 or bit 31 by width, Z tests only the low 32 bits for the 32-bit form,
    // and C and V are cleared.
    line("fa = %s; N_ = fa >> %d & 1; Z_ = %s == 0; C_ = 0; V_ = 0;", r.c_str(), sf ? 63 : 31,
         sf ? "fa" : "(uint32_t)fa");
    flag_kind = sf ? FlagKind::LOGIC64 : FlagKind::LOGIC32;
}

// ---- integer data processing ----

static std::string shifted(Emitter &e, unsigned rm, unsigned shift, unsigned amount, bool sf) {
    std::string r = e.reg(rm, sf);
    // An amount of 0 returns the register unchanged, except for shift type 3, which still emits
    // the rotate call.
    if (amount == 0 && shift != 3) return r;
    const char *t = sf ? "uint64_t" : "uint32_t";
    const char *st = sf ? "int64_t" : "int32_t";
    // Shift types 0 to 3 are LSL, LSR, ASR (through a signed cast) and ROR.
    switch (shift) {
    case 0: return e.fmt("((%s)%s << %u)", t, r.c_str(), amount);
    case 1: return e.fmt("((%s)%s >> %u)", t, r.c_str(), amount);
    case 2: return e.fmt("(%s)((%s)%s >> %u)", t, st, r.c_str(), amount);
    default: return e.fmt("vmr_ror%d(%s, %u)", sf ? 64 : 32, r.c_str(), amount);
    }
}

std::string extended(Emitter &e, unsigned rm, unsigned ext, unsigned amount) {
    std::string r = e.x(rm);
    // ext 0 to 2 zero-extend from 8, 16 or 32 bits, 4 to 6 sign-extend from the same widths, and 3
    // and 7 take the full 64 bits. The extended value is then shifted left by amount.
    static const char *casts[8] = {"(uint64_t)(uint8_t)", "(uint64_t)(uint16_t)", "(uint64_t)(uint32_t)", "(uint64_t)",
                                   "(uint64_t)(int64_t)(int8_t)", "(uint64_t)(int64_t)(int16_t)",
                                   "(uint64_t)(int64_t)(int32_t)", "(uint64_t)"};
    std::string v = std::string("(") + casts[ext] + r + ")";
    if (amount) v = e.fmt("(%s << %u)", v.c_str(), amount);
    return v;
}

// n of 64 or more returns all ones, so no shift by 64 is ever emitted; e.g. mask_bits(8) is 0xff.
static uint64_t mask_bits(unsigned n) { return n >= 64 ? ~0ull : ((1ull << n) - 1); }

bool Emitter::emit_int(const Insn &in) {
    bool sf = in.sf;
    const char *ut = sf ? "uint64_t" : "uint32_t";
    unsigned width = sf ? 64 : 32;
    switch (in.op) {
    case Op::ADR:
    case Op::ADRP:
        // The target address is already computed on the Insn; addr turns it into the C expression.
        set_x(in.rd, true, addr(in.target));
        return true;
    case Op::ADD_IMM: {
        // The 32-bit form truncates the first operand so the sum wraps at 32 bits.
        std::string a = sf ? xs(in.rn) : "(uint32_t)" + xs(in.rn);
        std::string b = fmt("0x%llxu", (unsigned long long)in.imm);
        if (in.setflags) flags_add(sf, in.sub, a, b, "", in.rd);
        else set_x(in.rd, sf, fmt("%s %c %s", a.c_str(), in.sub ? '-' : '+', b.c_str()), true);
        return true;
    }
    case Op::ADDG:
        // The address tag in bits 56 to 59 is cleared, matching the untagged model described under
        // DP2.
        set_x(in.rd, true, fmt("(%s %c 0x%llxu) & ~(0xfull << 56)", xs(in.rn).c_str(), in.sub ? '-' : '+',
                               (unsigned long long)in.imm), true);
        return true;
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
        // Index 3 is the flag-setting AND, handled by the branch below.
        static const char ops[4] = {'&', '|', '^', '&'};
        std::string e = fmt("%s %c 0x%llxull", reg(in.rn, sf).c_str(), ops[in.sub], (unsigned long long)in.imm);
        // The result is computed once into r_ so that flags_logic and the destination both read
        // it; rd 31 discards it.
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
        // An ORR with register 31 as the first operand reduces to the shifted operand alone, e.g.
        // orr x0, xzr, x1 gives x0 = x1.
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
        // sub 0 writes the inverted value (cut to 32 bits for the 32-bit form), sub 2 the value
        // itself, and any other sub keeps rd's bits outside the 16-bit field. E.g. imm 0x1234 at
        // amount 16 merges 0x12340000 under mask ~0xffff0000.
        uint64_t v = (uint64_t)in.imm << in.amount;
        if (in.sub == 0) set_x(in.rd, sf, fmt("0x%llxull", (unsigned long long)(sf ? ~v : (uint32_t)~v)));
        else if (in.sub == 2) set_x(in.rd, sf, fmt("0x%llxull", (unsigned long long)v));
        else set_x(in.rd, sf, fmt("(%s & 0x%llxull) | 0x%llxull", x(in.rd).c_str(),
                                  (unsigned long long)~(0xffffull << in.amount), (unsigned long long)v));
        return true;
    }
    case Op::BFM: {
        // r and s select the field; s >= r extracts bits r..s to the bottom, otherwise the low s +
        // 1 bits are placed at bit width - r.
        unsigned r = in.amount, s = (unsigned)in.imm;
        std::string src = reg(in.rn, sf);
        const char *st = sf ? "int64_t" : "int32_t";
        if (in.sub == 2) {  // UBFM
            // E.g. r 8, s 15 gives (src >> 8) & 0xff. A 32-bit shift left by 4 arrives as r 28, s
            // 27 and becomes (src & mask_bits(28)) << 4.
            if (s >= r) set_x(in.rd, sf, fmt("((%s)%s >> %u) & 0x%llxull", ut, src.c_str(), r,
                                             (unsigned long long)mask_bits(s - r + 1)));
            else set_x(in.rd, sf, fmt("((%s)%s & 0x%llxull) << %u", ut, src.c_str(),
                                      (unsigned long long)mask_bits(s + 1), width - r));
        } else if (in.sub == 0) {  // SBFM
            // The field's top bit is shifted to bit width - 1, then an arithmetic right shift
            // spreads its sign. E.g. 32-bit r 0, s 7 shifts left 24 and right 24.
            if (s >= r)
                set_x(in.rd, sf, fmt("(%s)((%s)((%s)%s << %u) >> %u)", ut, st, ut, src.c_str(), width - 1 - s,
                                     width - 1 - s + r));
            else
                set_x(in.rd, sf, fmt("(%s)((%s)((%s)%s << %u) >> %u) << %u", ut, st, ut, src.c_str(), width - 1 - s,
                                     width - 1 - s, width - r));
        } else {  // BFM
            unsigned pos, len;
            std::string bitsrc;
            // The field is built at its position, then merged into rd under a mask that keeps rd's
            // other bits.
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
            // lsb 0 is handled apart because it would otherwise need a shift by the full width;
            // the result is simply rm.
            if (lsb == 0) set_x(in.rd, true, x(in.rm));
            else set_x(in.rd, true, fmt("(%s << %u) | (%s >> %u)", x(in.rn).c_str(), 64 - lsb, x(in.rm).c_str(), lsb));
        } else {
            // Written as two 32-bit shifts (not a 64-bit pair shifted right), so that the compiler
            // sees ROR, EXTR with both sources the same register, as the one rotate it is.
            if (lsb == 0) set_x(in.rd, false, w(in.rm));
            else set_x(in.rd, false, fmt("(%s << %u) | (%s >> %u)", w(in.rn).c_str(), 32 - lsb, w(in.rm).c_str(), lsb));
        }
        return true;
    }
    case Op::ADC: {
        uses_flags = true;
        std::string a = reg(in.rn, sf), b = reg(in.rm, sf);
        // Subtraction with carry adds the complement of the second operand.
        if (in.sub) b = fmt("(%s)~%s", ut, b.c_str());
        if (!in.setflags) {
            set_x(in.rd, sf, fmt("%s + %s + C_", a.c_str(), b.c_str()));
            return true;
        }
        // The sum is formed one size wider, so bit width of w_ holds the carry. E.g. 32-bit
        // 0xffffffff + 0 + C 1 gives w_ 0x100000000, r_ 0, C 1, Z 1.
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
        // The immediate form (ext set) uses rm's field as a small constant.
        std::string b = in.ext ? fmt("%uu", in.rm) : reg(in.rm, sf);
        line("if (%s) {", c.c_str());
        // flags_add sets flag_kind for a subtraction, but the else arm does not set fa/fb, so it
        // is reset to NONE after the if/else.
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
        // sub 1 to 3 change the second operand: increment, bitwise not, negate.
        case 1: m = fmt("(%s)(%s + 1)", ut, m.c_str()); break;
        case 2: m = fmt("(%s)~%s", ut, m.c_str()); break;
        case 3: m = fmt("(%s)(0 - %s)", ut, m.c_str()); break;
        }
        set_x(in.rd, sf, fmt("%s ? %s : %s", c.c_str(), n.c_str(), m.c_str()));
        return true;
    }
    case Op::DP2: {
        // Memory tagging, as on a processor whose tag accesses are disabled: every allocation
        // tag reads as 0, so IRG and ADDG/SUBG give their address tag 0.
        const char *untag = "& ~(0xfull << 56)";
        // Shifting left 8 and then arithmetic right 8 sign-extends bit 55 through the top byte.
        if (in.sub == 0) {  // SUBP, SUBPS: 56-bit addresses, sign-extended
            std::string a = fmt("(uint64_t)((int64_t)(%s << 8) >> 8)", xs(in.rn).c_str());
            std::string b = fmt("(uint64_t)((int64_t)(%s << 8) >> 8)", xs(in.rm).c_str());
            if (in.setflags) flags_add(true, true, a, b, "", in.rd);
            else set_x(in.rd, true, a + " - " + b);
            return true;
        }
        if (in.sub == 4) {  // IRG
            set_x(in.rd, true, xs(in.rn) + " " + untag, true);
            return true;
        }
        if (in.sub == 5) {  // GMI: the exclusion mask with the address's tag added
            set_x(in.rd, true, fmt("%s | (1ull << ((%s >> 56) & 15))", x(in.rm).c_str(), xs(in.rn).c_str()));
            return true;
        }
        std::string a = reg(in.rn, sf), b = reg(in.rm, sf);
        switch (in.sub) {
        // Unsigned division by zero yields 0 rather than dividing.
        case 2: set_x(in.rd, sf, fmt("%s ? %s / %s : 0", b.c_str(), a.c_str(), b.c_str())); break;
        case 3:
            set_x(in.rd, sf, fmt("vmr_sdiv%u((int%u_t)%s, (int%u_t)%s)", width, width, a.c_str(), width, b.c_str()));
            break;
        // The shift amount is masked to the width, e.g. a 32-bit shift by 33 shifts by 1.
        case 8: set_x(in.rd, sf, fmt("(%s)%s << (%s & %u)", ut, a.c_str(), b.c_str(), width - 1)); break;
        case 9: set_x(in.rd, sf, fmt("(%s)%s >> (%s & %u)", ut, a.c_str(), b.c_str(), width - 1)); break;
        case 10:
            set_x(in.rd, sf, fmt("(%s)((int%u_t)%s >> (%s & %u))", ut, width, a.c_str(), b.c_str(), width - 1));
            break;
        case 11: set_x(in.rd, sf, fmt("vmr_ror%u(%s, (unsigned)%s)", width, a.c_str(), b.c_str())); break;
        default: {  // CRC32 / CRC32C
            // Bit 2 of sub chooses the CRC32C constant; size 0 to 3 gives 1, 2, 4 or 8 bytes of
            // rm.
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
            // The 32-bit form reverses all 64 bits, which puts the 32 reversed bits in the upper
            // half; the shift brings them down, e.g. bit 0 ends at bit 31.
            set_x(in.rd, sf, sf ? fmt("vmr_rbit64(%s)", a.c_str()) : fmt("vmr_rbit64(%s) >> 32", a.c_str()));
            break;
        case 1:
            set_x(in.rd, sf, fmt("((%s & 0x%sull) >> 8) | ((%s & 0x%sull) << 8)", a.c_str(),
                                 sf ? "ff00ff00ff00ff00" : "ff00ff00", a.c_str(), sf ? "00ff00ff00ff00ff" : "00ff00ff"));
            break;
        case 2:
            // Reversing all eight bytes and rotating by 32 swaps the two words back, leaving each
            // 32-bit word byte-reversed.
            if (sf) set_x(in.rd, true, fmt("vmr_ror64(__builtin_bswap64(%s), 32)", a.c_str()));
            else set_x(in.rd, false, fmt("__builtin_bswap32(%s)", a.c_str()));
            break;
        case 3: set_x(in.rd, true, fmt("__builtin_bswap64(%s)", a.c_str())); break;
        case 4: set_x(in.rd, sf, fmt("vmr_clz%u(%s)", width, a.c_str())); break;
        case 5:
            // XOR with the value shifted arithmetically by one leaves leading zeros covering the
            // sign-equal bits; subtracting 1 excludes the sign bit. E.g. 0xffff0000 gives
            // 0x00008000, clz 16, result 15.
            set_x(in.rd, sf, fmt("vmr_clz%u((%s)(%s ^ (%s)((int%u_t)%s >> 1))) - 1", width, ut, a.c_str(), ut, width,
                                 a.c_str()));
            break;
        }
        return true;
    }
    case Op::DP3: {
        std::string n = reg(in.rn, sf), m = reg(in.rm, sf), a = reg(in.ra, sf);
        switch (in.sub) {
        // The product is cast to the operation's unsigned type so it wraps at its width.
        case 0: set_x(in.rd, sf, fmt("%s + (%s)%s * %s", a.c_str(), ut, n.c_str(), m.c_str())); break;
        case 1: set_x(in.rd, sf, fmt("%s - (%s)%s * %s", a.c_str(), ut, n.c_str(), m.c_str())); break;
        case 2:
        case 3:
            // The low 32 bits of each operand are sign-extended, so the 64-bit product is exact.
            set_x(in.rd, true, fmt("%s %c (uint64_t)((int64_t)(int32_t)%s * (int64_t)(int32_t)%s)", x(in.ra).c_str(),
                                   in.sub == 2 ? '+' : '-', x(in.rn).c_str(), x(in.rm).c_str()));
            break;
        case 10:
        case 11:
            set_x(in.rd, true, fmt("%s %c (uint64_t)(uint32_t)%s * (uint32_t)%s", x(in.ra).c_str(),
                                   in.sub == 10 ? '+' : '-', x(in.rn).c_str(), x(in.rm).c_str()));
            break;
        case 4:
            // The high 64 bits of a 128-bit product, signed here and unsigned for sub 12.
            set_x(in.rd, true, fmt("(uint64_t)(((vmr_s128)(int64_t)%s * (int64_t)%s) >> 64)", x(in.rn).c_str(),
                                   x(in.rm).c_str()));
            break;
        case 12:
            set_x(in.rd, true, fmt("(uint64_t)(((vmr_u128)%s * %s) >> 64)", x(in.rn).c_str(), x(in.rm).c_str()));
            break;
        // Other DP3 forms are not translated.
        default: return false;
        }
        return true;
    }
    default: return false;
    }
}

}  // namespace vt
