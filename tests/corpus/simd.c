/* Loops that compilers vectorise at -O3: element-wise arithmetic, reductions, widening and
 * narrowing, interleaved data, byte searches, copies and fills. */
#include "corpus.h"

/* 203 is odd, so vectorised loops also need a scalar tail for the leftover elements. */
#define N 203

static uint32_t s_seed = 12345;
/* A wrapping 32-bit linear congruential step; the top 24 bits are returned, so results lie in [0,
   2^24). All arrays come from this one sequence, so any extra call shifts every later value. */
static uint32_t rnd(void) { s_seed = s_seed * 1103515245u + 12345u; return s_seed >> 8; }

static int32_t a32[N], b32[N], c32[N];
static int16_t a16[N], b16[N];
static uint8_t u8a[N * 3], u8b[N];
static float fa[N], fb[N];
static double da[N], db[N];
static int64_t a64[N];

/* Xors in and multiplies one byte at a time, so the hash depends on the exact byte layout,
   including byte order. */
static uint64_t hash_bytes(const void *p, int n) {
    const uint8_t *b = (const uint8_t *)p;
    uint64_t h = 1469598103934665603ull;
    for (int i = 0; i < n; i++) h = (h ^ b[i]) * 1099511628211ull;
    return h;
}

static void fill(void) {
    for (int i = 0; i < N; i++) {
        /* Gives the range [-2^22, 3 * 2^22), so about a quarter of the values are negative. */
        a32[i] = (int32_t)rnd() - 0x400000;
        /* b32 values lie in [-1000, 1000]. */
        b32[i] = (int32_t)(rnd() % 2001) - 1000;
        a16[i] = (int16_t)rnd();
        b16[i] = (int16_t)(rnd() % 300);
        u8b[i] = (uint8_t)rnd();
        /* Integers divided by 64 are exact in float. */
        fa[i] = (float)((int)(rnd() % 20000) - 10000) / 64.0f;
        fb[i] = (float)(rnd() % 1000) / 8.0f + 0.5f;
        da[i] = (double)(int)(rnd() % 100000) / 3.0;
        db[i] = (double)(rnd() % 777) - 300.0;
        /* The product of two 24-bit values is below 2^48 and fits easily. */
        a64[i] = (int64_t)rnd() * rnd() - ((int64_t)1 << 40);
    }
    for (int i = 0; i < N * 3; i++) u8a[i] = (uint8_t)(rnd() >> 3);
}

static void arith(void) {
    /* With these ranges every intermediate stays within int32. */
    for (int i = 0; i < N; i++) c32[i] = a32[i] * 3 + b32[i] * b32[i] - (a32[i] >> 3);
    p_kx("arith", hash_bytes(c32, sizeof c32));
    for (int i = 0; i < N; i++) c32[i] = a32[i] > b32[i] * 1000 ? a32[i] : b32[i] * 1000;
    p_kx("max", hash_bytes(c32, sizeof c32));
    /* The shift count is 0..7, and bit 0 is forced on for negative inputs. */
    for (int i = 0; i < N; i++) c32[i] = (uint32_t)a32[i] >> (b32[i] & 7) | (a32[i] < 0 ? 1 : 0);
    p_kx("shift", hash_bytes(c32, sizeof c32));
    /* The int16_t cast wraps the sum back to 16 bits. */
    for (int i = 0; i < N; i++) a16[i] = (int16_t)(a16[i] + b16[i] * 3);
    p_kx("i16", hash_bytes(a16, sizeof a16));
    for (int i = 0; i < N; i++) a64[i] = a64[i] * 5 + (a64[i] >> 7) - b32[i];
    p_kx("i64", hash_bytes(a64, sizeof a64));
}

static void reductions(void) {
    int64_t s = 0;
    /* Summing into int64_t means 203 values near 2^24 cannot overflow. */
    for (int i = 0; i < N; i++) s += a32[i];
    p_kv("sum32", s);
    int32_t mx = -0x7fffffff - 1, mn = 0x7fffffff;
    for (int i = 0; i < N; i++) { mx = a32[i] > mx ? a32[i] : mx; mn = a32[i] < mn ? a32[i] : mn; }
    p_kv("max32", mx);
    p_kv("min32", mn);
    uint32_t bs = 0;
    for (int i = 0; i < N; i++) bs += u8b[i];
    p_kv("sum8", bs);
    uint8_t bmax = 0;
    for (int i = 0; i < N; i++) bmax = u8b[i] > bmax ? u8b[i] : bmax;
    p_kv("max8", bmax);
    int cnt = 0;
    /* Each comparison adds 0 or 1. */
    for (int i = 0; i < N; i++) cnt += u8b[i] > 100;
    p_kv("count", cnt);
    int64_t dot = 0;
    /* Products are widened to 32 bits before being added into 64 bits. */
    for (int i = 0; i < N; i++) dot += (int32_t)a16[i] * b16[i];
    p_kv("dot16", dot);
    float fs = 0;
    /* The printed bits depend on the order of the float additions, which C fixes as left to right. */
    for (int i = 0; i < N; i++) fs += fa[i] * fb[i];
    p_str("fdot "); p_f32(fs); p_nl();
    double ds = 0;
    for (int i = 0; i < N; i++) ds += da[i] * db[i];
    p_str("ddot "); p_f64(ds); p_nl();
    float fm = fa[0];
    for (int i = 1; i < N; i++) fm = __builtin_fmaxf(fm, fa[i]);
    p_str("fmax "); p_f32(fm); p_nl();
}

