// Advanced SIMD: vector and scalar SIMD classes, their loads and stores.
#include <cinttypes>
#include <cstring>

#include "disasm_internal.h"

namespace vt::dis {

namespace {

// Arrangements by element size and Q.
const char *const kArr[4][2] = {{"8b", "16b"}, {"4h", "8h"}, {"2s", "4s"}, {"1d", "2d"}};

// Integer three-same mnemonics by opcode, then U.
const char *const kV3Int[24][2] = {
    {"shadd", "uhadd"}, {"sqadd", "uqadd"},   {"srhadd", "urhadd"},    {nullptr, nullptr}, {"shsub", "uhsub"},
    {"sqsub", "uqsub"}, {"cmgt", "cmhi"},     {"cmge", "cmhs"},        {"sshl", "ushl"},   {"sqshl", "uqshl"},
    {"srshl", "urshl"}, {"sqrshl", "uqrshl"}, {"smax", "umax"},        {"smin", "umin"},   {"sabd", "uabd"},
    {"saba", "uaba"},   {"add", "sub"},       {"cmtst", "cmeq"},       {"mla", "mls"},     {"mul", "pmul"},
    {"smaxp", "umaxp"}, {"sminp", "uminp"},   {"sqdmulh", "sqrdmulh"}, {"addp", nullptr}};
// Logical ops indexed by U:size, the k value computed in dis_simd.
const char *const kV3Logic[8] = {"and", "bic", "orr", "orn", "eor", "bsl", "bit", "bif"};
// Floating-point three-same mnemonics by opcode - 0x18, then U << 1 | a.
const char *const kV3Fp[8][4] = {
    {"fmaxnm", "fminnm", "fmaxnmp", "fminnmp"}, {"fmla", "fmls", nullptr, nullptr},
    {"fadd", "fsub", "faddp", "fabd"},          {"fmulx", nullptr, "fmul", nullptr},
    {"fcmeq", nullptr, "fcmge", "fcmgt"},       {nullptr, nullptr, "facge", "facgt"},
    {"fmax", "fmin", "fmaxp", "fminp"},         {"frecps", "frsqrts", "fdiv", nullptr}};
// Three-different mnemonics by opcode, then U; the shape: L long, W wide, N narrow.
struct DiffRow {
    // Mnemonic for U clear and for U set.
    const char *name[2];
    // Decides which operands take the narrow and which the wide arrangement.
    char shape;
};
// Indexed by opcode bits 15:12. Opcode 15 has no row and is rejected before indexing.
const DiffRow kV3Diff[15] = {
    {{"saddl", "uaddl"}, 'L'},   {{"saddw", "uaddw"}, 'W'},   {{"ssubl", "usubl"}, 'L'},
    {{"ssubw", "usubw"}, 'W'},   {{"addhn", "raddhn"}, 'N'},  {{"sabal", "uabal"}, 'L'},
    {{"subhn", "rsubhn"}, 'N'},  {{"sabdl", "uabdl"}, 'L'},   {{"smlal", "umlal"}, 'L'},
    {{"sqdmlal", nullptr}, 'L'}, {{"smlsl", "umlsl"}, 'L'},   {{"sqdmlsl", nullptr}, 'L'},
    {{"smull", "umull"}, 'L'},   {{"sqdmull", nullptr}, 'L'}, {{"pmull", nullptr}, 'L'}};
// Two-register miscellaneous, integer half (opcodes 0x00-0x17) by opcode, then U. Shapes:
// S same arrangement, P pairwise long, N narrow, Z compare with #0, F/G fcvtn/fcvtl, H shll.
struct MiscRow {
    // Mnemonic for U clear and for U set; null marks an unallocated pair.
    const char *name[2];
    // The shape for each U, read by both simd_allocated and dis_simd.
    char shape[2];
};
// Indexed directly by the 5-bit opcode below 0x18. Rows with a null name make dis_simd return
// false.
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
// Permute ops indexed by bits 14:12. Values 0 and 4 are null and unallocated.
const char *const kPerm[8] = {nullptr, "uzp1", "trn1", "zip1", nullptr, "uzp2", "trn2", "zip2"};
// Register numbers wrap modulo 32, so first 31 with count 2 lists v31 and then v0.
std::string list(unsigned first, unsigned count, const char *arr) {
    std::string s = "{ ";
    for (unsigned i = 0; i < count; i++)
        s += (i ? ", " : "") + vr((first + i) % 32, arr);
    return s + " }";
}

// Vector arrangement helpers for the SIMD classes.
const char *arr(unsigned size, unsigned q) { return kArr[size & 3][q]; }
// A set sz always gives 2d; otherwise Q picks 4s or 2s.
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
        // Floating-point opcodes only need the Q check here. Missing mnemonics are caught by the
        // null table entries in dis_simd.
        if (opc >= 0x18) return fp_wide_ok;
        if (opc == 3) return true;
        if (opc == 0x13 && u) return size == 0;         // PMUL
        if (opc == 0x16) return size == 1 || size == 2; // SQDMULH
        if (size != 3) return true;
        // With 64-bit elements, only opcodes flagged here are allowed, and only with Q set.
        static const bool d_ok[24] = {0, 1, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1};
        return q && d_ok[opc];
    }
    case Op::S3SAME: {
        unsigned opc = bits(w, 15, 11), k = u << 1 | a;
        // Scalar FP three-same: k is U:a, and each opcode lists the k values it accepts.
        if (opc >= 0x18)
            return (opc == 0x1b && k == 0) || (opc == 0x1c && k != 1) || (opc == 0x1d && k >= 2) ||
                   (opc == 0x1f && k < 2) || (opc == 0x1a && k == 3);
        if (opc == 1 || opc == 5 || opc == 9 || opc == 0xb) return true;
        if (opc == 0x16) return size == 1 || size == 2;
        return size == 3 && (opc == 6 || opc == 7 || opc == 8 || opc == 0xa || opc == 0x10 || opc == 0x11);
    }
    case Op::V3DIFF: {
        unsigned opc = bits(w, 15, 12);
        // The polynomial multiply row accepts only sizes 0 and 3; the saturating doubling rows
        // accept only 1 and 2.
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
        // The floating-point half of two-register misc, checked by sz and Q, or by fixed scalar
        // exclusions.
        if (opc >= 0x18 || (opc >= 0x0c && opc <= 0x0f)) {
            if (opc == 0x16 || opc == 0x17) break;
            if (scalar) {
                if (opc == 0x0f || opc == 0x18 || opc == 0x19 || (opc == 0x1c && a) || (opc == 0x1f && u))
                    return false;
                return true;
            }
            // With a set, opcode 0x1c is an integer estimate, which exists only for single-width
            // lanes.
            if (opc == 0x1c && a) return !sz; // URECPE, URSQRTE
            return fp_wide_ok;
        }
        // Opcode 0x16 (fcvtn/fcvtxn): the vector form allows size 0 or 1 with U clear, and only 1
        // with U set. The scalar form is only U set with size 1.
        if (opc == 0x16) return !scalar ? (u ? size == 1 : size < 2) : u && size == 1;
        // Opcode 0x17 (fcvtl) has no scalar form and needs U clear with size 0 or 1.
        if (opc == 0x17) return !scalar && !u && size < 2;
        if (scalar) {
            if (opc == 3 || opc == 7) return true;
            if (opc >= 8 && opc <= 0xb) return size == 3;
            return ((opc == 0x12 && u) || opc == 0x14) && size < 3;
        }
        switch (opc) {
        case 0:
            // rev64 allows sizes 0–2, while rev32 allows only 0–1.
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
            // All remaining opcodes forbid 64-bit lanes unless Q is set.
            return size < 3 || q;
        }
    }
    case Op::VACROSS: {
        unsigned opc = bits(w, 16, 12);
        // FP min/max across lanes needs sz clear. The half-precision form (U clear) allows either
        // Q, while single precision needs Q.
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
        // es is the position of the lowest set bit in imm5, which gives the element size. If the
        // low four bits are clear, the word is unallocated. For example, imm5 0b00110 gives es 1
        // and index 1.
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
            // umov/mov from a 64-bit element needs Q, and narrower elements need Q clear.
            return es == 3 ? q : !q;
        default:
            return false;
        }
    }
    case Op::VSHIFT:
    case Op::SSHIFT: {
        unsigned immh = bits(w, 22, 19), opc = bits(w, 15, 11);
        // Element size comes from the highest set bit of immh; for example, immh 0b0101 gives es
        // 2.
        unsigned es = immh >= 8 ? 3 : immh >= 4 ? 2 : immh >= 2 ? 1 : 0;
        char shape = kShiftImm[opc].shape[u];
        if (in.op == Op::SSHIFT) {
            // Scalar narrowing shifts forbid 64-bit sources and, with U clear, exist only from
            // opcode 0x12.
            if (shape == 'N') return es < 3 && (u || opc >= 0x12);
            if (shape == 'W') return false;
            if (shape == 'C') return es >= 1;
            // Other scalar shifts need 64-bit elements, except the saturating left shifts at 0xc
            // and 0xe.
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
        // The 1d arrangement is allowed only for the four listed opcodes.
        return !(in.size == 3 && !q && opc != 2 && opc != 6 && opc != 7 && opc != 10);
    }
    case Op::VLDST_SINGLE: {
        unsigned o = bits(w, 15, 13), S = bits(w, 12, 12);
        switch (o >> 1) {
        case 0:
            return true;
        case 1:
            // Loads of halfword single structures need an even size field.
            return !(in.size & 1);
        case 2:
            // Word lanes need size 0; doubleword lanes are size 1 with S clear.
            return in.size == 0 || (in.size == 1 && !S);
        default:
            // The replicate forms are loads only, with S clear.
            return in.load && !S;
        }
    }
    default:
        break;
    }
    return true;
}

} // namespace

