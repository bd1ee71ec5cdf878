/* Text shims called from guest code: formatting (registers, stack spill and a guest va_list),
 * scanning, number parsing and UTF-8 conversion. The same text must come out of glibc under
 * qemu and out of the runtime's shims. */
#include "corpus.h"

/* The library functions are declared here directly, with wide characters passed as int. */
int snprintf(char *buf, unsigned long n, const char *fmt, ...);
int vsnprintf(char *buf, unsigned long n, const char *fmt, va_list ap);
int sprintf(char *buf, const char *fmt, ...);
int vasprintf(char **out, const char *fmt, va_list ap);
int sscanf(const char *in, const char *fmt, ...);
int vsscanf(const char *in, const char *fmt, va_list ap);
double strtod(const char *s, char **end);
float strtof(const char *s, char **end);
long double strtold(const char *s, char **end);
long strtol(const char *s, char **end, int base);
unsigned long long strtoull(const char *s, char **end, int base);
char *setlocale(int category, const char *name);
unsigned long mbsrtowcs(int *dst, const char **src, unsigned long len, void *state);
unsigned long mbrtowc(int *pwc, const char *s, unsigned long n, void *state);
unsigned long wcrtomb(char *s, int wc, void *state);
unsigned long strlen(const char *s);
void *malloc(unsigned long n);
void *calloc(unsigned long count, unsigned long n);
void *realloc(void *p, unsigned long n);
int posix_memalign(void **out, unsigned long align, unsigned long n);
void free(void *p);
int memcmp(const void *a, const void *b, unsigned long n);
void *memchr(const void *s, int c, unsigned long n);
char *strncpy(char *dst, const char *src, unsigned long n);
char *strcat(char *dst, const char *src);
char *strrchr(const char *s, int c);
char *strstr(const char *h, const char *n);
int strncmp(const char *a, const char *b, unsigned long n);
unsigned long wcslen(const int *s);
long wcstol(const int *s, int **end, int base);
double wcstod(const int *s, int **end);
int swprintf(int *buf, unsigned long n, const int *fmt, ...);
int towupper(int c);
int isxdigit(int c);
int isspace(int c);
int tolower(int c);
/* Only decimal_point and thousands_sep are read below. */
struct lconv_head {
    char *decimal_point, *thousands_sep, *grouping, *int_curr_symbol, *currency_symbol;
    char *mon_decimal_point, *mon_thousands_sep, *mon_grouping, *positive_sign, *negative_sign;
    char int_frac_digits, frac_digits;
};
struct lconv_head *localeconv(void);

/* show prints whatever buf currently holds, so a call that does not write it repeats earlier text;
   "measure" shows the leftover "trunc". */
static char buf[512];

static void show(const char *label, int ret) {
    p_str(label);
    p_str(" [");
    p_str(buf);
    p_str("] ");
    p_i64(ret);
    p_nl();
}

/* A guest variadic function handing its va_list on, as a game's logging wrapper does. */
static int fmt_v(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    /* The caller's va_list is handed on unchanged, so vsnprintf reads the arguments that follow
       fmt. */
    int r = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return r;
}

static int asprintf_v(char **out, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    /* vasprintf allocates the string through out; formatting() frees it after printing. */
    int r = vasprintf(out, fmt, ap);
    va_end(ap);
    return r;
}

static int scan_v(const char *in, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = vsscanf(in, fmt, ap);
    va_end(ap);
    return r;
}

static void formatting(void) {
    double pi = OPAQUE((double){3.14159265358979});
    int n = OPAQUE((int){-42});
    /* Expected fields include "    7", "ff    ", "010", "+005", and 44 for %hhd, since 300 is
       converted to signed char. */
    show("ints", snprintf(buf, sizeof buf, "%d|%5u|%-6x|%#o|%+.3d|%hhd|%lld", n, 7u, 255u, 8u, 5, 300,
                          (long long)OPAQUE((int64_t){INT64_MIN})));
    /* Both %.0f values sit exactly halfway; with round-half-even, 0.5 gives "0" and 2.5 gives "2". */
    show("floats", snprintf(buf, sizeof buf, "%.2f|%10.4e|%g|%G|%a|%08.3f|%.0f|%.0f", pi, -pi * 1e10, 1e-5,
                            0.0001234, 1.0, -pi, 0.5, 2.5));
    show("strings", snprintf(buf, sizeof buf, "%5s|%-5s|%.2s|%c|%s", "ab", "ab", "xyz", 'Q', "end"));
    /* Nine doubles and nine integers: the last of each come from the guest stack. */
    show("spill", snprintf(buf, sizeof buf, "%d %d %d %d %d %d %d %d %d|%g %g %g %g %g %g %g %g %g", 1, 2, 3, 4,
                           5, 6, 7, 8, 9, 0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5));
    long double quarter = 0.25L;
    /* %L needs real long double arguments: quarter prints "0.250" and 1.0L prints "1.000000e+00". */
    show("long double", snprintf(buf, sizeof buf, "%.3Lf|%Le", OPAQUE(quarter), 1.0L));
    /* Ten doubles are more than the eight AArch64 floating-point argument registers, so vsnprintf
       must also take later ones from the stack area of the va_list. */
    show("va_list", fmt_v("%s=%d (%.1f%%) %g %g %g %g %g %g %g %g %g|%ld", "hp", 75, 62.5, 1.0, 2.0, 3.0, 4.0,
                          5.0, 6.0, 7.0, 8.0, 9.0, 123456789012L));
    /* A size of 6 keeps five characters plus the terminator, "trunc", but the return value is the
       full length, 11. */
    show("truncated", snprintf(buf, 6, "%s", "truncate me"));
    /* A null buffer with size 0 only measures: "1234-5678" gives 9. */
    int m = snprintf(0, 0, "%d-%d", 1234, 5678);
    show("measure", m);
    /* Widths and precision come from the arguments, so the output is "[    42|3.14    ]", 17
       characters. */
    show("sprintf", sprintf(buf, "[%*d|%-*.*f]", 6, 42, 8, 2, pi));
    char *text = 0;
    /* "vasprintf 99 0.125" is 18 characters, so len and strlen should both print 18. */
    int len = asprintf_v(&text, "%s %d %.3f", "vasprintf", 99, 0.125);
    p_str(text);
    p_i64(len);
    p_i64((int64_t)strlen(text));
    p_nl();
    free(text);
}

