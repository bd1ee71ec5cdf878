// Advanced SIMD on whole registers: the host compiler's vector extensions give packed
// arithmetic, comparisons and shuffles. 128-bit floating-point results join the block's
// floating-point values (emit_fpval.cpp); 64-bit ones take one packed NaN test each. Either way
// only a NaN lane leads to the lane-by-lane helpers with AArch64's NaN rules. Anything not
// handled here goes to the lane templates of emit_simd.cpp.
#include "emit_internal.h"

namespace vt {

// C text placed in the generated source. Each packed operation computes all lanes with the host
// vector operator, then takes a NaN bit mask of the result. Only when a counted lane is NaN does
// the cold, non-inlined _x function recompute every lane with the scalar vmr_ helper. The lanes
// argument of the f4 forms limits the test: 15 counts four lanes, 3 counts two. The d2 forms take
// no lanes argument. SSE2 hosts build the mask with an unordered compare and movmsk; others use r
// != r.
const char kPreludeFast[] = R"PRELUDE(
/* ---- whole-register vector views ---- */
typedef uint8_t vmr_u8x16 __attribute__((vector_size(16)));
typedef uint16_t vmr_u16x8 __attribute__((vector_size(16)));
typedef uint32_t vmr_u32x4 __attribute__((vector_size(16)));
typedef uint64_t vmr_u64x2 __attribute__((vector_size(16)));
typedef int8_t vmr_s8x16 __attribute__((vector_size(16)));
typedef int16_t vmr_s16x8 __attribute__((vector_size(16)));
typedef int32_t vmr_s32x4 __attribute__((vector_size(16)));
typedef int64_t vmr_s64x2 __attribute__((vector_size(16)));
typedef float vmr_f32x4 __attribute__((vector_size(16)));
typedef double vmr_f64x2 __attribute__((vector_size(16)));
/* memcpy between a register and a vector is a plain register move for the host compiler */
static inline vmr_u64x2 vmr_q(vmr_v128 v) { vmr_u64x2 r; memcpy(&r, &v, 16); return r; }
static inline vmr_v128 vmr_vq(vmr_u64x2 x) { vmr_v128 r; memcpy(&r, &x, 16); return r; }
static inline vmr_u64x2 vmr_lo(vmr_u64x2 x) { return (vmr_u64x2){x[0], 0}; }
/* Bit i set when lane i is NaN. */
#if defined(__SSE2__)
#define VMR_NANS_D2(r) __builtin_ia32_movmskpd(__builtin_ia32_cmpunordpd((r), (r)))
#define VMR_NANS_F4(r) __builtin_ia32_movmskps(__builtin_ia32_cmpunordps((r), (r)))
#define VMR_NANS2_D2(a, b) __builtin_ia32_movmskpd(__builtin_ia32_cmpunordpd((a), (b)))
#define VMR_NANS2_F4(a, b) __builtin_ia32_movmskps(__builtin_ia32_cmpunordps((a), (b)))
#else
static inline int vmr_nans_d2(vmr_f64x2 r) { vmr_s64x2 m = r != r; return (int)(m[0] & 1) | (int)(m[1] & 2); }
static inline int vmr_nans_f4(vmr_f32x4 r) {
    vmr_s32x4 m = r != r;
    return (int)(m[0] & 1) | (int)(m[1] & 2) | (int)(m[2] & 4) | (int)(m[3] & 8);
}
#define VMR_NANS_D2(r) vmr_nans_d2(r)
#define VMR_NANS_F4(r) vmr_nans_f4(r)
#define VMR_NANS2_D2(a, b) (vmr_nans_d2(a) | vmr_nans_d2(b))
#define VMR_NANS2_F4(a, b) (vmr_nans_f4(a) | vmr_nans_f4(b))
#endif
#define VMR_COLD static __attribute__((noinline, cold, pure))
/* Packed add/sub/mul/div; LANES masks the lanes that count (2S uses the low two). */
#define VMR_VOP(NAME, OP)                                                                    \
    VMR_COLD vmr_f64x2 vmr_##NAME##d2_x(vmr_f64x2 a, vmr_f64x2 b) { \
        vmr_f64x2 r;                                                                         \
        for (int i = 0; i < 2; i++) r[i] = vmr_##NAME##d(a[i], b[i]);                        \
        return r;                                                                            \
    }                                                                                        \
    VMR_COLD vmr_f32x4 vmr_##NAME##f4_x(vmr_f32x4 a, vmr_f32x4 b) { \
        vmr_f32x4 r;                                                                         \
        for (int i = 0; i < 4; i++) r[i] = vmr_##NAME##f(a[i], b[i]);                        \
        return r;                                                                            \
    }                                                                                        \
    static inline vmr_f64x2 vmr_##NAME##d2(vmr_f64x2 a, vmr_f64x2 b) {                      \
        vmr_f64x2 r = a OP b;                                                                \
        if (VMR_UNLIKELY(VMR_NANS_D2(r))) r = vmr_##NAME##d2_x(a, b);                        \
        return r;                                                                            \
    }                                                                                        \
    static inline vmr_f32x4 vmr_##NAME##f4(vmr_f32x4 a, vmr_f32x4 b, int lanes) {           \
        vmr_f32x4 r = a OP b;                                                                \
        if (VMR_UNLIKELY(VMR_NANS_F4(r) & lanes)) r = vmr_##NAME##f4_x(a, b);                \
        return r;                                                                            \
    }