// Rejects unallocated combinations before printing anything. Scalar forms name registers with fr,
// and vector forms use vr with an arrangement.
bool dis_simd(Text &t, const Insn &in) {
    uint32_t w = in.w;
    unsigned q = bits(w, 30, 30), u = bits(w, 29, 29), size = bits(w, 23, 22);
    unsigned rd = in.rd, rn = in.rn, rm = in.rm;
    bool scalar = in.op == Op::S3SAME || in.op == Op::S2MISC || in.op == Op::SSHIFT || in.op == Op::SELEM ||
                  in.op == Op::S3DIFF || in.op == Op::SCOPY || in.op == Op::SPAIR;
    // Q selects the "2" suffix for the upper-half narrowing and widening forms.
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
            // Column is U:a, where a is size bit 1; sz (size bit 0) picks single or double.
            const char *m = kV3Fp[opc - 0x18][u << 1 | size >> 1];
            if (!m) return false;
            t.mn(m);
            for (unsigned r : {rd, rn, rm})
                t.op(scalar ? fr(r, 2 + (size & 1)) : vr(r, farr(size & 1, q)));
            return true;
        }
        if (opc == 3) {
            if (scalar) return false;
            // k is U:size. k 2 is ORR, and ORR of a register with itself prints as mov.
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
        // Clamps opcode 15 to row 0 only so the index stays in range; the next line rejects it.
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
        // Size 3 occurs only for pmull, which writes 1q from 1d or 2d.
        const char *narrow = arr(size, q), *wide = size == 3 ? "1q" : arr(size + 1, 1);
        if (size == 3) narrow = q ? "2d" : "1d";
        // N: narrow destination from wide sources. W: wide destination and first source. L: both
        // sources narrow.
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
            // Opcodes 0x0c–0x0f map to rows 0–3 and 0x18–0x1f to rows 4–11; for example, opcode
            // 0x1d uses row 9.
            unsigned row = opc >= 0x18 ? opc - 0x18 + 4 : opc - 0x0c;
            const char *m = kV2Fp[row][u << 1 | size >> 1];
            // frecpx exists only in scalar form.
            if (!m || (!scalar && !strcmp(m, "frecpx"))) return false;
            t.mn(m);
            unsigned sz = size & 1;
            t.op(scalar ? fr(rd, 2 + sz) : vr(rd, farr(sz, q)));
            t.op(scalar ? fr(rn, 2 + sz) : vr(rn, farr(sz, q)));
            // Only opcodes 0x0c–0x0e compare against zero and take the "#0.0" operand.
            if (opc <= 0x0e) t.op("#0.0");
            return true;
        }
        if (opc > 0x17) return false;
        const MiscRow &row = kV2Int[opc];
        const char *m = row.name[u];
        char shape = row.shape[u];
        // For opcode 5 with U set, size 0 gives mvn and size 1 gives rbit.
        if (opc == 5 && u) m = size == 0 ? "mvn" : size == 1 ? "rbit" : nullptr;
        if (opc == 5) size = 0; // NOT, RBIT and CNT work on bytes
        if (!m) return false;
        if (scalar) {
            t.mn(m);
            // The scalar narrowing fcvtxn writes a single from a double, so size is forced to 2.
            if (shape == 'F') size = 2; // FCVTXN Sd, Dn
            t.op(fr(rd, size));
            // Narrowing scalar shapes read a source one size larger than the destination.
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
            // The shll shift equals the element width, 8 << size; for example, size 1 prints #16.
            t.op(imm(8 << size));
            return true;
        case 'F':
        case 'G': {
            // Size bit 0 chooses between double/single and single/half. F narrows into nar, and G
            // widens from it.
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
        // Long add-across writes one size wider than the lanes.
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
        // The index is the part of imm5 above the size-marker bit.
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
            // The element-to-element form takes its source index from imm4 shifted down by es.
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
            // Q selects an X destination for smov and umov.
            t.op(gr(rd, q));
            t.op(el(rn, es, idx));
            return true;
        case 7:
            // The code prints umov for byte and halfword lanes, and mov for word and doubleword
            // lanes.
            t.mn(es >= 2 ? "mov" : "umov");
            t.op(gr(rd, q));
            t.op(el(rn, es, idx));
            return true;
        default:
            return false;
        }
    }
    case Op::VMODIMM: {
        // imm8 joins the three bits at 18:16 with the five bits at 9:5.
        unsigned cmode = bits(w, 15, 12), op = u, imm8 = bits(w, 18, 16) << 5 | bits(w, 9, 5);
        bool half = bits(w, 11, 11);
        // The half-precision flag (bit 11) is valid only with cmode 15 and op clear.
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
                // The 64-bit byte-mask immediate is printed in full hexadecimal.
                t.op(f("#%#016" PRIx64, expand_simd_imm(1, 14, imm8)));
            }
            return true;
        }
        // Odd cmode values below 12 are orr, or bic with op set; the rest are movi or mvni.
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
        // Left shifts decode as immh:immb minus esize, and right shifts as 2*esize minus it. With
        // esize 32 and immh:immb 40, the code gives 8 for a left shift and 24 for a right shift.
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
        // For FP, size 0 is half (es 1) and sizes 2 and 3 are single and double. mreg joins M with
        // the four register bits.
        unsigned es = shape == 'F' ? (size ? 2 + (size & 1) : 1) : size, idx, mreg = M << 4 | bits(w, 19, 16);
        if (es == 1) {
            // Halfword elements use H:L:M as a 3-bit index, so M is taken out of the register,
            // which is limited to v0–v15.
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
        // U clear is half precision from 2h; otherwise sz chooses 2d or 2s.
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
            // By opcode: the registers listed and the element count in the mnemonic. For example,
            // opcode 7 gives ld1 with one register and opcode 0 gives ld4 with four.
            static const unsigned regs[11] = {4, 0, 4, 0, 3, 0, 3, 1, 2, 0, 2};
            static const unsigned selem[11] = {4, 0, 1, 0, 3, 0, 1, 1, 2, 0, 1};
            t.mn(f("%s%u", load ? "ld" : "st", selem[opc]));
            const char *a = arr(in.size, q);
            t.op(list(rd, regs[opc], a));
            // The post-index immediate is the byte count moved: registers times 16 with Q set, or
            // times 8 without.
            bytes = regs[opc] * (q ? 16 : 8);
        } else {
            unsigned o = bits(w, 15, 13), S = bits(w, 12, 12), R = bits(w, 21, 21);
            // selem (1–4) comes from bit 0 of o and from R; scale (o >> 1) is the lane kind.
            unsigned selem = ((o & 1) << 1 | R) + 1, scale = o >> 1, idx = 0;
            if (scale == 3) {
                t.mn(f("ld%ur", selem));
                t.op(list(rd, selem, arr(in.size, q)));
                bytes = selem << in.size;
            } else {
                // The lane index packs Q, S and the low size bits according to scale; for example,
                // byte lanes with Q 1, S 0 and size 2 give index 10.
                if (scale == 0)
                    idx = q << 3 | S << 2 | in.size;
                else if (scale == 1)
                    idx = q << 2 | S << 1 | (in.size >> 1);
                else if (in.size == 0)
                    idx = q << 1 | S;
                else {
                    // For doubleword lanes, scale becomes 3, so the lane letter and byte count are
                    // for 64-bit lanes, and Q alone gives the index.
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
        // Rm 31 selects the immediate form, which prints the bytes moved; any other Rm prints as
        // an X register.
        if (post) a += rmr == 31 ? f(", #%u", bytes) : ", " + gr(rmr, true);
        t.op(a);
        return true;
    }
    default:
        return false;
    }
}

} // namespace vt::dis
