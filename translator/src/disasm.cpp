// Disassembly text in LLVM's syntax (its preferred aliases included), for diagnostics and the
// text of vmr_unhandled. Mnemonics come from tables indexed by the encoding fields the decoder
// classifies on; each class then lays out its operands.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "a64.h"

namespace vt {

namespace {

const char *const kCond[16] = {"eq", "ne", "hs", "lo", "mi", "pl", "vs", "vc",
                               "hi", "ls", "ge", "lt", "gt", "le", "al", "nv"};
const char *const kShift[4] = {"lsl", "lsr", "asr", "ror"};
const char *const kExtend[8] = {"uxtb", "uxth", "uxtw", "uxtx", "sxtb", "sxth", "sxtw", "sxtx"};
const char kFpReg[5] = {'b', 'h', 's', 'd', 'q'};
// Arrangements by element size and Q.
const char *const kArr[4][2] = {{"8b", "16b"}, {"4h", "8h"}, {"2s", "4s"}, {"1d", "2d"}};

// Integer three-same mnemonics by opcode, then U.
const char *const kV3Int[24][2] = {
    {"shadd", "uhadd"}, {"sqadd", "uqadd"},   {"srhadd", "urhadd"},    {nullptr, nullptr}, {"shsub", "uhsub"},
    {"sqsub", "uqsub"}, {"cmgt", "cmhi"},     {"cmge", "cmhs"},        {"sshl", "ushl"},   {"sqshl", "uqshl"},
    {"srshl", "urshl"}, {"sqrshl", "uqrshl"}, {"smax", "umax"},        {"smin", "umin"},   {"sabd", "uabd"},
    {"saba", "uaba"},   {"add", "sub"},       {"cmtst", "cmeq"},       {"mla", "mls"},     {"mul", "pmul"},
    {"smaxp", "umaxp"}, {"sminp", "uminp"},   {"sqdmulh", "sqrdmulh"}, {"addp", nullptr}};
const char *const kV3Logic[8] = {"and", "bic", "orr", "orn", "eor", "bsl", "bit", "bif"};
// Floating-point three-same mnemonics by opcode - 0x18, then U << 1 | a.
const char *const kV3Fp[8][4] = {
    {"fmaxnm", "fminnm", "fmaxnmp", "fminnmp"}, {"fmla", "fmls", nullptr, nullptr},
    {"fadd", "fsub", "faddp", "fabd"},          {"fmulx", nullptr, "fmul", nullptr},
    {"fcmeq", nullptr, "fcmge", "fcmgt"},       {nullptr, nullptr, "facge", "facgt"},
    {"fmax", "fmin", "fmaxp", "fminp"},         {"frecps", "frsqrts", "fdiv", nullptr}};
// Three-different mnemonics by opcode, then U; the shape: L long, W wide, N narrow.
struct DiffRow {
    const char *name[2];
    char shape;
};
const DiffRow kV3Diff[15] = {
    {{"saddl", "uaddl"}, 'L'},   {{"saddw", "uaddw"}, 'W'},   {{"ssubl", "usubl"}, 'L'},
    {{"ssubw", "usubw"}, 'W'},   {{"addhn", "raddhn"}, 'N'},  {{"sabal", "uabal"}, 'L'},
    {{"subhn", "rsubhn"}, 'N'},  {{"sabdl", "uabdl"}, 'L'},   {{"smlal", "umlal"}, 'L'},
    {{"sqdmlal", nullptr}, 'L'}, {{"smlsl", "umlsl"}, 'L'},   {{"sqdmlsl", nullptr}, 'L'},
    {{"smull", "umull"}, 'L'},   {{"sqdmull", nullptr}, 'L'}, {{"pmull", nullptr}, 'L'}};
// Two-register miscellaneous, integer half (opcodes 0x00-0x17) by opcode, then U. Shapes:
// S same arrangement, P pairwise long, N narrow, Z compare with #0, F/G fcvtn/fcvtl, H shll.
struct MiscRow {
    const char *name[2];
    char shape[2];
};
const MiscRow kV2Int[24] = {
    {{"rev64", "rev32"}, {'S', 'S'}},   {{"rev16", nullptr}, {'S', 'S'}},  {{"saddlp", "uaddlp"}, {'P', 'P'}},
    {{"suqadd", "usqadd"}, {'S', 'S'}}, {{"cls", "clz"}, {'S', 'S'}},      {{"cnt", nullptr}, {'S', 'S'}},
    {{"sadalp", "uadalp"}, {'P', 'P'}}, {{"sqabs", "sqneg"}, {'S', 'S'}},  {{"cmgt", "cmge"}, {'Z', 'Z'}},
    {{"cmeq", "cmle"}, {'Z', 'Z'}},     {{"cmlt", nullptr}, {'Z', 'Z'}},   {{"abs", "neg"}, {'S', 'S'}},
    {{nullptr, nullptr}, {0, 0}},       {{nullptr, nullptr}, {0, 0}},      {{nullptr, nullptr}, {0, 0}},
    {{nullptr, nullptr}, {0, 0}},       {{nullptr, nullptr}, {0, 0}},      {{nullptr, nullptr}, {0, 0}},
    {{"xtn", "sqxtun"}, {'N', 'N'}},    {{nullptr, "shll"}, {0, 'H'}},     {{"sqxtn", "uqxtn"}, {'N', 'N'}},
    {{nullptr, nullptr}, {0, 0}},       {{"fcvtn", "fcvtxn"}, {'F', 'F'}}, {{"fcvtl", nullptr}, {'G', 0}}};
// Two-register miscellaneous, floating point: opcodes 0x0c-0x0f and 0x18-0x1f, by U << 1 | a.
const char *const kV2Fp[12][4] = {
    {nullptr, "fcmgt", nullptr, "fcmge"},      {nullptr, "fcmeq", nullptr, "fcmle"},
    {nullptr, "fcmlt", nullptr, nullptr},      {nullptr, "fabs", nullptr, "fneg"},
    {"frintn", "frintp", "frinta", nullptr},   {"frintm", "frintz", "frintx", "frinti"},
    {"fcvtns", "fcvtps", "fcvtnu", "fcvtpu"},  {"fcvtms", "fcvtzs", "fcvtmu", "fcvtzu"},
    {"fcvtas", "urecpe", "fcvtau", "ursqrte"}, {"scvtf", "frecpe", "ucvtf", "frsqrte"},
    {nullptr, nullptr, nullptr, nullptr},      {nullptr, "frecpx", nullptr, "fsqrt"}};
// Shift by immediate by opcode, then U; shapes: R right, L left, N narrow, W long, C fixed point.
const MiscRow kShiftImm[32] = {{{"sshr", "ushr"}, {'R', 'R'}},     {{nullptr, nullptr}, {0, 0}},
                               {{"ssra", "usra"}, {'R', 'R'}},     {{nullptr, nullptr}, {0, 0}},
                               {{"srshr", "urshr"}, {'R', 'R'}},   {{nullptr, nullptr}, {0, 0}},
                               {{"srsra", "ursra"}, {'R', 'R'}},   {{nullptr, nullptr}, {0, 0}},
                               {{nullptr, "sri"}, {0, 'R'}},       {{nullptr, nullptr}, {0, 0}},
                               {{"shl", "sli"}, {'L', 'L'}},       {{nullptr, nullptr}, {0, 0}},
                               {{nullptr, "sqshlu"}, {0, 'L'}},    {{nullptr, nullptr}, {0, 0}},
                               {{"sqshl", "uqshl"}, {'L', 'L'}},   {{nullptr, nullptr}, {0, 0}},
                               {{"shrn", "sqshrun"}, {'N', 'N'}},  {{"rshrn", "sqrshrun"}, {'N', 'N'}},
                               {{"sqshrn", "uqshrn"}, {'N', 'N'}}, {{"sqrshrn", "uqrshrn"}, {'N', 'N'}},
                               {{"sshll", "ushll"}, {'W', 'W'}},   {{nullptr, nullptr}, {0, 0}},
                               {{nullptr, nullptr}, {0, 0}},       {{nullptr, nullptr}, {0, 0}},
                               {{nullptr, nullptr}, {0, 0}},       {{nullptr, nullptr}, {0, 0}},
                               {{nullptr, nullptr}, {0, 0}},       {{nullptr, nullptr}, {0, 0}},
                               {{"scvtf", "ucvtf"}, {'C', 'C'}},   {{nullptr, nullptr}, {0, 0}},
                               {{nullptr, nullptr}, {0, 0}},       {{"fcvtzs", "fcvtzu"}, {'C', 'C'}}};
// Vector by element by opcode, then U; shapes: S same, L long, F floating point.
const MiscRow kElem[16] = {{{nullptr, "mla"}, {0, 'S'}},     {{"fmla", nullptr}, {'F', 0}},
                           {{"smlal", "umlal"}, {'L', 'L'}}, {{"sqdmlal", nullptr}, {'L', 0}},
                           {{nullptr, "mls"}, {0, 'S'}},     {{"fmls", nullptr}, {'F', 0}},
                           {{"smlsl", "umlsl"}, {'L', 'L'}}, {{"sqdmlsl", nullptr}, {'L', 0}},
                           {{"mul", nullptr}, {'S', 0}},     {{"fmul", "fmulx"}, {'F', 'F'}},
                           {{"smull", "umull"}, {'L', 'L'}}, {{"sqdmull", nullptr}, {'L', 0}},
                           {{"sqdmulh", nullptr}, {'S', 0}}, {{"sqrdmulh", "sqrdmlah"}, {'S', 'S'}},
                           {{nullptr, nullptr}, {0, 0}},     {{nullptr, "sqrdmlsh"}, {0, 'S'}}};
const char *const kPerm[8] = {nullptr, "uzp1", "trn1", "zip1", nullptr, "uzp2", "trn2", "zip2"};
const char *const kAtomic[8] = {"add", "clr", "eor", "set", "smax", "smin", "umax", "umin"};
const char *const kBarrierOpt[16] = {nullptr, "oshld", "oshst", "osh", nullptr, "nshld", "nshst", "nsh",
                                     nullptr, "ishld", "ishst", "ish", nullptr, "ld",    "st",    "sy"};
struct Named {
    unsigned key;
    const char *name;
};
const Named kHints[] = {{0, "nop"},        {1, "yield"},      {2, "wfe"},        {3, "wfi"},
                        {4, "sev"},        {5, "sevl"},       {7, "xpaclri"},    {8, "pacia1716"},
                        {10, "pacib1716"}, {12, "autia1716"}, {14, "autib1716"}, {16, "esb"},
                        {20, "csdb"},      {24, "paciaz"},    {25, "paciasp"},   {26, "pacibz"},
                        {27, "pacibsp"},   {28, "autiaz"},    {29, "autiasp"},   {30, "autibz"},
                        {31, "autibsp"}};
// System registers by their op0:op1:CRn:CRm:op2 field.
const Named kSysRegs[] = {{0xde82, "TPIDR_EL0"},
                          {0xde83, "TPIDRRO_EL0"},
                          {0xda20, "FPCR"},
                          {0xda21, "FPSR"},
                          {0xda10, "NZCV"},
                          {0xda11, "DAIF"},
                          {0xdf00, "CNTFRQ_EL0"},
                          {0xdf01, "CNTPCT_EL0"},
                          {0xdf02, "CNTVCT_EL0"},
                          {0xd801, "CTR_EL0"},
                          {0xd807, "DCZID_EL0"},
                          {0xc000, "MIDR_EL1"},
                          {0xc005, "MPIDR_EL1"},
                          {0xc006, "REVIDR_EL1"},
                          {0xc020, "ID_AA64PFR0_EL1"},
                          {0xc030, "ID_AA64ISAR0_EL1"},
                          {0xc031, "ID_AA64ISAR1_EL1"},
                          {0xc212, "CurrentEL"}};
// SYS aliases by op1:CRn:CRm:op2.
const Named kSysOps[] = {{0x3741, "dc zva"},   {0x3751, "ic ivau"}, {0x37a1, "dc cvac"}, {0x37b1, "dc cvau"},
                         {0x37e1, "dc civac"}, {0x37c1, "dc cvap"}, {0x0761, "dc ivac"}};

const char *lookup(const Named *t, size_t n, unsigned key) {
    for (size_t i = 0; i < n; i++)
        if (t[i].key == key) return t[i].name;
    return nullptr;
}
#define LOOKUP(t, k) lookup(t, sizeof(t) / sizeof(t[0]), k)

struct Text {
    std::string s;
    int ops = 0;
    void mn(const std::string &m) { s = m; }
    void op(const std::string &o) {
        s += ops++ ? ", " : " ";
        s += o;
    }
};

std::string f(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string f(const char *fmt, ...) {
    char b[128];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(b, sizeof b, fmt, ap);
    va_end(ap);
    return b;
}

// General register: 31 is the zero register, or sp when sp31.
std::string gr(unsigned n, bool x64, bool sp31 = false) {
    if (n == 31) return sp31 ? (x64 ? "sp" : "wsp") : (x64 ? "xzr" : "wzr");
    return f("%c%u", x64 ? 'x' : 'w', n);
}
std::string fr(unsigned n, unsigned size) { return f("%c%u", kFpReg[size], n); }
std::string vr(unsigned n, const char *arr) { return f("v%u.%s", n, arr); }
std::string el(unsigned n, unsigned size, unsigned idx) { return f("v%u.%c[%u]", n, kFpReg[size], idx); }
std::string imm(int64_t v) { return f("#%" PRId64, v); }
std::string hex(uint64_t v) { return f("#%#" PRIx64, v); }
std::string mem(unsigned rn, int64_t off, Wb wb) {
    if (wb == WB_POST) return f("[%s], #%" PRId64, gr(rn, true, true).c_str(), off);
    if (!off && wb == WB_NONE) return "[" + gr(rn, true, true) + "]";
    return f("[%s, #%" PRId64 "]%s", gr(rn, true, true).c_str(), off, wb == WB_PRE ? "!" : "");
}
std::string fpimm(uint64_t dbits) {
    double d;
    memcpy(&d, &dbits, 8);
    return f("#%.8f", d);
}
std::string list(unsigned first, unsigned count, const char *arr) {
    std::string s = "{ ";
    for (unsigned i = 0; i < count; i++)
        s += (i ? ", " : "") + vr((first + i) % 32, arr);
    return s + " }";
}
std::string sysreg(unsigned r) {
    if (const char *n = LOOKUP(kSysRegs, r)) return n;
    return f("S%u_%u_C%u_C%u_%u", r >> 14, (r >> 11) & 7, (r >> 7) & 15, (r >> 3) & 15, r & 7);
}
const char *size_suffix(unsigned size) { return size == 0 ? "b" : size == 1 ? "h" : ""; }
// A prefetch operation name, or its number.
std::string prfop(unsigned t) {
    static const char *const type[3] = {"pld", "pli", "pst"};
    if ((t >> 3) >= 3 || ((t >> 1) & 3) == 3) return imm(t);
    return f("%sl%u%s", type[t >> 3], ((t >> 1) & 3) + 1, (t & 1) ? "strm" : "keep");
}
// Can MOVZ (or MOVN, inverted) build v at any shift? Then LLVM prints ORR-immediate as ORR.
bool movw_alias(uint64_t v, unsigned width) {
    uint64_t m = width == 64 ? ~0ull : 0xffffffffull;
    for (uint64_t x : {v & m, ~v & m})
        for (unsigned sh = 0; sh < width; sh += 16)
            if ((x & ~(0xffffull << sh)) == 0) return true;
    return false;
}
int64_t sext_width(uint64_t v, unsigned width) { return width == 64 ? (int64_t)v : (int64_t)(int32_t)v; }

void load_store(Text &t, const Insn &in) {
    uint32_t w = in.w;
    bool gp = !in.vec;
    unsigned size = in.size;
    std::string rt = gp ? gr(in.rd, size == 3 || (in.sext && in.dst64)) : fr(in.rd, size);
    unsigned mode = bits(w, 11, 10);
    bool unscaled = in.op == Op::LDST_IMM && !bits(w, 24, 24) && (mode == 0 || mode == 2);
    std::string m = in.load ? "ld" : "st";
    m += unscaled ? (mode == 0 ? "ur" : "tr") : "r";
    if (gp && in.sext) m += "s";
    if (gp) m += size_suffix(size);
    if (gp && in.sext && size == 2) m += "w";
    t.mn(m);
    t.op(rt);
}

void ldst_reg_operand(Text &t, const Insn &in) {
    unsigned opt = in.ext, s = bits(in.w, 12, 12);
    std::string r = "[" + gr(in.rn, true, true) + ", " + gr(in.rm, opt & 1);
    if (opt == 3)
        r += s ? f(", lsl #%u", in.size) : "";
    else
        r += std::string(", ") + kExtend[opt] + (s ? f(" #%u", in.size) : "");
    t.op(r + "]");
}

// Vector arrangement helpers for the SIMD classes.
const char *arr(unsigned size, unsigned q) { return kArr[size & 3][q]; }
const char *farr(unsigned sz, unsigned q) { return sz ? "2d" : q ? "4s" : "2s"; }

// Combinations of Advanced SIMD fields that are unallocated (the decoder only classifies these
// classes; the emitter rejects what it does not know), so that they print as .inst.
bool simd_allocated(const Insn &in) {
    uint32_t w = in.w;
    unsigned q = bits(w, 30, 30), u = bits(w, 29, 29), size = bits(w, 23, 22), a = size >> 1, sz = size & 1;
    bool fp_wide_ok = !sz || q; // a vector of doubles needs Q
    switch (in.op) {
    case Op::V3SAME: {
        unsigned opc = bits(w, 15, 11);
        if (opc >= 0x18) return fp_wide_ok;
        if (opc == 3) return true;
        if (opc == 0x13 && u) return size == 0;         // PMUL
        if (opc == 0x16) return size == 1 || size == 2; // SQDMULH
        if (size != 3) return true;
        static const bool d_ok[24] = {0, 1, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1};
        return q && d_ok[opc];
    }
    case Op::S3SAME: {
        unsigned opc = bits(w, 15, 11), k = u << 1 | a;
        if (opc >= 0x18)
            return (opc == 0x1b && k == 0) || (opc == 0x1c && k != 1) || (opc == 0x1d && k >= 2) ||
                   (opc == 0x1f && k < 2) || (opc == 0x1a && k == 3);
        if (opc == 1 || opc == 5 || opc == 9 || opc == 0xb) return true;
        if (opc == 0x16) return size == 1 || size == 2;
        return size == 3 && (opc == 6 || opc == 7 || opc == 8 || opc == 0xa || opc == 0x10 || opc == 0x11);
    }
    case Op::V3DIFF: {
        unsigned opc = bits(w, 15, 12);
        if (opc == 0xe) return size == 0 || size == 3;
        if (opc == 9 || opc == 0xb || opc == 0xd) return size == 1 || size == 2;
        return size != 3;
    }
    case Op::S3DIFF: {
        unsigned opc = bits(w, 15, 12);
        return !u && (opc == 9 || opc == 0xb || opc == 0xd) && (size == 1 || size == 2);
    }
    case Op::V2MISC:
    case Op::S2MISC: {
        unsigned opc = bits(w, 16, 12);
        bool scalar = in.op == Op::S2MISC;
        if (opc >= 0x18 || (opc >= 0x0c && opc <= 0x0f)) {
            if (opc == 0x16 || opc == 0x17) break;
            if (scalar) {
                if (opc == 0x0f || opc == 0x18 || opc == 0x19 || (opc == 0x1c && a) || (opc == 0x1f && u))
                    return false;
                return true;
            }
            if (opc == 0x1c && a) return !sz; // URECPE, URSQRTE
            return fp_wide_ok;
        }
        if (opc == 0x16) return !scalar ? (u ? size == 1 : size < 2) : u && size == 1;
        if (opc == 0x17) return !scalar && !u && size < 2;
        if (scalar) {
            if (opc == 3 || opc == 7) return true;
            if (opc >= 8 && opc <= 0xb) return size == 3;
            return ((opc == 0x12 && u) || opc == 0x14) && size < 3;
        }
        switch (opc) {
        case 0:
            return size < 3 - u;
        case 1:
            return size == 0 && !u;
        case 2:
        case 4:
        case 6:
        case 0x12:
        case 0x13:
        case 0x14:
            return size < 3;
        case 5:
            return u ? size < 2 : size == 0;
        default:
            return size < 3 || q;
        }
    }
    case Op::VACROSS: {
        unsigned opc = bits(w, 16, 12);
        if (opc == 0x0c || opc == 0x0f) return !sz && (q || !u);
        return size < 2 || (size == 2 && q);
    }
    case Op::SPAIR: {
        unsigned opc = bits(w, 16, 12);
        if (u) return true;
        if (opc == 0x1b) return size == 3;
        return !sz && (opc == 0x0c || opc == 0x0f || (opc == 0x0d && !a));
    }
    case Op::SCOPY:
        return !u && bits(w, 14, 11) == 0;
    case Op::VCOPY: {
        unsigned imm5 = bits(w, 20, 16), imm4 = bits(w, 14, 11), es = 0;
        while (es < 4 && !(imm5 & (1u << es)))
            es++;
        if (es > 3) return false;
        if (u) return q;
        switch (imm4) {
        case 0:
        case 1:
            return es < 3 || q;
        case 3:
            return q;
        case 5:
            return es < 2 || (es == 2 && q);
        case 7:
            return es == 3 ? q : !q;
        default:
            return false;
        }
    }
    case Op::VSHIFT:
    case Op::SSHIFT: {
        unsigned immh = bits(w, 22, 19), opc = bits(w, 15, 11);
        unsigned es = immh >= 8 ? 3 : immh >= 4 ? 2 : immh >= 2 ? 1 : 0;
        char shape = kShiftImm[opc].shape[u];
        if (in.op == Op::SSHIFT) {
            if (shape == 'N') return es < 3 && (u || opc >= 0x12);
            if (shape == 'W') return false;
            if (shape == 'C') return es >= 1;
            return es == 3 || opc == 0xc || opc == 0xe;
        }
        if (shape == 'N' || shape == 'W') return es < 3;
        if (shape == 'C') return es >= 1 && (es < 3 || q);
        return es < 3 || q;
    }
    case Op::VELEM:
    case Op::SELEM: {
        unsigned opc = bits(w, 15, 12);
        char shape = kElem[opc].shape[u];
        if (shape == 'F')
            return size == 0 || (size == 2) || (size == 3 && !bits(w, 21, 21) && (q || in.op == Op::SELEM));
        if (size == 0 || size == 3) return false;
        if (in.op == Op::SELEM)
            return opc == 3 || opc == 7 || opc == 0xb || opc == 0xc || opc == 0xd || (u && opc == 0xf);
        return true;
    }
    case Op::VPERM:
        return size < 3 || q;
    case Op::VEXT:
        return q || !bits(w, 14, 14);
    case Op::VTBL:
        return bits(w, 23, 22) == 0;
    case Op::VLDST_MULT: {
        unsigned opc = bits(w, 15, 12);
        return !(in.size == 3 && !q && opc != 2 && opc != 6 && opc != 7 && opc != 10);
    }
    case Op::VLDST_SINGLE: {
        unsigned o = bits(w, 15, 13), S = bits(w, 12, 12);
        switch (o >> 1) {
        case 0:
            return true;
        case 1:
            return !(in.size & 1);
        case 2:
            return in.size == 0 || (in.size == 1 && !S);
        default:
            return in.load && !S;
        }
    }
    default:
        break;
    }
    return true;
}

bool simd(Text &t, const Insn &in) {
    uint32_t w = in.w;
    unsigned q = bits(w, 30, 30), u = bits(w, 29, 29), size = bits(w, 23, 22);
    unsigned rd = in.rd, rn = in.rn, rm = in.rm;
    bool scalar = in.op == Op::S3SAME || in.op == Op::S2MISC || in.op == Op::SSHIFT || in.op == Op::SELEM ||
                  in.op == Op::S3DIFF || in.op == Op::SCOPY || in.op == Op::SPAIR;
    const char *two = q ? "2" : "";
    if (!simd_allocated(in)) return false;
    // The three operand shapes of the two-register forms: both of element size es; narrowing into
    // the low or (the "2" form) high half; widening from it.
    auto same = [&](const char *m, unsigned es) {
        t.mn(m);
        t.op(vr(rd, arr(es, q)));
        t.op(vr(rn, arr(es, q)));
    };
    auto narrow = [&](const char *m, unsigned es) {
        t.mn(std::string(m) + two);
        t.op(vr(rd, arr(es, q)));
        t.op(vr(rn, arr(es + 1, 1)));
    };
    auto widen = [&](const char *m, unsigned es) {
        t.mn(std::string(m) + two);
        t.op(vr(rd, arr(es + 1, 1)));
        t.op(vr(rn, arr(es, q)));
    };
    switch (in.op) {
    case Op::V3SAME:
    case Op::S3SAME: {
        unsigned opc = bits(w, 15, 11);
        if (opc >= 0x18) {
            const char *m = kV3Fp[opc - 0x18][u << 1 | size >> 1];
            if (!m) return false;
            t.mn(m);
            for (unsigned r : {rd, rn, rm})
                t.op(scalar ? fr(r, 2 + (size & 1)) : vr(r, farr(size & 1, q)));
            return true;
        }
        if (opc == 3) {
            if (scalar) return false;
            unsigned k = u << 2 | size;
            if (k == 2 && rn == rm) {
                t.mn("mov");
                t.op(vr(rd, arr(0, q)));
                t.op(vr(rn, arr(0, q)));
                return true;
            }
            t.mn(kV3Logic[k]);
            for (unsigned r : {rd, rn, rm})
                t.op(vr(r, arr(0, q)));
            return true;
        }
        const char *m = kV3Int[opc][u];
        if (!m) return false;
        t.mn(m);
        for (unsigned r : {rd, rn, rm})
            t.op(scalar ? fr(r, size) : vr(r, arr(size, q)));
        return true;
    }
    case Op::V3DIFF:
    case Op::S3DIFF: {
        const DiffRow &row = kV3Diff[bits(w, 15, 12) < 15 ? bits(w, 15, 12) : 0];
        if (bits(w, 15, 12) >= 15 || !row.name[u]) return false;
        if (scalar) {
            t.mn(row.name[u]);
            t.op(fr(rd, size + 1));
            t.op(fr(rn, size));
            t.op(fr(rm, size));
            return true;
        }
        t.mn(std::string(row.name[u]) + two);
        const char *narrow = arr(size, q), *wide = size == 3 ? "1q" : arr(size + 1, 1);
        if (size == 3) narrow = q ? "2d" : "1d";
        t.op(vr(rd, row.shape == 'N' ? narrow : wide));
        t.op(vr(rn, row.shape == 'L' ? narrow : wide));
        t.op(vr(rm, row.shape == 'N' ? wide : narrow));
        return true;
    }
    case Op::V2MISC:
    case Op::S2MISC: {
        unsigned opc = bits(w, 16, 12);
        bool fp = opc >= 0x18 || (opc >= 0x0c && opc <= 0x0f);
        if (fp && !(opc >= 0x16 && opc <= 0x17)) {
            unsigned row = opc >= 0x18 ? opc - 0x18 + 4 : opc - 0x0c;
            const char *m = kV2Fp[row][u << 1 | size >> 1];
            if (!m || (!scalar && !strcmp(m, "frecpx"))) return false;
            t.mn(m);
            unsigned sz = size & 1;
            t.op(scalar ? fr(rd, 2 + sz) : vr(rd, farr(sz, q)));
            t.op(scalar ? fr(rn, 2 + sz) : vr(rn, farr(sz, q)));
            if (opc <= 0x0e) t.op("#0.0");
            return true;
        }
        if (opc > 0x17) return false;
        const MiscRow &row = kV2Int[opc];
        const char *m = row.name[u];
        char shape = row.shape[u];
        if (opc == 5 && u) m = size == 0 ? "mvn" : size == 1 ? "rbit" : nullptr;
        if (opc == 5) size = 0; // NOT, RBIT and CNT work on bytes
        if (!m) return false;
        if (scalar) {
            t.mn(m);
            if (shape == 'F') size = 2; // FCVTXN Sd, Dn
            t.op(fr(rd, size));
            t.op(fr(rn, shape == 'N' || shape == 'F' ? size + 1 : size));
            if (shape == 'Z') t.op("#0");
            return true;
        }
        switch (shape) {
        case 'S':
        case 'Z':
            same(m, size);
            if (shape == 'Z') t.op("#0");
            return true;
        case 'P':
            t.mn(m);
            t.op(vr(rd, arr(size + 1, q)));
            t.op(vr(rn, arr(size, q)));
            return true;
        case 'N':
            narrow(m, size);
            return true;
        case 'H':
            widen(m, size);
            t.op(imm(8 << size));
            return true;
        case 'F':
        case 'G': {
            const char *nar = (size & 1) ? (q ? "4s" : "2s") : (q ? "8h" : "4h");
            const char *wid = (size & 1) ? "2d" : "4s";
            t.mn(std::string(m) + two);
            t.op(vr(rd, shape == 'F' ? nar : wid));
            t.op(vr(rn, shape == 'F' ? wid : nar));
            return true;
        }
        }
        return false;
    }
    case Op::VACROSS: {
        unsigned opc = bits(w, 16, 12);
        if (opc == 0x0c || opc == 0x0f) {
            t.mn(opc == 0x0c ? ((size & 2) ? "fminnmv" : "fmaxnmv") : ((size & 2) ? "fminv" : "fmaxv"));
            t.op(fr(rd, u ? 2 : 1)); // U clear: half precision
            t.op(vr(rn, u ? "4s" : arr(1, q)));
            return true;
        }
        const char *m = opc == 3              ? (u ? "uaddlv" : "saddlv")
                        : opc == 0x0a         ? (u ? "umaxv" : "smaxv")
                        : opc == 0x1a         ? (u ? "uminv" : "sminv")
                        : (opc == 0x1b && !u) ? "addv"
                                              : nullptr;
        if (!m) return false;
        t.mn(m);
        t.op(fr(rd, opc == 3 ? size + 1 : size));
        t.op(vr(rn, arr(size, q)));
        return true;
    }
    case Op::VCOPY:
    case Op::SCOPY: {
        unsigned imm5 = bits(w, 20, 16), imm4 = bits(w, 14, 11), es = 0;
        while (es < 4 && !(imm5 & (1u << es)))
            es++;
        if (es > 3) return false;
        unsigned idx = imm5 >> (es + 1);
        if (scalar) {
            t.mn("mov");
            t.op(fr(rd, es));
            t.op(el(rn, es, idx));
            return true;
        }
        if (u) {
            t.mn("mov");
            t.op(el(rd, es, idx));
            t.op(el(rn, es, imm4 >> es));
            return true;
        }
        switch (imm4) {
        case 0:
            t.mn("dup");
            t.op(vr(rd, arr(es, q)));
            t.op(el(rn, es, idx));
            return true;
        case 1:
            t.mn("dup");
            t.op(vr(rd, arr(es, q)));
            t.op(gr(rn, es == 3));
            return true;
        case 3:
            t.mn("mov");
            t.op(el(rd, es, idx));
            t.op(gr(rn, es == 3));
            return true;
        case 5:
            t.mn("smov");
            t.op(gr(rd, q));
            t.op(el(rn, es, idx));
            return true;
        case 7:
            t.mn(es >= 2 ? "mov" : "umov");
            t.op(gr(rd, q));
            t.op(el(rn, es, idx));
            return true;
        default:
            return false;
        }
    }
    case Op::VMODIMM: {
        unsigned cmode = bits(w, 15, 12), op = u, imm8 = bits(w, 18, 16) << 5 | bits(w, 9, 5);
        bool half = bits(w, 11, 11);
        if (half && (cmode != 15 || op)) return false;
        if (cmode == 15) {
            if (op && !q) return false;
            t.mn("fmov");
            t.op(vr(rd, op ? "2d" : half ? arr(1, q) : arr(2, q)));
            uint64_t b = expand_simd_imm(1, 15, imm8);
            t.op(fpimm(b));
            return true;
        }
        if (cmode == 14) {
            t.mn("movi");
            if (!op) {
                t.op(vr(rd, arr(0, q)));
                t.op(imm(imm8));
            } else {
                t.op(q ? vr(rd, "2d") : fr(rd, 3));
                t.op(f("#%#016" PRIx64, expand_simd_imm(1, 14, imm8)));
            }
            return true;
        }
        bool orrbic = cmode < 12 && (cmode & 1);
        t.mn(orrbic ? (op ? "bic" : "orr") : (op ? "mvni" : "movi"));
        bool h16 = cmode >= 8 && cmode < 12;
        t.op(vr(rd, h16 ? arr(1, q) : arr(2, q)));
        t.op(imm(imm8));
        if (cmode >= 12)
            t.op(f("msl #%u", cmode & 1 ? 16 : 8));
        else if (unsigned sh = ((cmode >> 1) & (h16 ? 1 : 3)) * 8)
            t.op(f("lsl #%u", sh));
        return true;
    }
    case Op::VSHIFT:
    case Op::SSHIFT: {
        unsigned immh = bits(w, 22, 19), immhb = bits(w, 22, 16), opc = bits(w, 15, 11);
        unsigned es = immh >= 8 ? 3 : immh >= 4 ? 2 : immh >= 2 ? 1 : 0, esize = 8u << es;
        const MiscRow &row = kShiftImm[opc];
        const char *m = row.name[u];
        char shape = row.shape[u];
        if (!m) return false;
        unsigned amount = (shape == 'L' || shape == 'W') ? immhb - esize : 2 * esize - immhb;
        if (scalar) {
            t.mn(m);
            t.op(fr(rd, es));
            t.op(fr(rn, shape == 'N' ? es + 1 : es));
        } else if (shape == 'N') {
            narrow(m, es);
        } else if (shape == 'W') {
            widen(m, es);
        } else {
            same(m, es);
        }
        t.op(imm(amount));
        return true;
    }
    case Op::VELEM:
    case Op::SELEM: {
        unsigned opc = bits(w, 15, 12), L = bits(w, 21, 21), M = bits(w, 20, 20), H = bits(w, 11, 11);
        const MiscRow &row = kElem[opc];
        const char *m = row.name[u];
        char shape = row.shape[u];
        if (!m) return false;
        if (shape == 'F' && size == 1) return false;
        unsigned es = shape == 'F' ? (size ? 2 + (size & 1) : 1) : size, idx, mreg = M << 4 | bits(w, 19, 16);
        if (es == 1) {
            idx = H << 2 | L << 1 | M;
            mreg &= 15;
        } else if (es == 2)
            idx = H << 1 | L;
        else
            idx = H;
        if (scalar) {
            t.mn(m);
            t.op(fr(rd, shape == 'L' ? es + 1 : es));
            t.op(fr(rn, es));
        } else if (shape == 'L') {
            widen(m, es);
        } else {
            same(m, es);
        }
        t.op(el(mreg, es, idx));
        return true;
    }
    case Op::SPAIR: {
        unsigned opc = bits(w, 16, 12);
        if (!u && opc == 0x1b) {
            t.mn("addp");
            t.op(fr(rd, 3));
            t.op(vr(rn, "2d"));
            return true;
        }
        const char *m = opc == 0x0d   ? ((size & 2) ? nullptr : "faddp")
                        : opc == 0x0c ? ((size & 2) ? "fminnmp" : "fmaxnmp")
                        : opc == 0x0f ? ((size & 2) ? "fminp" : "fmaxp")
                                      : nullptr;
        if (!m) return false;
        t.mn(m);
        t.op(fr(rd, u ? 2 + (size & 1) : 1)); // U clear: half precision
        t.op(vr(rn, !u ? "2h" : (size & 1) ? "2d" : "2s"));
        return true;
    }
    case Op::VPERM: {
        const char *m = kPerm[bits(w, 14, 12)];
        if (!m) return false;
        t.mn(m);
        for (unsigned r : {rd, rn, rm})
            t.op(vr(r, arr(size, q)));
        return true;
    }
    case Op::VEXT:
        t.mn("ext");
        for (unsigned r : {rd, rn, rm})
            t.op(vr(r, arr(0, q)));
        t.op(imm(bits(w, 14, 11)));
        return true;
    case Op::VTBL:
        t.mn(bits(w, 12, 12) ? "tbx" : "tbl");
        t.op(vr(rd, arr(0, q)));
        t.op(list(rn, bits(w, 14, 13) + 1, "16b"));
        t.op(vr(rm, arr(0, q)));
        return true;
    case Op::VLDST_MULT:
    case Op::VLDST_SINGLE: {
        bool load = bits(w, 22, 22), post = bits(w, 23, 23);
        unsigned rmr = bits(w, 20, 16), opc = bits(w, 15, 12), bytes;
        if (in.op == Op::VLDST_MULT) {
            static const unsigned regs[11] = {4, 0, 4, 0, 3, 0, 3, 1, 2, 0, 2};
            static const unsigned selem[11] = {4, 0, 1, 0, 3, 0, 1, 1, 2, 0, 1};
            t.mn(f("%s%u", load ? "ld" : "st", selem[opc]));
            const char *a = arr(in.size, q);
            t.op(list(rd, regs[opc], a));
            bytes = regs[opc] * (q ? 16 : 8);
        } else {
            unsigned o = bits(w, 15, 13), S = bits(w, 12, 12), R = bits(w, 21, 21);
            unsigned selem = ((o & 1) << 1 | R) + 1, scale = o >> 1, idx = 0;
            if (scale == 3) {
                t.mn(f("ld%ur", selem));
                t.op(list(rd, selem, arr(in.size, q)));
                bytes = selem << in.size;
            } else {
                if (scale == 0)
                    idx = q << 3 | S << 2 | in.size;
                else if (scale == 1)
                    idx = q << 2 | S << 1 | (in.size >> 1);
                else if (in.size == 0)
                    idx = q << 1 | S;
                else {
                    scale = 3;
                    idx = q;
                }
                t.mn(f("%s%u", load ? "ld" : "st", selem));
                std::string l = "{ ";
                for (unsigned i = 0; i < selem; i++)
                    l += f("%sv%u.%c", i ? ", " : "", (rd + i) % 32, kFpReg[scale]);
                t.op(l + f(" }[%u]", idx));
                bytes = selem << scale;
            }
        }
        std::string a = "[" + gr(in.rn, true, true) + "]";
        if (post) a += rmr == 31 ? f(", #%u", bytes) : ", " + gr(rmr, true);
        t.op(a);
        return true;
    }
    default:
        return false;
    }
}

bool describe_into(Text &t, const Insn &in) {
    uint32_t w = in.w;
    bool sf = in.sf;
    unsigned width = sf ? 64 : 32;
    switch (in.op) {
    case Op::UNKNOWN:
        return false;
    case Op::ADR:
    case Op::ADRP:
        t.mn(in.op == Op::ADR ? "adr" : "adrp");
        t.op(gr(in.rd, true));
        t.op(imm(in.op == Op::ADR ? in.imm : in.imm * 4096));
        return true;
    case Op::ADD_IMM: {
        unsigned imm12 = bits(w, 21, 10), sh = bits(w, 22, 22);
        std::string val = imm(imm12) + (sh ? ", lsl #12" : "");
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
            t.op(gr(in.rd, sf, !in.setflags));
            t.op(gr(in.rn, sf, true));
            t.op(val);
        }
        return true;
    }
    case Op::LOGIC_IMM: {
        static const char *const m[4] = {"and", "orr", "eor", "ands"};
        uint64_t v = (uint64_t)in.imm;
        if (in.sub == 1 && in.rn == 31 && !movw_alias(v, width)) {
            t.mn("mov");
            t.op(gr(in.rd, sf, true));
            t.op(imm(sext_width(v, width)));
        } else if (in.sub == 3 && in.rd == 31) {
            t.mn("tst");
            t.op(gr(in.rn, sf));
            t.op(hex(v));
        } else {
            t.mn(m[in.sub]);
            t.op(gr(in.rd, sf, in.sub != 3));
            t.op(gr(in.rn, sf));
            t.op(hex(v));
        }
        return true;
    }
    case Op::MOVW: {
        uint64_t mask = sf ? ~0ull : 0xffffffffull, v = ((uint64_t)in.imm << in.amount) & mask;
        // LLVM's choice: MOV for MOVZ unless "#0, lsl #n"; for MOVN unless MOVZ could make the
        // value at some shift.
        bool alias = in.sub != 3 && !(in.imm == 0 && in.amount);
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
        if (in.amount) t.op(f("lsl #%u", in.amount));
        return true;
    }
    case Op::BFM: {
        int r = in.amount, s = (int)in.imm, W = width;
        std::string d = gr(in.rd, sf), n = gr(in.rn, sf);
        if (in.sub == 1) { // BFM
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
                s = s - r;
                t.op(imm(s + 1));
                return true;
            }
            t.op(imm(s + 1));
            return true;
        }
        bool sgn = in.sub == 0;
        const char *ext = nullptr;
        if (r == 0 && s == 7) ext = sgn ? "sxtb" : sf ? nullptr : "uxtb";
        if (r == 0 && s == 15) ext = sgn ? "sxth" : sf ? nullptr : "uxth";
        if (r == 0 && s == 31 && sf && sgn) ext = "sxtw";
        if (ext) {
            t.mn(ext);
            t.op(d);
            t.op(gr(in.rn, false));
            return true;
        }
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
        t.mn(in.rn == in.rm ? "ror" : "extr");
        t.op(gr(in.rd, sf));
        t.op(gr(in.rn, sf));
        if (in.rn != in.rm) t.op(gr(in.rm, sf));
        t.op(imm(in.imm));
        return true;
    case Op::B:
    case Op::BL:
        t.mn(in.op == Op::B ? "b" : "bl");
        t.op(imm((int64_t)(in.target - in.pc)));
        return true;
    case Op::BCOND:
        t.mn(std::string("b.") + kCond[in.cond]);
        t.op(imm((int64_t)(in.target - in.pc)));
        return true;
    case Op::CBZ:
        t.mn(in.sub ? "cbnz" : "cbz");
        t.op(gr(in.rd, sf));
        t.op(imm((int64_t)(in.target - in.pc)));
        return true;
    case Op::TBZ:
        t.mn(in.sub ? "tbnz" : "tbz");
        t.op(gr(in.rd, in.imm >= 32));
        t.op(imm(in.imm));
        t.op(imm((int64_t)(in.target - in.pc)));
        return true;
    case Op::BR:
    case Op::BLR:
    case Op::RET: {
        unsigned op3 = bits(w, 15, 10);
        const char *key = op3 == 2 ? "a" : "b";
        if (in.op == Op::RET) {
            t.mn(op3 ? std::string("reta") + key : "ret");
            if (!op3 && in.rn != 30) t.op(gr(in.rn, true));
            return true;
        }
        t.mn(std::string(in.op == Op::BR ? "br" : "blr") + (op3 ? std::string("a") + key + "z" : ""));
        t.op(gr(in.rn, true));
        return true;
    }
    case Op::HINT:
        if (const char *n = LOOKUP(kHints, (unsigned)in.imm))
            t.mn(n);
        else {
            t.mn("hint");
            t.op(imm(in.imm));
        }
        return true;
    case Op::BARRIER: {
        unsigned crm = bits(w, 11, 8);
        if (in.imm == 6) {
            t.mn("isb");
            if (crm != 15) t.op(imm(crm));
            return true;
        }
        if (in.imm == 7 && !crm) {
            t.mn("sb");
            return true;
        }
        if (in.imm == 7) {
            t.mn("msr");
            t.op(sysreg(bits(w, 20, 5)));
            t.op("xzr");
            return true;
        }
        if (in.imm == 4 && (crm == 0 || crm == 4)) {
            t.mn(crm ? "pssbb" : "ssbb");
            return true;
        }
        t.mn(in.imm == 4 ? "dsb" : "dmb");
        t.op(kBarrierOpt[crm] ? kBarrierOpt[crm] : imm(crm));
        return true;
    }
    case Op::CLREX:
        t.mn("clrex");
        if (bits(w, 11, 8) != 15) t.op(imm(bits(w, 11, 8)));
        return true;
    case Op::MRS:
        t.mn("mrs");
        t.op(gr(in.rd, true));
        t.op(sysreg((unsigned)in.imm));
        return true;
    case Op::MSR:
        t.mn("msr");
        t.op(sysreg((unsigned)in.imm));
        t.op(gr(in.rd, true));
        return true;
    case Op::MSR_IMM: {
        unsigned op1 = bits(w, 18, 16), op2 = bits(w, 7, 5);
        const char *field = op1 == 3 && op2 == 6   ? "DAIFSet"
                            : op1 == 3 && op2 == 7 ? "DAIFClr"
                            : op1 == 0 && op2 == 5 ? "SPSel"
                                                   : nullptr;
        t.mn("msr");
        if (!field) { // not a PSTATE field LLVM knows: the register form's text
            t.op(sysreg(bits(w, 20, 5)));
            t.op("xzr");
            return true;
        }
        t.op(field);
        t.op(imm(bits(w, 11, 8)));
        return true;
    }
    case Op::SYS: {
        unsigned op1 = bits(w, 18, 16), crn = bits(w, 15, 12), crm = bits(w, 11, 8), op2 = bits(w, 7, 5);
        if (const char *n = LOOKUP(kSysOps, op1 << 12 | crn << 8 | crm << 4 | op2)) {
            t.mn(std::string(n, 2));
            t.op(n + 3);
            t.op(gr(in.rd, true));
            return true;
        }
        t.mn("sys");
        t.op(imm(op1));
        t.op(f("c%u", crn));
        t.op(f("c%u", crm));
        t.op(imm(op2));
        if (in.rd != 31) t.op(gr(in.rd, true));
        return true;
    }
    case Op::BRK:
        t.mn("brk");
        t.op(hex((uint64_t)in.imm));
        return true;
    case Op::PRFM: {
        unsigned mode = bits(w, 11, 10);
        bool lit = bits(w, 29, 27) == 3 && !bits(w, 24, 24),
             reg = !lit && bits(w, 21, 21) && !bits(w, 24, 24);
        bool unscaled = !lit && !reg && !bits(w, 24, 24) && mode == 0;
        t.mn(unscaled ? "prfum" : "prfm");
        t.op(prfop(in.rd));
        if (lit)
            t.op(imm((int64_t)(in.target - in.pc)));
        else if (reg) {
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
        bool nt = bits(w, 24, 23) == 0;
        t.mn(std::string(in.load ? "ld" : "st") + (nt ? "np" : "p") + (in.sext ? "sw" : ""));
        bool x = in.size == 3 || in.sext;
        t.op(in.vec ? fr(in.rd, in.size) : gr(in.rd, x));
        t.op(in.vec ? fr(in.ra, in.size) : gr(in.ra, x));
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
    case Op::LOGIC_REG: {
        static const char *const m[8] = {"and", "bic", "orr", "orn", "eor", "eon", "ands", "bics"};
        std::string sh = (in.amount || in.shift) ? f("%s #%u", kShift[in.shift], in.amount) : "";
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
        t.op(gr(in.rm, sf && (in.ext & 3) == 3));
        bool lsl = (rd_sp || in.rn == 31) && in.ext == (sf ? 3u : 2u);
        if (lsl) {
            if (in.amount) t.op(f("lsl #%u", in.amount));
        } else {
            t.op(std::string(kExtend[in.ext]) + (in.amount ? f(" #%u", in.amount) : ""));
        }
        return true;
    }
    case Op::ADC:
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
        t.op(in.ext ? imm(in.rm) : gr(in.rm, sf));
        t.op(imm(in.imm));
        t.op(kCond[in.cond]);
        return true;
    case Op::CSEL: {
        static const char *const m[4] = {"csel", "csinc", "csinv", "csneg"};
        static const char *const alias1[4] = {nullptr, "cset", "csetm", nullptr};
        static const char *const alias2[4] = {nullptr, "cinc", "cinv", "cneg"};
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
        t.op(kCond[in.cond ^ 1]);
        return true;
    }
    case Op::DP2: {
        static const char *const m[12] = {nullptr, nullptr, "udiv", "sdiv", nullptr, nullptr,
                                          nullptr, nullptr, "lsl",  "lsr",  "asr",   "ror"};
        unsigned s = in.sub;
        if (s >= 16) {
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
    case Op::DP1: {
        static const char *const m[6] = {"rbit", "rev16", "rev", "rev", "clz", "cls"};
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
        bool lng = in.sub == 2 || in.sub == 3 || in.sub == 10 || in.sub == 11;
        bool al = in.ra == 31 && alias[in.sub];
        t.mn(al ? alias[in.sub] : m[in.sub]);
        t.op(gr(in.rd, sf));
        t.op(gr(in.rn, sf && !lng));
        t.op(gr(in.rm, sf && !lng));
        if (!al && in.sub != 4 && in.sub != 12) t.op(gr(in.ra, sf));
        return true;
    }
    case Op::FP1: {
        static const char *const m[16] = {"fmov",   "fabs",  "fneg",   "fsqrt",  "fcvt",   "fcvt",
                                          nullptr,  "fcvt",  "frintn", "frintp", "frintm", "frintz",
                                          "frinta", nullptr, "frintx", "frinti"};
        t.mn(m[in.sub]);
        unsigned to = in.sub == 4 ? 2 : in.sub == 5 ? 3 : in.sub == 7 ? 1 : in.size;
        t.op(fr(in.rd, to));
        t.op(fr(in.rn, in.size));
        return true;
    }
    case Op::FCMP:
        t.mn(in.sub & 2 ? "fcmpe" : "fcmp");
        t.op(fr(in.rn, in.size));
        t.op(in.sub & 1 ? "#0.0" : fr(in.rm, in.size));
        return true;
    case Op::FMOV_IMM:
        t.mn("fmov");
        t.op(fr(in.rd, in.size));
        t.op(fpimm(expand_simd_imm(1, 15, (unsigned)in.imm)));
        return true;
    case Op::FCCMP:
        t.mn(in.sub ? "fccmpe" : "fccmp");
        t.op(fr(in.rn, in.size));
        t.op(fr(in.rm, in.size));
        t.op(imm(in.imm));
        t.op(kCond[in.cond]);
        return true;
    case Op::FP2: {
        static const char *const m[9] = {"fmul", "fdiv",   "fadd",   "fsub", "fmax",
                                         "fmin", "fmaxnm", "fminnm", "fnmul"};
        t.mn(m[in.sub]);
        for (unsigned r : {in.rd, in.rn, in.rm})
            t.op(fr(r, in.size));
        return true;
    }
    case Op::FCSEL:
        t.mn("fcsel");
        for (unsigned r : {in.rd, in.rn, in.rm})
            t.op(fr(r, in.size));
        t.op(kCond[in.cond]);
        return true;
    case Op::FP3: {
        static const char *const m[4] = {"fmadd", "fmsub", "fnmadd", "fnmsub"};
        t.mn(m[in.sub]);
        for (unsigned r : {in.rd, in.rn, in.rm, in.ra})
            t.op(fr(r, in.size));
        return true;
    }
    case Op::FCVT_INT: {
        // By rmode:opcode; opcodes 2 and 3 convert to floating point, 6 and 7 are moves.
        static const char *const m[4][6] = {{"fcvtns", "fcvtnu", "scvtf", "ucvtf", "fcvtas", "fcvtau"},
                                            {"fcvtps", "fcvtpu", nullptr, nullptr, nullptr, nullptr},
                                            {"fcvtms", "fcvtmu", nullptr, nullptr, nullptr, nullptr},
                                            {"fcvtzs", "fcvtzu", nullptr, nullptr, nullptr, nullptr}};
        unsigned rmode = in.sub >> 3, opc = in.sub & 7;
        std::string g = in.op == Op::FCVT_INT ? gr(opc == 7 ? in.rn : in.rd, sf) : "";
        if (opc >= 6) {
            std::string v = in.size == 4 ? f("v%u.d[1]", opc == 7 ? in.rd : in.rn)
                                         : fr(opc == 7 ? in.rd : in.rn, in.size);
            t.mn("fmov");
            t.op(opc == 7 ? v : g);
            t.op(opc == 7 ? g : v);
            return true;
        }
        t.mn(m[rmode][opc]);
        if (opc == 2 || opc == 3) {
            t.op(fr(in.rd, in.size));
            t.op(gr(in.rn, sf));
        } else {
            t.op(gr(in.rd, sf));
            t.op(fr(in.rn, in.size));
        }
        return true;
    }
    case Op::FCVT_FIXED: {
        bool to_fp = in.sub == 2 || in.sub == 3;
        t.mn(in.sub == 2 ? "scvtf" : in.sub == 3 ? "ucvtf" : in.sub == 0x18 ? "fcvtzs" : "fcvtzu");
        t.op(to_fp ? fr(in.rd, in.size) : gr(in.rd, sf));
        t.op(to_fp ? gr(in.rn, sf) : fr(in.rn, in.size));
        t.op(imm(in.imm));
        return true;
    }
    default:
        return simd(t, in);
    }
}

} // namespace

std::string mnemonic(const Insn &in) {
    std::string s = describe(in);
    return s.substr(0, s.find(' '));
}

std::string describe(const Insn &in) {
    Text t;
    if (!describe_into(t, in)) return f(".inst 0x%08x", in.w);
    return t.s;
}

} // namespace vt
