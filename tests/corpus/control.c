/* Control flow: switch tables, recursion, function pointers and callbacks, guest-defined
 * variadic functions, structures passed and returned by value (including floating-point
 * aggregates). */
#include "corpus.h"

/* Sparse cases 0 to 7, 9 and 12; the caller's range -2..14 reaches the default for negatives, 8,
   10, 11, 13 and 14. */
static int classify(int x) {
    switch (x) {
    case 0: return 11;
    case 1: return 23;
    case 2: return 37;
    case 3: return 41;
    case 4: return 59;
    case 5: return 67;
    case 6: return 71;
    case 7: return 83;
    case 9: return 97;
    case 12: return 101;
    default: return -1;
    }
}

/* Covers 10 to 19 with gaps at 16 and 18; the caller's range 8..21 also reaches the default below
   and above. */
static const char *name_of(unsigned x) {
    switch (x) {
    case 10: return "ten";
    case 11: return "eleven";
    case 12: return "twelve";
    case 13: return "thirteen";
    case 14: return "fourteen";
    case 15: return "fifteen";
    case 17: return "seventeen";
    case 19: return "nineteen";
    default: return "other";
    }
}

/* A switch whose cases run code (a jump table of branches rather than of values). */
static uint64_t step(uint64_t acc, int op) {
    /* The caller's modulo 10 can yield ops 8 and 9, which reset acc to 0 through the default. */
    switch (op) {
    case 0: acc += 7; break;
    case 1: acc *= 3; break;
    case 2: acc ^= acc >> 3; break;
    case 3: acc -= 11; break;
    /* Rotates left by 5 bits; case 7 below wraps modulo 2^64 as unsigned arithmetic. */
    case 4: acc = acc << 5 | acc >> 59; break;
    case 5: acc = ~acc; break;
    case 6: acc /= 3; break;
    case 7: acc += acc * acc; break;
    default: acc = 0; break;
    }
    return acc;
}

static int fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }
/* ack(2, n) equals 2n + 3, so the caller's ack(2, 9) gives 21 after deeply nested recursion. */
static int ack(int m, int n) {
    if (m == 0) return n + 1;
    if (n == 0) return ack(m - 1, 1);
    return ack(m - 1, ack(m, n - 1));
}
static int is_even(unsigned n);
/* Each call removes one from n, so 1001 costs 1001 nested calls; is_odd(1001) is 1 and
   is_even(1001) is 0. */
static int is_odd(unsigned n) { return n == 0 ? 0 : is_even(n - 1); }
static int is_even(unsigned n) { return n == 0 ? 1 : is_odd(n - 1); }

typedef int (*cmp_fn)(const void *, const void *);
/* Insertion sort that swaps elements by byte copies through tmp, so size must not exceed 64; a
   comparator result above zero moves the later element earlier. */
static void sort(void *base, int n, int size, cmp_fn cmp) {
    char *b = (char *)base;
    char tmp[64];
    for (int i = 1; i < n; i++)
        for (int j = i; j > 0 && cmp(b + (j - 1) * size, b + j * size) > 0; j--) {
            memcpy(tmp, b + j * size, size);
            memcpy(b + j * size, b + (j - 1) * size, size);
            memcpy(b + (j - 1) * size, tmp, size);
        }
}
/* The difference of two ints gives the order; the array values here lie in -50..50, so the
   difference stays in int range. */
static int cmp_int(const void *a, const void *b) { return *(const int *)a - *(const int *)b; }
static int cmp_int_desc(const void *a, const void *b) { return *(const int *)b - *(const int *)a; }

/* Reads exactly count int arguments and sums them in 64 bits, so the caller's INT_MAX plus INT_MIN
   and the rest give 14 without int overflow. */
static int64_t sum_ints(int count, ...) {
    va_list ap;
    va_start(ap, count);
    int64_t s = 0;
    for (int i = 0; i < count; i++) s += va_arg(ap, int);
    va_end(ap);
    return s;
}

/* Each i, l or d doubles acc and then adds the value read as that type, p adds the pointed-to int
   without doubling, and other characters are skipped; the caller's first four steps give 3, 11,
   23.25, then 1023.25. */
static double mixed(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    double acc = 0;
    for (; *fmt; fmt++) {
        if (*fmt == 'i') acc = acc * 2 + va_arg(ap, int);
        else if (*fmt == 'l') acc = acc * 2 + (double)va_arg(ap, long long);
        else if (*fmt == 'd') acc = acc * 2 + va_arg(ap, double);
        else if (*fmt == 'p') acc += (double)(*va_arg(ap, int *));
    }
    va_end(ap);
    return acc;
}

/* Consumes long long arguments from a list the caller started and will end, folding them as s*31 +
   next; for arguments 1 and 2 that gives 33. */
static int64_t forward(int count, va_list ap) {
    int64_t s = 0;
    while (count--) s = s * 31 + va_arg(ap, long long);
    return s;
}
static int64_t forwarder(int count, ...) {
    va_list ap;
    va_start(ap, count);
    int64_t r = forward(count, ap);
    va_end(ap);
    return r;
}

/* These shapes cover an int/char pair, a 48-byte array, four floats, three doubles and a
   double/int mix, each passed or returned by value below. */
struct small { int a; char b; };
struct big { int64_t v[6]; };
struct hfa_f { float x, y, z, w; };
struct hfa_d { double x, y, z; };
struct mixed_s { double d; int i; };

