// Integer data processing: arithmetic, logic, moves, bitfields, shifts, multiplies, selects.
#include <cinttypes>
#include <cstring>

#include "disasm_internal.h"

namespace vt::dis {

namespace {

// Shift names indexed by the 2-bit shift type of the register forms.
const char *const kShift[4] = {"lsl", "lsr", "asr", "ror"};

// Can MOVZ (or MOVN, inverted) build v at any shift? Then LLVM prints ORR-immediate as ORR.
bool movw_alias(uint64_t v, unsigned width) {
    // Checks both v and its complement within width. It is true when all set bits fall inside one
    // 16-bit chunk at a multiple of 16. With width 32, v = 0x00ff0000 fits at shift 16, while
    // 0x00ff00ff and its complement do not.
    uint64_t m = width == 64 ? ~0ull : 0xffffffffull;
    for (uint64_t x : {v & m, ~v & m})
        for (unsigned sh = 0; sh < width; sh += 16)
            if ((x & ~(0xffffull << sh)) == 0) return true;
    return false;
}
// For 32-bit width, the low word is sign-extended, so 0xffffffff prints as -1.
int64_t sext_width(uint64_t v, unsigned width) { return width == 64 ? (int64_t)v : (int64_t)(int32_t)v; }

} // namespace

// Integer class. Width is 64 or 32 from sf, and register 31 means xzr or wzr unless gr is told it
// is sp here.
bool dis_int(Text &t, const Insn &in) {
    uint32_t w = in.w;
    bool sf = in.sf;
    unsigned width = sf ? 64 : 32;
    switch (in.op) {
    case Op::ADR:
    case Op::ADRP:
        t.mn(in.op == Op::ADR ? "adr" : "adrp");
        t.op(gr(in.rd, true));
        // ADRP's imm counts 4 KiB pages and is scaled to bytes, so imm 3 prints #12288.
        t.op(imm(in.op == Op::ADR ? in.imm : in.imm * 4096));
        return true;
    case Op::ADD_IMM: {
        unsigned imm12 = bits(w, 21, 10), sh = bits(w, 22, 22);
        std::string val = imm(imm12) + (sh ? ", lsl #12" : "");
        // An add of zero with no flags and no shift is printed as mov only when one side is sp,
        // because register 31 in these slots means sp.
        if (!in.sub && !in.setflags && !imm12 && !sh && (in.rd == 31 || in.rn == 31)) {
            t.mn("mov");
            t.op(gr(in.rd, sf, true));
            t.op(gr(in.rn, sf, true));
        } else if (in.setflags && in.rd == 31) {
            t.mn(in.sub ? "cmp" : "cmn");
            t.op(gr(in.rn, sf, true));
            t.op(val);
        } else {
            t.mn(std::string(in.sub ? "sub" : "add") + (in.setflags ? "s" : ""));
            // Non-flag forms may write sp, but the flag-setting forms write the zero register
            // instead.
            t.op(gr(in.rd, sf, !in.setflags));
            t.op(gr(in.rn, sf, true));
            t.op(val);
        }
        return true;
    }
    case Op::LOGIC_IMM: {
        static const char *const m[4] = {"and", "orr", "eor", "ands"};
        uint64_t v = (uint64_t)in.imm;
        // ORR from the zero register is a mov of the immediate, unless MOVZ or MOVN could build
        // the same value. In that case it keeps the orr text.
        if (in.sub == 1 && in.rn == 31 && !movw_alias(v, width)) {
            t.mn("mov");
            t.op(gr(in.rd, sf, true));
            // The immediate prints signed at the operation width.
            t.op(imm(sext_width(v, width)));
        } else if (in.sub == 3 && in.rd == 31) {
            t.mn("tst");
            t.op(gr(in.rn, sf));
            t.op(hex(v));
        } else {
            t.mn(m[in.sub]);
            // ANDS writes the zero register at 31; the other three write sp.
            t.op(gr(in.rd, sf, in.sub != 3));
            t.op(gr(in.rn, sf));
            t.op(hex(v));
        }
        return true;
    }
    case Op::MOVW: {
        // v is the shifted immediate clipped to the width, which is what MOVZ writes.
        uint64_t mask = sf ? ~0ull : 0xffffffffull, v = ((uint64_t)in.imm << in.amount) & mask;
        // LLVM's choice: MOV for MOVZ unless "#0, lsl #n"; for MOVN unless MOVZ could make the
        // value at some shift.
        bool alias = in.sub != 3 && !(in.imm == 0 && in.amount);
        // For MOVN, v becomes the inverted value actually written. If that value fits one 16-bit
        // chunk, MOVZ could build it, so the movn text stays. For example, 32-bit MOVN #0 gives
        // 0xffffffff, which fits no chunk, so it prints "mov w, #-1".
        if (in.sub == 0) {
            v = ~v & mask;
            for (unsigned sh = 0; sh < width; sh += 16)
                if ((v & ~(0xffffull << sh)) == 0) alias = false;
        }
        if (alias) {
            t.mn("mov");
            t.op(gr(in.rd, sf));
            t.op(imm(sext_width(v, width)));
            return true;
        }
        t.mn(in.sub == 0 ? "movn" : in.sub == 2 ? "movz" : "movk");
        t.op(gr(in.rd, sf));
        t.op(imm(in.imm));
        // The shift is printed only when it is nonzero.
        if (in.amount) t.op(f("lsl #%u", in.amount));
        return true;
    }
    case Op::BFM: {
        // r comes from amount and s from imm; W is the register width used in the alias
        // arithmetic.
        int r = in.amount, s = (int)in.imm, W = width;
        std::string d = gr(in.rd, sf), n = gr(in.rn, sf);
        if (in.sub == 1) { // BFM
            // When s < r, the low s+1 bits are inserted at lsb (W-r)%W. For example, 64-bit r =
            // 60, s = 3 gives "bfi x, x, #4, #4". A zero-register source prints as bfc, whose r =
            // 0 case gives lsb 0.
            if (s < r || (in.rn == 31 && r == 0)) {
                t.mn(in.rn == 31 ? "bfc" : "bfi");
                t.op(d);
                if (in.rn != 31) t.op(n);
                t.op(imm((W - r) % W));
            } else {
                t.mn("bfxil");
                t.op(d);
                t.op(n);
                t.op(imm(r));
                // bfxil takes lsb r and width s-r+1, then returns without reaching the shared
                // width operand below.
                s = s - r;
                t.op(imm(s + 1));
                return true;
            }
            t.op(imm(s + 1));
            return true;
        }
        bool sgn = in.sub == 0;
        const char *ext = nullptr;
        // Zero-extend aliases are chosen only for 32-bit forms, and sxtw only for 64-bit signed
        // ones. The source of all these extends prints as a W register.
        if (r == 0 && s == 7) ext = sgn ? "sxtb" : sf ? nullptr : "uxtb";
        if (r == 0 && s == 15) ext = sgn ? "sxth" : sf ? nullptr : "uxth";
        if (r == 0 && s == 31 && sf && sgn) ext = "sxtw";
        if (ext) {
            t.mn(ext);
            t.op(d);
            t.op(gr(in.rn, false));
            return true;
        }
        // For UBFM, s+1 == r is a left shift by W-1-s. For example, 32-bit r = 28, s = 27 prints
        // "lsl #4".
        if (!sgn && s != W - 1 && s + 1 == r) {
            t.mn("lsl");
            t.op(d);
            t.op(n);
            t.op(imm(W - 1 - s));
        } else if (s == W - 1) {
            t.mn(sgn ? "asr" : "lsr");
            t.op(d);
            t.op(n);
            t.op(imm(r));
        } else if (r > s) {
            t.mn(sgn ? "sbfiz" : "ubfiz");
            t.op(d);
            t.op(n);
            t.op(imm(W - r));
            t.op(imm(s + 1));
        } else {
            t.mn(sgn ? "sbfx" : "ubfx");
            t.op(d);
            t.op(n);
            t.op(imm(r));
            t.op(imm(s - r + 1));
        }
        return true;
    }
    case Op::EXTR:
        // EXTR with the same register as both sources is a rotate, so the repeated register is
        // dropped.
        t.mn(in.rn == in.rm ? "ror" : "extr");
        t.op(gr(in.rd, sf));
        t.op(gr(in.rn, sf));
        if (in.rn != in.rm) t.op(gr(in.rm, sf));
        t.op(imm(in.imm));
        return true;
    case Op::LOGIC_REG: {
        static const char *const m[8] = {"and", "bic", "orr", "orn", "eor", "eon", "ands", "bics"};
        // Shift text is built only when the amount is nonzero or the type is not LSL, so "lsl #0"
        // disappears but "ror #0" stays.
        std::string sh = (in.amount || in.shift) ? f("%s #%u", kShift[in.shift], in.amount) : "";
        // Each alias branch prints only its leading operands. The common tail then adds rm and the
        // shift.
        if (in.sub == 2 && in.rn == 31 && sh.empty()) {
            t.mn("mov");
            t.op(gr(in.rd, sf));
        } else if (in.sub == 3 && in.rn == 31) {
            t.mn("mvn");
            t.op(gr(in.rd, sf));
        } else if (in.sub == 6 && in.rd == 31) {
            t.mn("tst");
            t.op(gr(in.rn, sf));
        } else {
            t.mn(m[in.sub]);
            t.op(gr(in.rd, sf));
            t.op(gr(in.rn, sf));
        }
        t.op(gr(in.rm, sf));
        if (!sh.empty()) t.op(sh);
        return true;
    }
    case Op::ADD_REG: {
        std::string sh = (in.amount || in.shift) ? f("%s #%u", kShift[in.shift], in.amount) : "";
        std::string m = std::string(in.sub ? "sub" : "add") + (in.setflags ? "s" : "");
        if (in.setflags && in.rd == 31) {
            t.mn(in.sub ? "cmp" : "cmn");
            t.op(gr(in.rn, sf));
        } else if (in.sub && in.rn == 31) {
            t.mn(in.setflags ? "negs" : "neg");
            t.op(gr(in.rd, sf));
        } else {
            t.mn(m);
            t.op(gr(in.rd, sf));
            t.op(gr(in.rn, sf));
        }
        t.op(gr(in.rm, sf));
        if (!sh.empty()) t.op(sh);
        return true;
    }
    case Op::ADD_EXT: {
        bool rd_sp = !in.setflags && in.rd == 31;
        if (in.setflags && in.rd == 31)
            t.mn(in.sub ? "cmp" : "cmn");
        else {
            t.mn(std::string(in.sub ? "sub" : "add") + (in.setflags ? "s" : ""));
            t.op(gr(in.rd, sf, !in.setflags));
        }
        t.op(gr(in.rn, sf, true));
        // Rm is an X register only for 64-bit forms whose extend option has its low two bits set.
        t.op(gr(in.rm, sf && (in.ext & 3) == 3));
        // When sp appears as an operand, the extend option that matches the width (3 for 64-bit, 2
        // for 32-bit) prints as lsl, and disappears when the amount is 0.
        bool lsl = (rd_sp || in.rn == 31) && in.ext == (sf ? 3u : 2u);
        if (lsl) {
            if (in.amount) t.op(f("lsl #%u", in.amount));
        } else {
            t.op(std::string(kExtend[in.ext]) + (in.amount ? f(" #%u", in.amount) : ""));
        }
        return true;
    }
    case Op::ADC:
        // SBC from the zero register is ngc, which prints only rd and rm, in that order.
        if (in.sub && in.rn == 31) {
            t.mn(in.setflags ? "ngcs" : "ngc");
        } else {
            t.mn(std::string(in.sub ? "sbc" : "adc") + (in.setflags ? "s" : ""));
            t.op(gr(in.rd, sf));
            t.op(gr(in.rn, sf));
            t.op(gr(in.rm, sf));
            return true;
        }
        t.op(gr(in.rd, sf));
        t.op(gr(in.rm, sf));
        return true;
    case Op::CCMP:
        t.mn(in.sub ? "ccmp" : "ccmn");
        t.op(gr(in.rn, sf));
        // When ext is set, the rm field holds a small immediate rather than a register.
        t.op(in.ext ? imm(in.rm) : gr(in.rm, sf));
        t.op(imm(in.imm));
        t.op(kCond[in.cond]);
        return true;
    case Op::CSEL: {
        static const char *const m[4] = {"csel", "csinc", "csinv", "csneg"};
        static const char *const alias1[4] = {nullptr, "cset", "csetm", nullptr};
        static const char *const alias2[4] = {nullptr, "cinc", "cinv", "cneg"};
        // The aliases need rn == rm and a condition that can be inverted. Conditions whose top
        // three bits are 7 are excluded.
        bool inv_ok = (in.cond >> 1) != 7 && in.rn == in.rm;
        if (inv_ok && in.rn == 31 && alias1[in.sub]) {
            t.mn(alias1[in.sub]);
            t.op(gr(in.rd, sf));
        } else if (inv_ok && alias2[in.sub]) {
            t.mn(alias2[in.sub]);
            t.op(gr(in.rd, sf));
            t.op(gr(in.rn, sf));
        } else {
            t.mn(m[in.sub]);
            t.op(gr(in.rd, sf));
            t.op(gr(in.rn, sf));
            t.op(gr(in.rm, sf));
            t.op(kCond[in.cond]);
            return true;
        }
        // The aliases print the inverted condition, cond ^ 1, for example eq for an encoded ne.
        t.op(kCond[in.cond ^ 1]);
        return true;
    }
    case Op::DP2: {
        static const char *const m[12] = {nullptr, nullptr, "udiv", "sdiv", nullptr, nullptr,
                                          nullptr, nullptr, "lsl",  "lsr",  "asr",   "ror"};
        unsigned s = in.sub;
        if (s == 0) {  // SUBP, SUBPS (CMPP is not LLVM's preferred text)
            t.mn(in.setflags ? "subps" : "subp");
            t.op(gr(in.rd, true));
            t.op(gr(in.rn, true, true));
            t.op(gr(in.rm, true, true));
            return true;
        }
        if (s == 4 || s == 5) {  // IRG (the exclusion register left out when it is xzr), GMI
            t.mn(s == 4 ? "irg" : "gmi");
            t.op(gr(in.rd, true, s == 4));
            t.op(gr(in.rn, true, true));
            if (s == 5 || in.rm != 31) t.op(gr(in.rm, true));
            return true;
        }
        if (s >= 16) {
            // Bit 2 of sub selects crc32c, and its low two bits select b, h, w or x. For example,
            // sub 0x16 prints "crc32cw". Only the x form takes an X source.
            t.mn(f("crc32%s%c", (s & 4) ? "c" : "", "bhwx"[s & 3]));
            t.op(gr(in.rd, false));
            t.op(gr(in.rn, false));
            t.op(gr(in.rm, (s & 3) == 3));
            return true;
        }
        t.mn(m[s]);
        for (unsigned r : {in.rd, in.rn, in.rm})
            t.op(gr(r, sf));
        return true;
    }
    case Op::ADDG:
        t.mn(in.sub ? "subg" : "addg");
        t.op(gr(in.rd, true, true));
        t.op(gr(in.rn, true, true));
        t.op(imm(in.imm));
        t.op(imm(in.amount));
        return true;
    case Op::DP1: {
        static const char *const m[6] = {"rbit", "rev16", "rev", "rev", "clz", "cls"};
        // 64-bit sub 2 prints as rev32; sub 3 maps to rev at either width.
        t.mn(sf && in.sub == 2 ? "rev32" : m[in.sub]);
        t.op(gr(in.rd, sf));
        t.op(gr(in.rn, sf));
        return true;
    }
    case Op::DP3: {
        // By op31:o0 (sub); the long forms take W sources and X accumulators.
        static const char *const m[13] = {"madd",  "msub",  "smaddl", "smsubl", "smulh",  nullptr, nullptr,
                                          nullptr, nullptr, nullptr,  "umaddl", "umsubl", "umulh"};
        static const char *const alias[13] = {"mul",   "mneg",  "smull", "smnegl", nullptr,  nullptr, nullptr,
                                              nullptr, nullptr, nullptr, "umull",  "umnegl", nullptr};
        // These four subs are the long forms, whose sources are W registers.
        bool lng = in.sub == 2 || in.sub == 3 || in.sub == 10 || in.sub == 11;
        // A zero-register accumulator turns a multiply-add into its plain multiply alias, such as
        // madd into mul.
        bool al = in.ra == 31 && alias[in.sub];
        t.mn(al ? alias[in.sub] : m[in.sub]);
        t.op(gr(in.rd, sf));
        t.op(gr(in.rn, sf && !lng));
        t.op(gr(in.rm, sf && !lng));
        // smulh and umulh (sub 4 and 12) have no accumulator operand.
        if (!al && in.sub != 4 && in.sub != 12) t.op(gr(in.ra, sf));
        return true;
    }
    default:
        return false;
    }
}

} // namespace vt::dis