static void floats(void) {
    for (int i = 0; i < N; i++) fa[i] = fa[i] * 0.75f + fb[i] / 3.0f;
    p_kx("saxpy", hash_bytes(fa, sizeof fa));
    /* Taking the absolute value first keeps sqrt away from negative inputs. */
    for (int i = 0; i < N; i++) da[i] = da[i] * db[i] - __builtin_sqrt(da[i] < 0 ? -da[i] : da[i]);
    p_kx("dvec", hash_bytes(da, sizeof da));
    /* The conversion truncates toward zero; fa is at most a few hundred here, so times 100 it fits
       in int32. */
    for (int i = 0; i < N; i++) c32[i] = (int32_t)(fa[i] * 100.0f);
    p_kx("f2i", hash_bytes(c32, sizeof c32));
    for (int i = 0; i < N; i++) fb[i] = (float)a32[i] / 1024.0f;
    p_kx("i2f", hash_bytes(fb, sizeof fb));
    for (int i = 0; i < N; i++) db[i] = (double)fa[i];
    p_kx("f2d", hash_bytes(db, sizeof db));
    for (int i = 0; i < N; i++) fa[i] = (float)da[i];
    p_kx("d2f", hash_bytes(fa, sizeof fa));
    for (int i = 0; i < N; i++) fb[i] = __builtin_floorf(fa[i]) + __builtin_fabsf(fb[i]);
    p_kx("floor", hash_bytes(fb, sizeof fb));
}

static void bytes(void) {
    uint8_t gray[N];
    /* The weights add up to 256, so after >> 8 the result is a weighted mean from 0 to 255. */
    for (int i = 0; i < N; i++) gray[i] = (uint8_t)((u8a[3 * i] * 77 + u8a[3 * i + 1] * 150 + u8a[3 * i + 2] * 29) >> 8);
    p_kx("gray", hash_bytes(gray, N));
    /* Swaps the first and third byte of each triple in place. */
    for (int i = 0; i < N; i++) { uint8_t t = u8a[3 * i]; u8a[3 * i] = u8a[3 * i + 2]; u8a[3 * i + 2] = t; }
    p_kx("swap", hash_bytes(u8a, sizeof u8a));
    uint16_t wide[N];
    /* At most 255 * 200 + 255 = 51255, which fits in 16 bits. */
    for (int i = 0; i < N; i++) wide[i] = (uint16_t)(u8b[i] * 200 + gray[i]);
    p_kx("widen", hash_bytes(wide, sizeof wide));
    /* Clamps c32 / 16 to 0..255 before narrowing. */
    for (int i = 0; i < N; i++) { int v = c32[i] >> 4; u8b[i] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }
    p_kx("clamp", hash_bytes(u8b, N));
    for (int i = 0; i < N; i++) gray[i] = (uint8_t)(u8b[i] ^ 0x5a) + (uint8_t)(i * 3);
    p_kx("xor", hash_bytes(gray, N));
    char text[256];
    /* Since 7 and 26 share no factor, i * 7 % 26 cycles through every letter; the string is 255
       letters plus a terminator. */
    for (int i = 0; i < 255; i++) text[i] = (char)('a' + (i * 7) % 26);
    text[255] = 0;
    int upper = 0;
    /* Letters from 'm' on are upper-cased; 136 of the 255 qualify. */
    for (int i = 0; text[i]; i++) { if (text[i] >= 'm') { text[i] = (char)(text[i] - 32); upper++; } }
    p_kv("upper", upper);
    p_kx("text", hash_bytes(text, 256));
    int pos = -1;
    /* The first 'z' is at i = 11 (77 % 26 = 25), so after upper-casing this finds 11. */
    for (int i = 0; i < 256; i++) if (text[i] == 'Z') { pos = i; break; }
    p_kv("find", pos);
    struct { int32_t v[37]; char tag[13]; } x, y;
    /* Filling with 0x3c first gives the unset tag bytes a known value before the whole struct is
       hashed. */
    memset(&x, 0x3c, sizeof x);
    for (int i = 0; i < 37; i++) x.v[i] = i * i;
    y = x;
    p_kx("copy", hash_bytes(&y, sizeof y));
    uint32_t hist[16] = {0};
    /* Only the first N bytes of u8a are counted, after the swap above. */
    for (int i = 0; i < N; i++) hist[u8a[i] & 15]++;
    p_kx("hist", hash_bytes(hist, sizeof hist));
    uint64_t bits = 0;
    for (int i = 0; i < N; i++) bits += (uint64_t)__builtin_popcount((unsigned)a32[i]);
    p_kv("popcount", (int64_t)bits);
}

int test_simd(int fd) {
    io_begin(fd);
    fill();
    arith();
    reductions();
    floats();
    bytes();
    io_end();
    return 0;
}