static struct small make_small(int a) { struct small s = {a * 3, (char)(a + 'a')}; return s; }
static struct big make_big(int64_t seed) {
    struct big b;
    /* v[i] = seed*(i+1) - i, so seed 10 gives 10, 19, 28 and onward; sum_big then weights each
       element by i+1. */
    for (int i = 0; i < 6; i++) b.v[i] = seed * (i + 1) - i;
    return b;
}
static int64_t sum_big(struct big b) { int64_t s = 0; for (int i = 0; i < 6; i++) s += b.v[i] * (i + 1); return s; }
static struct hfa_f scale_f(struct hfa_f v, float k) { struct hfa_f r = {v.x * k, v.y * k, v.z * k, v.w * k}; return r; }
static struct hfa_d cross(struct hfa_d a, struct hfa_d b) {
    /* For the caller's (1,2,3) and (-4,5.5,0.25) this gives (-16, -12.25, 13.5). */
    struct hfa_d r = {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    return r;
}
/* Integer halving truncates, so {7.0, 9} becomes {3.5, 4}. */
static struct mixed_s half(struct mixed_s m) { m.d *= 0.5; m.i /= 2; return m; }
/* Twenty arguments alternate int and double and end with a float and an int64_t; only b, c and d
   carry weights, which are 2, 3 and 4. */
static double many_args(int a, double b, int c, double d, int e, double f, int g, double h, int i, double j, int k,
                        double l, int m, double n, int o, double p, int q, double r, float s2, int64_t t) {
    return a + b * 2 + c * 3 + d * 4 + e + f + g + h + i + j + k + l + m + n + o + p + q + r + s2 + (double)t;
}

static int apply(int (*f)(int), int v) { return f(v); }
static int twice(int v) { return v * 2; }
static int square(int v) { return v * v; }

int test_control(int fd) {
    io_begin(fd);
    for (int i = -2; i < 15; i++) { p_i64(classify(OPAQUE(i))); p_str(" "); }
    p_nl();
    for (unsigned i = 8; i < 22; i++) { p_str(name_of(OPAQUE(i))); p_str(" "); }
    p_nl();
    uint64_t acc = 1;
    /* The op mixes the index with the low two bits of acc: from acc 1, op 1 gives 3, then (7+3)%10
       = 0 adds 7 for 10. */
    for (int i = 0; i < 200; i++) acc = step(acc, (i * 7 + (int)(acc & 3)) % 10);
    p_kx("steps", acc);
    p_kv("fib", fib(OPAQUE(acc) ? 24 : 1));
    p_kv("ack", ack(2, 9));
    p_kv("even", is_even(OPAQUE(acc) ? 1001 : 0) * 10 + is_odd(1001));
    int arr[17];
    /* (i*7919)%101 - 50 places values in -50..50; i=1 gives 41-50 = -9. */
    for (int i = 0; i < 17; i++) arr[i] = (i * 7919) % 101 - 50;
    sort(arr, 17, sizeof(int), cmp_int);
    for (int i = 0; i < 17; i++) { p_i64(arr[i]); p_str(" "); }
    p_nl();
    cmp_fn fns[2] = {cmp_int, cmp_int_desc};
    /* Both branches pick index 1, so this sorts again in descending order with cmp_int_desc. */
    sort(arr, 17, sizeof(int), fns[OPAQUE(acc) & 1 ? 1 : 1]);
    for (int i = 0; i < 17; i++) { p_i64(arr[i]); p_str(" "); }
    p_nl();
    p_kv("sum_ints", sum_ints(12, 1, -2, 3, -4, 5, -6, 7, -8, 9, 10, 0x7fffffff, -0x7fffffff - 1));
    int pv = 1000;
    double md = mixed("ildpdidlil", 3, 5ll, 1.25, &pv, -2.5, 7, 0.125, 1ll << 40, 9, 11ll);
    p_str("mixed "); p_f64(md); p_nl();
    /* Long long literals match the type that forward reads with va_arg. */
    p_kv("forwarder", forwarder(9, 1ll, 2ll, 3ll, 4ll, 5ll, 6ll, 7ll, 8ll, 9ll));
    struct small sm = make_small(OPAQUE(pv));
    p_kv("small", sm.a * 1000 + sm.b);
    struct big bg = make_big(OPAQUE(acc) & 0xffff);
    p_kv("big", sum_big(bg));
    struct hfa_f hf = {1.5f, -2.0f, 3.25f, 0.1f};
    hf = scale_f(hf, 3.0f);
    p_str("hfa_f "); p_f32(hf.x); p_str(" "); p_f32(hf.y); p_str(" "); p_f32(hf.z); p_str(" "); p_f32(hf.w); p_nl();
    struct hfa_d a = {1, 2, 3}, b = {-4, 5.5, 0.25};
    struct hfa_d c = cross(a, b);
    p_str("cross "); p_f64(c.x); p_str(" "); p_f64(c.y); p_str(" "); p_f64(c.z); p_nl();
    struct mixed_s ms = {7.0, 9};
    ms = half(ms);
    p_str("half "); p_f64(ms.d); p_str(" "); p_i64(ms.i); p_nl();
    p_str("many "); p_f64(many_args(1, 2.5, 3, 4.5, 5, 6.5, 7, 8.5, 9, 10.5, 11, 12.5, 13, 14.5, 15, 16.5, 17, 18.5,
                                     19.5f, 1ll << 50)); p_nl();
    int (*ops[2])(int) = {twice, square};
    int v = 3;
    /* Alternates twice and square starting from 3: 6, 36, 72, 5184, 10368, then 10368 squared mod
       100003 is 92202; each product here stays below 2^31. */
    for (int i = 0; i < 6; i++) v = apply(ops[i & 1], v) % 100003;
    p_kv("apply", v);
    io_end();
    return 0;
}