VMR_VOP(add, +)
VMR_VOP(sub, -)
VMR_VOP(mul, *)
VMR_VOP(div, /)
/* The exact scalar operations out of line, for the rare NaN replays. */
#define VMR_X2(NAME, T, S) VMR_COLD T vmr_x##NAME##S(T a, T b) { return vmr_##NAME##S(a, b); }
VMR_X2(add, double, d)
VMR_X2(sub, double, d)
VMR_X2(mul, double, d)
VMR_X2(div, double, d)
VMR_X2(add, float, f)
VMR_X2(sub, float, f)
VMR_X2(mul, float, f)
VMR_X2(div, float, f)
VMR_COLD double vmr_xsqrtd(double a) { return vmr_sqrtd(a); }
VMR_COLD float vmr_xsqrtf(float a) { return vmr_sqrtf(a); }
VMR_COLD double vmr_xfmad(double a, double n, double m) { return vmr_fmad(a, n, m); }
VMR_COLD float vmr_xfmaf(float a, float n, float m) { return vmr_fmaf(a, n, m); }
#define VMR_D2(v) ((vmr_f64x2)vmr_q(v))
#define VMR_F4(v) ((vmr_f32x4)vmr_q(v))
)PRELUDE";

namespace {

// Names of the unsigned and signed vector types for one element size, with the number of lanes in
// 16 bytes.
struct VecT {
    const char *u, *s;  // unsigned and signed vector types
    int lanes;
};
// Indexed by element size: 0 gives 16 byte lanes, 3 gives 2 doubleword lanes.
const VecT kVec[4] = {{"vmr_u8x16", "vmr_s8x16", 16}, {"vmr_u16x8", "vmr_s16x8", 8},
                      {"vmr_u32x4", "vmr_s32x4", 4}, {"vmr_u64x2", "vmr_s64x2", 2}};

// Makes the comma-separated index list passed to __builtin_shufflevector.
std::string index_list(const std::vector<int> &idx) {
    std::string s;
    for (size_t i = 0; i < idx.size(); i++) s += (i ? ", " : "") + std::to_string(idx[i]);
    return s;
}

}  // namespace

// Register n viewed as vector type t.
std::string Emitter::vview(unsigned n, const char *t) { return fmt("((%s)vmr_q(%s))", t, v(n).c_str()); }

// vd = e (any 16-byte vector expression, read before vd is written); a 64-bit operation
// clears the upper half.
void Emitter::vset(unsigned rd, bool q, const std::string &e) {
    // Any vector result, including comparison masks, is reinterpreted as two 64-bit words. For
    // 64-bit forms vmr_lo keeps word 0 and zeroes word 1.
    std::string u = "(vmr_u64x2)(" + e + ")";
    if (!q) u = "vmr_lo(" + u + ")";
    line("%s = vmr_vq(%s);", vdef(rd).c_str(), u.c_str());
}

