/* The C library, dynamic loader and Android services the game uses, declared by the game itself.
 * The game links against nothing but the platform's libraries, so every function it calls is
 * listed here with the platform's (bionic, arm64) signature. A host build of the portable parts
 * (ORIN_HOST, used by the unit tests) takes the host's own headers instead. */
#ifndef ORIN_H
#define ORIN_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef ORIN_HOST
#include <dlfcn.h>
#include <errno.h>
#include <math.h>
#include <pthread.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>
#define orin_jmp_buf jmp_buf
#define ANDROID_LOG_INFO 4
#define ANDROID_LOG_WARN 5
#define ANDROID_LOG_ERROR 6
int __android_log_print(int priority, const char *tag, const char *format, ...);
int __android_log_write(int priority, const char *tag, const char *text);
#else

#ifdef __cplusplus
extern "C" {
#endif

typedef struct orin_file FILE;
typedef long ssize_t;
typedef long time_t;
typedef long off_t;
typedef unsigned long pthread_t;
typedef int pthread_key_t;
typedef int pthread_once_t;
/* bionic's arm64 layouts: a mutex is 40 bytes, a condition 48, an attribute block 56. */
typedef struct { int32_t v[10]; } pthread_mutex_t;
typedef struct { int32_t v[12]; } pthread_cond_t;
typedef struct { uint64_t v[7]; } pthread_attr_t;
typedef long orin_jmp_buf[32];

#define PTHREAD_ONCE_INIT 0
#define SEEK_SET 0
#define SEEK_END 2
#define RTLD_NOW 2
#define RTLD_DEFAULT ((void *)0)

struct tm {
    int tm_sec, tm_min, tm_hour, tm_mday, tm_mon, tm_year, tm_wday, tm_yday, tm_isdst;
    long tm_gmtoff;
    const char *tm_zone;
};
struct timespec {
    time_t tv_sec;
    long tv_nsec;
};
struct timeval {
    time_t tv_sec;
    long tv_usec;
};

/* Memory and strings. */
void *malloc(size_t n);
void *calloc(size_t count, size_t n);
void *realloc(void *p, size_t n);
void free(void *p);
void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *dst, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
size_t strlen(const char *s);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t n);
char *strcpy(char *dst, const char *src);
char *strncpy(char *dst, const char *src, size_t n);
char *strcat(char *dst, const char *src);
char *strrchr(const char *s, int c);
char *strstr(const char *s, const char *needle);
char *strerror(int err);
int *__errno(void);
#define errno (*__errno())
int isspace(int c);
int tolower(int c);

/* Formatted text and numbers. */
int snprintf(char *buf, size_t size, const char *format, ...);
int vsnprintf(char *buf, size_t size, const char *format, va_list ap);
int sscanf(const char *text, const char *format, ...);
int vfprintf(FILE *stream, const char *format, va_list ap);
double strtod(const char *text, char **end);
long strtol(const char *text, char **end, int base);
void qsort(void *base, size_t count, size_t size, int (*compare)(const void *, const void *));
int rand(void);

/* Files. The guest's standard streams are three 152-byte records. */
extern char __sF[3][152];
#define stderr ((FILE *)__sF[2])
FILE *fopen(const char *path, const char *mode);
int fclose(FILE *f);
size_t fread(void *buf, size_t size, size_t count, FILE *f);
size_t fwrite(const void *buf, size_t size, size_t count, FILE *f);
int fseek(FILE *f, long offset, int whence);
long ftell(FILE *f);
int fflush(FILE *f);
int rename(const char *from, const char *to);
int unlink(const char *path);
int mkdir(const char *path, unsigned mode);

/* Time. */
time_t time(time_t *t);
struct tm *localtime_r(const time_t *t, struct tm *out);
struct tm *gmtime_r(const time_t *t, struct tm *out);
size_t strftime(char *buf, size_t size, const char *format, const struct tm *tm);
int gettimeofday(struct timeval *tv, void *tz);
int nanosleep(const struct timespec *want, struct timespec *left);

/* Non-local jumps: bionic's setjmp saves the signal mask as well. */
int setjmp(orin_jmp_buf env) __attribute__((returns_twice));
void longjmp(orin_jmp_buf env, int value) __attribute__((noreturn));

/* Maths that the compiler does not turn into instructions. */
float sinf(float x);
float cosf(float x);
float powf(float x, float y);
float expf(float x);
float fmodf(float x, float y);
float atan2f(float y, float x);

/* Threads. */
int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg);
int pthread_join(pthread_t thread, void **result);
int pthread_mutex_init(pthread_mutex_t *m, const void *attr);
int pthread_mutex_lock(pthread_mutex_t *m);
int pthread_mutex_unlock(pthread_mutex_t *m);
int pthread_cond_init(pthread_cond_t *c, const void *attr);
int pthread_cond_wait(pthread_cond_t *c, pthread_mutex_t *m);
int pthread_cond_signal(pthread_cond_t *c);
int pthread_cond_broadcast(pthread_cond_t *c);
int pthread_once(pthread_once_t *once, void (*routine)(void));
int pthread_key_create(pthread_key_t *key, void (*destructor)(void *));
int pthread_setspecific(pthread_key_t key, const void *value);
void *pthread_getspecific(pthread_key_t key);
pthread_t pthread_self(void);

/* Dynamic loading. */
void *dlopen(const char *name, int flags);
void *dlsym(void *handle, const char *name);
int dlclose(void *handle);
char *dlerror(void);

/* Android's log. */
#define ANDROID_LOG_INFO 4
#define ANDROID_LOG_WARN 5
#define ANDROID_LOG_ERROR 6
int __android_log_print(int priority, const char *tag, const char *format, ...);
int __android_log_write(int priority, const char *tag, const char *text);

#ifdef __cplusplus
}
#endif
#endif /* ORIN_HOST */

#define orin_sqrtf(x) __builtin_sqrtf(x)
#define orin_floorf(x) __builtin_floorf(x)
#define orin_fabsf(x) __builtin_fabsf(x)

#endif
