/* Floating-point edge values: NaN propagation, infinities, subnormals, signed zeros, fused
 * multiply-add, rounding to integral and conversions out of range. */
#include "corpus.h"

/* `memcpy` reinterprets the bits without breaking aliasing rules. */
static double from_bits(uint64_t b) { double d; memcpy(&d, &b, 8); return d; }
static float from_bits32(uint32_t b) { float f; memcpy(&f, &b, 4); return f; }

static const uint64_t k_dbits[] = {
    0x0000000000000000ull, 0x8000000000000000ull, 0x3ff0000000000000ull, 0xbff0000000000000ull,
    0x7ff0000000000000ull, 0xfff0000000000000ull, 0x7ff8000000000000ull, 0x7ff4000000000001ull, /* sNaN */
    0xfff8000000000123ull, 0x0000000000000001ull, 0x000fffffffffffffull, 0x7fefffffffffffffull,
    0x4330000000000000ull, 0x43e0000000000000ull, 0xc3e0000000000001ull, 0x41dfffffffc00000ull,
    0x3fe0000000000000ull, 0x3ff8000000000000ull, 0x4004000000000000ull, 0xc00c000000000000ull,
    0x43f0000000000000ull, 0xc1e0000000200000ull, 0x400921fb54442d18ull,
};

static void show2(const char *what, double r) { p_str(what); p_str(" "); p_f64(r); p_nl(); }

/* In C, converting NaN or an out-of-range value to an integer is undefined, so those lines print
   whatever the conversion instructions produce. */
static void unary(double a) {
    show2("sqrt", __builtin_sqrt(a));
    show2("floor", __builtin_floor(a));
    show2("ceil", __builtin_ceil(a));
    show2("trunc", __builtin_trunc(a));
    show2("round", __builtin_round(a));
    show2("rint", __builtin_rint(a));
    show2("neg", -a);
    show2("abs", __builtin_fabs(a));
    /* Rounds to single precision and widens back. */
    show2("tof", (double)(float)a);
    p_kx("s64", (uint64_t)(int64_t)a);
    p_kx("u64", (uint64_t)a);
    p_kx("s32", (uint32_t)(int32_t)a);
    p_kx("u32", (uint32_t)a);
    p_kx("s16", (uint16_t)(int16_t)a);
    p_kx("lround", (uint64_t)__builtin_lround(a));
    float f = (float)a;
    p_kx("f s32", (uint32_t)(int32_t)f);
    p_kx("f u64", (uint64_t)f);
    p_str("f sqrt "); p_f32(__builtin_sqrtf(f)); p_nl();
    p_str("f floor "); p_f32(__builtin_floorf(f)); p_nl();
}

/* `fmin` and `fmax` return the other operand when one is NaN. `cmpsel` picks b whenever a < b is
   false, NaN included. */
static void binary(double a, double b) {
    show2("add", a + b);
    show2("sub", a - b);
    show2("mul", a * b);
    show2("div", a / b);
    show2("fma", __builtin_fma(a, b, 1.5));
    /* Computes a - a·b with a single rounding. */
    show2("fms", __builtin_fma(-a, b, a));
    show2("min", __builtin_fmin(a, b));
    show2("max", __builtin_fmax(a, b));
    show2("cmpsel", a < b ? a : b);
    /* Packs the six comparisons into bits 0..5. a=1, b=2 sets lt, le and ne, giving 35; any NaN
       operand sets only ne, giving 32. */
    p_kv("cmp", (a < b) | (a <= b) << 1 | (a == b) << 2 | (a >= b) << 3 | (a > b) << 4 | (a != b) << 5);
    float fa = (float)a, fb = (float)b;
    p_str("fadd "); p_f32(fa + fb); p_str(" fmul "); p_f32(fa * fb); p_str(" fdiv "); p_f32(fa / fb);
    p_str(" ffma "); p_f32(__builtin_fmaf(fa, fb, fa)); p_nl();
}

