// Exact decimal and hexadecimal text for doubles, rounded half to even on the exact binary
// value at any precision, as glibc prints them.
#include <cstring>

#include "libc/libc_internal.h"

namespace {

// Enough significant digits for any double: the longest exact expansion has 767.
constexpr int kMaxDigits = 800;
// Fraction digits kept in the buffer for 'f'; a double has at most 1074, the rest are zeros.
constexpr int kMaxFixed = 1100;

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the decimal digits of v (no leading zeros, "0" for 0) ending at end; returns the start.
char *u64_digits_back(char *end, uint64_t v) {
    char *p = end;
    while (v >= 100) {
        unsigned r = (unsigned)(v % 100);
        v /= 100;
        p -= 2;
        std::memcpy(p, kDigitPairs + 2 * r, 2);
    }
    if (v >= 10) {
        p -= 2;
        std::memcpy(p, kDigitPairs + 2 * v, 2);
    } else {
        *--p = (char)('0' + v);
    }
    return p;
}

// A big natural number in base 10^9, least significant limb first.
struct bignum {
    uint32_t limb[96];
    int n;
};

void big_set(bignum &b, uint64_t v) {
    b.n = 0;
    while (v) {
        b.limb[b.n++] = (uint32_t)(v % 1000000000u);
        v /= 1000000000u;
    }
}

void big_mul(bignum &b, uint32_t k) {
    uint64_t carry = 0;
    for (int i = 0; i < b.n; i++) {
        uint64_t t = (uint64_t)b.limb[i] * k + carry;
        b.limb[i] = (uint32_t)(t % 1000000000u);
        carry = t / 1000000000u;
    }
    while (carry) {
        b.limb[b.n++] = (uint32_t)(carry % 1000000000u);
        carry /= 1000000000u;
    }
}

// Writes all decimal digits of b (b > 0) to out; returns the count.
int big_digits(const bignum &b, char *out) {
    char tmp[24];
    char *first = u64_digits_back(tmp + 24, b.limb[b.n - 1]);
    int len = (int)(tmp + 24 - first);
    std::memcpy(out, first, len);
    for (int i = b.n - 2; i >= 0; i--) {
        uint32_t v = b.limb[i];
        for (int k = 8; k >= 0; k--) {
            out[len + k] = (char)('0' + v % 10);
            v /= 10;
        }
        len += 9;
    }
    return len;
}

// The decimal digits of a positive finite double: value = 0.d1d2...dn x 10^exp10 exactly.
int exact_digits(double v, char *digits, int *exp10) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    int be = (int)((bits >> 52) & 0x7FF);
    uint64_t m = bits & ((1ull << 52) - 1);
    int e;
    if (be == 0) {
        e = -1074;
    } else {
        m |= 1ull << 52;
        e = be - 1075;
    }
    int tz = __builtin_ctzll(m);
    m >>= tz;
    e += tz;
    bignum b;
    big_set(b, m);
    int k = 0;
    if (e > 0) {
        for (; e >= 29; e -= 29)
            big_mul(b, 1u << 29);
        if (e) big_mul(b, 1u << e);
    } else if (e < 0) {
        // m / 2^s = m * 5^s / 10^s
        int s = -e;
        k = -s;
        for (; s >= 13; s -= 13)
            big_mul(b, 1220703125u);
        uint32_t p5 = 1;
        while (s--)
            p5 *= 5;
        if (p5 > 1) big_mul(b, p5);
    }
    int n = big_digits(b, digits);
    *exp10 = n + k;
    return n;
}

// Rounds the digit string to keep digits, half to even on the exact value. Returns the new
// digit count (at most keep; 0 when everything rounded away), adjusting exp10 on a carry.
int round_digits(char *digits, int n, int keep, int *exp10) {
    if (keep >= n) return n;
    if (keep < 0) return 0;
    char next = digits[keep];
    bool up;
    if (next != '5') {
        up = next > '5';
    } else {
        bool more = false;
        for (int i = keep + 1; i < n && !more; i++)
            more = digits[i] != '0';
        bool odd = keep > 0 && ((digits[keep - 1] - '0') & 1);
        up = more || odd;
    }
    if (!up) return keep;
    int i = keep - 1;
    while (i >= 0 && digits[i] == '9')
        digits[i--] = '0';
    if (i >= 0) {
        digits[i]++;
        return keep;
    }
    // All kept digits were 9 (or none were kept): the value becomes 10^exp10.
    digits[0] = '1';
    *exp10 += 1;
    return keep > 0 ? keep : 1;
}

char digit_at(const char *digits, int n, int i) { return i >= 0 && i < n ? digits[i] : '0'; }

