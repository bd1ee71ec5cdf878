/* setjmp and longjmp across frames, with values held in callee-saved registers. */
#include "corpus.h"

typedef long jump_buf[64];  /* larger than any C library's jmp_buf on AArch64 */
int setjmp(jump_buf env) __attribute__((returns_twice));
void longjmp(jump_buf env, int value) __attribute__((noreturn));

static jump_buf s_env, s_env2;
static int s_depth;

static __attribute__((noinline)) void dive(int n, int value) {
    volatile char pad[64];
    pad[n & 63] = (char)n;
    s_depth = n;
    if (n == 0) longjmp(s_env, value);
    dive(n - 1, value);
    pad[0]++;
}

static __attribute__((noinline)) int guarded(int n, int value) {
    int r = setjmp(s_env2);
    if (r) return r * 1000 + s_depth;
    if (n > 2) longjmp(s_env2, value + 1);
    return -n;
}

int test_jumps(int fd) {
    io_begin(fd);
    volatile int rounds = 0;
    uint64_t keep = 0x1234;  /* lives across the setjmp */
    int r = setjmp(s_env);
    keep = keep * 3 + (uint64_t)r;
    p_kv("setjmp", r);
    p_kx("keep", keep);
    if (rounds < 4) {
        rounds = rounds + 1;
        dive(rounds * 5, rounds == 2 ? 0 : rounds * 7);  /* longjmp with 0 returns 1 */
    }
    p_kv("rounds", rounds);
    for (int i = 0; i < 5; i++) p_kv("guarded", guarded(i, i * 11));
    io_end();
    return 0;
}
