/* Runs a Lua workload in the interpreter built from Debian's Lua 5.4 source: the parser, the
 * virtual machine (computed-goto dispatch), the garbage collector, coroutines, errors and the
 * standard string, table, math and utf8 libraries. Results are printed to the file descriptor
 * given, so that the qemu build and the translated build can be compared byte for byte. Also
 * defines the C library and math functions the library must not import (lua_compat.h). */
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

/* The POSIX write prototype, declared here instead of including a system header; it returns the
   number of bytes written, or zero or a negative value when nothing was written. */
long write(int fd, const void *buf, unsigned long n);

/* Descriptor that every drv_write call targets. It is 1 (standard output) until test_lua stores
   its fd argument here, before the interpreter produces any output. */
static int s_fd = 1;

/* Loops because write may take fewer bytes than asked and reports how many it took. A zero or
   negative return stops the loop, and the rest of the buffer is dropped without any report to the
   caller. */
void drv_write(const char *s, size_t n) {
    while (n > 0) {
        long w = write(s_fd, s, n);
        if (w <= 0) return;
        s += w;
        n -= (size_t)w;
    }
}

/* Writes one line, 'lua: ' + fmt + arg + newline, with no formatting: fmt is copied literally and
   never read as a printf format, and a null arg is left out. For example, ("cannot open ", "x")
   gives 'lua: cannot open x'. */
void drv_write_error(const char *fmt, const char *arg) {
    drv_write("lua: ", 5);
    drv_write(fmt, strlen(fmt));
    if (arg) drv_write(arg, strlen(arg));
    drv_write("\n", 1);
}

/* ---- ASCII character classes and string scans ---- */

int drv_isdigit(int c) { return c >= '0' && c <= '9'; }
/* ASCII-only classes: bytes above 127 and negative values, such as EOF or sign-extended chars,
   belong to no class here, whatever the locale. */
int drv_islower(int c) { return c >= 'a' && c <= 'z'; }
int drv_isupper(int c) { return c >= 'A' && c <= 'Z'; }
int drv_isalpha(int c) { return drv_islower(c) || drv_isupper(c); }
int drv_isalnum(int c) { return drv_isalpha(c) || drv_isdigit(c); }
/* '\t' through '\r' (9 to 13) covers tab, newline, vertical tab, form feed and carriage return;
   together with the space these are the six standard C white-space characters. */
int drv_isspace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
int drv_iscntrl(int c) { return (c >= 0 && c < 32) || c == 127; }
int drv_isprint(int c) { return c >= 32 && c < 127; }
int drv_isgraph(int c) { return c > 32 && c < 127; }
/* Printable characters other than the space that are neither letters nor digits, for example '!',
   '%' and '~'. */