// Fast 'f' for |v| < 2^64 with at most 19 fraction digits: 128-bit arithmetic is exact there.
bool fixed_fast(double v, int prec, bool alt, char *buf, int *len) {
    if (prec > 19 || !(v < 18446744073709551616.0)) return false;
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    int be = (int)((bits >> 52) & 0x7FF);
    uint64_t m = bits & ((1ull << 52) - 1);
    int e = be == 0 ? -1074 : be - 1075;
    if (be) m |= 1ull << 52;
    static constexpr uint64_t kPow10[20] = {1ull,
                                            10ull,
                                            100ull,
                                            1000ull,
                                            10000ull,
                                            100000ull,
                                            1000000ull,
                                            10000000ull,
                                            100000000ull,
                                            1000000000ull,
                                            10000000000ull,
                                            100000000000ull,
                                            1000000000000ull,
                                            10000000000000ull,
                                            100000000000000ull,
                                            1000000000000000ull,
                                            10000000000000000ull,
                                            100000000000000000ull,
                                            1000000000000000000ull,
                                            10000000000000000000ull};
    uint64_t ip, frac = 0;
    if (e >= 0) {
        ip = m << e;
    } else {
        int s = -e;
        ip = s < 64 ? m >> s : 0;
        if (s < 128) {
            uint64_t f = s < 64 ? m & ((1ull << s) - 1) : m;
            unsigned __int128 t = (unsigned __int128)f * kPow10[prec];
            unsigned __int128 q = t >> s;
            unsigned __int128 rem = t & (((unsigned __int128)1 << s) - 1);
            unsigned __int128 half = (unsigned __int128)1 << (s - 1);
            frac = (uint64_t)q;
            bool odd = prec > 0 ? (frac & 1) : (ip & 1);
            if (rem > half || (rem == half && odd)) {
                if (++frac == kPow10[prec]) {
                    frac = 0;
                    ip++;
                }
            }
        }
        // s >= 128: the value is below 2^-75, too small to reach the 19th fraction digit.
    }
    char tmp[24];
    char *first = u64_digits_back(tmp + 24, ip);
    int n = (int)(tmp + 24 - first);
    std::memcpy(buf, first, n);
    if (prec > 0 || alt) buf[n++] = '.';
    for (int i = prec - 1; i >= 0; i--) {
        buf[n + i] = (char)('0' + frac % 10);
        frac /= 10;
    }
    *len = n + prec;
    return true;
}

int exponent_suffix(char *out, char letter, int x) {
    int n = 0;
    out[n++] = letter;
    out[n++] = x < 0 ? '-' : '+';
    unsigned ax = (unsigned)(x < 0 ? -x : x);
    if (ax < 10) out[n++] = '0';
    char tmp[12];
    char *first = u64_digits_back(tmp + 12, ax);
    std::memcpy(out + n, first, tmp + 12 - first);
    return n + (int)(tmp + 12 - first);
}

void format_hex(rt_float_text *out, char *buf, uint64_t bits, bool upper, int64_t prec, bool alt) {
    const char *hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    int be = (int)((bits >> 52) & 0x7FF);
    uint64_t frac = bits & ((1ull << 52) - 1);
    int lead = be ? 1 : 0;
    int x = be ? be - 1023 : (frac ? -1022 : 0);
    char d[13];
    for (int i = 0; i < 13; i++)
        d[i] = (char)((frac >> (48 - 4 * i)) & 15);
    int nd;
    if (prec < 0) {
        nd = 13;
        while (nd > 0 && d[nd - 1] == 0)
            nd--;
    } else if (prec < 13) {
        nd = (int)prec;
        int next = d[nd];
        bool more = false;
        for (int i = nd + 1; i < 13; i++)
            more |= d[i] != 0;
        int last = nd > 0 ? d[nd - 1] : lead;
        if (next > 8 || (next == 8 && (more || (last & 1)))) {
            int i = nd - 1;
            while (i >= 0 && d[i] == 15)
                d[i--] = 0;
            if (i >= 0)
                d[i]++;
            else
                lead++; // printed as 2 (or 1 for a subnormal), not renormalised
        }
    } else {
        nd = 13;
    }
    int n = 0;
    buf[n++] = (char)('0' + lead);
    if (nd > 0 || alt || prec > 0) buf[n++] = '.';
    for (int i = 0; i < nd; i++)
        buf[n++] = hex[(int)d[i]];
    out->text = buf;
    out->text_len = n;
    out->zeros = prec > 13 ? prec - 13 : 0;
    out->prefix[out->prefix_len++] = '0';
    out->prefix[out->prefix_len++] = upper ? 'X' : 'x';
    int s = 0;
    out->suffix[s++] = upper ? 'P' : 'p';
    out->suffix[s++] = x < 0 ? '-' : '+';
    char tmp[8];
    char *first = u64_digits_back(tmp + 8, (unsigned)(x < 0 ? -x : x));
    std::memcpy(out->suffix + s, first, tmp + 8 - first);
    out->suffix_len = s + (int)(tmp + 8 - first);
}

} // namespace

