// Loads, stores, exclusive and atomic memory operations.
#include <cinttypes>
#include <cstring>

#include "disasm_internal.h"

namespace vt::dis {

namespace {

// Atomic operation names indexed by sub, shared by the ld<op> and st<op> spellings.
const char *const kAtomic[8] = {"add", "clr", "eor", "set", "smax", "smin", "umax", "umin"};
// Post-index puts the offset after the brackets, and a zero offset without writeback is left out.
// Pre-index adds "!"; for example, rn 1, off 16, pre gives "[x1, #16]!".
std::string mem(unsigned rn, int64_t off, Wb wb) {
    if (wb == WB_POST) return f("[%s], #%" PRId64, gr(rn, true, true).c_str(), off);
    if (!off && wb == WB_NONE) return "[" + gr(rn, true, true) + "]";
    return f("[%s, #%" PRId64 "]%s", gr(rn, true, true).c_str(), off, wb == WB_PRE ? "!" : "");
}
// Byte and halfword accesses get a suffix, while word and doubleword accesses get none.
const char *size_suffix(unsigned size) { return size == 0 ? "b" : size == 1 ? "h" : ""; }
// A prefetch operation name, or its number.
std::string prfop(unsigned t) {
    static const char *const type[3] = {"pld", "pli", "pst"};
    // Type values of 3 and up, or a target field of 3, have no name and print as a number.
    // Otherwise t = 5 gives "pldl3strm".
    if ((t >> 3) >= 3 || ((t >> 1) & 3) == 3) return imm(t);
    return f("%sl%u%s", type[t >> 3], ((t >> 1) & 3) + 1, (t & 1) ? "strm" : "keep");
}

// Writes the mnemonic and the transfer register; the caller adds the address. The register is X
// for size 3 or for sign-extending into 64 bits.
void load_store(Text &t, const Insn &in) {
    uint32_t w = in.w;
    bool gp = !in.vec;
    unsigned size = in.size;
    std::string rt = gp ? gr(in.rd, size == 3 || (in.sext && in.dst64)) : fr(in.rd, size);
    unsigned mode = bits(w, 11, 10);
    // Immediate forms with bit 24 clear are unscaled (mode 0, "ur") or unprivileged (mode 2,
    // "tr"). For example, a 64-bit sign-extending byte load with mode 0 prints "ldursb".
    bool unscaled = in.op == Op::LDST_IMM && !bits(w, 24, 24) && (mode == 0 || mode == 2);
    std::string m = in.load ? "ld" : "st";
    m += unscaled ? (mode == 0 ? "ur" : "tr") : "r";
    if (gp && in.sext) m += "s";
    if (gp) m += size_suffix(size);
    // A sign-extending word load adds "w", as in ldrsw.
    if (gp && in.sext && size == 2) m += "w";
    t.mn(m);
    t.op(rt);
}

// Option bit 0 selects an X index register, and option 3 prints as lsl. When S is set, the shift
// equals the access size: size 3 with option 3 gives "[x0, x1, lsl #3]".
void ldst_reg_operand(Text &t, const Insn &in) {
    unsigned opt = in.ext, s = bits(in.w, 12, 12);
    std::string r = "[" + gr(in.rn, true, true) + ", " + gr(in.rm, opt & 1);
    if (opt == 3)
        r += s ? f(", lsl #%u", in.size) : "";
    else
        r += std::string(", ") + kExtend[opt] + (s ? f(" #%u", in.size) : "");
    t.op(r + "]");
}

} // namespace

bool dis_mem(Text &t, const Insn &in) {
    uint32_t w = in.w;
    switch (in.op) {
    case Op::PRFM: {
        unsigned mode = bits(w, 11, 10);
        // The literal form is PC-relative. The register form has bit 21 set and bit 24 clear, and
        // whatever remains is an immediate form.
        bool lit = bits(w, 29, 27) == 3 && !bits(w, 24, 24),
             reg = !lit && bits(w, 21, 21) && !bits(w, 24, 24);
        bool unscaled = !lit && !reg && !bits(w, 24, 24) && mode == 0;
        t.mn(unscaled ? "prfum" : "prfm");
        // The rd field holds the prefetch operation, not a register.
        t.op(prfop(in.rd));
        if (lit)
            t.op(imm((int64_t)(in.target - in.pc)));
        else if (reg) {
            // Works on a copy with size 3, so a set S bit prints the prefetch's shift of #3.
            Insn r = in;
            r.size = 3;
            ldst_reg_operand(t, r);
        } else
            t.op(mem(in.rn, unscaled ? sext_bits(bits(w, 20, 12), 9) : (int64_t)bits(w, 21, 10) << 3,
                     WB_NONE));
        return true;
    }
    case Op::LDST_IMM:
        load_store(t, in);
        t.op(mem(in.rn, in.imm, in.wb));
        return true;
    case Op::LDST_REG:
        load_store(t, in);
        ldst_reg_operand(t, in);
        return true;
    case Op::LDR_LIT:
        t.mn(in.sext ? "ldrsw" : "ldr");
        t.op(in.vec ? fr(in.rd, in.size) : gr(in.rd, in.size == 3 || in.sext));
        t.op(imm((int64_t)(in.target - in.pc)));
        return true;
    case Op::LDST_PAIR: {
        // Bits 24:23 both clear select the non-temporal pair.
        bool nt = bits(w, 24, 23) == 0;
        t.mn(std::string(in.load ? "ld" : "st") + (nt ? "np" : "p") + (in.sext ? "sw" : ""));
        bool x = in.size == 3 || in.sext;
        t.op(in.vec ? fr(in.rd, in.size) : gr(in.rd, x));
        t.op(in.vec ? fr(in.ra, in.size) : gr(in.ra, x));
        t.op(mem(in.rn, in.imm, in.wb));
        return true;
    }
    case Op::STGP:
        t.mn("stgp");
        t.op(gr(in.rd, true));
        t.op(gr(in.ra, true));
        t.op(mem(in.rn, in.imm, in.wb));
        return true;
    case Op::MTE_TAG: {
        static const char *const m[8] = {"stg", "stzg", "st2g", "stz2g", "stzgm", "ldg", "stgm", "ldgm"};
        t.mn(m[in.sub]);
        t.op(gr(in.rd, true, in.sub < 4));  // the tag source of the single-granule stores may be sp
        t.op(mem(in.rn, in.imm, in.wb));
        return true;
    }
    case Op::LDXR:
    case Op::STXR:
    case Op::LDAR:
    case Op::STLR: {
        bool o0 = bits(w, 15, 15);
        std::string m = in.op == Op::LDXR   ? (o0 ? "ldaxr" : "ldxr")
                        : in.op == Op::STXR ? (o0 ? "stlxr" : "stxr")
                        : in.op == Op::LDAR ? (o0 ? "ldar" : "ldlar")
                                            : (o0 ? "stlr" : "stllr");
        t.mn(m + size_suffix(in.size));
        // The store-exclusive status register comes first and is always a W register.
        if (in.op == Op::STXR) t.op(gr(in.ra, false));
        t.op(gr(in.rd, in.size == 3));
        t.op("[" + gr(in.rn, true, true) + "]");
        return true;
    }
    case Op::LDXP:
    case Op::STXP: {
        bool o0 = bits(w, 15, 15);
        t.mn(in.op == Op::LDXP ? (o0 ? "ldaxp" : "ldxp") : (o0 ? "stlxp" : "stxp"));
        if (in.op == Op::STXP) t.op(gr(in.ra, false));
        t.op(gr(in.rd, in.size == 3));
        t.op(gr(in.rm, in.size == 3));
        t.op("[" + gr(in.rn, true, true) + "]");
        return true;
    }
    case Op::CAS:
    case Op::CASP: {
        std::string m = in.op == Op::CAS ? "cas" : "casp";
        m += in.acq ? "a" : "";
        m += in.rel ? "l" : "";
        bool x = in.size == 3;
        if (in.op == Op::CAS) m += size_suffix(in.size);
        t.mn(m);
        t.op(gr(in.ra, x));
        // CASP works on register pairs: ra with ra+1, and rd with rd+1.
        if (in.op == Op::CASP) t.op(gr(in.ra + 1, x));
        t.op(gr(in.rd, x));
        if (in.op == Op::CASP) t.op(gr(in.rd + 1, x));
        t.op("[" + gr(in.rn, true, true) + "]");
        return true;
    }
    case Op::ATOMIC:
    case Op::SWP: {
        std::string ord = std::string(in.acq ? "a" : "") + (in.rel ? "l" : "");
        bool x = in.size == 3;
        // A non-acquiring atomic whose result goes to the zero register prints as st<op>. Release
        // keeps its "l".
        if (in.op == Op::ATOMIC && in.rd == 31 && !in.acq) {
            t.mn(std::string("st") + kAtomic[in.sub] + (in.rel ? "l" : "") + size_suffix(in.size));
            t.op(gr(in.ra, x));
        } else {
            t.mn((in.op == Op::SWP ? std::string("swp") : std::string("ld") + kAtomic[in.sub]) + ord +
                 size_suffix(in.size));
            t.op(gr(in.ra, x));
            t.op(gr(in.rd, x));
        }
        t.op("[" + gr(in.rn, true, true) + "]");
        return true;
    }
    default:
        return false;
    }
}

} // namespace vt::dis