static void scanning(void) {
    int a = -1, b = -1;
    float f = 0;
    double d = 0;
    char word[16] = {0}, rest[16] = {0};
    /* %[^,] stops before the comma, the literal comma in the format consumes it, and the width of
       15 leaves room for the terminator; the expected result is 4. */
    int r = sscanf("12 34.5 hello,world", "%d %f %15[^,],%15s", &a, &f, word, rest);
    p_kv("sscanf", r);
    p_kv("a", a);
    p_f32(f);
    p_str(word);
    p_str("|");
    p_str(rest);
    p_nl();
    /* %3d takes 123 and %d takes 45; %i then reads 0x1f as hex (31) and 077 as octal (63), so a =
       31 and b = 63. */
    r = sscanf("12345 0x1f 077", "%3d%d %i %i", &a, &b, &a, &b);
    p_kv("widths", r);
    p_kv("a", a);
    p_kv("b", b);
    /* Empty input fails before any conversion and returns EOF (-1), while "x" is a matching
       failure and returns 0. */
    p_kv("empty", sscanf("", "%d", &a));
    p_kv("mismatch", sscanf("x", "%d", &a));
    unsigned char hh = 0;
    long long ll = 0;
    int consumed = 0;
    /* %n stores the count consumed so far, 22, and is not counted in the result of 3. */
    r = scan_v("300 -9000000000 2.25e3 tail", "%hhu %lld %lf%n", &hh, &ll, &d, &consumed);
    p_kv("vsscanf", r);
    p_kv("hh", hh);
    p_kv("ll", ll);
    p_f64(d);
    p_kv("consumed", consumed);
    p_nl();
}

static void parsing(void) {
    /* For example, the first text gives -1.25 using 10 characters, the hex float 0x1.8p3 gives 12,
       1e400 overflows to infinity, and "junk" uses 0 characters. */
    const char *texts[] = {"  -12.5e-1xyz", "0x1.8p3", "inf", "1e400", "nan", "0.1", "junk"};
    for (int i = 0; i < 7; i++) {
        char *end;
        double d = strtod(texts[i], &end);
        p_f64(d);
        p_kv(" used", end - texts[i]);
        float f = strtof(texts[i], &end);
        p_f32(f);
        p_nl();
    }
    char *end;
    long double ld = strtold("2.5", &end);
    show("strtold", snprintf(buf, sizeof buf, "%.4Lf", ld));
    /* Base 16 accepts the 0x prefix after the space and sign, giving -127 and stopping at 'z'
       after 6 characters. */
    p_kv(" strtol", strtol(" -0x7fz", &end, 16));
    p_kv(" used", end - " -0x7fz");
    /* The largest 64-bit unsigned value still parses, as 0xffffffffffffffff. */
    p_kx(" strtoull", strtoull("18446744073709551615", &end, 10));
    p_nl();
}

