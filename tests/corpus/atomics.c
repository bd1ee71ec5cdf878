/* Atomic operations of every width, as compilers expand them (exclusive pairs or LSE). */
#include "corpus.h"

/* Starting values sit near each type's top so the loop wraps: s8 goes 250, 253, then 0 after the
   third add of 3, and is 24 after the loop; s16 falls by 1000 per pass from 65000 to 55000. */
static uint8_t s8 = 250;
static uint16_t s16 = 65000;
static uint32_t s32 = 0xfffffff0u;
static uint64_t s64 = 0x0123456789abcdefull;
static int32_t si = -5;
typedef unsigned __int128 u128;
/* Distinct 64-bit halves make carries and shifts that cross bit 64 visible in both printed halves. */
static u128 s128 = ((u128)0x0123456789abcdefull << 64) | 0xfedcba9876543210ull;

/* Prints the high half, a colon, then the low half. */
static void p_u128(u128 v) { p_hex((uint64_t)(v >> 64)); p_str(":"); p_hex((uint64_t)v); }

/* 16-byte atomics: exclusive pairs (LDXP/STXP) on Armv8.0, CASP with LSE. */
static void atomics128(void) {
    for (int i = 0; i < 4; i++) {
        /* Adding i to the low half can carry into the high half, which also gains 1 on each pass. */
        u128 old = __atomic_fetch_add(&s128, ((u128)1 << 64) | (0xf000000000000000ull + i), __ATOMIC_SEQ_CST);
        p_u128(old); p_str(" ");
        old = __atomic_fetch_xor(&s128, (u128)0x5555 << (i * 30), __ATOMIC_RELAXED);
        p_u128(old); p_str(" ");
        /* Stores the pre-xor value plus 7, so each pass drops the xor's effect after printing what
           the xor left. */
        old = __atomic_exchange_n(&s128, old + 7, __ATOMIC_ACQ_REL);
        p_u128(old); p_nl();
    }
    u128 expect = 5;
    /* s128 holds a large value here, not 5, so this fails and writes the current value into
       expect; the next exchange uses that value and succeeds. */
    int ok = __atomic_compare_exchange_n(&s128, &expect, 9, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    p_kv("cas128 fail", ok); p_str("seen "); p_u128(expect); p_nl();
    ok = __atomic_compare_exchange_n(&s128, &expect, (u128)3 << 100 | 9, 0, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
    p_kv("cas128 ok", ok);
    p_str("load "); p_u128(__atomic_load_n(&s128, __ATOMIC_SEQ_CST)); p_nl();
    __atomic_store_n(&s128, ~(u128)0 << 3, __ATOMIC_RELEASE);
    /* The expected value matches the store just above, so the swap to 1 succeeds and returns the
       stored pattern; the relaxed load then reads 1. */
    p_str("sync cas "); p_u128(__sync_val_compare_and_swap(&s128, ~(u128)0 << 3, 1)); p_nl();
    p_str("relaxed "); p_u128(__atomic_load_n(&s128, __ATOMIC_RELAXED)); p_nl();
}

int test_atomics(int fd) {
    io_begin(fd);
    for (int i = 0; i < 10; i++) {
        uint8_t o8 = __atomic_fetch_add(&s8, 3, __ATOMIC_SEQ_CST);
        uint16_t o16 = __atomic_fetch_sub(&s16, 1000, __ATOMIC_ACQ_REL);
        uint32_t o32 = __atomic_fetch_xor(&s32, 0x1010u * i, __ATOMIC_RELAXED);
        uint64_t o64 = __atomic_fetch_or(&s64, 1ull << (i * 6), __ATOMIC_SEQ_CST);
        p_u64(o8); p_str(" "); p_u64(o16); p_str(" "); p_hex(o32); p_str(" "); p_hex(o64); p_nl();
    }
    uint64_t expect = 5;
    /* s64 is far from 5 after the OR loop, so this fails and loads the current value into expect,
       which lets the second exchange succeed and store 7. */
    int ok = __atomic_compare_exchange_n(&s64, &expect, 7, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    p_kv("cas fail", ok); p_kx("seen", expect);
    ok = __atomic_compare_exchange_n(&s64, &expect, 7, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    p_kv("cas ok", ok); p_kx("now", __atomic_load_n(&s64, __ATOMIC_ACQUIRE));
    uint32_t e32 = s32;
    ok = __atomic_compare_exchange_n(&s32, &e32, 1, 1, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
    p_kv("cas32", ok + 0 * ok);  /* a weak exchange may fail spuriously, but not on one thread here */
    p_kx("xchg", __atomic_exchange_n(&s32, 99u, __ATOMIC_SEQ_CST));
    p_kx("and", __atomic_fetch_and(&s16, 0x0ff0, __ATOMIC_SEQ_CST));
    /* 24 & 0x0f is 8, so s8 becomes ~8 truncated to 8 bits, 0xf7 or 247, and that new value is
       returned. */
    p_kv("nand", (int64_t)__atomic_nand_fetch(&s8, 0x0f, __ATOMIC_SEQ_CST));
    /* si goes from -5 to -15; the sync add returns -15 and leaves 85, the value swap from 85
       returns 85 and leaves -1, and the bool swap from -1 to 3 returns true. */
    p_kv("sub_fetch", __atomic_sub_fetch(&si, 10, __ATOMIC_SEQ_CST));
    p_kv("sync add", __sync_fetch_and_add(&si, 100));
    p_kv("sync cas", __sync_val_compare_and_swap(&si, 85, -1));
    p_kv("sync bool", __sync_bool_compare_and_swap(&si, -1, 3));
    atomics128();
    __atomic_store_n(&s64, 42, __ATOMIC_RELEASE);
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    /* Sums 42 + 99 + 1744 (55000 & 0x0ff0) + 247 + 3 = 2135; atomics128 touches none of these
       variables. */
    p_kv("final", (int64_t)(s64 + s32 + s16 + s8 + (uint64_t)si));
    io_end();
    return 0;
}
