/* Integer edge values, 128-bit arithmetic and bit tricks. */
#include "corpus.h"

/* ops64 takes every value here as its left operand, but only indices 0, 3, 6, 9 and 12 (0, 2, -7,
   INT64_MIN and 0xffffffff) as its right operand. */
static const int64_t k_vals64[] = {0, 1, -1, 2, -2, 7, -7, 100, 0x7fffffffffffffffll, -0x7fffffffffffffffll - 1,
                                   0x7fffffff, -0x80000000ll, 0xffffffffll, 0x123456789abcdefll, -0x5555555555555555ll};
/* All 100 ordered pairs of these values go through ops32. */
static const int32_t k_vals32[] = {0, 1, -1, 3, -3, 0x7fffffff, -0x7fffffff - 1, 0xffff, -0x10000, 0x12345678};

/* Each unsigned field keeps only its low bits on store (a modulo 8, c modulo 4096, e modulo 2^33),
   so the loop in test_ints prints how each width wraps. */
struct bits {
    unsigned a : 3;
    signed b : 5;
    unsigned c : 12;
    signed d : 13;
    uint64_t e : 33;
};

/* Every result is xored in and multiplied with wrapping 64-bit arithmetic, so one printed value
   per call depends on every operation and on the order they are mixed. */
static uint64_t mix(uint64_t h, uint64_t v) { return (h ^ v) * 0x100000001b3ull; }

static void ops64(int64_t a, int64_t b) {
    uint64_t ua = (uint64_t)a, ub = (uint64_t)b;
    uint64_t h = 0xcbf29ce484222325ull;
    h = mix(h, ua + ub);
    h = mix(h, ua - ub);
    h = mix(h, ua * ub);
    /* Division by zero and INT64_MIN / -1 are undefined in C because the quotient does not fit, so
       both are skipped. */
    if (b != 0 && !(a == -0x7fffffffffffffffll - 1 && b == -1)) {
        h = mix(h, (uint64_t)(a / b));
        h = mix(h, (uint64_t)(a % b));
    }
    /* Unsigned division only needs a nonzero divisor, since it cannot overflow. */
    if (ub) h = mix(h, ua / ub), h = mix(h, ua % ub);
    /* Shift counts are masked to 0..63 because shifting by 64 or more is undefined; for b =
       0xffffffff the count is 63. */
    h = mix(h, ua << (ub & 63));
    h = mix(h, ua >> (ub & 63));
    h = mix(h, (uint64_t)(a >> (ub & 63)));
    /* Rotate right; the outer & 63 turns a left shift of 64 into 0 when the count is 0, so the
       result is just ua. */
    h = mix(h, (ua >> (ub & 63)) | (ua << ((64 - (ub & 63)) & 63)));
    h = mix(h, a < b);
    h = mix(h, ua < ub);
    h = mix(h, a <= b ? (uint64_t)a : (uint64_t)b);
    h = mix(h, ua > ub ? ua : ub);
    h = mix(h, ~ua & ub);
    h = mix(h, ua | ~ub);
    h = mix(h, ua ^ (ub << 7));
    /* The high 64 bits of the full 128-bit product, unsigned here and signed on the next line. */
    h = mix(h, (uint64_t)((unsigned __int128)ua * ub >> 64));
    h = mix(h, (uint64_t)((__int128)a * b >> 64));
    /* ua fills the high half and ub the low half of one 128-bit value. */
    unsigned __int128 w = ((unsigned __int128)ua << 64 | ub);
    w = w * 0x9e3779b97f4a7c15ull + (unsigned __int128)ub * ua;
    w += w >> 37;
    h = mix(h, (uint64_t)w);
    h = mix(h, (uint64_t)(w >> 64));
    /* Each product fits in 67 bits, so the 128-bit difference is exact; shifting by 70 keeps the
       sign and the top bits. */
    __int128 sw = (__int128)a * 3 - (__int128)b * 5;
    h = mix(h, (uint64_t)(sw >> 70));
    h = mix(h, sw < 0);
    int64_t r;
    /* Each builtin returns 1 if the exact result did not fit and stores the wrapped result in r;
       only the sum is mixed, while the product and difference only contribute their flags. */
    h = mix(h, __builtin_add_overflow(a, b, &r));
    h = mix(h, (uint64_t)r);
    h = mix(h, __builtin_mul_overflow(a, b, &r));
    h = mix(h, __builtin_sub_overflow(a, b, &r));
    /* clz and ctz are undefined for zero, so 64 is used in that case. */
    h = mix(h, ua ? (uint64_t)__builtin_clzll(ua) : 64);
    h = mix(h, ua ? (uint64_t)__builtin_ctzll(ua) : 64);
    h = mix(h, (uint64_t)__builtin_popcountll(ua));
    /* clrsb counts redundant sign bits and is defined for every input: 63 for both 0 and -1. */
    h = mix(h, (uint64_t)__builtin_clrsbll(a));
    h = mix(h, __builtin_bswap64(ua));
    /* Truncates to 8, 16 and 32 bits and sign-extends back; the next line zero-extends instead. */
    h = mix(h, (uint64_t)(int64_t)(int8_t)ua + (uint64_t)(int64_t)(int16_t)ub + (uint64_t)(int64_t)(int32_t)ua);
    h = mix(h, (uint8_t)ua + (uint16_t)ub + (uint64_t)(uint32_t)ua);
    p_hex(h);
    p_nl();
}

