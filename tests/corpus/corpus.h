/* Shared by the differential test programs: the few imports they use, declared here (the
 * Android-style build has no C library headers), and small output helpers that write through
 * the `write` import, so that the same text comes out under qemu and under the runtime. */
#ifndef CORPUS_H
#define CORPUS_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

long write(int fd, const void *buf, unsigned long n);
void *memcpy(void *dst, const void *src, unsigned long n);
void *memset(void *dst, int c, unsigned long n);

void io_begin(int fd);
void io_end(void);
void p_str(const char *s);
void p_u64(uint64_t v);
void p_i64(int64_t v);
void p_hex(uint64_t v);
void p_f64(double d);  /* exact: the bit pattern, plus a short decimal for reading */
void p_f32(float f);
void p_kv(const char *key, int64_t v);
void p_kx(const char *key, uint64_t v);
void p_nl(void);

/* Keeps the compiler from folding test inputs into constants. */
#define OPAQUE(x) (*(volatile __typeof__(x) *)&(x))

/* The test programs, each printing to fd. */
#define CORPUS_PROGRAMS(X) X(ints) X(floats) X(control) X(simd) X(atomics) X(jumps) X(cpp) X(insns) X(libctext) X(threads) X(switches) X(frames)
#define CORPUS_DECLARE(name) int test_##name(int fd);
CORPUS_PROGRAMS(CORPUS_DECLARE)

#ifdef __cplusplus
}
#endif
#endif