typedef double vd2 __attribute__((vector_size(16)));
typedef float vf4 __attribute__((vector_size(16)));

/* Results built over several operations, so that a NaN made in the middle travels before it is
 * observed; scalar and vector. */
static void chains(double a, double b) {
    show2("ch1", (a * b + a) - b);
    show2("ch2", __builtin_sqrt(a - b) * -a);
    show2("ch3", __builtin_fabs(a / b) + (double)(float)(a - b));
    double t = a * b;
    show2("ch4", t < a ? t + b : t - b);
    vd2 va = {a, b}, vb = {b, a};
    /* Lane 0 is a·b + a/b and lane 1 is b·a + b/a. */
    vd2 r = va * vb + va / vb;
    p_str("vch "); p_f64(r[0]); p_str(" "); p_f64(r[1]); p_nl();
    float fa = (float)a, fb = (float)b;
    vf4 x = {fa, fb, -fa, 1.5f}, y = {fb, fa, fb, fa};
    vf4 z = (x - y) * y / x;
    p_str("fch "); p_f32(z[0]); p_str(" "); p_f32(z[1]); p_str(" "); p_f32(z[2]); p_str(" "); p_f32(z[3]); p_nl();
}

/* Horner's method: r = Σ xⁱ/(i+1) for i = 0..10. */
static double poly(double x) {
    double r = 0;
    for (int i = 10; i >= 0; i--) r = r * x + 1.0 / (i + 1);
    return r;
}

/* Half precision: __fp16 conversions from double and float (one rounding, in each FPCR rounding
 * mode), back to single and double, and the vector forms compilers make of conversion loops. */
static const uint64_t k_hbits[] = {
    0x3ff0020000000000ull, /* 1 + 2^-11: a tie */          0x3ff0020000100000ull, /* just above the tie */
    0x3ff0060000000000ull, /* 1 + 3 * 2^-11: tie to even */ 0x3ff001ffffffffffull,
    0x40effc0000000000ull, /* 65504 */                      0x40effdffffffffffull, 0x40effe0000000000ull, /* 65520 */
    0x40f0000000000000ull, /* 65536 */                      0x412e848000000000ull, /* 1e6 */
    0xc0effe0000000000ull, 0x3e70000000000000ull, /* 2^-24 */ 0x3e60000000000000ull, /* 2^-25 */
    0x3e60000000000001ull, 0x3e68000000000000ull, 0x3f0ffc0000000000ull, 0x3f0fffffffffffffull,
    0x0000000000000001ull, 0x8000000000000000ull, 0x0000000000000000ull, 0x7ff0000000000000ull,
    0xfff8000000000000ull, 0x7ff4000000000001ull, 0x7ff8123456789abcull, 0xbe6ffffff0000000ull,
    0x400921fb54442d18ull, 0xc1d2345678000000ull, 0x3fd5555555555555ull, 0x38a0000000000000ull,
};
/* Sources and results go through globals, so the conversions happen at run time between the FPCR
   writes rather than being folded. */
double g_hsrc_d[28];
float g_hsrc_f[32];
__fp16 g_hdst[32];
float g_hback[32];

/* The memory clobber keeps the loads and stores around it, and so the arithmetic between them,
 * on their side of the mode change. */
static void set_fpcr(uint64_t v) {
    __asm__ volatile("msr fpcr, %0" : : "r"(v) : "memory");
}
uint16_t g_hd[28];