static void ops32(int32_t a, int32_t b) {
    uint32_t ua = (uint32_t)a, ub = (uint32_t)b;
    /* The hash starts at 0 here, not at the seed ops64 uses. */
    uint64_t h = 0;
    h = mix(h, ua + ub);
    h = mix(h, ua * ub);
    /* Widening b before the multiply makes the product exact; a * b in 32 bits could overflow. */
    h = mix(h, (uint64_t)(int64_t)(a * (int64_t)b));
    /* Skips zero divisors and INT32_MIN / -1, just as ops64 does. */
    if (b != 0 && !(a == -0x7fffffff - 1 && b == -1)) h = mix(h, (uint32_t)(a / b)), h = mix(h, (uint32_t)(a % b));
    if (ub) h = mix(h, ua / ub);
    h = mix(h, ua << (ub & 31));
    h = mix(h, (uint32_t)(a >> (ub & 31)));
    h = mix(h, (ua >> (ub & 31)) | (ua << ((32 - (ub & 31)) & 31)));
    h = mix(h, ua ? (uint64_t)__builtin_clz(ua) : 32);
    h = mix(h, (uint64_t)__builtin_clrsb(a));
    h = mix(h, __builtin_bswap32(ua));
    h = mix(h, (uint16_t)__builtin_bswap16((uint16_t)ua));
    h = mix(h, (uint64_t)(int64_t)a * ub);
    /* Three-way compare: 1 for less, 2 for equal, 3 for greater. */
    h = mix(h, a < b ? 1 : a == b ? 2 : 3);
    p_hex(h);
    p_nl();
}

/* Bit i moves to bit 31 - i, so 1 becomes 0x80000000 and 0x80000000 becomes 1. */
static uint32_t rbit32(uint32_t x) {
    uint32_t r = 0;
    for (int i = 0; i < 32; i++) r |= ((x >> i) & 1u) << (31 - i);
    return r;
}

/* Binary digit-by-digit square root returning floor(sqrt(x)). For x = 10, bit drops to 4; 10 >= 4
   leaves x = 6, r = 4; then bit = 1, r + bit = 3 and 6 >= 5, so x = 1, r = 3. */
static uint64_t isqrt(uint64_t x) {
    uint64_t r = 0, bit = 1ull << 62;
    while (bit > x) bit >>= 2;
    while (bit) {
        if (x >= r + bit) { x -= r + bit; r = (r >> 1) + bit; }
        else r >>= 1;
        bit >>= 2;
    }
    return r;
}

int test_ints(int fd) {
    io_begin(fd);
    /* Element counts of the two tables: 15 and 10. */
    int n64 = sizeof k_vals64 / sizeof k_vals64[0], n32 = sizeof k_vals32 / sizeof k_vals32[0];
    /* The inner index steps by 3, so each left value meets five right values. */
    for (int i = 0; i < n64; i++)
        for (int j = 0; j < n64; j += 3) ops64(OPAQUE(k_vals64[i]), OPAQUE(k_vals64[j]));
    for (int i = 0; i < n32; i++)
        for (int j = 0; j < n32; j++) ops32(OPAQUE(k_vals32[i]), OPAQUE(k_vals32[j]));
    struct bits bf;
    /* Zeroes every field, since the loop's first compound assignments read them. */
    memset(&bf, 0, sizeof bf);
    for (int i = 0; i < 20; i++) {
        bf.a += 3;
        bf.b -= 7;
        bf.c = bf.c * 5 + 11;
        bf.d ^= (int)(bf.c << 2);
        /* The sum is worked in at least 64 bits and only its low 33 bits are stored. */
        bf.e = bf.e * 3 + 0x1ffffffffull;
        p_i64(bf.a); p_str(" "); p_i64(bf.b); p_str(" "); p_i64(bf.c); p_str(" "); p_i64(bf.d); p_str(" ");
        p_u64(bf.e); p_nl();
    }
    uint32_t x = 0x12345678;
    for (int i = 0; i < 8; i++) {
        /* Each step mixes the bit-reversed value with a wrapping 32-bit product of the previous
           one. */
        x = rbit32(x) ^ (x * 2654435761u);
        p_kx("rbit", x);
    }
    uint64_t v = OPAQUE(k_vals64[9]);
    /* The largest int64_t is 2^63 - 1, and its integer square root is 3037000499. */
    p_kv("isqrt", (int64_t)isqrt((uint64_t)OPAQUE(k_vals64[8])));
    /* Negating in unsigned arithmetic avoids signed overflow; 0 - 2^63 wraps to 2^63, which prints
       again as the minimum. */
    p_kv("neg min", (int64_t)(0 - (uint64_t)v));
    /* 128-bit: factorial of 30 and a long multiplication chain */
    unsigned __int128 f = 1;
    /* 30! is about 2.65e32: past 2^64, so the high half is nonzero, but below 2^128. */
    for (int i = 2; i <= 30; i++) f *= (unsigned)i;
    p_kx("fact30 hi", (uint64_t)(f >> 64));
    p_kx("fact30 lo", (uint64_t)f);
    __int128 s = -1;
    /* Odd i subtract i and even i add it, after the tripling. */
    for (int i = 0; i < 100; i++) s = s * 3 + (i & 1 ? -i : i);
    p_kx("s hi", (uint64_t)((unsigned __int128)s >> 64));
    p_kx("s lo", (uint64_t)s);
    io_end();
    return 0;
}
