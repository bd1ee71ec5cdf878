/*
 * Defines kPrelude, a block of C source built on vmr_abi.h that supplies the macros and static
 * inline helpers used by translated guest code. Guest memory is reached through unaligned,
 * may_alias loads and stores at host addresses. Integer, atomic and exclusive-monitor helpers give
 * AArch64 results where C differs, such as division by zero yielding 0. On an AArch64 host,
 * floating point uses the host's own instructions, while other hosts compute in C and rebuild NaN
 * results, default NaN included, the way AArch64 does. vmr_set_fpcr sets the guest FPCR, the
 * thread-local vmr_fpcr_dn and the host rounding mode, which the NaN, rounding and half-precision
 * paths then read.
 */
#include "prelude.h"

namespace vt {

// Kept verbatim in a raw string, so no C escapes apply inside it. Worked cases:
// vmr_sdiv64(INT64_MIN, -1) negates through uint64_t and returns INT64_MIN rather than doing the
// overflowing C division, and a divisor of 0 gives 0. vmr_rintnd(2.5) first gets round = 3, sees a
// fraction of exactly 0.5 and returns 2 * round(1.25) = 2. vmr_h2f(0x3c00) has e = 15 and m = 0
// and builds (15 + 112) << 23, the bits of 1.0f. vmr_stx64 returns 1 at once for another address;
// otherwise it clears the monitor and returns 0 only if the compare-and-swap against excl_value
// stores.
const char kPrelude[] = R"PRELUDE(
#include "vmr_abi.h"
#include <fenv.h>
#include <math.h>
#include <setjmp.h>
#include <string.h>

#define VMR_HIDDEN __attribute__((visibility("hidden")))
#define VMR_LIKELY(x) __builtin_expect(!!(x), 1)
#define VMR_UNLIKELY(x) __builtin_expect(!!(x), 0)
typedef unsigned __int128 vmr_u128;
typedef __int128 vmr_s128;

/* Guest memory: host addresses, any alignment, any type. */
typedef uint8_t vmr_m8 __attribute__((may_alias));
typedef uint16_t vmr_m16 __attribute__((aligned(1), may_alias));
typedef uint32_t vmr_m32 __attribute__((aligned(1), may_alias));
typedef uint64_t vmr_m64 __attribute__((aligned(1), may_alias));
typedef struct __attribute__((packed, may_alias)) vmr_m128 { vmr_v128 v; } vmr_m128;
#define LD8(a) (*(const vmr_m8 *)(uintptr_t)(a))
#define LD16(a) (*(const vmr_m16 *)(uintptr_t)(a))
#define LD32(a) (*(const vmr_m32 *)(uintptr_t)(a))
#define LD64(a) (*(const vmr_m64 *)(uintptr_t)(a))
#define LD128(a) (((const vmr_m128 *)(uintptr_t)(a))->v)
#define ST8(a, v) (*(vmr_m8 *)(uintptr_t)(a) = (uint8_t)(v))
#define ST16(a, v) (*(vmr_m16 *)(uintptr_t)(a) = (uint16_t)(v))
#define ST32(a, v) (*(vmr_m32 *)(uintptr_t)(a) = (uint32_t)(v))
#define ST64(a, v) (*(vmr_m64 *)(uintptr_t)(a) = (uint64_t)(v))
#define ST128(a, x) (((vmr_m128 *)(uintptr_t)(a))->v = (x))

/* An undefined instruction (UDF) takes the host's own illegal-instruction trap, SIGILL, which the
 * runtime's crash handler reports with the translated function and the guest lr. */
#if defined(__x86_64__) || defined(__i386__)
#define VMR_UDF() do { __asm__ volatile("ud2"); __builtin_unreachable(); } while (0)
#elif defined(__aarch64__)
#define VMR_UDF() do { __asm__ volatile("udf #0"); __builtin_unreachable(); } while (0)
#else
#define VMR_UDF() __builtin_trap()
#endif

extern uint64_t vmr_image_base VMR_HIDDEN;
/* FPCR.DN of the guest thread running on this host thread: every NaN result is the default NaN.
 * Only the rare paths that make a NaN read it. */
extern __thread int vmr_fpcr_dn VMR_HIDDEN;

static inline vmr_v128 vmr_vz(void) { vmr_v128 r; r.d[0] = 0; r.d[1] = 0; return r; }
static inline vmr_v128 vmr_v64(uint64_t x) { vmr_v128 r; r.d[0] = x; r.d[1] = 0; return r; }
static inline vmr_v128 vmr_v32(uint32_t x) { return vmr_v64(x); }
static inline vmr_v128 vmr_v16(uint16_t x) { return vmr_v64(x); }
static inline vmr_v128 vmr_v8(uint8_t x) { return vmr_v64(x); }
static inline vmr_v128 vmr_vf(float f) { vmr_v128 r = vmr_vz(); r.f32[0] = f; return r; }
static inline vmr_v128 vmr_vd(double f) { vmr_v128 r; r.f64[0] = f; r.d[1] = 0; return r; }
static inline vmr_v128 vmr_vlo(vmr_v128 v) { v.d[1] = 0; return v; }

/* ---- integer helpers ---- */
static inline uint64_t vmr_rbit64(uint64_t x) {
    x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
    x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
    x = ((x >> 4) & 0x0f0f0f0f0f0f0f0full) | ((x & 0x0f0f0f0f0f0f0f0full) << 4);
    return __builtin_bswap64(x);
}
static inline uint64_t vmr_clz64(uint64_t x) { return x ? (uint64_t)__builtin_clzll(x) : 64; }
static inline uint64_t vmr_clz32(uint32_t x) { return x ? (uint64_t)__builtin_clz(x) : 32; }
static inline uint64_t vmr_ror64(uint64_t x, unsigned r) { r &= 63; return r ? (x >> r) | (x << (64 - r)) : x; }
static inline uint32_t vmr_ror32(uint32_t x, unsigned r) { r &= 31; return r ? (x >> r) | (x << (32 - r)) : x; }
static inline int64_t vmr_sdiv64(int64_t a, int64_t b) {
    if (b == 0) return 0;
    if (b == -1) return (int64_t)(0 - (uint64_t)a);
    return a / b;
}
static inline int32_t vmr_sdiv32(int32_t a, int32_t b) {
    if (b == 0) return 0;
    if (b == -1) return (int32_t)(0 - (uint32_t)a);
    return a / b;
}
static inline uint32_t vmr_crc32(uint32_t crc, uint64_t data, int bytes, uint32_t poly) {
    for (int i = 0; i < bytes; i++) {
        crc ^= (uint8_t)(data >> (8 * i));
        for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (poly & (0u - (crc & 1)));
    }
    return crc;
}
static inline uint64_t vmr_popcnt8(uint8_t x) { return (uint64_t)__builtin_popcount(x); }

/* ---- exclusive monitor ---- */
#define VMR_STX(T, N)                                                                  \
    static inline uint32_t vmr_stx##N(vmr_cpu *s, uint64_t a, T v) {                   \
        if (s->excl_addr != a) return 1;                                                \
        s->excl_addr = ~(uint64_t)0;                                                    \
        T expected = (T)s->excl_value;                                                  \
        return !__atomic_compare_exchange_n((T *)(uintptr_t)a, &expected, v, 0,        \
                                            __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);        \
    }
