/* Runs every register-only instruction case of insns.S on a few input patterns (random words,
 * float and double special values, byte extremes) and prints a hash of the resulting registers
 * and flags. */
#include "corpus.h"

typedef void (*insn_fn)(uint64_t *in, uint64_t *out);
/* Both bounds come from `insns.S`; the number of cases is their pointer difference. */
extern insn_fn insn_table_begin[];
extern insn_fn insn_table_end[];

static uint64_t s_state = 0x9e3779b97f4a7c15ull;
/* xorshift64 with shifts 13, 7 and 17. The state is shared by every call, so each pattern and each
   case draws fresh values in a fixed sequence from run to run. */
static uint64_t rnd64(void) {
    s_state ^= s_state << 13;
    s_state ^= s_state >> 7;
    s_state ^= s_state << 17;
    return s_state;
}

static const uint32_t k_f32[] = {0x00000000u, 0x80000000u, 0x3f800000u, 0xbfc00000u, 0x7f800000u, 0xff800000u,
                                 0x7fc00000u, 0x7fa00001u, 0xffc00123u, 0x00000001u, 0x807fffffu, 0x7f7fffffu,
                                 0x4f000000u, 0xcf000001u, 0x3f000000u, 0x40490fdbu, 0x4b800001u, 0xc2f60000u};
static const uint64_t k_f64[] = {0x0000000000000000ull, 0x8000000000000000ull, 0x3ff0000000000000ull,
                                 0xc00c000000000000ull, 0x7ff0000000000000ull, 0xfff0000000000000ull,
                                 0x7ff8000000000000ull, 0x7ff4000000000001ull, 0x0000000000000001ull,
                                 0x000fffffffffffffull, 0x43e0000000000000ull, 0xc3e0000000000001ull,
                                 0x41dfffffffc00000ull, 0x3fe0000000000000ull, 0x400921fb54442d18ull,
                                 0x43f0000000000000ull};
static const uint8_t k_bytes[] = {0x00, 0xff, 0x7f, 0x80, 0x01, 0xfe, 0x55, 0xaa};

/* Pattern 0 is random words, 1 is pairs of float bit patterns, 2 is double patterns and 3 is words
   built from extreme bytes. A random word is drawn every iteration, even when the pattern then
   replaces it. */
static void fill(uint64_t *in, int pattern) {
    for (int i = 0; i < 48; i++) {
        uint64_t w = rnd64();
        if (pattern == 1) {
            w = (uint64_t)k_f32[rnd64() % 18] | (uint64_t)k_f32[rnd64() % 18] << 32;
        } else if (pattern == 2) {
            w = k_f64[rnd64() % 16];
        } else if (pattern == 3) {
            w = 0;
            for (int b = 0; b < 8; b++) w |= (uint64_t)k_bytes[rnd64() % 8] << (8 * b);
        }
        /* In pattern 1 the first 16 words are replaced with values 0..69. */
        if (i < 16 && pattern == 1) w = rnd64() % 70;  /* small values for shift amounts */
        in[i] = w;
    }
    /* Four random bits placed at bits 28..31. */
    in[48] = (rnd64() & 15) << 28;
}

int test_insns(int fd) {
    io_begin(fd);
    /* 16-byte aligned: some cases run pair atomics on the block at x16 */
    uint64_t in[49] __attribute__((aligned(16))), out[49];
    int n = (int)(insn_table_end - insn_table_begin);
    p_kv("cases", n);
    for (int i = 0; i < n; i++) {
        p_i64(i);
        p_str(":");
        for (int pattern = 0; pattern < 4; pattern++) {
            fill(in, pattern);
            /* `out` is cleared first, so words a case does not write hash as zero. */
            memset(out, 0, sizeof out);
            insn_table_begin[i](in, out);
            uint64_t h = 1469598103934665603ull;
            /* A multiply-and-xor hash over all 49 output words, printed once per pattern. */
            for (int k = 0; k < 49; k++) h = (h ^ out[k]) * 1099511628211ull;
            p_str(" ");
            p_hex(h);
        }
        p_nl();
    }
    io_end();
    return 0;
}