static void half_conversions(void) {
    /* `k_hbits` has 28 entries, matching `g_hsrc_d` and `g_hd`. */
    int n = sizeof k_hbits / sizeof k_hbits[0];
    for (int i = 0; i < n; i++) {
        g_hsrc_d[i] = from_bits(OPAQUE(k_hbits[i]));
        g_hsrc_f[i] = (float)g_hsrc_d[i];
    }
    /* The four float-only slots get i·1001/7; i = 28 gives 4004. */
    for (int i = n; i < 32; i++) g_hsrc_f[i] = (float)(i * 1001) / 7.0f;
    for (int mode = 0; mode < 4; mode++) {
        uint16_t hd[28], hf[32];
        /* Bits 23:22 of FPCR are RMode: 0 is to nearest even, 1 toward +∞, 2 toward −∞, 3 toward
           zero. All other FPCR bits are written as 0. */
        set_fpcr((uint64_t)mode << 22);
        for (int i = 0; i < n; i++) {
            __fp16 h = (__fp16)g_hsrc_d[i];
            memcpy(&g_hd[i], &h, 2);
        }
        for (int i = 0; i < 32; i++) g_hdst[i] = (__fp16)g_hsrc_f[i];
        /* Back to the default mode before anything is printed, so the output helpers do not run
           under a changed rounding mode. */
        set_fpcr(0);
        memcpy(hd, g_hd, sizeof hd);
        memcpy(hf, g_hdst, sizeof hf);
        p_kv("half mode", mode);
        for (int i = 0; i < n; i++) {
            p_hex(hd[i]);
            /* Eight values per row; the 28 double results leave a last row of 4, which the
               following `p_nl` ends. */
            p_str(i % 8 == 7 ? "\n" : " ");
        }
        p_nl();
        for (int i = 0; i < 32; i++) {
            p_hex(hf[i]);
            p_str(i % 8 == 7 ? "\n" : " ");
        }
    }
    /* _Float16 arithmetic: without FEAT_FP16 each operation is done in single precision and
     * rounded back to half */
    _Float16 acc = 0, prod[32];
    for (int i = 0; i < 32; i++) {
        /* The range test is false for NaN and infinities, so `acc` only takes finite values. */
        if (g_hsrc_f[i] > -1000.0f && g_hsrc_f[i] < 1000.0f) acc = acc * (_Float16)0.75f + (_Float16)g_hsrc_f[i];
        /* Pairs each value with its mirror, index 31-i. */
        prod[i] = (_Float16)g_hsrc_f[i] * (_Float16)g_hsrc_f[31 - i];
    }
    uint16_t ab;
    memcpy(&ab, &acc, 2);
    p_kx("float16 acc", ab);
    for (int i = 0; i < 32; i++) {
        memcpy(&ab, &prod[i], 2);
        p_hex(ab);
        p_str(i % 8 == 7 ? "\n" : " ");
    }
    /* Widens each half to float here and to double in the print loop, so both widening paths are
       printed side by side. */
    for (int i = 0; i < 32; i++) g_hback[i] = g_hdst[i];
    for (int i = 0; i < 32; i++) {
        p_f32(g_hback[i]);
        p_str(" ");
        p_f64((double)g_hdst[i]);
        p_nl();
    }
}

/* FPCR.DN: every NaN an operation makes is the default NaN, whatever the operands' payloads. */
double g_dn_in[4];
float g_dn_inf[4];
uint64_t g_dn_out[16];