VMR_STX(uint8_t, 8)
VMR_STX(uint16_t, 16)
VMR_STX(uint32_t, 32)
VMR_STX(uint64_t, 64)
#define VMR_AMINMAX(T, N, NAME, CMP)                                                    \
    static inline T vmr_##NAME##N(uint64_t a, T v) {                                    \
        T old = __atomic_load_n((T *)(uintptr_t)a, __ATOMIC_RELAXED);                   \
        for (;;) {                                                                      \
            T nv = (CMP) ? old : v;                                                     \
            if (__atomic_compare_exchange_n((T *)(uintptr_t)a, &old, nv, 1,            \
                                            __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))        \
                return old;                                                             \
        }                                                                               \
    }
#define VMR_AMINMAX_ALL(T, ST, N)                                                       \
    VMR_AMINMAX(T, N, smax, (ST)old >= (ST)v)                                           \
    VMR_AMINMAX(T, N, smin, (ST)old <= (ST)v)                                           \
    VMR_AMINMAX(T, N, umax, old >= v)                                                   \
    VMR_AMINMAX(T, N, umin, old <= v)
VMR_AMINMAX_ALL(uint8_t, int8_t, 8)
VMR_AMINMAX_ALL(uint16_t, int16_t, 16)
VMR_AMINMAX_ALL(uint32_t, int32_t, 32)
VMR_AMINMAX_ALL(uint64_t, int64_t, 64)

