// Disassembly text in LLVM's syntax (its preferred aliases included), for diagnostics and the
// text of vmr_unhandled. Mnemonics come from tables indexed by the encoding fields the decoder
// classifies on; each class then lays out its operands.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "disasm_internal.h"

namespace vt {

namespace dis {

// Indexed by the 4-bit condition field.
const char *const kCond[16] = {"eq", "ne", "hs", "lo", "mi", "pl", "vs", "vc",
                               "hi", "ls", "ge", "lt", "gt", "le", "al", "nv"};
// Indexed by the 3-bit option field of the extended forms.
const char *const kExtend[8] = {"uxtb", "uxth", "uxtw", "uxtx", "sxtb", "sxth", "sxtw", "sxtx"};
// The register prefix, indexed by log2 of the size in bytes: 0 gives b and 4 gives q.
const char kFpReg[5] = {'b', 'h', 's', 'd', 'q'};

std::string f(const char *fmt, ...) {
    // vsnprintf cuts off any output beyond 127 characters.
    char b[128];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(b, sizeof b, fmt, ap);
    va_end(ap);
    return b;
}

// General register: 31 is the zero register, or sp when sp31.
std::string gr(unsigned n, bool x64, bool sp31) {
    // Register 31 prints as sp or wsp when sp31 is set and as xzr or wzr otherwise; any other
    // register prints as x or w followed by its number.
    if (n == 31) return sp31 ? (x64 ? "sp" : "wsp") : (x64 ? "xzr" : "wzr");
    return f("%c%u", x64 ? 'x' : 'w', n);
}
std::string fr(unsigned n, unsigned size) { return f("%c%u", kFpReg[size], n); }
std::string vr(unsigned n, const char *arr) { return f("v%u.%s", n, arr); }
std::string el(unsigned n, unsigned size, unsigned idx) { return f("v%u.%c[%u]", n, kFpReg[size], idx); }
std::string imm(int64_t v) { return f("#%" PRId64, v); }
// The # flag adds the 0x prefix, so 255 prints as #0xff, while zero prints as #0.
std::string hex(uint64_t v) { return f("#%#" PRIx64, v); }
std::string fpimm(uint64_t dbits) {
    double d;
    // The 64-bit pattern is reinterpreted as a double, so 0x3ff0000000000000 prints as
    // #1.00000000.
    memcpy(&d, &dbits, 8);
    return f("#%.8f", d);
}

} // namespace dis

namespace {

using namespace dis;

bool describe_into(Text &t, const Insn &in) {
    // Dispatches on the operation family. UNKNOWN yields false, and every op not listed here,
    // including the Advanced SIMD ones, goes to dis_simd.
    switch (in.op) {
    case Op::UNKNOWN:
        return false;
    case Op::ADR:
    case Op::ADRP:
    case Op::ADD_IMM:
    case Op::LOGIC_IMM:
    case Op::MOVW:
    case Op::BFM:
    case Op::EXTR:
    case Op::LOGIC_REG:
    case Op::ADD_REG:
    case Op::ADD_EXT:
    case Op::ADC:
    case Op::CCMP:
    case Op::CSEL:
    case Op::DP2:
    case Op::DP1:
    case Op::DP3:
    case Op::ADDG:
        return dis_int(t, in);
    case Op::B:
    case Op::BL:
    case Op::BCOND:
    case Op::CBZ:
    case Op::TBZ:
    case Op::BR:
    case Op::BLR:
    case Op::RET:
    case Op::HINT:
    case Op::BARRIER:
    case Op::CLREX:
    case Op::MRS:
    case Op::MSR:
    case Op::MSR_IMM:
    case Op::SYS:
    case Op::BRK:
    case Op::UDF:
        return dis_branch(t, in);
    case Op::PRFM:
    case Op::LDST_IMM:
    case Op::LDST_REG:
    case Op::LDR_LIT:
    case Op::LDST_PAIR:
    case Op::LDXR:
    case Op::STXR:
    case Op::LDAR:
    case Op::STLR:
    case Op::LDXP:
    case Op::STXP:
    case Op::CAS:
    case Op::CASP:
    case Op::ATOMIC:
    case Op::SWP:
    case Op::MTE_TAG:
    case Op::STGP:
        return dis_mem(t, in);
    case Op::FP1:
    case Op::FCMP:
    case Op::FMOV_IMM:
    case Op::FCCMP:
    case Op::FP2:
    case Op::FCSEL:
    case Op::FP3:
    case Op::FCVT_INT:
    case Op::FCVT_FIXED:
        return dis_fp(t, in);
    default:
        return dis_simd(t, in);
    }
}

} // namespace

std::string mnemonic(const Insn &in) {
    std::string s = describe(in);
    // Returns the text before the first space, or the whole text if there is no space; an unknown
    // word gives ".inst".
    return s.substr(0, s.find(' '));
}

std::string describe(const Insn &in) {
    Text t;
    // A false return from describe_into, whether for UNKNOWN or an op its family printer declines,
    // falls back to the raw word in hex.
    if (!describe_into(t, in)) return f(".inst 0x%08x", in.w);
    return t.s;
}

} // namespace vt