static void default_nan(void) {
    g_dn_in[0] = from_bits(OPAQUE(k_dbits[8]));  /* quiet NaN with payload and sign */
    g_dn_in[1] = from_bits(OPAQUE(k_dbits[7]));  /* signalling NaN */
    g_dn_in[2] = from_bits(OPAQUE(k_dbits[3]));  /* -1 */
    g_dn_in[3] = from_bits(OPAQUE(k_dbits[4]));  /* infinity */
    for (int i = 0; i < 4; i++) g_dn_inf[i] = (float)g_dn_in[i];
    for (int dn = 0; dn < 2; dn++) {
        /* FPCR bit 25 is DN, set when dn is 1. With DN clear, NaN payloads and signs propagate. */
        set_fpcr((uint64_t)dn << 25);
        double a = g_dn_in[0], b = g_dn_in[1], m = g_dn_in[2], inf = g_dn_in[3];
        float fa = g_dn_inf[0], fm = g_dn_inf[2];
        /* Each entry takes a NaN operand or an invalid operation such as sqrt(-1) or inf - inf. */
        double r[8] = {a + 1.0, b * 2.0, __builtin_sqrt(m), __builtin_fma(a, m, 1.0), inf - inf, __builtin_fmax(b, 1.0),
                       (double)(fa * fm), __builtin_rint(a)};
        float fr = (float)a;
        __fp16 h = (__fp16)b;
        uint16_t hb;
        memcpy(&hb, &h, 2);
        for (int i = 0; i < 8; i++) memcpy(&g_dn_out[i], &r[i], 8);
        uint32_t fb;
        memcpy(&fb, &fr, 4);
        /* The float and half results go in slots 8 and 9, zero-extended. */
        g_dn_out[8] = fb;
        g_dn_out[9] = hb;
        set_fpcr(0);
        p_kv("default nan", dn);
        for (int i = 0; i < 10; i++) {
            p_hex(g_dn_out[i]);
            p_str(i == 9 ? "\n" : " ");
        }
    }
}

int test_floats(int fd) {
    io_begin(fd);
    int n = sizeof k_dbits / sizeof k_dbits[0];
    for (int i = 0; i < n; i++) {
        double a = from_bits(OPAQUE(k_dbits[i]));
        p_str("-- "); p_f64(a); p_nl();
        unary(a);
    }
    /* Pairs every even `i` with every `j` of the form 1 + 3k. */
    for (int i = 0; i < n; i += 2)
        for (int j = 1; j < n; j += 3) binary(from_bits(OPAQUE(k_dbits[i])), from_bits(OPAQUE(k_dbits[j])));
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j += 2) chains(from_bits(OPAQUE(k_dbits[i])), from_bits(OPAQUE(k_dbits[j])));
    /* integers to floating point */
    static const int64_t ints[] = {0, 1, -1, 0x7fffffffffffffffll, -0x7fffffffffffffffll - 1, 0x20000000000001ll,
                                   0x7fffffff, 12345678901ll};
    for (int i = 0; i < 8; i++) {
        int64_t v = OPAQUE(ints[i]);
        show2("i2d", (double)v);
        /* Reads the value as unsigned first; -1 becomes 2⁶⁴-1, which has to round. */
        show2("u2d", (double)(uint64_t)v);
        p_str("i2f "); p_f32((float)v); p_str(" u2f "); p_f32((float)(uint64_t)v); p_str(" w2f ");
        p_f32((float)(int32_t)v); p_nl();
    }
    /* single-precision specials */
    static const uint32_t fb[] = {0x7fc00000u, 0x7fa00001u, 0xff800000u, 0x00000001u, 0x80000000u, 0x4f000000u,
                                  0xcf000001u, 0x3f800000u};
    for (int i = 0; i < 8; i++) {
        float f = from_bits32(OPAQUE(fb[i]));
        p_str("f "); p_f32(f); p_str(" d "); p_f64((double)f); p_str(" min "); p_f32(__builtin_fminf(f, 1.0f));
        p_str(" add "); p_f32(f + f); p_str(" s64 "); p_hex((uint64_t)(int64_t)f); p_nl();
    }
    double acc = 0;
    /* An alternating sum of `poly(1/i)` for i = 1..199. */
    for (int i = 1; i < 200; i++) acc += poly(1.0 / i) * (i & 1 ? 1 : -1);
    show2("poly", acc);
    double s = 1e-300;
    /* Thirty multiplies by 0.1, each one rounded, take 1e-300 well below the smallest normal
       double into the subnormal range. */
    for (int i = 0; i < 30; i++) { s *= 1e-1; }
    show2("subnormal", s);
    /* 1152921504606846976 is 2⁶⁰, which brings the subnormal back to normal size so the precision
       it lost shows. */
    show2("subnormal*2^60", s * 1152921504606846976.0);
    half_conversions();
    default_nan();
    io_end();
    return 0;
}
