/* CPU kernels measured natively and as translated AArch64 code. Each takes a repeat count and
 * returns a checksum so that both builds can be compared and nothing is optimised away. */
#include <stddef.h>
#include <stdint.h>

/* The data of every kernel starts on a page of its own, so that the native and the translated
 * build see the same addresses modulo 4 KB. Left to the linkers, the placement alone moved the
 * native matrix multiply between 0.85 and 1.4 ms from one build to the next. */
#define PAGE_ALIGNED __attribute__((aligned(4096)))

#include "kernels.h"

/* Shared 64 KB input that fill() rewrites from a fixed seed, so k_crc32 and k_sha256 see the same
   bytes whichever kernel ran before. */
static uint8_t s_buf[1 << 16] PAGE_ALIGNED;
/* State of rnd(), shared by every kernel; each kernel reseeds it before use. A zero seed would
   make rnd() return zero forever. */
static uint32_t s_seed;

/* Xorshift generator with shifts 13, 17 and 5; the sequence depends only on the seed. */
static uint32_t rnd(void) {
    s_seed ^= s_seed << 13;
    s_seed ^= s_seed >> 17;
    s_seed ^= s_seed << 5;
    return s_seed;
}

static void fill(uint32_t seed) {
    s_seed = seed;
    /* Only the low byte of each draw is kept. */
    for (size_t i = 0; i < sizeof s_buf; i++) s_buf[i] = (uint8_t)rnd();
}

uint64_t k_crc32(int reps) {
    /* The table is rebuilt on every call, so building it is part of the timed work. */
    static uint32_t table[256] PAGE_ALIGNED;
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        /* `0u - (c & 1)` is all ones when the low bit is set and zero otherwise, so the constant
           is XORed in only for odd c, without a branch. */
        for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
        table[i] = c;
    }
    fill(1);
    uint32_t crc = 0;
    /* crc carries over between reps: the second ~ undoes the previous rep's final ~. The result is
       the CRC of s_buf repeated reps times, and 0 when reps is 0. */
    for (int r = 0; r < reps; r++) {
        crc = ~crc;
        for (size_t i = 0; i < sizeof s_buf; i++) crc = table[(crc ^ s_buf[i]) & 0xff] ^ (crc >> 8);
        crc = ~crc;
    }
    return crc;
}

/* Sorts a[lo..hi] with both ends inclusive. It recurses on the smaller part and loops on the
   larger, so stack depth stays logarithmic. */
static void quicksort(int32_t *a, int lo, int hi) {
    while (lo < hi) {
        int32_t pivot = a[(lo + hi) / 2];
        int i = lo, j = hi;
        while (i <= j) {
            while (a[i] < pivot) i++;
            while (a[j] > pivot) j--;
            /* Elements equal to the pivot stop both scans and are swapped. This keeps the scans
               inside [lo, hi] and makes each pass shrink the range. */
            if (i <= j) {
                int32_t t = a[i];
                a[i] = a[j];
                a[j] = t;
                i++;
                j--;
            }
        }
        /* Recursing on the shorter side bounds recursion depth even for bad pivots. */
        if (j - lo < hi - i) {
            quicksort(a, lo, j);
            lo = i;
        } else {
            quicksort(a, i, hi);
            hi = j;
        }
    }
}

uint64_t k_sort(int reps) {
    static int32_t a[16384] PAGE_ALIGNED;
    uint64_t sum = 0;
    /* Seeded once, not per rep, so each rep sorts fresh numbers and the checksum depends on reps. */
    s_seed = 7;
    for (int r = 0; r < reps; r++) {
        for (int i = 0; i < 16384; i++) a[i] = (int32_t)rnd();
        quicksort(a, 0, 16383);
        /* Two sampled ranks, mixed order-sensitively; negative values wrap modulo 2^64. */
        sum = sum * 31 + (uint64_t)a[100] + (uint64_t)a[16000];
    }
    return sum;
}

uint64_t k_matmul(int reps) {
    enum { N = 64 };
    static double a[N][N] PAGE_ALIGNED, b[N][N] PAGE_ALIGNED, c[N][N] PAGE_ALIGNED;
    for (int i = 0; i < N; i++)
        for (int j = 0; j < N; j++) {
            /* a holds multiples of 1/8 in [0, 2] and b multiples of 1/4 in [0, 3], so each product
               is a multiple of 1/32. */
            a[i][j] = (double)((i * 7 + j * 3) % 17) / 8.0;
            b[i][j] = (double)((i * 5 + j * 11) % 13) / 4.0;
        }
    double trace = 0;
    for (int r = 0; r < reps; r++) {
        for (int i = 0; i < N; i++)
            for (int j = 0; j < N; j++) c[i][j] = 0;
        for (int i = 0; i < N; i++)
            for (int k = 0; k < N; k++) {
                double aik = a[i][k];
                /* i-k-j order walks rows of b and c contiguously in the innermost loop. */
                for (int j = 0; j < N; j++) c[i][j] += aik * b[k][j];
            }
        for (int i = 0; i < N; i++) trace += c[i][i];
        /* Changes one element of a per rep so that reps differ; r = 1 bumps a[1][3]. */
        a[r % N][(r * 3) % N] += 0.5;
    }
    return (uint64_t)(trace * 16.0);
}

