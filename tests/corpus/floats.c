/* Floating-point edge values: NaN propagation, infinities, subnormals, signed zeros, fused
 * multiply-add, rounding to integral and conversions out of range. */
#include "corpus.h"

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

static void unary(double a) {
    show2("sqrt", __builtin_sqrt(a));
    show2("floor", __builtin_floor(a));
    show2("ceil", __builtin_ceil(a));
    show2("trunc", __builtin_trunc(a));
    show2("round", __builtin_round(a));
    show2("rint", __builtin_rint(a));
    show2("neg", -a);
    show2("abs", __builtin_fabs(a));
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

static void binary(double a, double b) {
    show2("add", a + b);
    show2("sub", a - b);
    show2("mul", a * b);
    show2("div", a / b);
    show2("fma", __builtin_fma(a, b, 1.5));
    show2("fms", __builtin_fma(-a, b, a));
    show2("min", __builtin_fmin(a, b));
    show2("max", __builtin_fmax(a, b));
    show2("cmpsel", a < b ? a : b);
    p_kv("cmp", (a < b) | (a <= b) << 1 | (a == b) << 2 | (a >= b) << 3 | (a > b) << 4 | (a != b) << 5);
    float fa = (float)a, fb = (float)b;
    p_str("fadd "); p_f32(fa + fb); p_str(" fmul "); p_f32(fa * fb); p_str(" fdiv "); p_f32(fa / fb);
    p_str(" ffma "); p_f32(__builtin_fmaf(fa, fb, fa)); p_nl();
}

static double poly(double x) {
    double r = 0;
    for (int i = 10; i >= 0; i--) r = r * x + 1.0 / (i + 1);
    return r;
}

int test_floats(int fd) {
    io_begin(fd);
    int n = sizeof k_dbits / sizeof k_dbits[0];
    for (int i = 0; i < n; i++) {
        double a = from_bits(OPAQUE(k_dbits[i]));
        p_str("-- "); p_f64(a); p_nl();
        unary(a);
    }
    for (int i = 0; i < n; i += 2)
        for (int j = 1; j < n; j += 3) binary(from_bits(OPAQUE(k_dbits[i])), from_bits(OPAQUE(k_dbits[j])));
    /* integers to floating point */
    static const int64_t ints[] = {0, 1, -1, 0x7fffffffffffffffll, -0x7fffffffffffffffll - 1, 0x20000000000001ll,
                                   0x7fffffff, 12345678901ll};
    for (int i = 0; i < 8; i++) {
        int64_t v = OPAQUE(ints[i]);
        show2("i2d", (double)v);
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
    for (int i = 1; i < 200; i++) acc += poly(1.0 / i) * (i & 1 ? 1 : -1);
    show2("poly", acc);
    double s = 1e-300;
    for (int i = 0; i < 30; i++) { s *= 1e-1; }
    show2("subnormal", s);
    show2("subnormal*2^60", s * 1152921504606846976.0);
    io_end();
    return 0;
}
