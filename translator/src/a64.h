// AArch64 instruction decoding: one decoded form per instruction word, shared by the
// function discovery, the jump-table resolver and the C emitter.
#pragma once

#include <cstdint>
#include <string>

namespace vt {

// Every operation the decoder distinguishes. The emitter has one case per row; families
// whose members differ only in a lane expression (vector three-same, two-register misc, ...)
// are one row here and a table of expressions in the emitter.
#define VT_OPS(X)                                                                    \
    X(UNKNOWN) X(ADR) X(ADRP) X(ADD_IMM) X(LOGIC_IMM) X(MOVW) X(BFM) X(EXTR)         \
    X(B) X(BL) X(BCOND) X(CBZ) X(TBZ) X(BR) X(BLR) X(RET)                            \
    X(HINT) X(BARRIER) X(CLREX) X(MRS) X(MSR) X(MSR_IMM) X(BRK) X(SYS)              \
    X(LDST_IMM) X(LDST_REG) X(LDR_LIT) X(PRFM) X(LDST_PAIR)                          \
    X(LDXR) X(STXR) X(LDXP) X(STXP) X(LDAR) X(STLR) X(CAS) X(CASP) X(ATOMIC) X(SWP)  \
    X(LOGIC_REG) X(ADD_REG) X(ADD_EXT) X(ADC) X(CCMP) X(CSEL) X(DP2) X(DP1) X(DP3)  \
    X(FP1) X(FCMP) X(FMOV_IMM) X(FCCMP) X(FP2) X(FCSEL) X(FP3) X(FCVT_INT)         \
    X(FCVT_FIXED) X(V3SAME) X(V3DIFF) X(V2MISC) X(VACROSS) X(VCOPY) X(VMODIMM)       \
    X(VSHIFT) X(VELEM) X(VPERM) X(VEXT) X(VTBL) X(S3SAME) X(SPAIR) X(S2MISC)         \
    X(SSHIFT) X(SCOPY) X(SELEM) X(VLDST_MULT) X(VLDST_SINGLE) X(S3DIFF)             \
    X(UDF) X(ADDG) X(MTE_TAG) X(STGP)

enum class Op : uint16_t {
#define VT_ENUM(n) n,
    VT_OPS(VT_ENUM)
#undef VT_ENUM
};
const char *op_name(Op op);

enum Wb : uint8_t { WB_NONE, WB_PRE, WB_POST };

struct Insn {
    uint64_t pc = 0;     // image offset of the instruction
    uint32_t w = 0;      // the raw word
    Op op = Op::UNKNOWN;
    uint8_t rd = 0, rn = 0, rm = 0, ra = 0;  // ra is Rt2 for pairs, Rs for atomics
    uint8_t sf = 0;      // 64-bit general registers
    uint8_t size = 0;    // log2 of the access or element size in bytes
    uint8_t cond = 0;
    uint8_t setflags = 0;
    uint8_t shift = 0, amount = 0;   // shifted-register operand
    uint8_t ext = 0;                 // extend type for extended-register forms
    Wb wb = WB_NONE;
    uint8_t load = 0;    // loads (vs stores)
    uint8_t sext = 0;    // sign-extending load; dst64 says the target width
    uint8_t dst64 = 0;
    uint8_t vec = 0;     // the transfer register is a SIMD&FP register
    uint8_t acq = 0, rel = 0;
    uint8_t sub = 0;     // sub-operation within a family (opc field, ...)
    int64_t imm = 0;
    uint64_t target = 0; // branch or literal target, image offset
};

// Decodes one word found at image offset pc.
Insn decode(uint32_t word, uint64_t pc);

// The instruction in LLVM's assembly syntax (".inst 0x..." for a word the decoder does not
// know); used in diagnostics and in the text handed to the runtime for operations the emitter
// does not translate. mnemonic() is its first word.
std::string mnemonic(const Insn &in);
std::string describe(const Insn &in);

// Helpers shared by the decoder and the emitter.
bool decode_bitmask(unsigned n, unsigned imms, unsigned immr, bool is64, uint64_t *out);
uint64_t expand_simd_imm(unsigned op, unsigned cmode, unsigned imm8);
inline int64_t sext_bits(uint64_t v, unsigned bits) { return (int64_t)(v << (64 - bits)) >> (64 - bits); }
inline unsigned bits(uint32_t w, unsigned hi, unsigned lo) { return (w >> lo) & ((1u << (hi - lo + 1)) - 1); }

}  // namespace vt