/* ---- floating point: NaN propagation and default NaN as AArch64 does them ---- */
static inline uint32_t vmr_fbits(float f) { uint32_t u; memcpy(&u, &f, 4); return u; }
static inline uint64_t vmr_dbits(double f) { uint64_t u; memcpy(&u, &f, 8); return u; }
static inline float vmr_bitsf(uint32_t u) { float f; memcpy(&f, &u, 4); return f; }
static inline double vmr_bitsd(uint64_t u) { double f; memcpy(&f, &u, 8); return f; }
static inline int vmr_snanf(float f) { uint32_t u = vmr_fbits(f); return (u & 0x7fc00000u) == 0x7f800000u && (u & 0x3fffffu); }
static inline int vmr_snand(double f) { uint64_t u = vmr_dbits(f); return (u & 0x7ff8000000000000ull) == 0x7ff0000000000000ull && (u & 0x7ffffffffffffull); }
static inline float vmr_quietf(float f) { return vmr_bitsf(vmr_fbits(f) | 0x00400000u); }
static inline double vmr_quietd(double f) { return vmr_bitsd(vmr_dbits(f) | 0x0008000000000000ull); }
#define VMR_DNANF vmr_bitsf(0x7fc00000u)
#define VMR_DNAND vmr_bitsd(0x7ff8000000000000ull)
static inline float vmr_nan2f(float a, float b) {
    if (VMR_UNLIKELY(vmr_fpcr_dn)) return VMR_DNANF;
    if (vmr_snanf(a)) return vmr_quietf(a);
    if (vmr_snanf(b)) return vmr_quietf(b);
    if (a != a) return a;
    if (b != b) return b;
    return VMR_DNANF;
}
static inline double vmr_nan2d(double a, double b) {
    if (VMR_UNLIKELY(vmr_fpcr_dn)) return VMR_DNAND;
    if (vmr_snand(a)) return vmr_quietd(a);
    if (vmr_snand(b)) return vmr_quietd(b);
    if (a != a) return a;
    if (b != b) return b;
    return VMR_DNAND;
}
static inline float vmr_nan1f(float a) { return a != a && !vmr_fpcr_dn ? vmr_quietf(a) : VMR_DNANF; }
static inline double vmr_nan1d(double a) { return a != a && !vmr_fpcr_dn ? vmr_quietd(a) : VMR_DNAND; }
/* On an AArch64 host the host's floating point is the guest's, NaNs included, once the host's
 * FPCR carries the guest's modes (vmr_set_fpcr): plain arithmetic, no NaN tests. Elsewhere a NaN
 * result is rebuilt the way AArch64 makes it. */
#if defined(__aarch64__)
#define VMR_HOST_FP 1
#define VMR_FOP2(NAME, T, S, EXPR) static inline T vmr_##NAME##S(T a, T b) { return EXPR; }
#else
#define VMR_FOP2(NAME, T, S, EXPR)                                                     \
    static inline T vmr_##NAME##S(T a, T b) {                                           \
        T r = EXPR;                                                                     \
        if (VMR_UNLIKELY(r != r)) r = vmr_nan2##S(a, b);                                \
        return r;                                                                       \
    }
#endif
VMR_FOP2(add, float, f, a + b)
VMR_FOP2(sub, float, f, a - b)
VMR_FOP2(mul, float, f, a * b)
VMR_FOP2(div, float, f, a / b)
VMR_FOP2(add, double, d, a + b)
VMR_FOP2(sub, double, d, a - b)
VMR_FOP2(mul, double, d, a * b)
VMR_FOP2(div, double, d, a / b)
#if VMR_HOST_FP
static inline float vmr_sqrtf(float a) { return sqrtf(a); }
static inline double vmr_sqrtd(double a) { return sqrt(a); }
/* max/min in the guest's own instructions: C's fmax is the NM form only. */
#define VMR_MINMAX_OP(T, S, NAME, R)                                                    \
    static inline T vmr_##NAME##S(T a, T b) {                                           \
        T r;                                                                            \
        __asm__("f" #NAME " %" R "0, %" R "1, %" R "2" : "=w"(r) : "w"(a), "w"(b));     \
        return r;                                                                       \
    }