int drv_ispunct(int c) { return drv_isgraph(c) && !drv_isalnum(c); }
int drv_isxdigit(int c) { return drv_isdigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
/* Case conversion uses the distance of 32 between the ASCII cases, applied only to letters: 'A'
   (65) becomes 'a' (97), and every other value comes back unchanged. */
int drv_tolower(int c) { return drv_isupper(c) ? c + 32 : c; }
int drv_toupper(int c) { return drv_islower(c) ? c - 32 : c; }
int drv_abs(int v) { return v < 0 ? -v : v; }

/* The match is tested before the terminator, so searching for c == 0 returns a pointer to the
   terminating byte, as the standard strchr does, instead of NULL. */
char *drv_strchr(const char *s, int c) {
    for (;; s++) {
        if (*s == (char)c) return (char *)s;
        if (!*s) return NULL;
    }
}
/* The terminator of s is checked first because drv_strchr would otherwise match it against the
   terminator of set. For example, drv_strspn("  x", " ") returns 2. */
size_t drv_strspn(const char *s, const char *set) {
    size_t n = 0;
    while (s[n] && drv_strchr(set, s[n])) n++;
    return n;
}
/* Stops at the terminator of s before consulting set, so the end of s never counts as a match. It
   returns the first byte of s that occurs in set, or NULL if none does. */
char *drv_strpbrk(const char *s, const char *set) {
    for (; *s; s++)
        if (drv_strchr(set, *s)) return (char *)s;
    return NULL;
}
/* Fails on every call by returning NULL, with no file opened and f untouched. test_lua opens no io
   library, so a workload script cannot reach this through io functions. */
FILE *drv_freopen(const char *path, const char *mode, FILE *f) {
    (void)path, (void)mode, (void)f;
    return NULL;
}

/* ---- math: plain series, the same code in both builds ---- */

static const double kLn2 = 0.69314718055994530942, kPi = 3.14159265358979323846;

/* Reinterprets the 8 bytes of a double as its IEEE-754 bit pattern through memcpy, with no pointer
   cast; both types are 8 bytes wide. */
static uint64_t bits_of(double x) {
    uint64_t b;
    memcpy(&b, &x, 8);
    return b;
}
/* Inverse of bits_of: returns the double whose bit pattern is b. */
static double of_bits(uint64_t b) {
    double x;
    memcpy(&x, &b, 8);
    return x;
}

/* Computes x * 2^e. Zero, NaN (x != x) and the infinities (where x - x is NaN, not 0) come back
   unchanged. Large exponents are applied in steps of 2^1000 or 2^-1000, so each constant
   multiplier stays a normal double. */
double drv_ldexp(double x, int e) {
    if (x == 0 || x != x || x - x != 0) return x;
    while (e > 1000) x *= 0x1p1000, e -= 1000;
    while (e < -1000) x *= 0x1p-1000, e += 1000;
    /* After the two loops e lies in [-1000, 1000], so e + 1023 is a valid biased exponent, and the
       double built with a zero mantissa is exactly 2^e. For example, e = 3 gives 1026 << 52, which
       is 8.0. */
    if (e >= -1022) return x * of_bits((uint64_t)(e + 1023) << 52);
    return x * 0x1p-1022 * of_bits((uint64_t)(e + 1022 + 1023) << 52);
}

/* Splits x into m * 2^e with |m| in [0.5, 1). It keeps the sign and mantissa bits and forces the
   biased exponent to 1022, which is the exponent of 0.5. For example, 12 = 1.5 * 2^3 has biased
   exponent 1026, so *e = 4 and m = 0.75. Zero, NaN and the infinities come back unchanged with *e
   = 0. */
double drv_frexp(double x, int *e) {
    *e = 0;
    if (x == 0 || x != x || x - x != 0) return x;
    int extra = 0;
    /* A subnormal has exponent field 0 and no implicit leading bit. Multiplying by 2^64 normalises
       it, and extra removes those 64 again from the reported exponent. */
    if (!((bits_of(x) >> 52) & 0x7ff)) x *= 0x1p64, extra = 64;  /* subnormal */
    uint64_t b = bits_of(x);
    *e = (int)((b >> 52) & 0x7ff) - 1022 - extra;
    return of_bits((b & ~(0x7ffull << 52)) | (1022ull << 52));
}

/* Writes x as k * ln2 + r with |r| at most about ln2 / 2, sums the Taylor series of e^r, then
   scales the sum by 2^k through drv_ldexp. NaN comes back as it is. */
double drv_exp(double x) {
    if (x != x) return x;
    /* Inputs beyond these bounds get HUGE_VAL or 0 directly, so the k passed to drv_ldexp stays in
       a small range. */
    if (x > 709.8) return HUGE_VAL;
    if (x < -745.2) return 0;
    /* k is x / ln2 rounded to the nearest integer. For example, x = 1 gives k = 1 and r = 1 - ln2,
       about 0.307. */
    double k = __builtin_floor(x / kLn2 + 0.5);
    double r = x - k * kLn2, term = 1, sum = 1;
    /* After step i, term holds r^i / i!. The loop adds the terms for i = 1 through 23 to the
       leading 1. */
    for (int i = 1; i < 24; i++) sum += term *= r / i;
    return drv_ldexp(sum, (int)k);
}

/* NaN and negative inputs give NaN (0.0 / 0.0), zero gives negative infinity and positive infinity
   comes back as it is. Any other x is split by drv_frexp into m * 2^e, and the result is ln m + e
   * ln2. */
double drv_log(double x) {
    if (x != x || x < 0) return 0.0 / 0.0;
    if (x == 0) return -HUGE_VAL;
    if (x - x != 0) return x;
    int e;
    double m = drv_frexp(x, &e);
    /* Moves m from [0.5, 1) into [sqrt(1/2), sqrt(2)), so f below stays under about 0.172 and the
       series converges quickly. For example, m = 0.6 becomes 1.2 and e drops by one. */
    if (m < 0.70710678118654752440) m *= 2, e--;
    /* Uses ln m = 2 atanh(f) = 2(f + f^3/3 + f^5/5 + ...) with f = (m - 1) / (m + 1), summing the
       odd powers up to 59. m = 1 gives f = 0, so powers of two give exactly e * kLn2. */
    double f = (m - 1) / (m + 1), f2 = f * f, term = f, sum = 0;
    for (int i = 1; i < 60; i += 2) sum += term / i, term *= f2;
    return 2 * sum + e * kLn2;
}
/* Change of base from the natural log; the constant in drv_log10 is ln 10. */
double drv_log2(double x) { return drv_log(x) / kLn2; }
double drv_log10(double x) { return drv_log(x) / 2.30258509299404568402; }

/* Integral exponents up to 1024 in magnitude use square-and-multiply, which also works for zero
   and negative bases. Any other exponent goes through exp(y * log x) when x is positive. y == 0
   gives 1 for every x, NaN included. */
double drv_pow(double x, double y) {
    if (y == 0) return 1;
    if (y == __builtin_floor(y) && __builtin_fabs(y) <= 1024) {
        double r = 1, b = x;
        /* Binary exponentiation over the bits of |y|. For y = 5 (binary 101), r collects b = x and
           then b = x^4, giving x^5. */
        for (long n = (long)__builtin_fabs(y); n; n >>= 1, b *= b)
            if (n & 1) r *= b;
        /* A negative integral y takes the reciprocal, so for example a base of 0 with y = -1 gives
           1 / 0, which is infinity. */
        return y < 0 ? 1 / r : r;
    }
    if (x > 0) return drv_exp(y * drv_log(x));
    /* Zero base with a non-integral exponent: 0 for positive y, infinity for negative y. */
    if (x == 0) return y > 0 ? 0 : HUGE_VAL;
    /* A negative base with a non-integral exponent has no real result, and a NaN base lands here
       as well; both return NaN. */
    return 0.0 / 0.0;
}

/* Brings x into about [-pi, pi] by subtracting the nearest multiple of 2 pi, then sums the sine
   Taylor series. NaN and infinite inputs give NaN. */
double drv_sin(double x) {
    if (x != x || x - x != 0) return 0.0 / 0.0;
    x -= 2 * kPi * __builtin_floor(x / (2 * kPi) + 0.5);
    double term = x, sum = x;
    /* Each step multiplies term by -x^2 / ((2i)(2i + 1)), turning x^(2i-1)/(2i-1)! into the next
       odd term with its sign. i = 1 gives -x^3/6, and the loop adds 29 terms after x. */
    for (int i = 1; i < 30; i++) sum += term *= -x * x / ((2 * i) * (2 * i + 1));
    return sum;
}
/* Cosine reuses the sine series through cos x = sin(x + pi/2); drv_tan divides one by the other. */
double drv_cos(double x) { return drv_sin(x + kPi / 2); }
double drv_tan(double x) { return drv_sin(x) / drv_cos(x); }

/* For |z| > 0.4 it applies the half-angle identity atan z = 2 atan(z / (1 + sqrt(1 + z^2))) and
   recurses: z = 1 becomes about 0.414 and then about 0.199. At that size the Maclaurin series z -
   z^3/3 + z^5/5 - ... converges well within 40 terms. */
static double atan_small(double z) {  /* |z| <= 1 */
    if (__builtin_fabs(z) > 0.4) return 2 * atan_small(z / (1 + __builtin_sqrt(1 + z * z)));
    double term = z, sum = z;
    for (int i = 1; i < 40; i++) sum += (term *= -z * z) / (2 * i + 1);
    return sum;
}
/* NaN in either argument propagates through x + y, and both arguments zero give 0. The smaller of
   |y| and |x| is divided by the larger, so atan_small always sees |z| <= 1. When |y| > |x|,
   atan(y/x) = ±pi/2 - atan(x/y). */
double drv_atan2(double y, double x) {
    if (x != x || y != y) return x + y;
    if (x == 0 && y == 0) return 0;
    double a;
    if (__builtin_fabs(y) <= __builtin_fabs(x)) a = atan_small(y / x);
    else a = (y > 0 ? kPi / 2 : -kPi / 2) - atan_small(x / y);
    /* In the |y| <= |x| branch with negative x, atan(y/x) points into the wrong half-plane, so pi
       is added, or subtracted when y is negative. For example, (y, x) = (1, -1) gives atan(-1) +
       pi = 3pi/4. */
    if (__builtin_fabs(y) <= __builtin_fabs(x) && x < 0) a += y >= 0 ? kPi : -kPi;
    return a;
}
/* asin and acos call atan2 with the other side of the right triangle, sqrt(1 - x^2). For |x| > 1
   that square root is NaN, and so is the result. */
double drv_asin(double x) { return drv_atan2(x, __builtin_sqrt(1 - x * x)); }
double drv_acos(double x) { return drv_atan2(__builtin_sqrt(1 - x * x), x); }

/* ---- the workload ---- */

static const char kScript[] =
    "local out = {}\n"
    "local function say(...) local t = table.pack(...) for i = 1, t.n do t[i] = tostring(t[i]) end\n"
    "  print(table.concat(t, ' ')) end\n"
    /* integers, floats, bitwise and conversions */
    "say(7 // 2, 7 % -3, -7 // 2, 7 / 2, 3 | 5, 6 & 3, 5 ~ 1, ~0, 1 << 62, -1 >> 60, 2^10, 10 // 0.0)\n"
    "say(math.maxinteger, math.mininteger, math.maxinteger + 1 == math.mininteger, 0x7fffffff * 3)\n"
    "say(math.type(1), math.type(1.0), math.type('1'), math.tointeger(3.0), 3 == 3.0, 1e100, -0.0)\n"
    "say(string.format('%5.2f|%-6d|%x|%X|%o|%g|%g|%e|%q', 3.14159, 42, 255, 3054, 8, 1e20, 0.1, 12345.678, 'a\\nb\"c'))\n"
    "say(string.format('%10s|%-10s|%.3s|%c%c%c|%i|%u', 'right', 'left', 'truncate', 76, 117, 97, -5, 7))\n"
    "say(tonumber('0x10'), tonumber('  12  '), tonumber('1e2'), tonumber('z', 36), tonumber('777', 8), tonumber('x'))\n"
    "say(math.floor(-3.5), math.ceil(-3.5), math.abs(-7), math.max(3, 9, 1), math.min(2.5, -1), math.fmod(7, 3), math.fmod(-7, 3))\n"
    "say(string.format('%.6f %.6f %.6f %.6f %.6f', math.sqrt(2), math.exp(1), math.log(10), math.sin(1), math.atan(1, 2)))\n"
    "say(string.format('%.6f %.6f %.6f', 2^0.5, math.log(8, 2), math.cos(math.pi / 3)))\n"
    /* strings and patterns */
    "local s = 'The quick brown fox jumps over the lazy dog'\n"
    "say(#s, s:upper(), s:lower():rep(2, '/'):len(), s:sub(5, 9), s:sub(-3), s:byte(1, 3))\n"
    "say(s:find('brown'), s:find('o', 20, true), s:match('(%a+) fox'), s:gsub('o', '0'))\n"
    "local words = {} for w in s:gmatch('%a+') do words[#words + 1] = w:reverse() end say(table.concat(words, ','))\n"
    "say(('key = value; other=42'):gsub('(%w+)%s*=%s*(%w+)', '%2:%1'))\n"
    "say(string.rep('ab', 3, '-'), ('x'):rep(0), ('%d'):format(12), ('[%s]'):format(('  trim  '):match('^%s*(.-)%s*$')))\n"
    "say(utf8.char(72, 228, 8364, 128512), utf8.len('h\\u{e4}\\u{20ac}'), #utf8.char(128512))\n"
    "for p, c in utf8.codes('a\\u{e9}\\u{4e2d}') do out[#out + 1] = p .. ':' .. c end say(table.concat(out, ' '))\n"
    "say(string.pack('<i4', 100):byte(1, -1), string.unpack('<i2', '\\1\\2'), #string.pack('z', 'abc'))\n"
    /* tables, sorting, closures */
    "local t = {} for i = 1, 300 do t[i] = (i * 7919) % 1009 end\n"
    "table.sort(t) say(t[1], t[2], t[150], t[300], #t)\n"
    "table.sort(t, function(a, b) return a > b end) say(t[1], t[300])\n"
    "local people = {{n = 'ann', a = 31}, {n = 'bob', a = 25}, {n = 'cyd', a = 31}, {n = 'dee', a = 19}}\n"
    "table.sort(people, function(x, y) if x.a ~= y.a then return x.a < y.a end return x.n < y.n end)\n"
    "for _, p in ipairs(people) do out[#out + 1] = p.n end say(table.concat(out, ' ', #out - 3))\n"
    "say(table.unpack({1, 2, 3})) say(select('#', nil, nil), select(2, 'a', 'b', 'c'), select(-1, 'x', 'y'))\n"
    "local q = {} table.insert(q, 'b') table.insert(q, 1, 'a') table.insert(q, 'c') say(table.remove(q, 1), table.concat(q))\n"
    "say(table.concat(table.move({1, 2, 3}, 1, 3, 2, {9}), ','))\n"
    "local function counter() local n = 0 return function(k) n = n + (k or 1) return n end end\n"
    "local c1, c2 = counter(), counter() c1() c1(5) c2(2) say(c1(), c2())\n"
    "local keys = {} local h = {alpha = 1, beta = 2, gamma = 3, delta = 4}\n"
    "for k in pairs(h) do keys[#keys + 1] = k end table.sort(keys) say(table.concat(keys, ' '))\n"
    /* metatables */
    "local V = {} V.__index = V\n"
    "V.__add = function(a, b) return setmetatable({x = a.x + b.x, y = a.y + b.y}, V) end\n"
    "V.__eq = function(a, b) return a.x == b.x and a.y == b.y end\n"
    "V.__tostring = function(v) return '(' .. v.x .. ',' .. v.y .. ')' end\n"
    "V.__len = function(v) return v.x * v.x + v.y * v.y end\n"
    "V.__call = function(v, k) return v.x * k end\n"
    "function V.new(x, y) return setmetatable({x = x, y = y}, V) end\n"
    "local a, b = V.new(1, 2), V.new(3, 4) say(tostring(a + b), a + b == V.new(4, 6), #b, b(10))\n"
    "local log = {} local proxy = setmetatable({}, {__newindex = function(t, k, v) log[#log + 1] = k rawset(t, k, v * 2) end})\n"
    "proxy.a = 1 proxy.b = 2 proxy.a = 5 say(proxy.a, proxy.b, #log)\n"
    /* errors */
    "say(pcall(error, 'plain')) local okt, et = pcall(error, {code = 7}) say(okt, et.code)\n"
    "local ok, e = pcall(function() local x = nil; return x.field end) say(ok, (e:gsub('^.-:%d+: ', '')))\n"
    "say(select(2, pcall(error, 'lvl', 0)), select(2, xpcall(function() error('deep') end, function(m) return 'handled ' .. m:match('deep') end)))\n"
    "say(pcall(string.rep), pcall(setmetatable, 1, {}))\n"
    "local depth = 0 local function rec() depth = depth + 1 return rec() + 1 end say(pcall(rec), depth > 1000)\n"
    /* coroutines */
    "local gen = coroutine.wrap(function(n) for i = 1, n do coroutine.yield(i * i) end return 'done' end)\n"
    "say(gen(4), gen(), gen(), gen(), gen())\n"
    "local co = coroutine.create(function(a, b) local c = coroutine.yield(a + b) local d, e = coroutine.yield(c * 2) return d + e end)\n"
    "say(coroutine.resume(co, 1, 2)) say(coroutine.resume(co, 10)) say(coroutine.resume(co, 3, 4)) say(coroutine.status(co), coroutine.resume(co))\n"
    "local bad = coroutine.create(function() error('inside') end) local okc, ec = coroutine.resume(bad) say(okc, ec:match('inside'), coroutine.status(bad))\n"
    "say(coroutine.isyieldable(), select(2, coroutine.running()))\n"
    /* the compiler at run time, goto, varargs, integer for loops */
    "local f = load('local a, b = ... return a * b + 1') say(f(6, 7))\n"
    "say(load('syntax error here'))\n"
    "local env = {x = 5} say(load('return x * 2', 'chunk', 't', env)())\n"
    "do local i = 1 ::top:: if i < 4 then out[#out + 1] = i i = i + 1 goto top end end say(#out)\n"
    "local function va(...) return select('#', ...), ... end say(va(1, nil, 3))\n"
    "local acc = 0 for i = 10, 1, -3 do acc = acc * 10 + i end for x = 0.5, 2, 0.5 do acc = acc + x end say(acc)\n"
    /* a little computation: primes, fibonacci with memo, n-queens, string building, random */
    "local sieve, primes = {}, 0 for i = 2, 20000 do if not sieve[i] then primes = primes + 1 for j = i * i, 20000, i do sieve[j] = true end end end say('primes', primes)\n"
    "local memo = {} local function fib(n) if n < 2 then return n end if memo[n] then return memo[n] end local v = fib(n - 1) + fib(n - 2) memo[n] = v return v end say('fib', fib(90))\n"
    "local function queens(n) local count, cols, d1, d2 = 0, {}, {}, {}\n"
    "  local function place(r) if r > n then count = count + 1 return end\n"
    "    for c = 1, n do if not cols[c] and not d1[r + c] and not d2[r - c + n] then\n"
    "      cols[c], d1[r + c], d2[r - c + n] = true, true, true place(r + 1) cols[c], d1[r + c], d2[r - c + n] = nil, nil, nil end end end\n"
    "  place(1) return count end say('queens', queens(7))\n"
    "local parts = {} for i = 1, 2000 do parts[i] = string.format('%03d', i % 1000) end local big = table.concat(parts) say(#big, big:sub(1000, 1010))\n"
    "local str = '' for i = 1, 200 do str = str .. string.char(65 + i % 26) end say(#str, str:sub(-10))\n"
    "math.randomseed(42) local r = {} for i = 1, 5 do r[i] = math.random(1, 1000) end say(table.concat(r, ' '), math.random() < 1)\n"
    "local wt = setmetatable({}, {__mode = 'k'}) for i = 1, 100 do wt[{}] = i end collectgarbage() collectgarbage()\n"
    "local left = 0 for _ in pairs(wt) do left = left + 1 end say('weak', left)\n"
    "local objs = {} for i = 1, 20000 do objs[i % 100 + 1] = {i, tostring(i), {i}} end collectgarbage('step') say('gc', #objs, objs[5][2])\n"
    "return 'end'\n";

/* Runs the embedded workload on a fresh Lua state and writes 'result: ' plus the chunk's single
   return value to fd; for the script as written that value is 'end'. Returns 0 when loading and
   running succeed, and 1 when the state cannot be created or an error stops the run. On an error,
   the error message is what follows 'result: '. */
int test_lua(int fd) {
    /* Stored before anything runs, so drv_write and drv_write_error both target fd for this whole
       run. */
    s_fd = fd;
    lua_State *L = luaL_newstate();
    if (!L) return 1;
    /* Only these six libraries are opened on a state that luaL_newstate leaves empty, so the
       script sees no io, os, package or debug tables. */
    static const luaL_Reg libs[] = {{LUA_GNAME, luaopen_base},          {LUA_COLIBNAME, luaopen_coroutine},
                                    {LUA_TABLIBNAME, luaopen_table},    {LUA_STRLIBNAME, luaopen_string},
                                    {LUA_MATHLIBNAME, luaopen_math},    {LUA_UTF8LIBNAME, luaopen_utf8}};
    for (size_t i = 0; i < sizeof libs / sizeof libs[0]; i++) {
        /* luaL_requiref calls each opener, records the module in package.loaded and, because glb
           is 1, also sets it as a global. It leaves a copy of the module on the stack, which the
           pop removes. */
        luaL_requiref(L, libs[i].name, libs[i].func, 1);
        lua_pop(L, 1);
    }
    /* sizeof - 1 leaves the array's terminating NUL out of the chunk. The leading '=' makes Lua
       show the chunk name 'workload' exactly as written in error messages. */
    int status = luaL_loadbuffer(L, kScript, sizeof kScript - 1, "=workload");
    /* With nresults = 1, exactly one value is kept: the script's return value. With no message
       handler (0), a failure leaves only the error object on the stack. */
    if (status == LUA_OK) status = lua_pcall(L, 0, 1, 0);
    /* This is either the return value or the error message. lua_tostring gives NULL for a value
       that is neither a string nor a number, and that case is printed as '?'. */
    const char *result = lua_tostring(L, -1);
    drv_write("result: ", 8);
    drv_write(result ? result : "?", strlen(result ? result : "?"));
    drv_write("\n", 1);
    lua_close(L);
    /* status is the load status or, after a successful load, the status of the call. */
    return status == LUA_OK ? 0 : 1;
}