void rt_format_double(rt_float_text *out, char *buf, double value, char conv, int64_t prec, bool plus,
                      bool space, bool alt) {
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    bool neg = bits >> 63;
    bool upper = conv >= 'A' && conv <= 'Z';
    char lc = (char)(conv | 0x20);
    out->prefix_len = 0;
    out->zeros = 0;
    out->suffix_len = 0;
    out->finite = true;
    if (neg)
        out->prefix[out->prefix_len++] = '-';
    else if (plus)
        out->prefix[out->prefix_len++] = '+';
    else if (space)
        out->prefix[out->prefix_len++] = ' ';
    if (((bits >> 52) & 0x7FF) == 0x7FF) {
        out->finite = false;
        bool nan = bits & ((1ull << 52) - 1);
        out->text = nan ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        out->text_len = 3;
        return;
    }
    if (lc == 'a') return format_hex(out, buf, bits, upper, prec, alt);
    double mag = neg ? -value : value;
    if (prec < 0) prec = 6;
    out->text = buf;

    if (lc == 'f') {
        int len;
        if (fixed_fast(mag, (int)prec, alt, buf, &len)) {
            out->text_len = len;
            return;
        }
        int p = prec > kMaxFixed ? kMaxFixed : (int)prec;
        out->zeros = prec - p;
        char digits[kMaxDigits];
        int n = 0, e10 = 0;
        if (mag != 0) {
            n = exact_digits(mag, digits, &e10);
            n = round_digits(digits, n, e10 + p, &e10);
            if (n == 0) e10 = 0;
        }
        len = 0;
        if (e10 <= 0) {
            buf[len++] = '0';
        } else {
            for (int i = 0; i < e10; i++)
                buf[len++] = digit_at(digits, n, i);
        }
        if (p > 0 || alt) buf[len++] = '.';
        for (int i = 0; i < p; i++)
            buf[len++] = digit_at(digits, n, e10 + i);
        out->text_len = len;
        return;
    }

    // 'e' and 'g': round to a number of significant digits first.
    bool g = lc == 'g';
    if (g && prec == 0) prec = 1;
    int64_t sig = g ? prec : prec + 1;
    int keep = sig > kMaxDigits ? kMaxDigits : (int)sig;
    char digits[kMaxDigits];
    int n = 0, e10 = 1;
    if (mag != 0) {
        n = exact_digits(mag, digits, &e10);
        int before = e10;
        n = round_digits(digits, n, keep, &e10);
        // glibc picks the notation for %#g before rounding: when a carry then pushes a value
        // printed with no fraction digits into exponent form, it keeps no fraction digits.
        if (g && alt && e10 != before && before - 1 == prec - 1) prec = 1;
    }
    int x = e10 - 1; // exponent of the first significant digit
    int len = 0;
    if (g && x < prec && x >= -4) {
        // Fixed notation with sig - 1 - x fraction digits.
        int64_t fd = prec - 1 - x;
        if (x < 0) {
            buf[len++] = '0';
        } else {
            for (int i = 0; i <= x; i++)
                buf[len++] = digit_at(digits, n, i);
        }
        int ld = len;
        buf[len++] = '.';
        int64_t stored = fd > kMaxFixed ? kMaxFixed : fd;
        for (int64_t i = 0; i < stored; i++)
            buf[len++] = digit_at(digits, n, (int)(x + 1 + i));
        if (!alt) {
            while (len > ld + 1 && buf[len - 1] == '0')
                len--;
            if (len == ld + 1) len = ld;
        } else {
            out->zeros = fd - stored;
        }
        out->text_len = len;
        return;
    }
    int64_t fd = g ? prec - 1 : prec;
    buf[len++] = digit_at(digits, n, 0);
    int ld = len;
    if (fd > 0 || alt) buf[len++] = '.';
    int64_t stored = fd > kMaxDigits ? kMaxDigits : fd;
    for (int64_t i = 0; i < stored; i++)
        buf[len++] = digit_at(digits, n, (int)(1 + i));
    if (g && !alt) {
        while (len > ld + 1 && buf[len - 1] == '0')
            len--;
        if (len == ld + 1) len = ld;
    } else {
        out->zeros = fd - stored;
    }
    out->text_len = len;
    out->suffix_len = exponent_suffix(out->suffix, upper ? 'E' : 'e', mag == 0 ? 0 : x);
}
