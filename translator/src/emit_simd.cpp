// Advanced SIMD. Lane operations are rows of expression templates ($A, $B: source lanes, $D:
// the old destination lane, $U/$S: unsigned/signed lane type, $W: lane bits, $X: float helper
// suffix, $T: float type); one loop emitter turns a row into C.
#include <map>

#include "emit_internal.h"

namespace vt {

namespace {

// Names for one integer lane width: the unsigned C type, the signed C type, the vmr_v128 member
// that views the register as lanes of that width, and the width in bits. kInt is indexed by the
// two-bit size field, so kInt[2] gives uint32_t, int32_t, member "s" and 32 bits. Callers that
// widen read kInt[size + 1], so they must turn size 3 away first.
struct LaneT {
    const char *u, *s, *f;
    int bits;
};
const LaneT kInt[4] = {{"uint8_t", "int8_t", "b", 8},
                       {"uint16_t", "int16_t", "h", 16},
                       {"uint32_t", "int32_t", "s", 32},
                       {"uint64_t", "int64_t", "d", 64}};

// Replaces every occurrence of each key, taking keys in std::map order. The search resumes after
// the inserted text, so that text is never searched again for the same key. Example: "($U)($A +
// $B)" with size 0 and $A/$B set to byte lanes becomes "(uint8_t)(n.b[i] + m.b[i])".
std::string subst(std::string e, const std::map<std::string, std::string> &m) {
    for (auto &[k, v] : m) {
        size_t p = 0;
        while ((p = e.find(k, p)) != std::string::npos) {
            e.replace(p, k.size(), v);
            p += v.size();
        }
    }
    return e;
}

// Integer three-same rows by (opcode << 1 | U).
struct Row {
    // Lookup key built from instruction fields. Integer tables use opcode << 1 | U. Floating-point
    // tables use opcode << 2 | U << 1 | a, where a is size bit 1.
    int key;
    const char *expr;
};
// Halving and saturating rows widen through int64_t or uint64_t so that the sum or difference
// cannot wrap before the shift or clamp. Their 64-bit forms are therefore turned away by the
// caller. Rows that read $D get the old destination loaded (use_d).
const Row kInt3[] = {
    {0x00 << 1 | 0, "($U)(((int64_t)($S)$A + ($S)$B) >> 1)"},
    {0x00 << 1 | 1, "($U)(((uint64_t)$A + $B) >> 1)"},
    {0x01 << 1 | 0, "($U)vmr_sat_s((int64_t)($S)$A + ($S)$B, $W)"},
    {0x01 << 1 | 1, "($U)vmr_sat_uu((uint64_t)$A + $B, $W)"},
    {0x02 << 1 | 0, "($U)(((int64_t)($S)$A + ($S)$B + 1) >> 1)"},
    {0x02 << 1 | 1, "($U)(((uint64_t)$A + $B + 1) >> 1)"},
    {0x04 << 1 | 0, "($U)(((int64_t)($S)$A - ($S)$B) >> 1)"},
    {0x04 << 1 | 1, "($U)(((int64_t)$A - (int64_t)$B) >> 1)"},
    {0x05 << 1 | 0, "($U)vmr_sat_s((int64_t)($S)$A - ($S)$B, $W)"},
    {0x05 << 1 | 1, "($U)($A > $B ? $A - $B : 0)"},
    {0x06 << 1 | 0, "($U)VMR_MASK(($S)$A > ($S)$B)"},
    {0x06 << 1 | 1, "($U)VMR_MASK($A > $B)"},
    {0x07 << 1 | 0, "($U)VMR_MASK(($S)$A >= ($S)$B)"},
    {0x07 << 1 | 1, "($U)VMR_MASK($A >= $B)"},
    {0x08 << 1 | 0, "($U)vmr_sshl(($S)$A, (int8_t)$B, $W)"},
    {0x08 << 1 | 1, "($U)vmr_ushl($A, (int8_t)$B, $W)"},
    {0x0c << 1 | 0, "(($S)$A > ($S)$B ? $A : $B)"},
    {0x0c << 1 | 1, "($A > $B ? $A : $B)"},
    {0x0d << 1 | 0, "(($S)$A < ($S)$B ? $A : $B)"},
    {0x0d << 1 | 1, "($A < $B ? $A : $B)"},
    {0x0e << 1 | 0, "($U)(($S)$A > ($S)$B ? $A - $B : $B - $A)"},
    {0x0e << 1 | 1, "($U)($A > $B ? $A - $B : $B - $A)"},
    {0x0f << 1 | 0, "($U)($D + (($S)$A > ($S)$B ? $A - $B : $B - $A))"},
    {0x0f << 1 | 1, "($U)($D + ($A > $B ? $A - $B : $B - $A))"},
    {0x10 << 1 | 0, "($U)($A + $B)"},
    {0x10 << 1 | 1, "($U)($A - $B)"},
    {0x11 << 1 | 0, "($U)VMR_MASK(($A & $B) != 0)"},
    {0x11 << 1 | 1, "($U)VMR_MASK($A == $B)"},
    {0x12 << 1 | 0, "($U)($D + $A * $B)"},
    {0x12 << 1 | 1, "($U)($D - $A * $B)"},
    {0x13 << 1 | 0, "($U)($A * $B)"},
};
// Pairwise integer rows: the operation on one pair.
const Row kIntPair[] = {
    {0x14 << 1 | 0, "(($S)$A > ($S)$B ? $A : $B)"},
    {0x14 << 1 | 1, "($A > $B ? $A : $B)"},
    {0x15 << 1 | 0, "(($S)$A < ($S)$B ? $A : $B)"},
    {0x15 << 1 | 1, "($A < $B ? $A : $B)"},
    {0x17 << 1 | 0, "($U)($A + $B)"},
};
// Floating-point three-same rows by (opcode << 2 | U << 1 | a).
const Row kFp3[] = {
    {0x18 << 2 | 0, "vmr_maxnm$X($A, $B)"},
    {0x18 << 2 | 1, "vmr_minnm$X($A, $B)"},
    {0x19 << 2 | 0, "vmr_fma$X($D, $A, $B)"},
    {0x19 << 2 | 1, "vmr_fma$X($D, vmr_neg$X($A), $B)"},
    {0x1a << 2 | 0, "vmr_add$X($A, $B)"},
    {0x1a << 2 | 1, "vmr_sub$X($A, $B)"},
    {0x1a << 2 | 3, "vmr_abs$X(vmr_sub$X($A, $B))"},
    {0x1b << 2 | 2, "vmr_mul$X($A, $B)"},
    {0x1f << 2 | 2, "vmr_div$X($A, $B)"},
    {0x1e << 2 | 0, "vmr_max$X($A, $B)"},
    {0x1e << 2 | 1, "vmr_min$X($A, $B)"},
};
// Floating-point compares produce an all-ones or zero mask per lane. The caller casts it to the
// same-width unsigned type and stores it through the integer view of the lane.
const Row kFpCmp[] = {
    {0x1c << 2 | 0, "VMR_MASK($A == $B)"},
    {0x1c << 2 | 2, "VMR_MASK($A >= $B)"},
    {0x1c << 2 | 3, "VMR_MASK($A > $B)"},
    {0x1d << 2 | 2, "VMR_MASK(vmr_abs$X($A) >= vmr_abs$X($B))"},
    {0x1d << 2 | 3, "VMR_MASK(vmr_abs$X($A) > vmr_abs$X($B))"},
};
// Pairwise floating rows give the operation on one adjacent pair. The vector pairwise path and the
// scalar pairwise path (SPAIR) both use them.
const Row kFpPair[] = {
    {0x18 << 2 | 2, "vmr_maxnm$X($A, $B)"},
    {0x18 << 2 | 3, "vmr_minnm$X($A, $B)"},
    {0x1a << 2 | 2, "vmr_add$X($A, $B)"},
    {0x1e << 2 | 2, "vmr_max$X($A, $B)"},
    {0x1e << 2 | 3, "vmr_min$X($A, $B)"},
};

// Linear search that returns the expression of the first row whose key matches. It returns nullptr
// when no row matches, and every caller tests for that except the scalar integer path, which
// admits only opcodes that have rows.
const char *find(const Row *rows, size_t n, int key) {
    for (size_t i = 0; i < n; i++)
        if (rows[i].key == key) return rows[i].expr;
    return nullptr;
}
// Counts the rows with sizeof, so the argument must be one of the arrays above and not a pointer.
#define FIND(t, k) find(t, sizeof(t) / sizeof(t[0]), k)

// Substitutions for integer lanes of the given size. size must be 0..3, because it indexes kInt.
std::map<std::string, std::string> int_vars(unsigned size) {
    const LaneT &l = kInt[size];
    return {{"$U", l.u}, {"$S", l.s}, {"$W", std::to_string(l.bits)}};
}
// $U is the unsigned integer type as wide as the float type; compare masks and conversions are
// cast to it before they are stored in integer lanes.
std::map<std::string, std::string> fp_vars(bool dbl) {
    return {{"$X", dbl ? "d" : "f"}, {"$T", dbl ? "double" : "float"}, {"$U", dbl ? "uint64_t" : "uint32_t"}};
}

}  // namespace

// Emits r[i] = expr for i < count, with n, m and d the source registers' values; the result
// replaces vd, zeroing what the loop does not write.
static void lanes(Emitter &e, unsigned rd, int rn, int rm, bool use_d, int count, const char *field,
                  const std::string &expr, const std::string &prep = "") {
    // Everything goes into one braced block, so the locals n, m, d and r stay scoped to this
    // instruction.
    std::string s = "{ ";
    // A negative register number means that operand is not used. The sources are copied before r
    // is written back, so rd may be the same register as rn or rm.
    if (rn >= 0) s += "const vmr_v128 n = " + e.v(rn) + "; ";
    if (rm >= 0) s += "const vmr_v128 m = " + e.v(rm) + "; ";
    if (use_d) s += "const vmr_v128 d = " + e.v(rd) + "; ";
    // r starts at zero, so lanes at or past count end up zero in the destination; with a 64-bit
    // operation that is the whole upper half. prep is placed after n, m and d, so it may refer to
    // them.
    s += "vmr_v128 r = vmr_vz(); " + prep;
    // Short lane counts are written out so that the host compiler keeps lanes in registers.
    if (count <= 4) {
        // Example: count 2 with field "d" emits two blocks, one with i = 0 and one with i = 1,
        // each assigning r.d[i] from the expression.
        for (int k = 0; k < count; k++) s += e.fmt("{ const int i = %d; r.%s[i] = %s; } ", k, field, expr.c_str());
    } else {
        s += e.fmt("for (int i = 0; i < %d; i++) r.%s[i] = %s; ", count, field, expr.c_str());
    }
    s += e.vw(rd) + " = r; }";
    e.line("%s", s.c_str());
}

// The helpers emit_simd_more and emit_vec are tried first, and any encoding they accept never
// reaches the switch below. A false return means this emitter wrote nothing for the instruction.
bool Emitter::emit_simd(const Insn &in) {
    if (emit_simd_more(in)) return true;
    if (emit_vec(in)) return true;
    uint32_t wd = in.w;
    // q selects a 128-bit or a 64-bit operation, u is the U bit, and size is the two-bit element
    // size that most cases below use to index kInt.
    unsigned q = bits(wd, 30, 30), u = bits(wd, 29, 29), size = bits(wd, 23, 22);
    unsigned rd = in.rd, rn = in.rn, rm = in.rm;
    switch (in.op) {
    case Op::V3SAME: {
        unsigned opc = bits(wd, 15, 11);
        // The eight bitwise operations work on whole 64-bit halves: one half without Q, two with
        // it. d is always loaded because the three select forms use it as a mask or as a source.
        if (opc == 3) {  // bitwise
            const char *e[8] = {"n.d[k] & m.d[k]", "n.d[k] & ~m.d[k]", "n.d[k] | m.d[k]", "n.d[k] | ~m.d[k]",
                                "n.d[k] ^ m.d[k]", "(d.d[k] & n.d[k]) | (~d.d[k] & m.d[k])",
                                "(n.d[k] & m.d[k]) | (d.d[k] & ~m.d[k])", "(d.d[k] & m.d[k]) | (n.d[k] & ~m.d[k])"};
            // The table index is u:size. Example: u = 1 with size 1 gives index 5, the form that
            // takes n where d is set and m where d is clear.
            unsigned k = u << 2 | size;
            line("{ const vmr_v128 n = %s, m = %s, d = %s; vmr_v128 r = vmr_vz(); for (int k = 0; k < %d; k++) r.d[k] = "
                 "%s; %s = r; }",
                 v(rn).c_str(), v(rm).c_str(), v(rd).c_str(), q ? 2 : 1, e[k], vw(rd).c_str());
            return true;
        }
        // Floating-point three-same: size bit 0 selects double and size bit 1 is the a bit of the
        // key. Double lanes need Q, because a 64-bit operation has room for only one of them.
        if (opc >= 0x18) {
            bool dbl = size & 1;
            unsigned a = size >> 1;
            if (dbl && !q) return false;
            // Example: q = 1 with single precision gives 128 / 32 = 4 lanes; q = 0 gives 2.
            int count = (q ? 128 : 64) / (dbl ? 64 : 32);
            auto vars = fp_vars(dbl);
            const char *f = dbl ? "f64" : "f32";
            vars["$A"] = std::string("n.") + f + "[i]";
            vars["$B"] = std::string("m.") + f + "[i]";
            vars["$D"] = std::string("d.") + f + "[i]";
            int key = (int)(opc << 2 | u << 1 | a);
            if (const char *ex = FIND(kFp3, key)) {
                // Only the fused multiply rows (opcode 0x19) read the old destination lane, so d
                // is loaded just for them.
                lanes(*this, rd, rn, rm, opc == 0x19, count, f, subst(ex, vars));
                return true;
            }
            if (const char *ex = FIND(kFpCmp, key)) {
                // Compare results go through the integer member of the same width ("s" or "d"),
                // cast to $U, so that the mask bits are stored exactly.
                lanes(*this, rd, rn, rm, false, count, dbl ? "d" : "s", "(" + vars["$U"] + ")" + subst(ex, vars));
                return true;
            }
            if (const char *ex = FIND(kFpPair, key)) {
                // Pairwise forms treat n and m as one concatenated array p. Output lane i takes
                // pair 2i; when 2i reaches count, j becomes 1 and the pair comes from m. Example
                // with count 4: i = 2 gives j = 1 and k = 0, so the lane takes the pair m[0],
                // m[1].
                vars["$A"] = std::string("p[j].") + f + "[k]";
                vars["$B"] = std::string("p[j].") + f + "[k + 1]";
                std::string prep = fmt("const vmr_v128 p[2] = {n, m}; ");
                lanes(*this, rd, rn, rm, false, count, f,
                      fmt("({ int j = 2 * i >= %d, k = 2 * i - j * %d; %s; })", count, count,
                          subst(ex, vars).c_str()),
                      prep);
                return true;
            }
            return false;
        }
        // 64-bit integer lanes are accepted only for 128-bit operations.
        if (size == 3 && !q) return false;
        // Example: size 1 (16-bit lanes) without Q gives 64 / 16 = 4 lanes.
        int count = (q ? 128 : 64) / (8 << size);
        auto vars = int_vars(size);
        const char *f = kInt[size].f;
        vars["$A"] = std::string("n.") + f + "[i]";
        vars["$B"] = std::string("m.") + f + "[i]";
        vars["$D"] = std::string("d.") + f + "[i]";
        int key = (int)(opc << 1 | u);
        if (const char *ex = FIND(kInt3, key)) {
            if (size == 3 && (opc <= 2 || opc == 4 || opc == 5)) return false;  // would need 128-bit lanes
            if (opc == 0x13 && size == 3) return false;
            // Only the absolute-difference-accumulate rows (0x0f) and the multiply-accumulate rows
            // (0x12) read the old destination lane.
            lanes(*this, rd, rn, rm, opc == 0x0f || opc == 0x12, count, f, subst(ex, vars));
            return true;
        }
        // Integer pairwise rows use the same concatenated p[j] indexing as the floating pairwise
        // case above.
        if (const char *ex = FIND(kIntPair, key)) {
            vars["$A"] = std::string("p[j].") + f + "[k]";
            vars["$B"] = std::string("p[j].") + f + "[k + 1]";
            lanes(*this, rd, rn, rm, false, count, f,
                  fmt("({ int j = 2 * i >= %d, k = 2 * i - j * %d; %s; })", count, count, subst(ex, vars).c_str()),
                  "const vmr_v128 p[2] = {n, m}; ");
            return true;
        }
        return false;
    }
    case Op::S3SAME: {
        unsigned opc = bits(wd, 15, 11);
        // Scalar floating forms handle the compares and the absolute difference; every other
        // scalar floating opcode falls through to false.
        if (opc >= 0x18) {
            bool dbl = size & 1;
            unsigned a = size >> 1;
            auto vars = fp_vars(dbl);
            const char *f = dbl ? "f64" : "f32";
            vars["$A"] = std::string("n.") + f + "[0]";
            vars["$B"] = std::string("m.") + f + "[0]";
            int key = (int)(opc << 2 | u << 1 | a);
            if (const char *ex = FIND(kFpCmp, key)) {
                lanes(*this, rd, rn, rm, false, 1, dbl ? "d" : "s", "(" + vars["$U"] + ")" + subst(ex, vars));
                return true;
            }
            // The absolute difference is in neither kFpCmp nor kFpPair, so its scalar form is
            // written out here.
            if (key == (0x1a << 2 | 3)) {
                lanes(*this, rd, rn, rm, false, 1, f, subst("vmr_abs$X(vmr_sub$X($A, $B))", vars));
                return true;
            }
            return false;
        }
        // Scalar integer forms exist here only for 64-bit lanes.
        if (size != 3) return false;
        int key = (int)(opc << 1 | u);
        // Each admitted opcode has a row in kInt3 for both U values, so the FIND below always
        // finds an expression.
        if (opc != 0x10 && opc != 0x06 && opc != 0x07 && opc != 0x11 && opc != 0x08) return false;
        auto vars = int_vars(3);
        vars["$A"] = "n.d[0]";
        vars["$B"] = "m.d[0]";
        lanes(*this, rd, rn, rm, false, 1, "d", subst(FIND(kInt3, key), vars));
        return true;
    }
    case Op::V2MISC:
    case Op::S2MISC: {
        bool scalar = in.op == Op::S2MISC;
        unsigned opc = bits(wd, 16, 12);
        // Scalar forms write one lane. Vector forms use the lane count for size and Q, for example
        // 16 for bytes with Q.
        int count = scalar ? 1 : (q ? 128 : 64) / (8 << size);
        const char *f = kInt[size].f;
        auto vars = int_vars(size);
        vars["$A"] = std::string("n.") + f + "[i]";
        std::string ex;
        // Opcodes 0x0c–0x0f and those from 0x18 up, with size bit 1 set, are the floating group
        // whose a bit is 1. Here size bit 0 selects double.
        if (((opc >= 0x0c && opc <= 0x0f) || opc >= 0x18) && (size & 2)) {
            // floating point, a = 1 group
            bool dbl = size & 1;
            if (!scalar && dbl && !q) return false;
            int fc = scalar ? 1 : (q ? 128 : 64) / (dbl ? 64 : 32);
            auto fv = fp_vars(dbl);
            const char *ff = dbl ? "f64" : "f32";
            fv["$A"] = std::string("n.") + ff + "[i]";
            const char *cmp = nullptr, *val = nullptr;
            // The keys in this switch are opcode << 1 | U.
            int key = opc << 1 | u;
            switch (key) {
            case 0x0c << 1 | 0: cmp = "VMR_MASK($A > 0)"; break;
            case 0x0c << 1 | 1: cmp = "VMR_MASK($A >= 0)"; break;
            case 0x0d << 1 | 0: cmp = "VMR_MASK($A == 0)"; break;
            case 0x0d << 1 | 1: cmp = "VMR_MASK($A <= 0)"; break;
            case 0x0e << 1 | 0: cmp = "VMR_MASK($A < 0)"; break;
            case 0x0f << 1 | 0: val = "vmr_abs$X($A)"; break;
            case 0x0f << 1 | 1: val = "vmr_neg$X($A)"; break;
            case 0x18 << 1 | 0: val = "vmr_rint_p$X($A)"; break;
            case 0x19 << 1 | 0: val = "vmr_rint_z$X($A)"; break;
            case 0x19 << 1 | 1: val = "vmr_rint_i$X($A)"; break;
            case 0x1f << 1 | 1: val = "vmr_sqrt$X($A)"; break;
            // cmp collects every result that is stored through the integer view, which includes
            // these float-to-integer conversions as well as the compares. val collects results
            // that stay floating point.
            case 0x1a << 1 | 0: cmp = dbl ? "(uint64_t)vmr_tos64(vmr_rint_pd($A))" : "(uint32_t)vmr_tos32(vmr_rint_pd($A))"; break;
            case 0x1a << 1 | 1: cmp = dbl ? "vmr_tou64(vmr_rint_pd($A))" : "vmr_tou32(vmr_rint_pd($A))"; break;
            case 0x1b << 1 | 0: cmp = dbl ? "(uint64_t)vmr_tos64($A)" : "(uint32_t)vmr_tos32($A)"; break;
            case 0x1b << 1 | 1: cmp = dbl ? "vmr_tou64($A)" : "vmr_tou32($A)"; break;
            default: return false;
            }
            // Unary operations pass -1 for rm, so no m copy is emitted.
            if (cmp) lanes(*this, rd, rn, -1, false, fc, dbl ? "d" : "s", "(" + fv["$U"] + ")" + subst(cmp, fv));
            else lanes(*this, rd, rn, -1, false, fc, ff, subst(val, fv));
            return true;
        }
        // Floating opcodes from 0x18 up with size bit 1 clear are the group whose a bit is 0. Only
        // size bit 0 is read, as the double flag.
        if (opc >= 0x18) {
            // floating point, a = 0 group: sz is size<0>
            bool dbl = size & 1;
            if (!scalar && dbl && !q) return false;
            int fc = scalar ? 1 : (q ? 128 : 64) / (dbl ? 64 : 32);
            auto fv = fp_vars(dbl);
            const char *ff = dbl ? "f64" : "f32";
            const char *fi = dbl ? "d" : "s";
            fv["$A"] = std::string("n.") + ff + "[i]";
            fv["$I"] = std::string("n.") + fi + "[i]";
            const char *cmp = nullptr, *val = nullptr;
            switch (opc << 1 | u) {
            case 0x18 << 1 | 0: val = "vmr_rint_n$X($A)"; break;
            case 0x18 << 1 | 1: val = "vmr_rint_a$X($A)"; break;
            case 0x19 << 1 | 0: val = "vmr_rint_m$X($A)"; break;
            case 0x19 << 1 | 1: val = "vmr_rint_x$X($A)"; break;
            case 0x1a << 1 | 0: cmp = dbl ? "(uint64_t)vmr_tos64(vmr_rint_nd($A))" : "(uint32_t)vmr_tos32(vmr_rint_nd($A))"; break;
            case 0x1a << 1 | 1: cmp = dbl ? "vmr_tou64(vmr_rint_nd($A))" : "vmr_tou32(vmr_rint_nd($A))"; break;
            case 0x1b << 1 | 0: cmp = dbl ? "(uint64_t)vmr_tos64(vmr_rint_md($A))" : "(uint32_t)vmr_tos32(vmr_rint_md($A))"; break;
            case 0x1b << 1 | 1: cmp = dbl ? "vmr_tou64(vmr_rint_md($A))" : "vmr_tou32(vmr_rint_md($A))"; break;
            case 0x1c << 1 | 0: cmp = dbl ? "(uint64_t)vmr_tos64(vmr_rint_ad($A))" : "(uint32_t)vmr_tos32(vmr_rint_ad($A))"; break;
            case 0x1c << 1 | 1: cmp = dbl ? "vmr_tou64(vmr_rint_ad($A))" : "vmr_tou32(vmr_rint_ad($A))"; break;
            case 0x1d << 1 | 0: val = dbl ? "(double)(int64_t)$I" : "(float)(int32_t)$I"; break;
            case 0x1d << 1 | 1: val = dbl ? "(double)$I" : "(float)$I"; break;
            default: return false;
            }
            if (cmp) lanes(*this, rd, rn, -1, false, fc, fi, "(" + fv["$U"] + ")" + subst(cmp, fv));
            else lanes(*this, rd, rn, -1, false, fc, ff, subst(val, fv));
            return true;
        }
        // For the integer forms, the scalar versions are taken only with 64-bit lanes, or for the
        // narrowing opcodes 0x12 and 0x14.
        if (scalar && size != 3 && opc != 0x12 && opc != 0x14) return false;
        switch (opc << 1 | u) {
        case 0x00 << 1 | 0:
        case 0x00 << 1 | 1:
        case 0x01 << 1 | 0: {  // REV64, REV32, REV16: reverse elements within containers
            // cont is the container width in bits: 16 for opcode 1, otherwise 32 or 64 chosen by
            // U. per is the number of elements in one container.
            unsigned cont = opc == 1 ? 16 : (u ? 32 : 64);
            int per = (int)(cont / (8 << size));
            // When an element is as wide as its container, there is nothing to reverse and the
            // encoding is turned down.
            if (per < 2) return false;
            // Lane i reads the mirrored lane within its own container. Example: cont 32 with bytes
            // gives per = 4, so i = 5 reads (5 / 4) * 4 + 3 - 1 = 6. The %% emits a literal % into
            // the C code.
            lanes(*this, rd, rn, -1, false, count, f, fmt("n.%s[(i / %d) * %d + (%d - 1 - i %% %d)]", f, per, per, per, per));
            return true;
        }
        case 0x02 << 1 | 0:
        case 0x02 << 1 | 1:
        case 0x06 << 1 | 0:
        case 0x06 << 1 | 1: {  // S/UADDLP, S/UADALP
            // The result lanes are twice as wide as the source lanes, so 64-bit sources are turned
            // down.
            if (size == 3) return false;
            const LaneT &wl = kInt[size + 1];
            // Each wide lane sums two adjacent narrow lanes. The signed path sign-extends each
            // lane through the narrow signed type before adding, and the unsigned path only
            // zero-extends.
            std::string a = u ? fmt("(%s)n.%s[2 * i] + n.%s[2 * i + 1]", wl.u, f, f)
                              : fmt("(%s)((%s)(%s)n.%s[2 * i] + (%s)n.%s[2 * i + 1])", wl.u, wl.s, kInt[size].s, f,
                                    kInt[size].s, f);
            if (opc == 6) a = fmt("(%s)(d.%s[i] + %s)", wl.u, wl.f, a.c_str());
            // count / 2 wide lanes are written, e.g. 16 bytes with Q give 8 halfword sums. Opcode
            // 6 also adds the old destination lane.
            lanes(*this, rd, rn, -1, opc == 6, count / 2, wl.f, a);
            return true;
        }
        case 0x04 << 1 | 0:
            // The lane is XORed with itself shifted right by one, which marks where adjacent bits
            // differ. That value is moved to the top of 64 bits, with ones filled in below so that
            // the count stops at W. Example: the int8 value 0x40 gives 0x60, whose leading-zero
            // count is 1, so the result is 0.
            ex = "($U)(vmr_clz64((uint64_t)($U)(($S)$A ^ (($S)$A >> 1)) << (64 - $W) | ((1ull << (64 - $W)) - 1)) - 1)";
            break;
        // The ones filled in below the lane make a zero lane count to exactly $W instead of 64.
        case 0x04 << 1 | 1: ex = "($U)vmr_clz64((uint64_t)$A << (64 - $W) | ((1ull << (64 - $W)) - 1))"; break;
        case 0x05 << 1 | 0:
            if (size != 0) return false;
            ex = "($U)__builtin_popcount($A)";
            break;
        case 0x05 << 1 | 1:
            if (size == 0) ex = "($U)~$A";
            else if (size == 1) { size = 0; f = "b"; count = q ? 16 : 8; vars = int_vars(0); vars["$A"] = "n.b[i]"; ex = "($U)(vmr_rbit64($A) >> 56)"; }
            else return false;
            break;
        case 0x08 << 1 | 0: ex = "($U)VMR_MASK(($S)$A > 0)"; break;
        case 0x08 << 1 | 1: ex = "($U)VMR_MASK(($S)$A >= 0)"; break;
        case 0x09 << 1 | 0: ex = "($U)VMR_MASK($A == 0)"; break;
        case 0x09 << 1 | 1: ex = "($U)VMR_MASK(($S)$A <= 0)"; break;
        case 0x0a << 1 | 0: ex = "($U)VMR_MASK(($S)$A < 0)"; break;
        case 0x0b << 1 | 0: ex = "($U)(($S)$A < 0 ? 0 - $A : $A)"; break;
        case 0x0b << 1 | 1: ex = "($U)(0 - $A)"; break;
        case 0x12 << 1 | 0:
        case 0x12 << 1 | 1:
        case 0x14 << 1 | 0:
        case 0x14 << 1 | 1: {  // XTN, SQXTUN, SQXTN, UQXTN (+2)
            // These forms narrow from kInt[size + 1] to kInt[size], so a 64-bit narrow size is
            // turned down.
            if (size == 3) return false;
            const LaneT &nl = kInt[size], &wl = kInt[size + 1];
            // A vector narrow writes 64 bits of results, e.g. 8 byte lanes from 16-bit sources.
            int nc = scalar ? 1 : 64 / nl.bits;
            std::string src = fmt("n.%s[i]", wl.f), val;
            // Opcode 0x12 without U truncates. The other forms saturate the wide value to the
            // narrow width, as signed, signed-to-unsigned or unsigned, depending on opcode and U.
            if (opc == 0x12 && !u) val = fmt("(%s)%s", nl.u, src.c_str());
            else if (opc == 0x12) val = fmt("(%s)vmr_sat_u((%s)%s, %d)", nl.u, wl.s, src.c_str(), nl.bits);
            else if (!u) val = fmt("(%s)vmr_sat_s((%s)%s, %d)", nl.u, wl.s, src.c_str(), nl.bits);
            else val = fmt("(%s)vmr_sat_uu(%s, %d)", nl.u, src.c_str(), nl.bits);
            // The form with Q (the "2" form) starts from the old destination and writes the upper
            // half, so the lower half is kept. The other forms start from zero.
            std::string s = fmt("{ const vmr_v128 n = %s; vmr_v128 r = %s; ", v(rn).c_str(),
                                (q && !scalar) ? v(rd).c_str() : "vmr_vz()");
            s += fmt("for (int i = 0; i < %d; i++) r.%s[%si] = %s; %s = r; }", nc, nl.f, (q && !scalar) ? fmt("%d + ", nc).c_str() : "",
                     val.c_str(), vw(rd).c_str());
            line("%s", s.c_str());
            return true;
        }
        case 0x13 << 1 | 1: {  // SHLL(2): widen and shift left by the element size
            if (scalar || size == 3) return false;
            const LaneT &nl = kInt[size], &wl = kInt[size + 1];
            // SHLL reads the 64-bit half of n chosen by Q and writes wide lanes, each shifted left
            // by the narrow lane width.
            int nc = 64 / nl.bits;
            lanes(*this, rd, rn, -1, false, nc, wl.f,
                  fmt("(%s)n.%s[%si] << %d", wl.u, nl.f, q ? fmt("%d + ", nc).c_str() : "", nl.bits));
            return true;
        }
        case 0x16 << 1 | 0: {  // FCVTN(2)
            if (scalar) return false;
            bool dbl = size & 1;
            // FCVTN narrows double to single or single to half. Two or four results go into the
            // low half, or into the upper half of the old destination when Q is set.
            int nc = dbl ? 2 : 4;
            std::string val = dbl ? "vmr_cvtfd(n.f64[i])" : "vmr_f2h(n.f32[i])";
            std::string s = fmt("{ const vmr_v128 n = %s; vmr_v128 r = %s; ", v(rn).c_str(), q ? v(rd).c_str() : "vmr_vz()");
            s += fmt("for (int i = 0; i < %d; i++) r.%s[%si] = %s; %s = r; }", nc, dbl ? "f32" : "h",
                     q ? fmt("%d + ", nc).c_str() : "", val.c_str(), vw(rd).c_str());
            line("%s", s.c_str());
            return true;
        }
        case 0x17 << 1 | 0: {  // FCVTL(2)
            if (scalar) return false;
            bool dbl = size & 1;
            int nc = dbl ? 2 : 4;
            // FCVTL widens single to double or half to single. When Q is set it reads the upper
            // half of the source.
            std::string val = dbl ? fmt("vmr_cvtdf(n.f32[%si])", q ? "2 + " : "") : fmt("vmr_h2f(n.h[%si])", q ? "4 + " : "");
            lanes(*this, rd, rn, -1, false, nc, dbl ? "f64" : "f32", val);
            return true;
        }
        default: return false;
        }
        // Scalar forms always write a single lane.
        if (in.op == Op::S2MISC) count = 1;
        lanes(*this, rd, rn, -1, false, count, f, subst(ex, vars));
        return true;
    }
    case Op::VACROSS: {
        unsigned opc = bits(wd, 16, 12);
        // The floating reductions take four single-precision lanes and reduce them as a tree of
        // three calls. Size bit 1 selects min instead of max.
        if (opc == 0x0c || opc == 0x0f) {  // FMAXNMV, FMINNMV, FMAXV, FMINV (single only)
            if (!u || (size & 1) || !q) return false;
            const char *fn = opc == 0x0c ? ((size & 2) ? "vmr_minnmf" : "vmr_maxnmf") : ((size & 2) ? "vmr_minf" : "vmr_maxf");
            line("{ const vmr_v128 n = %s; float a = %s(%s(n.f32[0], n.f32[1]), %s(n.f32[2], n.f32[3])); %s = vmr_vf(a); }",
                 v(rn).c_str(), fn, fn, fn, vw(rd).c_str());
            return true;
        }
        // 64-bit lanes, and 32-bit lanes without Q, are turned down here.
        if (size == 3 || (size == 2 && !q)) return false;
        int count = (q ? 128 : 64) / (8 << size);
        const LaneT &l = kInt[size];
        std::string acc, step;
        // wl is the type twice as wide as the source lanes; the long sums are stored through it.
        const LaneT &wl = kInt[size == 2 ? 3 : size + 1];
        switch (opc << 1 | u) {
        case 0x03 << 1 | 0:
            // The signed long sum accumulates in int64_t and is then truncated to the wide
            // unsigned type. Example: 16 byte lanes of -1 sum to -16, stored as the halfword
            // 0xfff0.
            acc = fmt("int64_t a = 0; for (int i = 0; i < %d; i++) a += (%s)n.%s[i]; %s = vmr_v64((%s)a);", count, l.s, l.f,
                      vw(rd).c_str(), wl.u);
            break;
        case 0x03 << 1 | 1:
            acc = fmt("uint64_t a = 0; for (int i = 0; i < %d; i++) a += n.%s[i]; %s = vmr_v64((%s)a);", count, l.f,
                      vw(rd).c_str(), wl.u);
            break;
        case 0x1b << 1 | 0:
            // The plain sum accumulates in the lane type itself, so it wraps at the lane width.
            acc = fmt("%s a = 0; for (int i = 0; i < %d; i++) a += n.%s[i]; %s = vmr_v64(a);", l.u, count, l.f, vw(rd).c_str());
            break;
        case 0x0a << 1 | 0:
        case 0x0a << 1 | 1:
        case 0x1a << 1 | 0:
        case 0x1a << 1 | 1: {
            // Max and min start from lane 0 and replace the value only on a strict improvement.
            // The comparison uses the signed or unsigned lane type according to U.
            const char *t = u ? l.u : l.s;
            const char *op = opc == 0x0a ? ">" : "<";
            acc = fmt("%s a = (%s)n.%s[0]; for (int i = 1; i < %d; i++) if ((%s)n.%s[i] %s a) a = (%s)n.%s[i]; %s = vmr_v64((%s)a);",
                      t, t, l.f, count, t, l.f, op, t, l.f, vw(rd).c_str(), l.u);
            break;
        }
        default: return false;
        }
        line("{ const vmr_v128 n = %s; %s }", v(rn).c_str(), acc.c_str());
        return true;
    }
    case Op::SPAIR: {
        unsigned opc = bits(wd, 16, 12);
        // The scalar pairwise integer add is defined only for the two 64-bit lanes.
        if (!u && opc == 0x1b && size == 3) {
            line("%s = vmr_v64(%s.d[0] + %s.d[1]);", vw(rd).c_str(), v(rn).c_str(), v(rn).c_str());
            return true;
        }
        if (!u) return false;
        bool dbl = size & 1;
        unsigned a = size >> 1;
        auto fv = fp_vars(dbl);
        const char *ff = dbl ? "f64" : "f32";
        fv["$A"] = fmt("n.%s[0]", ff);
        fv["$B"] = fmt("n.%s[1]", ff);
        const char *ex = FIND(kFpPair, (int)((opc + 0x0c) << 2 | 2 | a));
        // Each accepted opcode gets its expression from this chain: 0x0d with a = 0 adds, 0x0c
        // gives maxnm or minnm, and 0x0f gives max or min, with a choosing min. Every other opcode
        // is turned down.
        if (opc == 0x0d && !a) ex = "vmr_add$X($A, $B)";
        else if (opc == 0x0c) ex = a ? "vmr_minnm$X($A, $B)" : "vmr_maxnm$X($A, $B)";
        else if (opc == 0x0f) ex = a ? "vmr_min$X($A, $B)" : "vmr_max$X($A, $B)";
        else return false;
        line("{ const vmr_v128 n = %s; %s = %s(%s); }", v(rn).c_str(), vw(rd).c_str(), dbl ? "vmr_vd" : "vmr_vf",
             subst(ex, fv).c_str());
        return true;
    }
    case Op::VCOPY:
    case Op::SCOPY: {
        unsigned imm5 = bits(wd, 20, 16), imm4 = bits(wd, 14, 11);
        unsigned es = 0;
        while (es < 4 && !(imm5 & (1u << es))) es++;
        if (es > 3) return false;
        unsigned idx = imm5 >> (es + 1);
        const LaneT &l = kInt[es];
        if (in.op == Op::SCOPY) {
            if (u || imm4 != 0) return false;
            // The scalar form copies one element into the low lane of the destination through
            // vmr_v64.
            line("%s = vmr_v64(%s.%s[%u]);", vw(rd).c_str(), v(rn).c_str(), l.f, idx);
            return true;
        }
        // INS (element) and DUP come through the whole-register emitter; what remains here are
        // the moves between a lane and a general register.
        if (u) return false;
        switch (imm4) {
        // imm4 = 3 writes one lane from a general register, truncated to the lane type. It is
        // handled only when Q is set.
        case 3:
            if (!q) return false;
            line("%s.%s[%u] = (%s)%s;", vw(rd).c_str(), l.f, idx, l.u, x(rn).c_str());
            return true;
        case 5:
            // imm4 = 5 sign-extends the lane through the signed type before the move to the
            // general register. imm4 = 7 moves the lane without sign extension.
            set_x(rd, q, fmt("(uint64_t)(int64_t)(%s)%s.%s[%u]", l.s, v(rn).c_str(), l.f, idx));
            return true;
        case 7: set_x(rd, q, fmt("%s.%s[%u]", v(rn).c_str(), l.f, idx)); return true;
        default: return false;
        }
    }
    case Op::VMODIMM: {
        unsigned cmode = bits(wd, 15, 12), op = u;
        unsigned imm8 = (bits(wd, 18, 16) << 5) | bits(wd, 9, 5);
        // Encodings with bit 11 set are turned down here.
        if (bits(wd, 11, 11)) return false;
        if (cmode == 15 && op && !q) return false;
        uint64_t imm = expand_simd_imm(op, cmode, imm8);
        // An odd cmode below 12 selects the forms that combine with the old register instead of
        // overwriting it. op = 1 clears the immediate's bits (AND with the complement), and op = 0
        // sets them (OR).
        bool orr_bic = (cmode < 12 && (cmode & 1));
        bool invert = op && cmode != 14 && cmode != 15;
        if (orr_bic) {
            uint64_t k = op ? ~imm : imm;
            // The upper doubleword is kept and combined only when Q is set; otherwise it is set to
            // 0.
            line("{ vmr_v128 r = %s; r.d[0] %s 0x%llxull; r.d[1] = %s; %s = r; }", v(rd).c_str(), op ? "&=" : "|=",
                 (unsigned long long)k, q ? fmt("r.d[1] %s 0x%llxull", op ? "&" : "|", (unsigned long long)k).c_str() : "0",
                 vw(rd).c_str());
            return true;
        }
        // With op = 1, cmodes other than 14 and 15 write the complement of the expanded immediate.
        // Both halves receive the same 64-bit pattern, or the upper one is zeroed without Q.
        if (invert) imm = ~imm;
        line("{ vmr_v128 r; r.d[0] = 0x%llxull; r.d[1] = %s; %s = r; }", (unsigned long long)imm,
             q ? fmt("0x%llxull", (unsigned long long)imm).c_str() : "0", vw(rd).c_str());
        return true;
    }
    case Op::VSHIFT:
    case Op::SSHIFT: {
        bool scalar = in.op == Op::SSHIFT;
        unsigned immh = bits(wd, 22, 19), immb = bits(wd, 18, 16), opc = bits(wd, 15, 11);
        // The highest set bit of immh gives the element size.
        unsigned es = immh >= 8 ? 3 : immh >= 4 ? 2 : immh >= 2 ? 1 : 0;
        unsigned esize = 8u << es, immhb = immh << 3 | immb;
        // rsh is the right-shift amount and lsh the left-shift amount. Example: immh = 0b0010 with
        // immb = 3 gives 16-bit lanes, immhb = 19, rsh = 13 and lsh = 3. For right shifts immhb
        // lies between esize and 2*esize - 1, so rsh is at most esize.
        unsigned rsh = 2 * esize - immhb, lsh = immhb - esize;
        const LaneT &l = kInt[es];
        int count = scalar ? 1 : (q ? 128 : 64) / esize;
        // Vector forms with 64-bit lanes and no Q are rejected, except for opcodes 0x10–0x14,
        // whose cases check their sizes themselves.
        if (!scalar && es == 3 && !q && opc != 0x10 && opc != 0x11 && opc != 0x12 && opc != 0x13 && opc != 0x14) return false;
        // Scalar forms are taken with 64-bit lanes, or for the two fixed-point conversions at any
        // size those cases accept.
        if (scalar && es != 3 && opc != 0x1c && opc != 0x1f) return false;
        auto vars = int_vars(es);
        vars["$A"] = fmt("n.%s[i]", l.f);
        vars["$D"] = fmt("d.%s[i]", l.f);
        // When rsh equals esize, C would shift by the full width. The signed shift then uses esize
        // - 1, which fills the lane with sign bits, and the unsigned shift gives 0.
        std::string sr = rsh >= esize ? fmt("(%s)((%s)$A >> %u)", l.u, l.s, esize - 1) : fmt("(%s)((%s)$A >> %u)", l.u, l.s, rsh);
        std::string ur = rsh >= esize ? std::string("0") : fmt("(%s)($A >> %u)", l.u, rsh);
        // The rounding shift adds back bit rsh - 1 of the source. 64-bit lanes use 128-bit types
        // so the shifts stay in range. Example: 7 shifted right by 2 gives 1 + ((7 >> 1) & 1) = 2.
        std::string rnd = fmt("(%s)(((%s)(%s)$A >> %u) + (((%s)(%s)$A >> %u) & 1))", l.u, es == 3 ? "vmr_s128" : "int64_t",
                              l.s, rsh, es == 3 ? "vmr_s128" : "int64_t", l.s, rsh - 1);
        std::string urnd = fmt("(%s)(((%s)$A >> %u) + (((%s)$A >> %u) & 1))", l.u, es == 3 ? "vmr_u128" : "uint64_t", rsh,
                               es == 3 ? "vmr_u128" : "uint64_t", rsh - 1);
        std::string ex;
        bool use_d = false;
        switch (opc << 1 | u) {
        case 0x00 << 1 | 0: ex = sr; break;
        case 0x00 << 1 | 1: ex = ur; break;
        // The accumulate forms add the shifted value to the old destination lane.
        case 0x02 << 1 | 0: ex = fmt("(%s)($D + %s)", l.u, sr.c_str()); use_d = true; break;
        case 0x02 << 1 | 1: ex = fmt("(%s)($D + %s)", l.u, ur.c_str()); use_d = true; break;
        case 0x04 << 1 | 0: ex = rnd; break;
        case 0x04 << 1 | 1: ex = urnd; break;
        case 0x0a << 1 | 0: ex = fmt("(%s)($A << %u)", l.u, lsh); break;
        case 0x0a << 1 | 1: {  // SLI
            // m marks the bits that the left shift fills, so the old destination keeps only its
            // bits below lsh. Example: 8-bit lanes with lsh 3 keep bits 0–2 of d.
            uint64_t m = (esize == 64 ? ~0ull : ((1ull << esize) - 1)) << lsh;
            ex = fmt("(%s)(($A << %u) | ($D & ~(%s)0x%llxull))", l.u, lsh, l.u, (unsigned long long)m);
            use_d = true;
            break;
        }
        case 0x08 << 1 | 1: {  // SRI
            // A right shift by the full element width inserts nothing, so the destination lane
            // stays unchanged.
            if (rsh >= esize) { ex = "$D"; use_d = true; break; }
            // m marks the bits that the right shift fills, so the old destination keeps only its
            // top rsh bits.
            uint64_t m = (esize == 64 ? ~0ull : ((1ull << esize) - 1)) >> rsh;
            ex = fmt("(%s)(($A >> %u) | ($D & ~(%s)0x%llxull))", l.u, rsh, l.u, (unsigned long long)m);
            use_d = true;
            break;
        }
        case 0x10 << 1 | 0:
        case 0x11 << 1 | 0: {  // SHRN, RSHRN (+2): narrow from 2*esize lanes
            if (scalar) return false;
            // here immh encodes the narrow element size
            const LaneT &nl = kInt[es], &wl = kInt[es + 1];
            // In this case es is the narrow size and the source lanes are kInt[es + 1], so es = 3
            // has no source type. sh is measured against twice the narrow width.
            if (es == 3) return false;
            int nc = 64 / nl.bits;
            unsigned sh = 2 * nl.bits - immhb;
            // The rounding form adds 1 << (sh - 1) in 128 bits before shifting. Results go into
            // the low half, or into the upper half of the old destination when Q is set.
            std::string val = opc == 0x10 ? fmt("(%s)(n.%s[i] >> %u)", nl.u, wl.f, sh)
                                           : fmt("(%s)(((vmr_u128)n.%s[i] + (1ull << %u)) >> %u)", nl.u, wl.f, sh - 1, sh);
            line("{ const vmr_v128 n = %s; vmr_v128 r = %s; for (int i = 0; i < %d; i++) r.%s[%si] = %s; %s = r; }",
                 v(rn).c_str(), q ? v(rd).c_str() : "vmr_vz()", nc, nl.f, q ? fmt("%d + ", nc).c_str() : "", val.c_str(),
                 vw(rd).c_str());
            return true;
        }
        case 0x14 << 1 | 0:
        case 0x14 << 1 | 1: {  // SSHLL, USHLL (+2)
            if (scalar || es == 3) return false;
            const LaneT &wl = kInt[es + 1];
            int nc = 64 / l.bits;
            // Q selects the upper half of the narrow source. Signed lanes are sign-extended to the
            // wide type before the left shift.
            std::string src = fmt("n.%s[%si]", l.f, q ? fmt("%d + ", nc).c_str() : "");
            std::string val = u ? fmt("(%s)%s << %u", wl.u, src.c_str(), lsh)
                                : fmt("(%s)((%s)(%s)%s << %u)", wl.u, wl.s, l.s, src.c_str(), lsh);
            lanes(*this, rd, rn, -1, false, nc, wl.f, val);
            return true;
        }
        case 0x1c << 1 | 0:
        case 0x1c << 1 | 1: {  // SCVTF/UCVTF fixed point
            // The fixed-point conversions exist only for 32-bit and 64-bit lanes. rsh is the
            // number of fraction bits, so the integer is scaled by 2^-rsh with a hexadecimal float
            // literal.
            if (es < 2) return false;
            bool dbl = es == 3;
            std::string src = u ? fmt("n.%s[i]", l.f) : fmt("(%s)n.%s[i]", l.s, l.f);
            lanes(*this, rd, rn, -1, false, count, dbl ? "f64" : "f32",
                  fmt("(%s)%s * 0x1p-%u", dbl ? "double" : "float", src.c_str(), rsh));
            return true;
        }
        case 0x1f << 1 | 0:
        case 0x1f << 1 | 1: {  // FCVTZS/FCVTZU fixed point
            if (es < 2) return false;
            bool dbl = es == 3;
            // Float to fixed point: the value is widened to double and scaled by 2^rsh, then
            // passed to the matching vmr_to helper and stored as an integer lane.
            lanes(*this, rd, rn, -1, false, count, l.f,
                  fmt("(%s)vmr_to%s%d((double)n.%s[i] * 0x1p%u)", l.u, u ? "u" : "s", dbl ? 64 : 32, dbl ? "f64" : "f32", rsh));
            return true;
        }
        default: return false;
        }
        lanes(*this, rd, rn, -1, use_d, count, l.f, subst(ex, vars));
        return true;
    }
    case Op::VELEM:
    case Op::SELEM: {
        bool scalar = in.op == Op::SELEM;
        unsigned opc = bits(wd, 15, 12), L = bits(wd, 21, 21), M = bits(wd, 20, 20), H = bits(wd, 11, 11);
        // Opcodes 1, 5 and 9 are floating point only when size bit 1 is set; all other
        // combinations go to the integer path.
        bool fp = (opc == 1 || opc == 5 || opc == 9) && (size & 2);
        unsigned idx, mreg;
        if (fp) {
            bool dbl = size & 1;
            // The element index is H for double and H:L for single, and M joins the register
            // number. A double with L set is rejected.
            idx = dbl ? H : (H << 1 | L);
            mreg = M << 4 | bits(wd, 19, 16);
            if (dbl && L) return false;
            int count = scalar ? 1 : (q ? 128 : 64) / (dbl ? 64 : 32);
            auto fv = fp_vars(dbl);
            const char *ff = dbl ? "f64" : "f32";
            fv["$A"] = fmt("n.%s[i]", ff);
            fv["$B"] = fmt("e_");
            fv["$D"] = fmt("d.%s[i]", ff);
            const char *ex = opc == 1 ? "vmr_fma$X($D, $A, $B)" : opc == 5 ? "vmr_fma$X($D, vmr_neg$X($A), $B)"
                                                                     : "vmr_mul$X($A, $B)";
            if (opc == 9 && u) return false;  // FMULX
            lanes(*this, rd, rn, (int)mreg, opc != 9, count, ff, subst(ex, fv),
                  fmt("const %s e_ = m.%s[%u]; ", dbl ? "double" : "float", ff, idx));
            return true;
        }
        if (scalar) return false;
        // 16-bit elements use H:L:M as the index and take the register from four bits only. 32-bit
        // elements use H:L as the index, with M as the register's top bit.
        if (size == 1) { idx = H << 2 | L << 1 | M; mreg = bits(wd, 19, 16); }
        else if (size == 2) { idx = H << 1 | L; mreg = M << 4 | bits(wd, 19, 16); }
        else return false;
        const LaneT &l = kInt[size];
        int count = (q ? 128 : 64) / l.bits;
        std::string e = fmt("m.%s[%u]", l.f, idx);
        switch (opc << 1 | u) {
        case 0x8 << 1 | 0:
            lanes(*this, rd, rn, (int)mreg, false, count, l.f, fmt("(%s)(n.%s[i] * %s)", l.u, l.f, e.c_str()));
            return true;
        // Multiply-accumulate by element: U with opcode 0 adds to d and opcode 4 subtracts.
        case 0x0 << 1 | 1:
        case 0x4 << 1 | 1:
            lanes(*this, rd, rn, (int)mreg, true, count, l.f,
                  fmt("(%s)(d.%s[i] %c n.%s[i] * %s)", l.u, l.f, opc == 0 ? '+' : '-', l.f, e.c_str()));
            return true;
        // Long forms: Q selects the upper half of n, the product is formed in the wide type
        // (sign-extended when U is clear), and opcodes 2 and 6 add it to or subtract it from d.
        // Opcode 0xa stores the product.
        case 0x2 << 1 | 0: case 0x2 << 1 | 1: case 0x6 << 1 | 0: case 0x6 << 1 | 1: case 0xa << 1 | 0: case 0xa << 1 | 1: {
            const LaneT &wl = kInt[size + 1];
            int nc = 64 / l.bits;
            std::string a = fmt("n.%s[%si]", l.f, q ? fmt("%d + ", nc).c_str() : "");
            std::string prod = u ? fmt("(%s)%s * %s", wl.u, a.c_str(), e.c_str())
                                 : fmt("(%s)((%s)(%s)%s * (%s)(%s)%s)", wl.u, wl.s, l.s, a.c_str(), wl.s, l.s, e.c_str());
            std::string val = opc == 0xa ? prod : fmt("(%s)(d.%s[i] %c %s)", wl.u, wl.f, opc == 2 ? '+' : '-', prod.c_str());
            lanes(*this, rd, rn, (int)mreg, opc != 0xa, nc, wl.f, val);
            return true;
        }
        default: return false;
        }
    }
    case Op::V3DIFF: {
        unsigned opc = bits(wd, 15, 12);
        if (size == 3) return false;
        const LaneT &l = kInt[size], &wl = kInt[size + 1];
        int nc = 64 / l.bits;
        // hi shifts the narrow source index to the upper half when Q is set (the "2" forms).
        std::string hi = q ? fmt("%d + ", nc) : "";
        std::string a = fmt("n.%s[%si]", l.f, hi.c_str()), b = fmt("m.%s[%si]", l.f, hi.c_str());
        // widen zero-extends when U is set and sign-extends through the narrow signed type
        // otherwise.
        auto widen = [&](const std::string &s) {
            return u ? fmt("(%s)%s", wl.u, s.c_str()) : fmt("(%s)(%s)(%s)%s", wl.u, wl.s, l.s, s.c_str());
        };
        std::string val;
        bool use_d = false;
        switch (opc) {
        case 0x0: val = fmt("(%s)(%s + %s)", wl.u, widen(a).c_str(), widen(b).c_str()); break;
        case 0x2: val = fmt("(%s)(%s - %s)", wl.u, widen(a).c_str(), widen(b).c_str()); break;
        // Opcodes 1 and 3 take n as already wide, and only widen m.
        case 0x1: val = fmt("(%s)(n.%s[i] + %s)", wl.u, wl.f, widen(b).c_str()); break;
        case 0x3: val = fmt("(%s)(n.%s[i] - %s)", wl.u, wl.f, widen(b).c_str()); break;
        case 0x5:
        case 0x7: {
            std::string d = u ? fmt("(%s > %s ? %s - %s : %s - %s)", a.c_str(), b.c_str(), a.c_str(), b.c_str(), b.c_str(), a.c_str())
                              : fmt("((%s)%s > (%s)%s ? (%s)((%s)%s - (%s)%s) : (%s)((%s)%s - (%s)%s))", l.s, a.c_str(), l.s,
                                    b.c_str(), wl.u, wl.s, a.c_str(), wl.s, b.c_str(), wl.u, wl.s, b.c_str(), wl.s, a.c_str());
            if (u) d = fmt("(%s)%s", wl.u, d.c_str());
            if (!u) d = fmt("((%s)%s > (%s)%s ? (%s)((%s)(%s)%s - (%s)(%s)%s) : (%s)((%s)(%s)%s - (%s)(%s)%s))", l.s, a.c_str(), l.s,
                            b.c_str(), wl.u, wl.s, l.s, a.c_str(), wl.s, l.s, b.c_str(), wl.u, wl.s, l.s, b.c_str(), wl.s, l.s,
                            a.c_str());
            // Opcode 7 stores the widened absolute difference, and opcode 5 adds it to the old
            // destination lane.
            val = opc == 7 ? d : fmt("(%s)(d.%s[i] + %s)", wl.u, wl.f, d.c_str());
            use_d = opc == 5;
            break;
        }
        case 0x8: case 0xa: case 0xc: {
            // The product is formed from both widened operands. Opcode 8 adds it to d, opcode 0xa
            // subtracts it, and opcode 0xc stores it.
            std::string prod = fmt("(%s)(%s * %s)", wl.u, widen(a).c_str(), widen(b).c_str());
            if (opc == 0xc) val = prod;
            else { val = fmt("(%s)(d.%s[i] %c %s)", wl.u, wl.f, opc == 8 ? '+' : '-', prod.c_str()); use_d = true; }
            break;
        }
        case 0x4:
        case 0x6: {  // ADDHN, SUBHN, RADDHN, RSUBHN (+2)
            // The wide sum or difference is formed; with U set, half of the narrow unit is added
            // for rounding. The result keeps the top half. Example: 16-bit sources narrowed to
            // bytes compute (n + m + 0x80) >> 8.
            std::string sum = fmt("(n.%s[i] %c m.%s[i]%s)", wl.f, opc == 4 ? '+' : '-', wl.f,
                                  u ? fmt(" + ((%s)1 << %d)", wl.u, l.bits - 1).c_str() : "");
            line("{ const vmr_v128 n = %s, m = %s; vmr_v128 r = %s; for (int i = 0; i < %d; i++) r.%s[%si] = (%s)((%s)%s >> %d); %s = r; }",
                 v(rn).c_str(), v(rm).c_str(), q ? v(rd).c_str() : "vmr_vz()", nc, l.f, hi.c_str(), l.u, wl.u, sum.c_str(),
                 l.bits, vw(rd).c_str());
            return true;
        }
        default: return false;
        }
        lanes(*this, rd, rn, rm, use_d, nc, wl.f, val);
        return true;
    }
    case Op::VTBL: {
        // len is the number of table registers, from 1 to 4. tbx selects the form that keeps the
        // old destination byte for an out-of-range index.
        unsigned len = bits(wd, 14, 13) + 1, tbx = bits(wd, 12, 12);
        std::string s = "{ uint8_t t_[64]; ";
        // The table registers are consecutive and wrap past register 31, and each one is copied
        // into t_ as 16 bytes.
        for (unsigned i = 0; i < len; i++) s += fmt("memcpy(t_ + %u, &%s, 16); ", 16 * i, v((rn + i) % 32).c_str());
        s += fmt("const vmr_v128 m = %s; ", v(rm).c_str());
        if (tbx) s += fmt("const vmr_v128 d = %s; ", v(rd).c_str());
        // An index at or past 16 * len selects 0, or the old byte when tbx is set. Example: with
        // len 2 the table has 32 bytes, so index 40 gives 0 for the form without tbx.
        s += fmt("vmr_v128 r = vmr_vz(); for (int i = 0; i < %d; i++) r.b[i] = m.b[i] < %u ? t_[m.b[i]] : %s; %s = r; }",
                 q ? 16 : 8, 16 * len, tbx ? "d.b[i]" : "0", vw(rd).c_str());
        line("%s", s.c_str());
        return true;
    }
    case Op::VLDST_MULT:
    case Op::VLDST_SINGLE: return emit_simd_ldst(in);
    default: return false;
    }
}

bool Emitter::emit_simd_ldst(const Insn &in) {
    uint32_t wd = in.w;
    unsigned q = bits(wd, 30, 30), size = bits(wd, 11, 10), rt = in.rd;
    bool load = bits(wd, 22, 22), post = bits(wd, 23, 23);
    unsigned rmr = bits(wd, 20, 16);
    // The base address is read once into a_, and every access uses an offset from it. The
    // post-index update happens after the block.
    std::string s = fmt("{ uint64_t a_ = %s; ", xs(in.rn).c_str());
    unsigned total = 0;
    if (in.op == Op::VLDST_MULT) {
        unsigned opc = bits(wd, 15, 12), regs = 1, selem = 1;
        // Each opcode sets how many registers move and whether elements are interleaved across
        // them (selem > 1) or moved as whole registers (selem 1).
        switch (opc) {
        case 0: regs = 4; selem = 4; break;
        case 2: regs = 4; break;
        case 4: regs = 3; selem = 3; break;
        case 6: regs = 3; break;
        case 7: regs = 1; break;
        case 8: regs = 2; selem = 2; break;
        case 10: regs = 2; break;
        default: return false;
        }
        if (size == 3 && !q && selem > 1) return false;
        const LaneT &l = kInt[size];
        int lanes_n = (q ? 128 : 64) / l.bits;
        unsigned bytes_per_reg = q ? 16 : 8;
        total = regs * bytes_per_reg;
        // Without interleaving, register r occupies the r-th consecutive 16-byte or 8-byte block.
        // The 64-bit loads go through vmr_v64.
        if (selem == 1) {
            for (unsigned r = 0; r < regs; r++) {
                unsigned vr = (rt + r) % 32;
                if (load)
                    s += q ? fmt("%s = LD128(a_ + %u); ", vw(vr).c_str(), r * 16)
                           : fmt("%s = vmr_v64(LD64(a_ + %u)); ", vw(vr).c_str(), r * 8);
                else
                    s += q ? fmt("ST128(a_ + %u, %s); ", r * 16, v(vr).c_str())
                           : fmt("ST64(a_ + %u, %s.d[0]); ", r * 8, v(vr).c_str());
            }
        } else {
            static const char *ldm[4] = {"LD8", "LD16", "LD32", "LD64"};
            static const char *stm[4] = {"ST8", "ST16", "ST32", "ST64"};
            if (load) {
                s += "vmr_v128 r_[4] = {vmr_vz(), vmr_vz(), vmr_vz(), vmr_vz()}; ";
                // Element e of register k lives at byte (e * selem + k) * element size. Example: a
                // two-register interleave of 16-bit lanes puts e = 3, k = 1 at byte 14.
                s += fmt("for (int e = 0; e < %d; e++) for (int k = 0; k < %u; k++) r_[k].%s[e] = %s(a_ + (e * %u + k) * %d); ",
                         lanes_n, selem, l.f, ldm[size], selem, l.bits / 8);
                // The loaded registers start from zero, so a 64-bit load leaves their upper halves
                // zero.
                for (unsigned r = 0; r < selem; r++) s += fmt("%s = r_[%u]; ", vw((rt + r) % 32).c_str(), r);
            } else {
                s += "vmr_v128 r_[4]; ";
                for (unsigned r = 0; r < selem; r++) s += fmt("r_[%u] = %s; ", r, v((rt + r) % 32).c_str());
                s += fmt("for (int e = 0; e < %d; e++) for (int k = 0; k < %u; k++) %s(a_ + (e * %u + k) * %d, r_[k].%s[e]); ",
                         lanes_n, selem, stm[size], selem, l.bits / 8, l.f);
            }
        }
    } else {
        unsigned opc = bits(wd, 15, 13), S = bits(wd, 12, 12), R = bits(wd, 21, 21);
        // selem comes from opcode bit 0 and R and is always 1 to 4. scale, the upper bits of the
        // opcode, is the log2 of the element size in bytes.
        unsigned selem = ((opc & 1) << 1 | R) + 1;
        unsigned scale = opc >> 1, idx = 0;
        // The replicating load reads one element per register and copies it into every lane.
        if (scale == 3) {  // LDnR: load and replicate
            if (!load || S) return false;
            const LaneT &l = kInt[size];
            int lanes_n = (q ? 128 : 64) / l.bits;
            static const char *ldm[4] = {"LD8", "LD16", "LD32", "LD64"};
            for (unsigned r = 0; r < selem; r++)
                s += fmt("{ const %s t_ = %s(a_ + %u); vmr_v128 r = vmr_vz(); for (int i = 0; i < %d; i++) r.%s[i] = t_; %s = r; } ",
                         l.u, ldm[size], r * (l.bits / 8), lanes_n, l.f, vw((rt + r) % 32).c_str());
            total = selem * (l.bits / 8);
        } else {
            // The lane index is made of Q, S and the size bits. Byte elements use all four, 16-bit
            // elements need size bit 0 clear, and 32-bit elements use Q:S. The form with scale 2
            // and size 1 is a 64-bit element whose index is Q, with S required to be 0.
            if (scale == 0) idx = q << 3 | S << 2 | size;
            else if (scale == 1) { if (size & 1) return false; idx = q << 2 | S << 1 | (size >> 1); }
            else if (scale == 2) {
                if (size & 2) return false;
                if (size == 0) idx = q << 1 | S;
                else { if (S) return false; scale = 3; idx = q; }
            }
            const LaneT &l = kInt[scale];
            static const char *ldm[4] = {"LD8", "LD16", "LD32", "LD64"};
            static const char *stm[4] = {"ST8", "ST16", "ST32", "ST64"};
            for (unsigned r = 0; r < selem; r++) {
                unsigned vr = (rt + r) % 32;
                // Each register moves one lane, and successive registers use successive elements
                // in memory.
                if (load) s += fmt("%s.%s[%u] = %s(a_ + %u); ", vw(vr).c_str(), l.f, idx, ldm[scale], r * (l.bits / 8));
                else s += fmt("%s(a_ + %u, %s.%s[%u]); ", stm[scale], r * (l.bits / 8), v(vr).c_str(), l.f, idx);
            }
            // total is the number of bytes transferred; the post-index immediate uses it.
            total = selem * (l.bits / 8);
        }
    }
    s += "}";
    line("%s", s.c_str());
    if (post) {
        // Register 31 in the offset field selects an immediate increment by the bytes transferred,
        // e.g. 32 for two full registers. Any other value adds that general register to the base.
        if (rmr == 31) set_x(in.rn, true, fmt("%s + %u", xs(in.rn).c_str(), total), true);
        else set_x(in.rn, true, fmt("%s + %s", xs(in.rn).c_str(), x(rmr).c_str()), true);
    }
    return true;
}

}  // namespace vt