static const uint32_t k_sha[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98,
    0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
    0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8,
    0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
    0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819,
    0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
    0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

/* Valid only for r in 1..31, since a shift by 32 is undefined; the callers pass constants from 2
   to 25. */
static uint32_t ror(uint32_t x, int r) { return (x >> r) | (x << (32 - r)); }

static void sha_block(uint32_t h[8], const uint8_t *p) {
    uint32_t w[64];
    /* Words are read big-endian from the 64-byte block. */
    for (int i = 0; i < 16; i++) w[i] = (uint32_t)p[4 * i] << 24 | (uint32_t)p[4 * i + 1] << 16 | (uint32_t)p[4 * i + 2] << 8 | p[4 * i + 3];
    for (int i = 16; i < 64; i++) {
        uint32_t s0 = ror(w[i - 15], 7) ^ ror(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = ror(w[i - 2], 17) ^ ror(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; i++) {
        uint32_t t1 = hh + (ror(e, 6) ^ ror(e, 11) ^ ror(e, 25)) + ((e & f) ^ (~e & g)) + k_sha[i] + w[i];
        uint32_t t2 = (ror(a, 2) ^ ror(a, 13) ^ ror(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        hh = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
    }
    h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += hh;
}

uint64_t k_sha256(int reps) {
    fill(3);
    /* No padding or length block is added. The result is the chained state after reps × 1024
       blocks of s_buf, not a finished digest. */
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    for (int r = 0; r < reps; r++)
        for (size_t off = 0; off < sizeof s_buf; off += 64) sha_block(h, s_buf + off);
    return (uint64_t)h[0] << 32 | h[7];
}

uint64_t k_nbody(int reps) {
    enum { B = 5 };
    double x[B], y[B], z[B], vx[B], vy[B], vz[B], m[B];
    for (int i = 0; i < B; i++) {
        x[i] = i * 1.5 - 3; y[i] = (i % 2) * 2.0 - 1; z[i] = i * 0.25;
        vx[i] = 0.01 * i; vy[i] = -0.02 * i; vz[i] = 0.005;
        m[i] = 1.0 + i * 0.1;
    }
    const double dt = 0.001;
    for (int s = 0; s < reps * 1000; s++) {
        for (int i = 0; i < B; i++)
            for (int j = i + 1; j < B; j++) {
                double dx = x[i] - x[j], dy = y[i] - y[j], dz = z[i] - z[j];
                /* The 0.01 term keeps d2 positive even if two bodies coincide. */
                double d2 = dx * dx + dy * dy + dz * dz + 0.01;
                /* mag is dt / d2^1.5. */
                double mag = dt / (d2 * __builtin_sqrt(d2));
                vx[i] -= dx * m[j] * mag; vy[i] -= dy * m[j] * mag; vz[i] -= dz * m[j] * mag;
                /* Equal and opposite velocity changes, each scaled by the other body's mass. */
                vx[j] += dx * m[i] * mag; vy[j] += dy * m[i] * mag; vz[j] += dz * m[i] * mag;
            }
        for (int i = 0; i < B; i++) { x[i] += dt * vx[i]; y[i] += dt * vy[i]; z[i] += dt * vz[i]; }
    }
    double e = 0;
    /* e is the sum of m·v², scaled by 1e9 and then truncated. */
    for (int i = 0; i < B; i++) e += m[i] * (vx[i] * vx[i] + vy[i] * vy[i] + vz[i] * vz[i]);
    return (uint64_t)(e * 1e9);
}

uint64_t k_search(int reps) {
    static char text[1 << 16] PAGE_ALIGNED;
    s_seed = 11;
    /* The four-letter alphabet makes partial and full matches frequent. */
    for (size_t i = 0; i < sizeof text; i++) text[i] = (char)('a' + rnd() % 4);
    static const char *const needles[] = {"abcdabca", "dddcba", "acbdacbdab", "bbbbbbb", "cadbcadbca"};
    uint64_t found = 0;
    for (int r = 0; r < reps; r++)
        for (int n = 0; n < 5; n++) {
            const char *nd = needles[n];
            int len = 0;
            while (nd[len]) len++;
            /* Naive search at every start where the needle fits; overlapping matches each count. */
            for (size_t i = 0; i + (size_t)len <= sizeof text; i++) {
                int k = 0;
                while (k < len && text[i + k] == nd[k]) k++;
                /* Adding match positions makes the checksum depend on where matches occur, not
                   only on how many. */
                if (k == len) found += i;
            }
        }
    return found;
}

/* Calls: a recursive function that keeps values in callee-saved registers across its calls, so
 * that the cost of what crosses a call shows. */
static __attribute__((noinline)) uint64_t call_tree(uint32_t n, uint64_t salt) {
    if (n < 2) return n ^ salt;
    uint64_t a = call_tree(n - 1, salt * 3 + 1);
    /* b's salt depends on a, so a must survive the second call. */
    uint64_t b = call_tree(n - 2, salt + a);
    return a * 31 + (b ^ salt);
}

uint64_t k_calls(int reps) {
    uint64_t sum = 0;
    /* call_tree(22) makes 57313 calls per rep, since calls(n) = 1 + calls(n-1) + calls(n-2) with
       calls(0) = calls(1) = 1. */
    for (int r = 0; r < reps; r++) sum = sum * 7 + call_tree(22, (uint64_t)r);
    return sum;
}
