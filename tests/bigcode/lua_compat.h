/* Included first in every file of the Lua build (-include), for both builds of the differential
 * test: the static AArch64 Linux program run under qemu and the Android-style library run
 * through translator and runtime. The library may import only what the runtime provides, so C
 * library and math functions outside that set are the driver's own (drv_*, lua_driver.c) in
 * both builds, and the seeds Lua takes from the clock or from addresses are fixed, so that both
 * builds compute the same thing. */
#ifndef LUA_COMPAT_H
#define LUA_COMPAT_H

#define __NO_CTYPE 1 /* ctype functions rather than glibc's table macros */
#include <ctype.h>
#include <errno.h>
#include <locale.h>
#include <math.h>
#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define DRV_FUNCTIONS(X)                                                                          \
    X(double, pow, (double, double)) X(double, exp, (double)) X(double, log, (double))            \
    X(double, log2, (double)) X(double, log10, (double)) X(double, sin, (double))                 \
    X(double, cos, (double)) X(double, tan, (double)) X(double, asin, (double))                   \
    X(double, acos, (double)) X(double, atan2, (double, double)) X(double, frexp, (double, int *)) \
    X(double, ldexp, (double, int)) X(int, isalpha, (int)) X(int, isdigit, (int))                 \
    X(int, iscntrl, (int)) X(int, ispunct, (int)) X(int, isalnum, (int)) X(int, isgraph, (int))   \
    X(int, isspace, (int)) X(int, islower, (int)) X(int, isupper, (int)) X(int, isxdigit, (int))  \
    X(int, isprint, (int)) X(int, tolower, (int)) X(int, toupper, (int))                          \
    X(size_t, strspn, (const char *, const char *)) X(char *, strpbrk, (const char *, const char *)) \
    X(char *, strchr, (const char *, int)) X(FILE *, freopen, (const char *, const char *, FILE *)) \
    X(int, abs, (int))
#define DRV_DECLARE(type, name, args) type drv_##name args;
DRV_FUNCTIONS(DRV_DECLARE)
#define pow drv_pow
#define exp drv_exp
#define log drv_log
#define log2 drv_log2
#define log10 drv_log10
#define sin drv_sin
#define cos drv_cos
#define tan drv_tan
#define asin drv_asin
#define acos drv_acos
#define atan2 drv_atan2
#define frexp drv_frexp
#define ldexp drv_ldexp
#define isalpha drv_isalpha
#define isdigit drv_isdigit
#define iscntrl drv_iscntrl
#define ispunct drv_ispunct
#define isalnum drv_isalnum
#define isgraph drv_isgraph
#define isspace drv_isspace
#define islower drv_islower
#define isupper drv_isupper
#define isxdigit drv_isxdigit
#define isprint drv_isprint
#define tolower drv_tolower
#define toupper drv_toupper
#define strspn drv_strspn
#define strpbrk drv_strpbrk
#define strchr drv_strchr
#define freopen drv_freopen
#define abs drv_abs

/* The guest C library's setjmp (glibc's header turns it into _setjmp). */
#undef setjmp
#ifdef __ANDROID__
/* The guest C library's errno, and no stdio streams (their use is replaced below). */
#undef errno
int *__errno(void);
#define errno (*__errno())
#undef stdin
#define stdin ((FILE *)0)
#endif

/* Output goes to the driver's file descriptor. */
void drv_write(const char *s, size_t n);
void drv_write_error(const char *fmt, const char *arg);
#define lua_writestring(s, l) drv_write((s), (l))
#define lua_writeline() drv_write("\n", 1)
#define lua_writestringerror(s, p) drv_write_error((s), (p))

#define luai_makeseed(L) 0u
#define l_randomizePivot() 0u

#endif