bool Emitter::emit_vec(const Insn &in) {
    uint32_t wd = in.w;
    unsigned q = bits(wd, 30, 30), u = bits(wd, 29, 29), size = bits(wd, 23, 22);
    unsigned rd = in.rd, rn = in.rn, rm = in.rm;
    switch (in.op) {
    case Op::V3SAME: {
        unsigned opc = bits(wd, 15, 11);
        // The eight bitwise operations are selected by u and size together (u << 2 | size).
        if (opc == 3) {
            std::string n = vview(rn, "vmr_u64x2"), m = vview(rm, "vmr_u64x2");
            // The old destination is read only by the three select forms (u set, size nonzero).
            std::string d = (u && size) ? vview(rd, "vmr_u64x2") : "";
            const char *n_ = n.c_str(), *m_ = m.c_str(), *d_ = d.c_str();
            std::string e;
            switch (u << 2 | size) {
            case 0: e = fmt("%s & %s", n_, m_); break;
            case 1: e = fmt("%s & ~%s", n_, m_); break;
            // OR of a register with itself is a plain copy, so the view is emitted alone.
            case 2: e = rn == rm ? n : fmt("%s | %s", n_, m_); break;
            case 3: e = fmt("%s | ~%s", n_, m_); break;
            case 4: e = fmt("%s ^ %s", n_, m_); break;
            // Bits set in d take n, bits clear take m.
            case 5: e = fmt("(%s & %s) | (~%s & %s)", d_, n_, d_, m_); break;
            // Bits set in m take n; the others keep d.
            case 6: e = fmt("(%s & %s) | (%s & ~%s)", n_, m_, d_, m_); break;
            // Bits set in m keep d; the others take n.
            default: e = fmt("(%s & %s) | (%s & ~%s)", d_, m_, n_, m_); break;
            }
            vset(rd, q, e);
            return true;
        }
        // opc, u and the high size bit form the key; the low size bit picks double. Example: opc
        // 0x1b with u=1 and high size bit 0 gives key 0x1b<<2|2, the multiply.
        if (opc >= 0x18) {
            bool dbl = size & 1;
            if (dbl && !q) return false;
            const char *t = dbl ? "vmr_f64x2" : "vmr_f32x4";
            int key = (int)(opc << 2 | u << 1 | (size >> 1));
            const char *op = nullptr, *cmp = nullptr;
            switch (key) {
            case 0x1a << 2 | 0: op = "add"; break;
            case 0x1a << 2 | 1: op = "sub"; break;
            case 0x1b << 2 | 2: op = "mul"; break;
            case 0x1f << 2 | 2: op = "div"; break;
            // Comparisons with a NaN are false on both sides, whatever the payload.
            case 0x1c << 2 | 0: cmp = "=="; break;
            case 0x1c << 2 | 2: cmp = ">="; break;
            case 0x1c << 2 | 3: cmp = ">"; break;
            default: return false;
            }
            // 128-bit forms work on block values from fp_get. Comparisons write their mask
            // directly. Arithmetic hands fp_def a fast expression and a lane-by-lane replay, with
            // a and b as $0 and $1, and binds the new value to rd.
            if (q) {  // whole registers join the block's values (emit_fpval.cpp)
                int a = fp_get(rn, t), b = fp_get(rm, t);
                if (cmp) {
                    // Lanes become all ones where the comparison holds and zero elsewhere.
                    std::string e = fmt("%s %s %s", fp_name(a).c_str(), cmp, fp_name(b).c_str());
                    line("%s = vmr_vq((vmr_u64x2)(%s));", vdef(rd).c_str(), e.c_str());
                    return true;
                }
                static const char *cops[4] = {"+", "-", "*", "/"};
                // The four operation names differ in their first letter: "mul" maps to 2, which is
                // "*".
                int k = op[0] == 'a' ? 0 : op[0] == 's' ? 1 : op[0] == 'm' ? 2 : 3;
                fp_bind(rd, fp_def(t, fmt("$0 %s $1", cops[k]), fmt("vmr_%s%s_x($0, $1)", op, dbl ? "d2" : "f4"), {a, b}));
                return true;
            }
            // Only the 64-bit single-precision form reaches here, since q forms returned above and
            // doubles need q. The lanes mask is therefore 3, so NaNs in the two upper lanes, which
            // vset clears, never trigger the replay.
            std::string n = vview(rn, t), m = vview(rm, t);
            if (cmp) vset(rd, q, fmt("%s %s %s", n.c_str(), cmp, m.c_str()));
            else if (dbl) vset(rd, q, fmt("vmr_%sd2(%s, %s)", op, n.c_str(), m.c_str()));
            else vset(rd, q, fmt("vmr_%sf4(%s, %s, %d)", op, n.c_str(), m.c_str(), q ? 15 : 3));
            return true;
        }
        // Integer lanes: 64-bit lanes are allowed only in the 128-bit form.
        if (size == 3 && !q) return false;
        const VecT &t = kVec[size];
        const char *op = nullptr;
        bool sgn = false;
        // The key is opc << 1 | u. Add, subtract and multiply use the unsigned view and wrap.
        // Compares yield all-ones or zero lanes, and the u bit chooses an unsigned or signed view.
        switch (opc << 1 | u) {
        case 0x10 << 1 | 0: op = "+"; break;
        case 0x10 << 1 | 1: op = "-"; break;
        case 0x13 << 1 | 0: if (size == 3) return false; op = "*"; break;
        case 0x11 << 1 | 1: op = "=="; break;
        case 0x06 << 1 | 0: op = ">"; sgn = true; break;
        case 0x06 << 1 | 1: op = ">"; break;
        case 0x07 << 1 | 0: op = ">="; sgn = true; break;
        case 0x07 << 1 | 1: op = ">="; break;
        // A lane becomes all ones where n and m share a set bit.
        case 0x11 << 1 | 0:
            vset(rd, q, fmt("(%s & %s) != (%s){0}", vview(rn, t.u).c_str(), vview(rm, t.u).c_str(), t.u));
            return true;
        default: return false;
        }
        const char *vt = sgn ? t.s : t.u;
        vset(rd, q, fmt("%s %s %s", vview(rn, vt).c_str(), op, vview(rm, vt).c_str()));
        return true;
    }
    case Op::V2MISC: {
        unsigned opc = bits(wd, 16, 12);
        // The operation is bitwise over the whole register, so no lane view is needed.
        if (opc == 0x05 && u && size == 0) {  // NOT
            vset(rd, q, "~" + vview(rn, "vmr_u64x2"));
            return true;
        }
        if (opc == 0x0b && u && !(size == 3 && !q)) {  // NEG
            // Negation in the unsigned view wraps: byte 0x80 stays 0x80.
            vset(rd, q, "-" + vview(rn, kVec[size].u));
            return true;
        }
        // These integer operations on sign bits only touch the sign, so NaN payloads are kept. u
        // set flips the sign bit; u clear clears it.
        if (opc == 0x0f && (size & 2) && !(size == 3 && !q)) {  // FABS, FNEG: sign bit only, NaNs included
            bool dbl = size & 1;
            // The mask has one sign bit per 64-bit lane, or two per 64-bit word for
            // single-precision lanes.
            const char *k = dbl ? "(vmr_u64x2){0x8000000000000000ull, 0x8000000000000000ull}"
                                : "(vmr_u64x2){0x8000000080000000ull, 0x8000000080000000ull}";
            std::string n = vview(rn, "vmr_u64x2");
            vset(rd, q, u ? fmt("%s ^ %s", n.c_str(), k) : fmt("%s & ~%s", n.c_str(), k));
            return true;
        }
        // Converts lane by lane from the signed or unsigned view, chosen by u. Doubleword lanes
        // need the 128-bit form.
        if (opc == 0x1d && !(size & 2) && !(size == 1 && !q)) {  // SCVTF, UCVTF (integer)
            bool dbl = size & 1;
            const VecT &t = kVec[dbl ? 3 : 2];
            vset(rd, q, fmt("__builtin_convertvector(%s, %s)", vview(rn, u ? t.u : t.s).c_str(),
                            dbl ? "vmr_f64x2" : "vmr_f32x4"));
            return true;
        }
        return false;
    }
    case Op::VPERM: {
        unsigned opc = bits(wd, 14, 12);
        // Shuffle indices run over n followed by m (n is 0..full-1, m is full..2*full-1). A 64-bit
        // form fills only c = full/2 entries; the rest stay 0 and vset drops them.
        if (size == 3 && !q) return false;
        const VecT &t = kVec[size];
        int full = t.lanes, c = q ? full : full / 2, half = c / 2;
        std::vector<int> idx(full, 0);
        // Example: word lanes with q=1 (full 4, half 2) and opc 3 give 0, 4, 1, 5. With q=0 and
        // opc 1 the list is 0, 4, 0, 0.
        for (int i = 0; i < c; i++) {
            switch (opc) {
            case 1: idx[i] = i < half ? 2 * i : full + 2 * (i - half); break;
            case 5: idx[i] = i < half ? 2 * i + 1 : full + 2 * (i - half) + 1; break;
            case 2: idx[i] = (i & 1) ? full + i - 1 : i; break;
            case 6: idx[i] = (i & 1) ? full + i : i + 1; break;
            case 3: idx[i] = (i & 1) ? full + i / 2 : i / 2; break;
            case 7: idx[i] = (i & 1) ? full + half + i / 2 : half + i / 2; break;
            default: return false;
            }
        }
        vset(rd, q, fmt("__builtin_shufflevector(%s, %s, %s)", vview(rn, t.u).c_str(), vview(rm, t.u).c_str(),
                        index_list(idx).c_str()));
        return true;
    }
    case Op::VEXT: {
        unsigned imm4 = bits(wd, 14, 11);
        // imm4 is a byte offset into n followed by m. In the 64-bit form only the low 8 bytes of
        // each register count, so imm4 must be below 8.
        if (!q && imm4 >= 8) return false;
        std::vector<int> idx(16, 0);
        for (int i = 0; i < (q ? 16 : 8); i++) {
            int k = i + (int)imm4;
            // In the 64-bit form, bytes 8 and up come from m, whose byte 0 is index 16. Example:
            // imm4=3 with i=5 gives k=8, which maps to 16.
            idx[i] = q ? k : (k < 8 ? k : 16 + k - 8);
        }
        vset(rd, q, fmt("__builtin_shufflevector(%s, %s, %s)", vview(rn, "vmr_u8x16").c_str(),
                        vview(rm, "vmr_u8x16").c_str(), index_list(idx).c_str()));
        return true;
    }
    case Op::VCOPY: {
        unsigned imm5 = bits(wd, 20, 16), imm4 = bits(wd, 14, 11);
        // The element size is the lowest set bit of imm5 and the index is the bits above it.
        // Example: imm5 = 0b01100 gives es 2 and idx 1. An imm5 with none of bits 0-3 set is
        // rejected.
        unsigned es = 0;
        while (es < 4 && !(imm5 & (1u << es))) es++;
        if (es > 3) return false;
        unsigned idx = imm5 >> (es + 1);
        const VecT &t = kVec[es];
        if (u) {  // INS (element)
            if (!q) return false;
            std::vector<int> l(t.lanes);
            // Every lane keeps rd except lane idx, which takes rn's lane imm4 >> es. Offsetting by
            // t.lanes selects rn in the shuffle. The write is always 128-bit, so rd's upper half
            // survives.
            for (int i = 0; i < t.lanes; i++) l[i] = i == (int)idx ? t.lanes + (int)(imm4 >> es) : i;
            vset(rd, true, fmt("__builtin_shufflevector(%s, %s, %s)", vview(rd, t.u).c_str(), vview(rn, t.u).c_str(),
                               index_list(l).c_str()));
            return true;
        }
        if (es == 3 && !q) return false;
        if (imm4 == 0) {  // DUP (element)
            // Broadcasts lane idx of rn into every lane; a 64-bit form then has its upper half
            // cleared by vset.
            std::vector<int> l(t.lanes, (int)idx);
            std::string n = vview(rn, t.u);
            vset(rd, q, fmt("__builtin_shufflevector(%s, %s, %s)", n.c_str(), n.c_str(), index_list(l).c_str()));
            return true;
        }
        if (imm4 == 1) {  // DUP (general)
            static const char *st[4] = {"uint8_t", "uint16_t", "uint32_t", "uint64_t"};
            std::string init;
            for (int i = 0; i < t.lanes; i++) init += (i ? ", " : "") + std::string("t_");
            // The general register is truncated once into t_. The braces scope t_ around the line
            // that vset emits.
            line("{ const %s t_ = (%s)%s;", st[es], st[es], x(rn).c_str());
            vset(rd, q, fmt("(%s){%s}", t.u, init.c_str()));
            line("}");
            return true;
        }
        return false;
    }
    case Op::VSHIFT: {
        unsigned immh = bits(wd, 22, 19), immb = bits(wd, 18, 16), opc = bits(wd, 15, 11);
        // The element size comes from the highest set bit of immh.
        unsigned es = immh >= 8 ? 3 : immh >= 4 ? 2 : immh >= 2 ? 1 : 0;
        unsigned esize = 8u << es, immhb = immh << 3 | immb;
        if (es == 3 && !q) return false;
        const VecT &t = kVec[es];
        if (opc == 0x0a && !u) {  // SHL
            // Example: immh 0b0010 with immb 3 gives esize 16 and immh:immb 19, a left shift of 3.
            vset(rd, q, fmt("%s << %u", vview(rn, t.u).c_str(), immhb - esize));
            return true;
        }
        if (opc == 0x00) {  // SSHR, USHR
            // The right shift is 2*esize - immh:immb, from 1 to esize. A shift of the full width
            // is never emitted: the unsigned case becomes zero, and the signed case shifts by
            // esize-1, which leaves only the sign fill.
            unsigned rsh = 2 * esize - immhb;
            if (u && rsh >= esize) vset(rd, q, "(vmr_u64x2){0, 0}");
            else vset(rd, q, fmt("%s >> %u", vview(rn, u ? t.u : t.s).c_str(), rsh >= esize ? esize - 1 : rsh));
            return true;
        }
        return false;
    }
    case Op::VELEM: {  // FMUL (by element)
        unsigned opc = bits(wd, 15, 12), L = bits(wd, 21, 21), M = bits(wd, 20, 20), H = bits(wd, 11, 11);
        if (opc != 9 || u || !(size & 2)) return false;
        bool dbl = size & 1;
        if (dbl && (L || !q)) return false;
        // Single precision uses index H:L; double uses H only, with L clear and the 128-bit form
        // required. The register is the 5-bit M:Rm.
        unsigned idx = dbl ? H : (H << 1 | L), mreg = M << 4 | bits(wd, 19, 16);
        const char *t = dbl ? "vmr_f64x2" : "vmr_f32x4";
        std::vector<int> l(dbl ? 2 : 4, (int)idx);
        if (q) {
            int a = fp_get(rn, t), b = fp_get(mreg, t);
            // the broadcast copies bits, so a NaN lane stays a NaN lane
            std::string e = "__builtin_shufflevector($0, $0, " + index_list(l) + ")";
            int sp = fp_def(t, e, e, {b});
            // The product's operands are the rn value and the broadcast value sp, as $0 and $1.
            fp_bind(rd, fp_def(t, "$0 * $1", fmt("vmr_mul%s_x($0, $1)", dbl ? "d2" : "f4"), {a, sp}));
            return true;
        }
        // Only single precision reaches here, and the lanes mask 3 counts just the two kept lanes.
        std::string m = vview(mreg, t), n = vview(rn, t);
        std::string e = fmt("__builtin_shufflevector(%s, %s, %s)", m.c_str(), m.c_str(), index_list(l).c_str());
        if (dbl) vset(rd, q, fmt("vmr_muld2(%s, %s)", n.c_str(), e.c_str()));
        else vset(rd, q, fmt("vmr_mulf4(%s, %s, %d)", n.c_str(), e.c_str(), q ? 15 : 3));
        return true;
    }
    default: return false;
    }
}

}  // namespace vt
