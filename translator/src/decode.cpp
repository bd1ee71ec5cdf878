// The AArch64 decoder: a table of encoding classes (mask, value, field extractor), tried in
// order; the first match names the operation and pulls out its fields.
#include "a64.h"

namespace vt {

// Indexed by the enum's numeric value; the same VT_OPS list builds both the enum and this array,
// so their orders always agree.
const char *op_name(Op op) {
    static const char *const names[] = {
#define VT_NAME(n) #n,
        VT_OPS(VT_NAME)
#undef VT_NAME
    };
    return names[(int)op];
}

bool decode_bitmask(unsigned n, unsigned imms, unsigned immr, bool is64, uint64_t *out) {
    // combined holds N above the inverted imms, and its highest set bit gives log2 of the element
    // size. Example: N=0, imms=0b111100 gives combined 0b000011, so len is 1 and the element is 2
    // bits wide.
    unsigned combined = (n << 6) | (~imms & 0x3f);
    int len = -1;
    for (int i = 6; i >= 0; i--)
        if (combined & (1u << i)) { len = i; break; }
    // A len below 1 leaves no valid element size, and N=1 (a 64-bit element) is rejected for
    // 32-bit registers.
    if (len < 1 || (!is64 && n)) return false;
    unsigned esize = 1u << len, levels = esize - 1;
    // s+1 is the length of the run of ones and r the right rotation, both taken modulo the element
    // size; an all-ones element (s == levels) cannot be encoded.
    unsigned s = imms & levels, r = immr & levels;
    if (s == levels) return false;
    uint64_t welem = (s + 1 == 64) ? ~0ull : ((1ull << (s + 1)) - 1);
    uint64_t emask = esize == 64 ? ~0ull : ((1ull << esize) - 1);
    // Rotates the run right by r inside the element. Continuing the example (s=0, r=0): welem and
    // rot are 1, and replication gives 0x5555555555555555; N=1, imms=7, immr=0 instead gives one
    // 64-bit element, 0xff.
    uint64_t rot = r ? (((welem >> r) | (welem << (esize - r))) & emask) : welem;
    uint64_t v = 0;
    // Replicates the element across all 64 bits; a 32-bit result keeps only the low word.
    for (unsigned i = 0; i < 64; i += esize) v |= rot << i;
    *out = is64 ? v : (v & 0xffffffffull);
    return true;
}

uint64_t expand_simd_imm(unsigned op, unsigned cmode, unsigned imm8) {
    uint64_t i = imm8, r = 0;
    // cmode>>1 picks the layout: 0-3 place imm8 in byte 0-3 of each 32-bit lane, 4-5 in byte 0-1
    // of each 16-bit lane, 6 shifts it left with ones filled in below, and 7 holds the byte,
    // bit-mask and floating-point forms.
    switch (cmode >> 1) {
    case 0: r = i | i << 32; break;
    case 1: r = (i << 8) | (i << 40); break;
    case 2: r = (i << 16) | (i << 48); break;
    case 3: r = (i << 24) | (i << 56); break;
    case 4: r = i * 0x0001000100010001ull; break;
    case 5: r = (i << 8) * 0x0001000100010001ull; break;
    case 6:
        // cmode bit 0 picks a shift of 16 with 0xffff below, otherwise a shift of 8 with 0xff
        // below; the 32-bit lane is then copied into both halves.
        r = (cmode & 1) ? ((i << 16) | 0xffff) : ((i << 8) | 0xff);
        r |= r << 32;
        break;
    case 7:
        if (!(cmode & 1) && !op) r = i * 0x0101010101010101ull;
        else if (!(cmode & 1) && op) {
            // Each set bit of imm8 becomes an all-ones byte, so imm8 0x81 gives
            // 0xff000000000000ff.
            for (int b = 0; b < 8; b++)
                if (i & (1u << b)) r |= 0xffull << (8 * b);
        } else if ((cmode & 1) && !op) {
            // Builds a single-precision pattern from the sign bit, the inverted bit 6, bit 6
            // repeated five times and the low six bits, then copies it into both 32-bit halves;
            // imm8 0x70 gives 0x3f800000, which is 1.0f.
            uint32_t b6 = (i >> 6) & 1;
            uint32_t f = ((uint32_t)(i >> 7) << 31) | ((b6 ^ 1) << 30) | (b6 ? 0x1fu << 25 : 0) |
                         ((uint32_t)(i & 0x3f) << 19);
            r = f | (uint64_t)f << 32;
        } else {
            // The same layout widened to double precision: the sign at bit 63, the inverted bit 6
            // at bit 62, bit 6 repeated over bits 61..54 and the low six bits from bit 48.
            uint64_t b6 = (i >> 6) & 1;
            r = ((i >> 7) << 63) | ((b6 ^ 1) << 62) | (b6 ? 0xffull << 54 : 0) | ((i & 0x3f) << 48);
        }
        break;
    }
    return r;
}

namespace {

using Fill = bool (*)(Insn &, uint32_t);

// One row of the decoder table: a word belongs to the class when (word & mask) == value, and fill
// then validates it and extracts its fields, and it may also change op.
struct Class {
    uint32_t mask, value;
    Op op;
    Fill fill;
};

bool f_adr(Insn &in, uint32_t w) {
    // The 21-bit offset is immhi (bits 23..5) placed above immlo (bits 30..29), then
    // sign-extended.
    int64_t imm = sext_bits(((uint64_t)bits(w, 23, 5) << 2) | bits(w, 30, 29), 21);
    if (w >> 31) {
        in.op = Op::ADRP;
        // ADRP counts 4 KiB pages from the page holding pc: pc 0x1234 with imm 1 gives a target of
        // 0x2000.
        in.target = (in.pc & ~0xfffull) + (uint64_t)(imm << 12);
    } else {
        in.target = in.pc + imm;
    }
    in.imm = imm;
    return true;
}
bool f_addimm(Insn &in, uint32_t w) {
    in.sub = bits(w, 30, 30);  // 1: subtract
    in.setflags = bits(w, 29, 29);
    // Bit 22 shifts the 12-bit immediate left by 12, so imm12 1 with the bit set yields 4096.
    in.imm = (int64_t)bits(w, 21, 10) << (bits(w, 22, 22) ? 12 : 0);
    return true;
}
bool f_logimm(Insn &in, uint32_t w) {
    uint64_t m;
    in.sub = bits(w, 30, 29);
    // sf was already set by decode from bit 31; an encoding with no valid bitmask falls through to
    // the next class.
    if (!decode_bitmask(bits(w, 22, 22), bits(w, 15, 10), bits(w, 21, 16), in.sf, &m)) return false;
    in.imm = (int64_t)m;
    return true;
}
bool f_movw(Insn &in, uint32_t w) {
    in.sub = bits(w, 30, 29);
    in.amount = bits(w, 22, 21) * 16;
    // opc 1 is not allocated, and 32-bit registers only allow hw shifts of 0 or 16.
    if (in.sub == 1 || (!in.sf && in.amount >= 32)) return false;
    in.imm = bits(w, 20, 5);
    return true;
}
bool f_bfm(Insn &in, uint32_t w) {
    in.sub = bits(w, 30, 29);
    // N (bit 22) must equal sf, and 32-bit forms need both immr and imms below 32.
    if (in.sub == 3 || bits(w, 22, 22) != in.sf) return false;
    in.amount = bits(w, 21, 16);  // immr
    in.imm = bits(w, 15, 10);     // imms
    return in.sf || (in.amount < 32 && in.imm < 32);
}
bool f_extr(Insn &in, uint32_t w) {
    if (bits(w, 22, 22) != in.sf) return false;
    in.imm = bits(w, 15, 10);
    return in.sf || in.imm < 32;
}
bool f_b(Insn &in, uint32_t w) {
    if (w >> 31) in.op = Op::BL;
    // imm26 counts words, so all ones is -1 and gives a target of pc - 4.
    in.target = in.pc + (sext_bits(bits(w, 25, 0), 26) << 2);
    return true;
}
bool f_bcond(Insn &in, uint32_t w) {
    in.cond = bits(w, 3, 0);
    in.target = in.pc + (sext_bits(bits(w, 23, 5), 19) << 2);
    return true;
}
bool f_cbz(Insn &in, uint32_t w) {
    in.sub = bits(w, 24, 24);  // 1: CBNZ
    in.target = in.pc + (sext_bits(bits(w, 23, 5), 19) << 2);
    return true;
}
bool f_tbz(Insn &in, uint32_t w) {
    in.sub = bits(w, 24, 24);
    // The tested bit number is b5:b40, and sf is set when it is 32 or more so that the test reads
    // a 64-bit register. Example: b5 1 with b40 3 tests bit 35.
    in.imm = (bits(w, 31, 31) << 5) | bits(w, 23, 19);
    in.sf = in.imm >= 32;
    in.target = in.pc + (sext_bits(bits(w, 18, 5), 14) << 2);
    return true;
}
bool f_brreg(Insn &in, uint32_t w) {
    unsigned opc = bits(w, 24, 21), op2 = bits(w, 20, 16), op3 = bits(w, 15, 10), op4 = bits(w, 4, 0);
    // op2 must be all ones. The plain forms need op3 0 and op4 0, while op3 2 or 3 with op4 31 are
    // the zero-modifier authenticating forms.
    if (op2 != 31) return false;
    bool pac = op3 == 2 || op3 == 3;  // the authenticating forms with a zero modifier (...Z, RETA*)
    if (op3 != 0 && !pac) return false;
    if (op4 != (pac ? 31u : 0u)) return false;
    if (opc == 0) in.op = Op::BR;
    else if (opc == 1) in.op = Op::BLR;
    else if (opc == 2 && ((op3 == 0 && op4 == 0) || (pac && op4 == 31 && in.rn == 31))) {
        in.op = Op::RET;
        if (pac) in.rn = 30;
    } else return false;
    return true;
}
bool f_sys(Insn &in, uint32_t w) {
    // The patterns are tried in order; a word matching none of these system patterns falls through
    // to the later classes.
    if ((w & 0xfffff01f) == 0xd503201f) { in.op = Op::HINT; in.imm = bits(w, 11, 5); return true; }
    if ((w & 0xfffff0ff) == 0xd503305f) { in.op = Op::CLREX; return true; }
    if ((w & 0xfffff09f) == 0xd503309f) { in.op = Op::BARRIER; in.imm = bits(w, 7, 5); return true; }
    // imm is the 16-bit system-register selector from bits 20..5, and rd is the transfer register.
    if ((w & 0xfff00000) == 0xd5300000) { in.op = Op::MRS; in.imm = bits(w, 20, 5); in.rd = bits(w, 4, 0); return true; }
    if ((w & 0xfff00000) == 0xd5100000) { in.op = Op::MSR; in.imm = bits(w, 20, 5); in.rd = bits(w, 4, 0); return true; }
    // MSR_IMM keeps the whole word in imm and leaves field extraction to its user.
    if ((w & 0xfff8f01f) == 0xd500401f) { in.op = Op::MSR_IMM; in.imm = w; return true; }
    if ((w & 0xfff80000) == 0xd5080000) { in.op = Op::SYS; return true; }
    // SYSL shares Op::SYS and is told apart by load = 1.
    if ((w & 0xfff80000) == 0xd5280000) { in.op = Op::SYS; in.load = 1; return true; }  // SYSL
    return false;
}
bool f_udf(Insn &in, uint32_t w) {
    in.imm = bits(w, 15, 0);
    return true;
}
// Memory tagging: ADDG/SUBG add a multiple of the 16-byte tag granule (imm) and a tag offset (amount).
bool f_addg(Insn &in, uint32_t w) {
    in.sub = bits(w, 30, 30);
    // uimm6 counts 16-byte granules, so 3 gives an imm of 48.
    in.imm = (int64_t)bits(w, 21, 16) << 4;
    in.amount = bits(w, 13, 10);
    return true;
}
// STG, STZG, ST2G, STZ2G (sub 0-3 with a writeback mode), LDG and the multiple-granule forms
// (sub 4 STZGM, 5 LDG, 6 STGM, 7 LDGM: mode none). imm is the offset in bytes.
bool f_mte_tag(Insn &in, uint32_t w) {
    unsigned opc = bits(w, 23, 22), op2 = bits(w, 11, 10);
    // The signed 9-bit offset is scaled by the 16-byte granule, so a field of -1 gives -16.
    in.imm = sext_bits(bits(w, 20, 12), 9) << 4;
    if (op2) {
        in.sub = opc;
        // op2 2 is the signed-offset form, which has no writeback.
        in.wb = op2 == 1 ? WB_POST : op2 == 3 ? WB_PRE : WB_NONE;
        return true;
    }
    in.sub = 4 + opc;
    // sub 5 (LDG) and sub 7 (LDGM) read tags, so load is taken from opc bit 0.
    in.load = opc & 1;
    return opc == 1 || in.imm == 0;  // the multiple forms take no offset
}
bool f_stgp(Insn &in, uint32_t w) {
    unsigned mode = bits(w, 24, 23);
    // Mode 0 is rejected, and mode 2 is the signed-offset form with no writeback.
    if (mode == 0) return false;
    in.wb = mode == 1 ? WB_POST : mode == 3 ? WB_PRE : WB_NONE;
    in.ra = bits(w, 14, 10);
    in.size = 3;
    // The signed 7-bit offset counts 16-byte granules, and size 3 records that each of the two
    // registers is 8 bytes.
    in.imm = sext_bits(bits(w, 21, 15), 7) << 4;
    return true;
}
bool f_brk(Insn &in, uint32_t w) {
    in.imm = bits(w, 20, 5);
    return true;
}

// Loads and stores of one register: size, V and opc give the width, the direction and sign.
bool ldst_kind(Insn &in, uint32_t w) {
    unsigned size = bits(w, 31, 30), v = bits(w, 26, 26), opc = bits(w, 23, 22);
    in.vec = v;
    if (v) {
        // Vector sizes run from 0 to 4, where 4 is a 128-bit Q register: opc 2 with size 0 gives s
        // 4, and any larger combination is rejected.
        unsigned s = ((opc & 2) << 1) | size;  // opc<1>:size
        if (s > 4) return false;
        in.size = s;
        in.load = opc & 1;
        return true;
    }
    in.size = size;
    // opc 0 stores and opc 1 loads at the width given by size. opc 2 and 3 are sign-extending
    // loads, except that size 3 gives a prefetch for opc 2 and nothing for opc 3.
    if (opc == 0) in.load = 0;
    else if (opc == 1) in.load = 1;
    else {
        if (size == 3) {
            if (opc == 2) { in.op = Op::PRFM; return true; }
            return false;
        }
        // Sign-extending a word is only allowed into X, so size 2 with opc 3 is rejected. In the
        // other cases opc 2 targets X and opc 3 targets W; for example, size 1 with opc 3 loads a
        // halfword into W.
        if (size == 2 && opc == 3) return false;
        in.load = 1;
        in.sext = 1;
        in.dst64 = opc == 2;
    }
    return true;
}
bool f_ldst_uimm(Insn &in, uint32_t w) {
    if (!ldst_kind(in, w)) return false;
    // The 12-bit unsigned offset is scaled by the access size, so size 3 with imm12 2 gives 16
    // bytes.
    in.imm = (int64_t)bits(w, 21, 10) << in.size;
    return true;
}
bool f_ldst_imm9(Insn &in, uint32_t w) {
    if (!ldst_kind(in, w)) return false;
    unsigned mode = bits(w, 11, 10);
    // Mode 0 is the unscaled-offset form and mode 2 the unprivileged form, and both leave wb at
    // none.
    in.wb = mode == 1 ? WB_POST : mode == 3 ? WB_PRE : WB_NONE;
    if (in.op == Op::PRFM && mode != 0) return false;  // only PRFUM
    if (in.vec && mode == 2) return false;              // no unprivileged SIMD&FP forms
    // Unlike the unsigned-offset form, this offset is in bytes and is not scaled.
    in.imm = sext_bits(bits(w, 20, 12), 9);
    return true;
}
bool f_ldst_reg(Insn &in, uint32_t w) {
    if (!ldst_kind(in, w)) return false;
    in.ext = bits(w, 15, 13);
    // Option values with bit 1 clear are not valid index extensions.
    if (!(in.ext & 2)) return false;
    if (in.op == Op::PRFM) return true;
    // With S set, the index is shifted by the access size (size 3 gives a shift of 3); otherwise
    // it is not shifted. Prefetches return before this line, so their amount stays 0.
    in.amount = bits(w, 12, 12) ? in.size : 0;
    return true;
}
bool f_ldr_lit(Insn &in, uint32_t w) {
    unsigned opc = bits(w, 31, 30), v = bits(w, 26, 26);
    // The literal offset counts words from pc.
    in.target = in.pc + (sext_bits(bits(w, 23, 5), 19) << 2);
    in.load = 1;
    in.vec = v;
    if (v) {
        if (opc == 3) return false;
        // SIMD&FP literals are 4, 8 or 16 bytes, for opc 0 to 2.
        in.size = 2 + opc;
    } else if (opc == 3) {
        in.op = Op::PRFM;
    } else {
        // opc 0 loads a W register, opc 1 an X register, and opc 2 a word sign-extended into X.
        in.size = opc == 1 ? 3 : 2;
        in.sext = opc == 2;
        in.dst64 = opc == 2;
    }
    return true;
}
bool f_pair(Insn &in, uint32_t w) {
    unsigned opc = bits(w, 31, 30), v = bits(w, 26, 26), mode = bits(w, 24, 23);
    in.load = bits(w, 22, 22);
    in.vec = v;
    in.ra = bits(w, 14, 10);
    // Modes 0 and 2 both mean no writeback; mode 1 is post-index and mode 3 pre-index.
    in.wb = mode == 1 ? WB_POST : mode == 3 ? WB_PRE : WB_NONE;
    if (v) {
        if (opc == 3) return false;
        in.size = 2 + opc;
    } else {
        // Without SIMD, opc 1 is only allowed as the sign-extending word-pair load, which has no
        // mode 0 form; opc 3 is rejected.
        if (opc == 3 || (opc == 1 && (!in.load || mode == 0))) return false;
        in.size = opc == 2 ? 3 : 2;
        in.sext = opc == 1;
    }
    // The signed 7-bit offset is scaled by the register size, so an X pair (size 3) with imm7 -2
    // gives -16.
    in.imm = sext_bits(bits(w, 21, 15), 7) << in.size;
    return true;
}
bool f_excl(Insn &in, uint32_t w) {
    unsigned size = bits(w, 31, 30), o2 = bits(w, 23, 23), l = bits(w, 22, 22), o1 = bits(w, 21, 21),
             o0 = bits(w, 15, 15);
    in.size = size;
    // Here ra and rm hold Rs and Rt2, which replaces the rm that decode preset from bits 20..16.
    in.ra = bits(w, 20, 16);  // Rs
    in.rm = bits(w, 14, 10);  // Rt2
    in.load = l;
    // o2 and o1 split the class: 0/0 is a single exclusive, 0/1 an exclusive pair or CASP, 1/0 a
    // load-acquire or store-release, and 1/1 is CAS.
    if (o2 == 0 && o1 == 0) {
        in.op = l ? Op::LDXR : Op::STXR;
        in.acq = l && o0;
        in.rel = !l && o0;
    } else if (o2 == 0 && o1 == 1) {
        if (size >= 2) {
            in.op = l ? Op::LDXP : Op::STXP;
            in.size = size;  // element size 4 or 8
            in.acq = l && o0;
            in.rel = !l && o0;
        } else {
            // CASP: pairs, size bit 30 picks W/X; both pairs start at an even register
            if (in.rm != 31 || (in.ra & 1) || (in.rd & 1)) return false;
            in.op = Op::CASP;
            // Bit 0 of size picks W (size 2) or X (size 3) for each register of the pairs.
            in.size = 2 + (size & 1);
            in.acq = l;
            in.rel = o0;
        }
    } else if (o2 == 1 && o1 == 0) {
        in.op = l ? Op::LDAR : Op::STLR;
        in.acq = l;
        in.rel = !l;
    } else {
        // CAS requires the Rt2 field to be all ones.
        if (in.rm != 31) return false;
        in.op = Op::CAS;
        in.acq = l;
        in.rel = o0;
    }
    return true;
}
bool f_atomic(Insn &in, uint32_t w) {
    // A word with bit 26 set is rejected here.
    if (bits(w, 26, 26)) return false;
    in.size = bits(w, 31, 30);
    in.acq = bits(w, 23, 23);
    in.rel = bits(w, 22, 22);
    in.ra = bits(w, 20, 16);  // Rs
    unsigned o3 = bits(w, 15, 15), opc = bits(w, 14, 12);
    if (o3) {
        if (opc != 0) return false;  // LDAPR and friends are not handled here
        in.op = Op::SWP;
    } else {
        in.sub = opc;  // ADD CLR EOR SET SMAX SMIN UMAX UMIN
    }
    return true;
}
bool f_logreg(Insn &in, uint32_t w) {
    // N sits in bit 0, so odd sub values are the inverted-operand forms; for example, opc 1 with N
    // 1 gives sub 3.
    in.sub = (bits(w, 30, 29) << 1) | bits(w, 21, 21);  // opc:N
    in.shift = bits(w, 23, 22);
    in.amount = bits(w, 15, 10);
    // All four shift types are accepted here, including type 3, and 32-bit forms need a shift
    // amount below 32.
    return in.sf || in.amount < 32;
}
bool f_addreg(Insn &in, uint32_t w) {
    in.sub = bits(w, 30, 30);
    in.setflags = bits(w, 29, 29);
    in.shift = bits(w, 23, 22);
    in.amount = bits(w, 15, 10);
    // Shift type 3 is rejected for arithmetic, unlike in the logical class.
    return in.shift != 3 && (in.sf || in.amount < 32);
}
bool f_addext(Insn &in, uint32_t w) {
    in.sub = bits(w, 30, 30);
    in.setflags = bits(w, 29, 29);
    in.ext = bits(w, 15, 13);
    in.amount = bits(w, 12, 10);
    // Extended-register forms allow a left shift of at most 4 and need bits 23..22 clear.
    return in.amount <= 4 && bits(w, 23, 22) == 0;
}
bool f_adc(Insn &in, uint32_t w) {
    in.sub = bits(w, 30, 30);
    in.setflags = bits(w, 29, 29);
    return true;
}
bool f_ccmp(Insn &in, uint32_t w) {
    // Only the form with bit 29 set is accepted, and bits 10 and 4 must be clear.
    if (!bits(w, 29, 29) || bits(w, 10, 10) || bits(w, 4, 4)) return false;
    in.sub = bits(w, 30, 30);          // 1: CCMP (subtract), 0: CCMN
    in.cond = bits(w, 15, 12);
    in.imm = bits(w, 3, 0);            // nzcv
    in.ext = bits(w, 11, 11);          // 1: immediate form, value in rm
    return true;
}
bool f_csel(Insn &in, uint32_t w) {
    if (bits(w, 29, 29) || bits(w, 11, 11)) return false;
    // sub is op:o2, a value from 0 to 3.
    in.sub = (bits(w, 30, 30) << 1) | bits(w, 10, 10);
    in.cond = bits(w, 15, 12);
    return true;
}
bool f_dp2(Insn &in, uint32_t w) {
    // sub holds the 6-bit opcode, and each accepted opcode below has its own rule for sf and
    // setflags.
    in.sub = bits(w, 15, 10);
    in.setflags = bits(w, 29, 29);
    unsigned s = in.sub;
    if (s == 0) return in.sf;                            // SUBP, SUBPS (memory tagging)
    if (in.setflags) return false;
    if (s == 4 || s == 5) return in.sf;                  // IRG, GMI
    if (s == 2 || s == 3 || (s >= 8 && s <= 11)) return true;
    if (s >= 16 && s <= 23) {  // CRC32
        // The low two opcode bits give the data width as log2 bytes, and only width 3 (opcode 19
        // or 23) uses 64-bit registers. Example: opcode 17 gives size 1 and needs sf 0.
        in.size = s & 3;
        return (in.size == 3) == (bool)in.sf;
    }
    return false;
}
bool f_dp1(Insn &in, uint32_t w) {
    // S and opcode2 must be zero; only opcodes 0 to 5 are accepted, and opcode 3 only for 64-bit
    // registers.
    if (bits(w, 29, 29) || bits(w, 20, 16)) return false;
    in.sub = bits(w, 15, 10);
    if (in.sub > 5) return false;
    if (in.sub == 3 && !in.sf) return false;
    return true;
}
bool f_dp3(Insn &in, uint32_t w) {
    // sub is op31:o0, so op31 6 with o0 0 gives 12.
    in.sub = (bits(w, 23, 21) << 1) | bits(w, 15, 15);
    in.ra = bits(w, 14, 10);
    // Bits 30..29 must be zero for every form.
    if (bits(w, 30, 29)) return false;
    switch (in.sub) {
    case 0: case 1: return true;                                      // MADD MSUB
    case 2: case 3: case 4: case 10: case 11: case 12: return in.sf;  // S/UMADDL, SMULH, UMULH
    default: return false;
    }
}
// Scalar FP: ftype 0 = single, 1 = double, 3 = half.
bool fp_type(Insn &in, uint32_t w) {
    unsigned t = bits(w, 23, 22);
    if (t == 2) return false;
    // size follows the Insn convention of log2 bytes.
    in.size = t == 0 ? 2 : t == 1 ? 3 : 1;
    return true;
}
bool f_fp1(Insn &in, uint32_t w) {
    if (bits(w, 31, 29) || !fp_type(in, w)) return false;
    in.sub = bits(w, 20, 15);
    unsigned s = in.sub;
    // Opcodes 4, 5 and 7 convert to single, double and half precision, and a conversion to the
    // source's own precision is rejected. Example: a double source (size 3) with opcode 5 is
    // refused.
    if (s == 4 || s == 5 || s == 7) return in.size != (s == 4 ? 2 : s == 5 ? 3 : 1);  // FCVT to another precision
    // Opcodes 6 and 13 are rejected, as is anything above 15.
    if (s <= 7) return s != 6;
    return (s >= 8 && s <= 15 && s != 13);
}
bool f_fcmp(Insn &in, uint32_t w) {
    // Bits 15..14 and 2..0 must all be zero.
    if (bits(w, 31, 29) || bits(w, 15, 14) || bits(w, 2, 0) || !fp_type(in, w)) return false;
    in.sub = bits(w, 4, 3);  // bit0: compare with zero, bit1: signalling
    return true;
}
bool f_fmovimm(Insn &in, uint32_t w) {
    if (bits(w, 31, 29) || bits(w, 9, 5) || !fp_type(in, w)) return false;
    // The raw 8-bit immediate is kept; turning it into a floating-point constant is left to the
    // user.
    in.imm = bits(w, 20, 13);
    return true;
}
bool f_fccmp(Insn &in, uint32_t w) {
    if (bits(w, 31, 29) || !fp_type(in, w)) return false;
    in.cond = bits(w, 15, 12);
    in.imm = bits(w, 3, 0);
    // Bit 4 selects the signalling compare.
    in.sub = bits(w, 4, 4);
    return true;
}
bool f_fp2(Insn &in, uint32_t w) {
    if (bits(w, 31, 29) || !fp_type(in, w)) return false;
    in.sub = bits(w, 15, 12);
    // Opcodes above 8 are rejected.
    return in.sub <= 8;
}
bool f_fcsel(Insn &in, uint32_t w) {
    if (bits(w, 31, 29) || !fp_type(in, w)) return false;
    in.cond = bits(w, 15, 12);
    return true;
}
bool f_fp3(Insn &in, uint32_t w) {
    if (bits(w, 31, 29) || !fp_type(in, w)) return false;
    in.ra = bits(w, 14, 10);
    // sub is o1:o0, a value from 0 to 3.
    in.sub = (bits(w, 21, 21) << 1) | bits(w, 15, 15);
    return true;
}
bool f_fcvtint(Insn &in, uint32_t w) {
    if (bits(w, 29, 29)) return false;
    unsigned t = bits(w, 23, 22);
    // ftype 2 is recorded as size 4 and is only accepted for the moves that involve the top half
    // of a vector register.
    in.size = t == 0 ? 2 : t == 1 ? 3 : t == 3 ? 1 : 4;  // 4: the upper half of a Q register
    in.sub = (bits(w, 20, 19) << 3) | bits(w, 18, 16);     // rmode:opcode
    unsigned rm = in.sub >> 3, opc = in.sub & 7;
    // In sub, rmode 1 with opcode 6 or 7 reads as 0x0e or 0x0f, and these need a 64-bit general
    // register.
    if (in.size == 4) return (in.sub == 0x0e || in.sub == 0x0f) && in.sf;
    // Opcodes 6 and 7 are moves that need rmode 0 and matching widths: W with single, X with
    // double, or either with half.
    if (opc >= 6) return rm == 0 && ((in.size == 2 && !in.sf) || (in.size == 3 && in.sf) || in.size == 1);
    // Opcodes 2 to 5 are only accepted with rmode 0, while opcodes 0 and 1 accept any rmode.
    if (opc == 2 || opc == 3 || opc == 4 || opc == 5) return rm == 0;
    return true;
}
bool f_fcvtfixed(Insn &in, uint32_t w) {
    if (bits(w, 29, 29) || !fp_type(in, w)) return false;
    in.sub = (bits(w, 20, 19) << 3) | bits(w, 18, 16);
    // Bits 15..10 hold 64 minus the number of fraction bits, so a scale of 60 gives 4; 32-bit
    // registers allow at most 32.
    in.imm = 64 - bits(w, 15, 10);  // fraction bits
    if (!in.sf && in.imm > 32) return false;
    // The accepted sub values are rmode 3 with opcode 0 or 1, and rmode 0 with opcode 2 or 3.
    return in.sub == 0x18 || in.sub == 0x19 || in.sub == 0x02 || in.sub == 0x03;
}
// Advanced SIMD: fields are read by the emitter from the word; the decoder only classifies.
bool f_simd(Insn &in, uint32_t w) {
    in.size = bits(w, 23, 22);
    // size and sub are set for every SIMD class; the classes themselves are told apart only by the
    // table masks.
    in.sub = bits(w, 15, 11);
    return true;
}
bool f_vshift(Insn &in, uint32_t w) {
    return bits(w, 22, 19) != 0;  // immh zero is the modified-immediate class
}
bool f_vldst(Insn &in, uint32_t w) {
    in.load = bits(w, 22, 22);
    in.size = bits(w, 11, 10);
    in.sub = bits(w, 15, 12);
    // Bit 23 selects post-indexing. Without it, the Rm field must be zero.
    bool post = bits(w, 23, 23);
    in.wb = post ? WB_POST : WB_NONE;
    if (in.op == Op::VLDST_MULT) {
        // Bit 21 must be clear, and only the opcodes listed are accepted as multiple-structure
        // layouts.
        if (bits(w, 21, 21) || (!post && bits(w, 20, 16))) return false;
        unsigned o = in.sub;
        return o == 0 || o == 2 || o == 4 || o == 6 || o == 7 || o == 8 || o == 10;
    }
    // Single-structure forms follow the same rule: without post-indexing, the Rm field must be
    // zero.
    if (!post && bits(w, 20, 16)) return false;
    return true;
}

// Tried in order; the first class whose mask matches and whose extractor accepts wins.
const Class kClasses[] = {
    {0x1f000000, 0x10000000, Op::ADR, f_adr},
    {0x1f800000, 0x11000000, Op::ADD_IMM, f_addimm},
    {0x1f800000, 0x12000000, Op::LOGIC_IMM, f_logimm},
    {0x1f800000, 0x12800000, Op::MOVW, f_movw},
    {0x1f800000, 0x13000000, Op::BFM, f_bfm},
    {0x7fa00000, 0x13800000, Op::EXTR, f_extr},
    {0x7c000000, 0x14000000, Op::B, f_b},
    {0xff000010, 0x54000000, Op::BCOND, f_bcond},
    {0x7e000000, 0x34000000, Op::CBZ, f_cbz},
    {0x7e000000, 0x36000000, Op::TBZ, f_tbz},
    {0xfe000000, 0xd6000000, Op::BR, f_brreg},
    {0xffe0001f, 0xd4200000, Op::BRK, f_brk},
    {0xffff0000, 0x00000000, Op::UDF, f_udf},
    {0xbfc0c000, 0x91800000, Op::ADDG, f_addg},
    {0xff200000, 0xd9200000, Op::MTE_TAG, f_mte_tag},
    {0xfe400000, 0x68000000, Op::STGP, f_stgp},
    {0xffc00000, 0xd5000000, Op::SYS, f_sys},
    // SIMD structure loads and stores come before the scalar load/store classes.
    {0xbfbf0000, 0x0c000000, Op::VLDST_MULT, f_vldst},
    {0xbfa00000, 0x0c800000, Op::VLDST_MULT, f_vldst},
    {0xbf9f0000, 0x0d000000, Op::VLDST_SINGLE, f_vldst},
    {0xbf800000, 0x0d800000, Op::VLDST_SINGLE, f_vldst},
    {0x3b000000, 0x39000000, Op::LDST_IMM, f_ldst_uimm},
    {0x3b200000, 0x38000000, Op::LDST_IMM, f_ldst_imm9},
    {0x3b200c00, 0x38200800, Op::LDST_REG, f_ldst_reg},
    {0x3b200c00, 0x38200000, Op::ATOMIC, f_atomic},
    {0x3b000000, 0x18000000, Op::LDR_LIT, f_ldr_lit},
    {0x3a000000, 0x28000000, Op::LDST_PAIR, f_pair},
    {0x3f000000, 0x08000000, Op::LDXR, f_excl},
    {0x1f000000, 0x0a000000, Op::LOGIC_REG, f_logreg},
    {0x1f200000, 0x0b000000, Op::ADD_REG, f_addreg},
    {0x1f200000, 0x0b200000, Op::ADD_EXT, f_addext},
    {0x1fe0fc00, 0x1a000000, Op::ADC, f_adc},
    {0x1fe00000, 0x1a400000, Op::CCMP, f_ccmp},
    {0x1fe00000, 0x1a800000, Op::CSEL, f_csel},
    {0x5fe00000, 0x1ac00000, Op::DP2, f_dp2},
    {0x5fe00000, 0x5ac00000, Op::DP1, f_dp1},
    {0x1f000000, 0x1b000000, Op::DP3, f_dp3},
    // scalar floating point
    {0x5f207c00, 0x1e204000, Op::FP1, f_fp1},
    {0x5f203c00, 0x1e202000, Op::FCMP, f_fcmp},
    {0x5f201c00, 0x1e201000, Op::FMOV_IMM, f_fmovimm},
    {0x5f200c00, 0x1e200400, Op::FCCMP, f_fccmp},
    {0x5f200c00, 0x1e200800, Op::FP2, f_fp2},
    {0x5f200c00, 0x1e200c00, Op::FCSEL, f_fcsel},
    {0x5f000000, 0x1f000000, Op::FP3, f_fp3},
    {0x5f20fc00, 0x1e200000, Op::FCVT_INT, f_fcvtint},
    {0x5f200000, 0x1e000000, Op::FCVT_FIXED, f_fcvtfixed},
    // Advanced SIMD, vector
    {0xbf208c00, 0x0e000000, Op::VTBL, f_simd},
    {0xbf208c00, 0x0e000800, Op::VPERM, f_simd},
    {0xbfe08400, 0x2e000000, Op::VEXT, f_simd},
    {0x9fe08400, 0x0e000400, Op::VCOPY, f_simd},
    {0x9f200400, 0x0e200400, Op::V3SAME, f_simd},
    {0x9f200c00, 0x0e200000, Op::V3DIFF, f_simd},
    {0x9f3e0c00, 0x0e200800, Op::V2MISC, f_simd},
    {0x9f3e0c00, 0x0e300800, Op::VACROSS, f_simd},
    {0x9ff80400, 0x0f000400, Op::VMODIMM, f_simd},
    {0x9f800400, 0x0f000400, Op::VSHIFT, f_vshift},
    {0x9f000400, 0x0f000000, Op::VELEM, f_simd},
    // Advanced SIMD, scalar
    {0xdfe08400, 0x5e000400, Op::SCOPY, f_simd},
    {0xdf200400, 0x5e200400, Op::S3SAME, f_simd},
    {0xdf200c00, 0x5e200000, Op::S3DIFF, f_simd},
    {0xdf3e0c00, 0x5e200800, Op::S2MISC, f_simd},
    {0xdf3e0c00, 0x5e300800, Op::SPAIR, f_simd},
    {0xdf800400, 0x5f000400, Op::SSHIFT, f_vshift},
    {0xdf000400, 0x5f000000, Op::SELEM, f_simd},
};

}  // namespace

Insn decode(uint32_t word, uint64_t pc) {
    // Classes are tried in table order, so a word matching several masks takes the first class
    // whose extractor accepts it; a rejection moves on to the next class.
    for (const Class &c : kClasses) {
        if ((word & c.mask) != c.value) continue;
        // A fresh Insn for each attempt keeps fields written by a rejected extractor from reaching
        // a later class.
        Insn in;
        in.pc = pc;
        in.w = word;
        in.op = c.op;
        // The common fields are preset for every class, and extractors overwrite those that mean
        // something else in their class.
        in.rd = bits(word, 4, 0);
        in.rn = bits(word, 9, 5);
        in.rm = bits(word, 20, 16);
        in.sf = bits(word, 31, 31);
        if (c.fill(in, word)) return in;
    }
    // When no class accepts the word, op stays UNKNOWN and only pc and w are set.
    Insn in;
    in.pc = pc;
    in.w = word;
    return in;
}

}  // namespace vt