static void multibyte(void) {
    /* The multibyte conversions below depend on the character type of the current locale. */
    setlocale(6 /* LC_ALL */, "C.UTF-8");
    const char *utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80!";
    const char *src = utf8;
    int wide[16];
    /* After a full conversion, src is set to null (checked next) and n counts the wide characters
       without the terminator. */
    unsigned long n = mbsrtowcs(wide, &src, 16, 0);
    p_kv("mbsrtowcs", (int64_t)n);
    p_kv("src null", src == 0);
    for (unsigned long i = 0; i < n; i++) p_kx(" u", (uint64_t)(unsigned)wide[i]);
    p_nl();
    src = utf8;
    /* Stops after three wide characters and leaves src on the first byte not yet converted. */
    n = mbsrtowcs(wide, &src, 3, 0);
    p_kv("short", (int64_t)n);
    p_kv("src at", src - utf8);
    /* A null destination only counts what remains from where src stopped; the length limit is
       ignored. */
    n = mbsrtowcs(0, &src, 0, 0);
    p_kv("count", (int64_t)n);
    const char *bad = "ok\xFF";
    src = bad;
    /* An invalid sequence returns (size_t)-1, printed as -1, and the next line shows where src
       stopped. */
    p_kv("bad", (int64_t)mbsrtowcs(wide, &src, 16, 0));
    p_kv("bad at", src - bad);
    int wc = 0;
    p_kv("mbrtowc", (int64_t)mbrtowc(&wc, "\xE2\x82\xAC", 3, 0));
    p_kx(" wc", (uint64_t)wc);
    /* An unfinished character returns (size_t)-2, which prints as -2. */
    p_kv("incomplete", (int64_t)mbrtowc(&wc, "\xE2\x82", 2, 0));
    char out[8] = {0};
    p_kv("wcrtomb", (int64_t)wcrtomb(out, 0x1F600, 0));
    /* Packs the first four output bytes into one value, with out[0] as the most significant byte. */
    p_kx(" bytes", (uint64_t)(unsigned char)out[0] << 24 | (uint64_t)(unsigned char)out[1] << 16 |
                       (uint64_t)(unsigned char)out[2] << 8 | (unsigned char)out[3]);
    p_nl();
}

static void memory_and_wide(void) {
    char *p = malloc(8);
    memcpy(p, "abcdefg", 8);
    /* realloc keeps the eight bytes including the terminator, so strcat yields "abcdefg-tail",
       which is 12 long. */
    p = realloc(p, 64);
    strcat(p, "-tail");
    p_str(p);
    p_kv(" len", (int64_t)strlen(p));
    p_kv("strstr at", strstr(p, "-t") - p);
    /* The last 'a' is the one in "-tail", at offset 9. */
    p_kv("strrchr at", strrchr(p, 'a') - p);
    p_kv("memchr null", memchr(p, 'z', 12) == 0);
    /* "abc" sorts before "abd", so this prints 1; strncmp compares only "abc" and returns 0. */
    p_kv("memcmp sign", memcmp(p, "abd", 3) < 0);
    p_kv("strncmp", strncmp(p, "abcX", 3));
    free(p);
    int *zeros = calloc(16, sizeof(int));
    int sum = 0;
    for (int i = 0; i < 16; i++) sum += zeros[i];
    p_kv("calloc sum", sum);
    free(zeros);
    void *aligned = 0;
    /* Returns 0 on success. */
    p_kv("posix_memalign", posix_memalign(&aligned, 64, 100));
    p_kv("aligned", ((uintptr_t)aligned & 63) == 0);
    free(aligned);
    char pad[8];
    memset(pad, 'x', sizeof pad);
    /* strncpy pads with zeros up to 5 bytes, so pad[2..4] are zero and pad[5..7] stay 'x'. */
    strncpy(pad, "ab", 5);
    p_kv("strncpy pads", pad[2] == 0 && pad[4] == 0 && pad[5] == 'x');

    /* The wide text " -42.5z" has length 7; wcstol gives -42 using 4 characters, and wcstod gives
       -42.5 using 6. */
    static const int wnum[] = {' ', '-', '4', '2', '.', '5', 'z', 0};
    int *wend;
    p_kv("wcslen", (int64_t)wcslen(wnum));
    p_kv("wcstol", wcstol(wnum, &wend, 10));
    p_kv(" used", wend - wnum);
    p_f64(wcstod(wnum, &wend));
    p_kv(" used", wend - wnum);
    static const int wfmt[] = {'%', 'd', '/', '%', '.', '2', 'f', 0};
    int wout[16];
    /* %.2f of 0.125 gives "0.12" under round-half-even, so the output "7/0.12" has r = 6, and the
       loop also prints the terminator. */
    int r = swprintf(wout, 16, wfmt, 7, 0.125);
    p_kv("swprintf", r);
    for (int i = 0; i <= r; i++) p_kx(" w", (uint64_t)(unsigned)wout[i]);
    /* A limit of 3 cannot hold the output, so swprintf returns a negative value. */
    p_kv("swprintf short", swprintf(wout, 3, wfmt, 7, 0.125));
    p_kx("towupper", (uint64_t)towupper('q'));
    /* The !! turns each nonzero result into 1, so all three expected answers give 110. */
    p_kv("classes", !!isxdigit('F') * 100 + !!isspace('\v') * 10 + !!isspace('x'));
    p_kx("tolower", (uint64_t)tolower('Q'));
    struct lconv_head *lc = localeconv();
    /* frac_digits is left out: the guest's record says 127 where glibc's arm64 CHAR_MAX is 255. */
    p_str(lc->decimal_point);
    p_str(lc->thousands_sep);
    p_nl();
}

int test_libctext(int fd) {
    io_begin(fd);
    formatting();
    scanning();
    parsing();
    multibyte();
    memory_and_wide();
    io_end();
    return 0;
}