VMR_MINMAX_OP(float, f, max, "s")
VMR_MINMAX_OP(float, f, min, "s")
VMR_MINMAX_OP(float, f, maxnm, "s")
VMR_MINMAX_OP(float, f, minnm, "s")
VMR_MINMAX_OP(double, d, max, "d")
VMR_MINMAX_OP(double, d, min, "d")
VMR_MINMAX_OP(double, d, maxnm, "d")
VMR_MINMAX_OP(double, d, minnm, "d")
static inline float vmr_fmaf(float a, float n, float m) { return fmaf(n, m, a); }
static inline double vmr_fmad(double a, double n, double m) { return fma(n, m, a); }
static inline float vmr_cvtfd(double a) { return (float)a; }
static inline double vmr_cvtdf(float a) { return (double)a; }
#else
static inline float vmr_sqrtf(float a) { float r = sqrtf(a); return VMR_UNLIKELY(r != r) ? vmr_nan1f(a) : r; }
static inline double vmr_sqrtd(double a) { double r = sqrt(a); return VMR_UNLIKELY(r != r) ? vmr_nan1d(a) : r; }
/* max/min: NaNs propagate; -0 is below +0. The NM forms prefer a number over a quiet NaN. */
#define VMR_MINMAX(T, S, B, SIGN)                                                       \
    static inline T vmr_max##S(T a, T b) {                                              \
        if (a != a || b != b) return vmr_nan2##S(a, b);                                 \
        if (a == b) return (B(a) & SIGN) ? b : a;                                       \
        return a > b ? a : b;                                                           \
    }                                                                                   \
    static inline T vmr_min##S(T a, T b) {                                              \
        if (a != a || b != b) return vmr_nan2##S(a, b);                                 \
        if (a == b) return (B(a) & SIGN) ? a : b;                                       \
        return a < b ? a : b;                                                           \
    }                                                                                   \
    static inline T vmr_maxnm##S(T a, T b) {                                            \
        if (a != a && !vmr_snan##S(a) && b == b) return b;                              \
        if (b != b && !vmr_snan##S(b) && a == a) return a;                              \
        return vmr_max##S(a, b);                                                        \
    }                                                                                   \
    static inline T vmr_minnm##S(T a, T b) {                                            \
        if (a != a && !vmr_snan##S(a) && b == b) return b;                              \
        if (b != b && !vmr_snan##S(b) && a == a) return a;                              \
        return vmr_min##S(a, b);                                                        \
    }
VMR_MINMAX(float, f, vmr_fbits, 0x80000000u)
VMR_MINMAX(double, d, vmr_dbits, 0x8000000000000000ull)
/* Fused multiply-add a + n*m, with the operand order AArch64 uses for NaNs. */
#define VMR_FMA(T, S, FMA, ISINF)                                                       \
    static inline T vmr_fma##S(T a, T n, T m) {                                         \
        T r = FMA(n, m, a);                                                             \
        if (VMR_LIKELY(r == r)) return r;                                               \
        if (vmr_fpcr_dn) return VMR_DNAN##S;                                            \
        if (vmr_snan##S(a)) return vmr_quiet##S(a);                                     \
        if (vmr_snan##S(n)) return vmr_quiet##S(n);                                     \
        if (vmr_snan##S(m)) return vmr_quiet##S(m);                                     \
        if (a != a) {                                                                   \
            if ((ISINF(n) && m == 0) || (n == 0 && ISINF(m))) return VMR_DNAN##S;       \
            return a;                                                                   \
        }                                                                               \
        if (n != n) return n;                                                           \
        if (m != m) return m;                                                           \
        return VMR_DNAN##S;                                                             \
    }
#define VMR_DNANf VMR_DNANF
#define VMR_DNANd VMR_DNAND
VMR_FMA(float, f, fmaf, isinf)
VMR_FMA(double, d, fma, isinf)
static inline float vmr_cvtfd(double a) {
    if (a == a) return (float)a;
    if (vmr_fpcr_dn) return VMR_DNANF;
    uint64_t u = vmr_dbits(a);
    return vmr_bitsf(((uint32_t)(u >> 32) & 0x80000000u) | 0x7fc00000u | (uint32_t)((u >> 29) & 0x3fffffu));
}
static inline double vmr_cvtdf(float a) {
    if (a == a) return (double)a;
    if (vmr_fpcr_dn) return VMR_DNAND;
    uint32_t u = vmr_fbits(a);
    return vmr_bitsd(((uint64_t)(u & 0x80000000u) << 32) | 0x7ff8000000000000ull | ((uint64_t)(u & 0x3fffffu) << 29));
}
#endif
static inline float vmr_negf(float a) { return vmr_bitsf(vmr_fbits(a) ^ 0x80000000u); }
static inline double vmr_negd(double a) { return vmr_bitsd(vmr_dbits(a) ^ 0x8000000000000000ull); }
static inline float vmr_absf(float a) { return vmr_bitsf(vmr_fbits(a) & 0x7fffffffu); }
static inline double vmr_absd(double a) { return vmr_bitsd(vmr_dbits(a) & 0x7fffffffffffffffull); }
/* Rounding to integral: ties to even independent of the host mode. */
static inline double vmr_rintnd(double x) {
    double r = round(x);
    if (fabs(x - trunc(x)) == 0.5) r = 2.0 * round(x * 0.5);
    return r;
}
static inline float vmr_rintnf(float x) { return (float)vmr_rintnd((double)x); }
#define VMR_RINT(S, T, F)                                                                    \
    static inline T vmr_rint_n##S(T x) { return x != x ? vmr_nan1##S(x) : (T)vmr_rintn##S(x); } \
    static inline T vmr_rint_p##S(T x) { return x != x ? vmr_nan1##S(x) : ceil##F(x); }     \
    static inline T vmr_rint_m##S(T x) { return x != x ? vmr_nan1##S(x) : floor##F(x); }    \
    static inline T vmr_rint_z##S(T x) { return x != x ? vmr_nan1##S(x) : trunc##F(x); }    \
    static inline T vmr_rint_a##S(T x) { return x != x ? vmr_nan1##S(x) : round##F(x); }    \
    static inline T vmr_rint_x##S(T x) { return x != x ? vmr_nan1##S(x) : rint##F(x); }     \
    static inline T vmr_rint_i##S(T x) { return x != x ? vmr_nan1##S(x) : nearbyint##F(x); }
VMR_RINT(d, double, )
VMR_RINT(f, float, f)
/* Saturating conversions to integers; NaN gives 0. The argument is already integral. */
static inline int64_t vmr_tos64(double x) {
    if (x != x) return 0;
    if (x >= 9223372036854775808.0) return INT64_MAX;
    if (x < -9223372036854775808.0) return INT64_MIN;
    return (int64_t)x;
}
static inline uint64_t vmr_tou64(double x) {
    if (!(x > -1.0)) return 0;
    if (x >= 18446744073709551616.0) return UINT64_MAX;
    return (uint64_t)x;
}
static inline int32_t vmr_tos32(double x) {
    if (x != x) return 0;
    if (x >= 2147483648.0) return INT32_MAX;
    if (x < -2147483648.0) return INT32_MIN;
    return (int32_t)x;
}
static inline uint32_t vmr_tou32(double x) {
    if (!(x > -1.0)) return 0;
    if (x >= 4294967296.0) return UINT32_MAX;
    return (uint32_t)x;
}
/* Half precision. */
static inline float vmr_h2f(uint16_t h) {
    uint32_t sign = (uint32_t)(h & 0x8000) << 16, e = (h >> 10) & 31, m = h & 0x3ff;
    if (e == 31 && m && vmr_fpcr_dn) return VMR_DNANF;
    if (e == 31) return vmr_bitsf(sign | 0x7f800000u | (m << 13) | (m ? 0x400000u : 0));
    if (e == 0) {
        float f = (float)m * (1.0f / 16777216.0f);
        return vmr_bitsf(vmr_fbits(f) | sign);
    }
    return vmr_bitsf(sign | ((e + 112) << 23) | (m << 13));
}
/* Rounds a number (not NaN) to half precision once, in the host's current rounding mode, which
 * follows the guest's FPCR. Adding and subtracting c = 1.5 * 2^(e + 42) leaves x rounded to a
 * multiple of 2^(e - 10), the spacing of halves in x's binade (2^-24 below the normal range). */
static inline uint16_t vmr_d2h_num(double x) {
    uint64_t u = vmr_dbits(x);
    uint16_t sign = (uint16_t)((u >> 48) & 0x8000);
    int e = (int)((u >> 52) & 0x7ff) - 1023;
    if (e > 15) {  /* beyond the largest half: infinity or the largest finite, by rounding mode */
        int m = fegetround(), inf = e == 1024 || m == FE_TONEAREST || (m == FE_UPWARD && !sign) || (m == FE_DOWNWARD && sign);
        return (uint16_t)(sign | (inf ? 0x7c00 : 0x7bff));
    }
    if (e < -14) e = -14;
    double c = vmr_bitsd((uint64_t)(e + 42 + 1023) << 52 | 0x0008000000000000ull | (u & 0x8000000000000000ull));
    volatile double t = x + c;
    double a = fabs(t - c);
    if (a >= 65536.0) return (uint16_t)(sign | 0x7c00);
    if (a < 0x1p-14) return (uint16_t)(sign | (uint16_t)(a * 0x1p24));
    uint64_t ab = vmr_dbits(a);
    return (uint16_t)(sign | (uint16_t)((((ab >> 52) - 1008) << 10) | ((ab >> 42) & 0x3ff)));
}
static inline uint16_t vmr_d2h(double x) {
    if (x != x) {
        uint64_t u = vmr_dbits(x);
        if (vmr_fpcr_dn) return 0x7e00;
        return (uint16_t)(((u >> 48) & 0x8000) | 0x7e00 | ((u >> 42) & 0x3ff));
    }
    return vmr_d2h_num(x);
}
static inline uint16_t vmr_f2h(float f) {
    if (f != f) {
        uint32_t u = vmr_fbits(f);
        if (vmr_fpcr_dn) return 0x7e00;
        return (uint16_t)(((u >> 16) & 0x8000) | 0x7e00 | ((u >> 13) & 0x3ff));
    }
    return vmr_d2h_num((double)f);
}
/* Vector shifts by a signed register amount (SSHL/USHL): negative amounts shift right. */
static inline uint64_t vmr_ushl(uint64_t v, int8_t sh, int bits) {
    if (sh >= 0) return sh >= bits ? 0 : v << sh;
    return -sh >= bits ? 0 : v >> -sh;
}
static inline int64_t vmr_sshl(int64_t v, int8_t sh, int bits) {
    if (sh >= 0) return sh >= bits ? 0 : (int64_t)((uint64_t)v << sh);
    return -sh >= bits ? (v < 0 ? -1 : 0) : v >> -sh;
}
static inline int64_t vmr_sat_s(int64_t v, int bits) {
    int64_t hi = (int64_t)((1ull << (bits - 1)) - 1), lo = -hi - 1;
    return v > hi ? hi : v < lo ? lo : v;
}
static inline uint64_t vmr_sat_u(int64_t v, int bits) {
    int64_t hi = (int64_t)((1ull << bits) - 1);
    return v > hi ? (uint64_t)hi : v < 0 ? 0 : (uint64_t)v;
}
static inline uint64_t vmr_sat_uu(uint64_t v, int bits) {
    uint64_t hi = (1ull << bits) - 1;
    return v > hi ? hi : v;
}
/* FMULX: a multiplication in which zero times infinity is 2 with the product's sign. */
#define VMR_FMULX(T, S)                                                                 \
    static inline T vmr_mulx##S(T a, T b) {                                             \
        T r = a * b;                                                                    \
        if (VMR_LIKELY(r == r)) return r;                                               \
        if (a == a && b == b) return (signbit(a) != signbit(b)) ? (T)-2.0 : (T)2.0;    \
        return vmr_nan2##S(a, b);                                                       \
    }
VMR_FMULX(float, f)
VMR_FMULX(double, d)
/* SQDMULH and SQRDMULH on one lane of 16 or 32 bits: the doubled product's high half, saturated
 * (only MIN * MIN overflows). */
static inline int64_t vmr_sqdmulh(int64_t a, int64_t b, int bits, int round) {
    int64_t p = a * b;
    if (round) p += (int64_t)1 << (bits - 2);
    return vmr_sat_s(p >> (bits - 1), bits);
}
/* Carry-less (polynomial) multiplication. */
static inline uint16_t vmr_pmul8(uint8_t a, uint8_t b) {
    uint16_t r = 0;
    for (int i = 0; i < 8; i++)
        if (b >> i & 1) r ^= (uint16_t)(a << i);
    return r;
}
static inline vmr_v128 vmr_pmull64(uint64_t a, uint64_t b) {
    vmr_v128 r = vmr_vz();
    for (int i = 0; i < 64; i++)
        if (b >> i & 1) {
            r.d[0] ^= a << i;
            if (i) r.d[1] ^= a >> (64 - i);
        }
    return r;
}
/* 16-byte compare-and-swap: lo and hi point at the expected value and receive the old one; true if it
 * stored. Inline code on the hosts we build for, since the compiler's own may need libatomic. */
static inline int vmr_cas128(uint64_t a, uint64_t *lo, uint64_t *hi, uint64_t nlo, uint64_t nhi) {
#if defined(__x86_64__)
    unsigned char ok;
    __asm__ __volatile__("lock cmpxchg16b %1\n\tsetz %0"
                         : "=q"(ok), "+m"(*(volatile vmr_u128 *)(uintptr_t)a), "+a"(*lo), "+d"(*hi)
                         : "b"(nlo), "c"(nhi)
                         : "memory", "cc");
    return ok;
#elif defined(__aarch64__)
    uint64_t olo, ohi;
    uint32_t fail;
    int ok;
    do {
        __asm__ __volatile__("ldaxp %0, %1, [%2]" : "=&r"(olo), "=&r"(ohi) : "r"(a) : "memory");
        ok = olo == *lo && ohi == *hi;
        /* A failed compare stores the old value back, so that what it returns was read atomically. */
        __asm__ __volatile__("stlxp %w0, %2, %3, [%1]"
                             : "=&r"(fail)
                             : "r"(a), "r"(ok ? nlo : olo), "r"(ok ? nhi : ohi)
                             : "memory");
    } while (fail);
    *lo = olo;
    *hi = ohi;
    return ok;
#else
    vmr_u128 e = (vmr_u128)*hi << 64 | *lo;
    int ok = __atomic_compare_exchange_n((vmr_u128 *)(uintptr_t)a, &e, (vmr_u128)nhi << 64 | nlo, 0,
                                         __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    *lo = (uint64_t)e;
    *hi = (uint64_t)(e >> 64);
    return ok;
#endif
}
/* STXP of two doublewords: the monitor holds the low half, the function's excl_hi the high. */
static inline uint32_t vmr_stxp128(vmr_cpu *s, uint64_t a, uint64_t hi_seen, uint64_t lo, uint64_t hi) {
    if (s->excl_addr != a) return 1;
    s->excl_addr = ~(uint64_t)0;
    uint64_t elo = s->excl_value, ehi = hi_seen;
    return !vmr_cas128(a, &elo, &ehi, lo, hi);
}
/* FP compare results as lane masks */
#define VMR_MASK(c) ((c) ? ~(uint64_t)0 : 0)
/* FPCR: the rounding mode follows the guest's choice, and so does default-NaN mode. */
static inline void vmr_set_fpcr(vmr_cpu *s, uint64_t v) {
    static const int modes[4] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
    s->fpcr = v;
    vmr_fpcr_dn = (int)(v >> 25) & 1;
    fesetround(modes[(v >> 22) & 3]);
#if VMR_HOST_FP
    uint64_t host;
    __asm__ volatile("mrs %0, fpcr" : "=r"(host));
    host = (host & ~(uint64_t)(1u << 25)) | (v & (1u << 25));
    __asm__ volatile("msr fpcr, %0" : : "r"(host));
#endif
}
)PRELUDE";

}  // namespace vt
