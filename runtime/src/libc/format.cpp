// The guest's printf engine and the binary128 conversions.
#include "libc/libc_internal.h"

#include <cstring>

namespace {

constexpr uint64_t kNumericLimit = 511; // bytes of one numeric conversion that are emitted

// Output with the capacity rule: bytes past capacity - 1 are counted, not stored. `limit`
// caps the current conversion (numeric conversions emit at most 511 bytes).
struct sink {
    // Nothing is written through this when cap is 0, since every store requires pos + 1 < cap.
    char *out;
    // Buffer size including the terminator, so at most cap - 1 text bytes are stored.
    uint64_t cap;
    // Length of the full output so far, stored or not; it is what rt_vformat returns and what %n
    // records.
    uint64_t pos;
    // An absolute position where the current conversion stops counting, UINT64_MAX between numeric
    // conversions.
    uint64_t limit;
};

// Trims n to what the conversion limit still allows; e.g. pos 500 under limit 511 lets 11 of 20
// bytes through.
inline uint64_t room(const sink &s, uint64_t n) {
    if (s.pos >= s.limit) return 0;
    return n < s.limit - s.pos ? n : s.limit - s.pos;
}

// pos always advances by the trimmed n, but copying stops before cap - 1; e.g. cap 8, pos 5, n 4
// stores 2 bytes, and pos becomes 9.
inline void emit(sink &s, const char *p, uint64_t n) {
    n = room(s, n);
    if (s.pos + 1 < s.cap) {
        uint64_t fit = s.cap - 1 - s.pos;
        std::memcpy(s.out + s.pos, p, n < fit ? n : fit);
    }
    s.pos += n;
}

inline void emit_char(sink &s, char c) {
    if (s.pos >= s.limit) return;
    if (s.pos + 1 < s.cap) s.out[s.pos] = c;
    s.pos++;
}

void emit_fill(sink &s, char c, int64_t n) {
    if (n <= 0) return;
    uint64_t k = room(s, (uint64_t)n);
    if (s.pos + 1 < s.cap) {
        uint64_t fit = s.cap - 1 - s.pos;
        std::memset(s.out + s.pos, c, k < fit ? k : fit);
    }
    s.pos += k;
}

enum length_mod { LEN_NONE, LEN_HH, LEN_H, LEN_L, LEN_LL, LEN_BIG_L, LEN_64 };

struct spec {
    bool minus, plus, space, hash, zero;
    int64_t width;     // -1: none
    int64_t precision; // -1: none
    length_mod length;
};

constexpr char kDigitsLower[] = "0123456789abcdef";
constexpr char kDigitsUpper[] = "0123456789ABCDEF";

// Pads text (already split into prefix and body) to the width; zero padding goes between.
void emit_padded(sink &s, const spec &sp, const char *prefix, int prefix_len, const char *body,
                 uint64_t body_len, int64_t zeros_inside, bool zero_pad) {
    int64_t total = prefix_len + zeros_inside + (int64_t)body_len;
    int64_t pad = sp.width > total ? sp.width - total : 0;
    // With '-' both leading fills are skipped, so '-' wins over '0' and the pad goes after the
    // body.
    if (!sp.minus && !zero_pad) emit_fill(s, ' ', pad);
    emit(s, prefix, prefix_len);
    if (!sp.minus && zero_pad) emit_fill(s, '0', pad);
    // Precision zeros are emitted whatever the flags; e.g. %5.3d of -7 gives " -007".
    emit_fill(s, '0', zeros_inside);
    emit(s, body, body_len);
    if (sp.minus) emit_fill(s, ' ', pad);
}

// Narrows the argument to the length modifier's width, writes digits backward into buf, then adds
// precision zeros and a prefix.
void format_integer(sink &s, const spec &sp, char conv, uint64_t value) {
    bool is_signed = conv == 'd' || conv == 'i';
    bool neg = false;
    if (is_signed) {
        int64_t v;
        switch (sp.length) {
        // Signed conversions sign-extend from that width; e.g. %hhd of 0xFF gives -1.
        case LEN_HH:
            v = (int8_t)value;
            break;
        case LEN_H:
            v = (int16_t)value;
            break;
        case LEN_NONE:
            v = (int32_t)value;
            break;
        default:
            v = (int64_t)value;
            break;
        }
        neg = v < 0;
        value = neg ? 0 - (uint64_t)v : (uint64_t)v;
    } else {
        switch (sp.length) {
        case LEN_HH:
            value = (uint8_t)value;
            break;
        case LEN_H:
            value = (uint16_t)value;
            break;
        case LEN_NONE:
            value = (uint32_t)value;
            break;
        default:
            break;
        }
    }
    char buf[24];
    char *end = buf + sizeof buf, *p = end;
    if (conv == 'x' || conv == 'X') {
        const char *digits = conv == 'x' ? kDigitsLower : kDigitsUpper;
        for (uint64_t v = value; v; v >>= 4)
            *--p = digits[v & 15];
    } else if (conv == 'o') {
        for (uint64_t v = value; v; v >>= 3)
            *--p = (char)('0' + (v & 7));
    } else {
        for (uint64_t v = value; v; v /= 10)
            *--p = (char)('0' + v % 10);
    }
    int64_t ndigits = end - p;
    // A zero value writes no digits, so the default precision of 1 prints "0" while %.0d of 0
    // prints nothing.
    int64_t precision = sp.precision < 0 ? 1 : sp.precision;
    int64_t zeros = precision > ndigits ? precision - ndigits : 0;
    // '#' forces one leading zero in octal unless precision already supplies it; e.g. %#o of 8
    // gives "010".
    if (conv == 'o' && sp.hash && zeros == 0 && (ndigits == 0 || *p != '0')) zeros = 1;
    char prefix[3];
    int prefix_len = 0;
    if (neg)
        prefix[prefix_len++] = '-';
    else if (is_signed && sp.plus)
        prefix[prefix_len++] = '+';
    else if (is_signed && sp.space)
        prefix[prefix_len++] = ' ';
    if ((conv == 'x' || conv == 'X') && sp.hash && value != 0) {
        prefix[prefix_len++] = '0';
        prefix[prefix_len++] = conv;
    }
    // The '0' flag applies only without a precision.
    emit_padded(s, sp, prefix, prefix_len, p, (uint64_t)ndigits, zeros, sp.zero && sp.precision < 0);
}

void format_float(sink &s, const spec &sp, char conv, double value) {
    char buf[RT_FLOAT_BUFFER];
    rt_float_text t;
    // rt_format_double splits the number into prefix, digits, trailing zeros and suffix, which
    // this then pads like an integer.
    rt_format_double(&t, buf, value, conv, sp.precision, sp.plus, sp.space, sp.hash);
    int64_t total = t.prefix_len + t.text_len + t.zeros + t.suffix_len;
    int64_t pad = sp.width > total ? sp.width - total : 0;
    // Zero padding applies only to finite values, so inf and nan keep blank padding even with '0'.
    bool zero_pad = sp.zero && t.finite;
    if (!sp.minus && !zero_pad) emit_fill(s, ' ', pad);
    emit(s, t.prefix, t.prefix_len);
    if (!sp.minus && zero_pad) emit_fill(s, '0', pad);
    emit(s, t.text, t.text_len);
    emit_fill(s, '0', t.zeros);
    emit(s, t.suffix, t.suffix_len);
    if (sp.minus) emit_fill(s, ' ', pad);
}

// Left or right blank padding for %c, %s and %p.
void emit_blank_padded(sink &s, const spec &sp, const char *text, uint64_t len) {
    int64_t pad = sp.width > (int64_t)len ? sp.width - (int64_t)len : 0;
    if (!sp.minus) emit_fill(s, ' ', pad);
    emit(s, text, len);
    if (sp.minus) emit_fill(s, ' ', pad);
}

// A guest wide string as UTF-8, cut at 2047 bytes or at `precision` bytes, never inside a
// character.
uint64_t wide_to_utf8(const int32_t *w, int64_t precision, char *out) {
    // Bytes are capped by precision when given, and always at 2047, so the text and its terminator
    // fit the 2048-byte buffer in rt_vformat.
    uint64_t n = 0, limit = precision >= 0 && precision < 2047 ? (uint64_t)precision : 2047;
    for (int64_t i = 0;; i++) {
        uint32_t v = (uint32_t)w[i];
        if (v == 0) break;
        char b[4];
        int len;
        if (v < 0x80) {
            b[0] = (char)v;
            len = 1;
        } else if (v < 0x800) {
            b[0] = (char)(0xC0 | (v >> 6));
            b[1] = (char)(0x80 | (v & 0x3F));
            len = 2;
        } else if (v < 0x10000) {
            b[0] = (char)(0xE0 | (v >> 12));
            b[1] = (char)(0x80 | ((v >> 6) & 0x3F));
            b[2] = (char)(0x80 | (v & 0x3F));
            len = 3;
        } else {
            b[0] = (char)(0xF0 | (v >> 18));
            b[1] = (char)(0x80 | ((v >> 12) & 0x3F));
            b[2] = (char)(0x80 | ((v >> 6) & 0x3F));
            b[3] = (char)(0x80 | (v & 0x3F));
            len = 4;
        }
        // A character that would cross the limit ends the text; e.g. limit 3 with 'a' then a
        // 3-byte character keeps only 'a'.
        if (n + len > limit) break;
        std::memcpy(out + n, b, len);
        n += len;
    }
    out[n] = 0;
    return n;
}

// Reads a decimal number, saturating far above any useful width.
int64_t read_decimal(const char *&p) {
    int64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        // Growth stops once v reaches 0x7FFFFFFF, but one last step can pass it, hence the clamp
        // on return.
        if (v < 0x7FFFFFFF) v = v * 10 + (*p - '0');
        p++;
    }
    return v > 0x7FFFFFFF ? 0x7FFFFFFF : v;
}

} // namespace

// Returns the full output length, which exceeds capacity - 1 when the text was cut.
uint64_t rt_vformat(char *output, uint64_t capacity, const char *format, rt_args *args) {
    sink s{output, capacity, 0, UINT64_MAX};
    const char *p = format;
    for (;;) {
        const char *lit = p;
        while (*p && *p != '%')
            p++;
        if (p > lit) emit(s, lit, (uint64_t)(p - lit));
        if (!*p) break;
        const char *conv_start = p++;
        if (*p == '%') {
            emit_char(s, '%');
            p++;
            continue;
        }
        spec sp{};
        sp.width = -1;
        sp.precision = -1;
        int kept = 0;
        for (;; p++) {
            char c = *p;
            // The apostrophe is accepted as a flag but has no effect on output.
            if (c != ' ' && c != '#' && c != '\'' && c != '+' && c != '-' && c != '0') break;
            if (kept == 7) continue; // only the first seven flags count
            kept++;
            sp.minus |= c == '-';
            sp.plus |= c == '+';
            sp.space |= c == ' ';
            sp.hash |= c == '#';
            sp.zero |= c == '0';
        }
        if (*p == '*') {
            p++;
            int64_t w = (int32_t)rt_arg_int(args);
            // A negative '*' width means left alignment with its absolute value, unless seven
            // flags were already kept.
            if (w < 0) {
                if (kept < 7) sp.minus = true;
                w = -w;
            }
            sp.width = w;
        } else if (*p >= '0' && *p <= '9') {
            sp.width = read_decimal(p);
        }
        if (*p == '.') {
            p++;
            if (*p == '*') {
                p++;
                int32_t v = (int32_t)rt_arg_int(args);
                // A negative '*' precision counts as none.
                sp.precision = v < 0 ? -1 : v;
            } else {
                // A '.' with no digits reads as precision 0.
                sp.precision = read_decimal(p);
            }
        }
        for (;; p++) {
            char c = *p;
            if (c == 'h')
                sp.length = sp.length == LEN_H ? LEN_HH : LEN_H;
            else if (c == 'l')
                sp.length = sp.length == LEN_L ? LEN_LL : LEN_L;
            else if (c == 'L')
                sp.length = LEN_BIG_L;
            else if (c == 'j' || c == 'z' || c == 't' || c == 'q')
                sp.length = LEN_64;
            else
                break;
        }
        char conv = *p;
        if (!conv) break; // a format ending inside a conversion ends the output
        p++;
        switch (conv) {
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            // Caps this conversion at kNumericLimit bytes from here; the reset keeps other output
            // uncapped.
            s.limit = s.pos + kNumericLimit;
            format_integer(s, sp, conv, rt_arg_int(args));
            s.limit = UINT64_MAX;
            break;
        case 'a':
        case 'A':
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G': {
            double v;
            if (sp.length == LEN_BIG_L) {
                // A binary128 argument is only reachable while it is still in a register.
                if (args->va_list || args->next_vr > 7) {
                    rt_log("printf: %%L%c from stack/va_list not supported", conv);
                    v = 0.0;
                } else {
                    // The next vector register holds the binary128 value; next_vr advances so a
                    // later %Lf reads the one after.
                    const vmr_v128 &r = args->state->v[args->next_vr++];
                    v = rt_f128_to_double(rt_f128{r.d[0], r.d[1]});
                }
            } else {
                v = rt_arg_double(args);
            }
            s.limit = s.pos + kNumericLimit;
            format_float(s, sp, conv, v);
            s.limit = UINT64_MAX;
            break;
        }
        case 'c': {
            char c = (char)rt_arg_int(args);
            emit_blank_padded(s, sp, &c, 1);
            break;
        }
        case 's': {
            uint64_t ptr = rt_arg_int(args);
            const char *str;
            char wide_buf[2048];
            uint64_t len;
            // A null pointer prints "(null)", which precision can cut too; e.g. %.3s gives "(nu".
            if (!ptr) {
                str = "(null)";
                len = 6;
            } else if (sp.length == LEN_L) {
                len = wide_to_utf8(rt_ptr<int32_t>(ptr), sp.precision, wide_buf);
                str = wide_buf;
            } else {
                str = rt_ptr<char>(ptr);
                // strnlen stops at precision, so a byte array without a terminator is not read
                // past it.
                len = sp.precision < 0 ? std::strlen(str) : strnlen(str, (size_t)sp.precision);
            }
            if (sp.precision >= 0 && len > (uint64_t)sp.precision) len = (uint64_t)sp.precision;
            emit_blank_padded(s, sp, str, len);
            break;
        }
        case 'p': {
            uint64_t v = rt_arg_int(args);
            char buf[20];
            char *end = buf + sizeof buf, *q = end;
            // The do-while makes zero print "0x0"; 16 digits plus "0x" fit the 20 bytes.
            do {
                *--q = kDigitsLower[v & 15];
                v >>= 4;
            } while (v);
            *--q = 'x';
            *--q = '0';
            emit_blank_padded(s, sp, q, (uint64_t)(end - q));
            break;
        }
        // %n stores the full count so far, including bytes past capacity, truncated to the length
        // modifier's width; L counts as int.
        case 'n': {
            uint64_t ptr = rt_arg_int(args);
            switch (sp.length) {
            case LEN_HH:
                *rt_ptr<int8_t>(ptr) = (int8_t)s.pos;
                break;
            case LEN_H:
                *rt_ptr<int16_t>(ptr) = (int16_t)s.pos;
                break;
            case LEN_NONE:
            case LEN_BIG_L:
                *rt_ptr<int32_t>(ptr) = (int32_t)s.pos;
                break;
            default:
                *rt_ptr<int64_t>(ptr) = (int64_t)s.pos;
                break;
            }
            break;
        }
        default:
            // An unknown conversion is echoed verbatim from '%' through its letter, flags
            // included; e.g. %5y prints "%5y".
            emit(s, conv_start, (uint64_t)(p - conv_start));
            break;
        }
    }
    if (capacity > 0) output[s.pos < capacity - 1 ? s.pos : capacity - 1] = 0;
    return s.pos;
}

// Rebiases the exponent by 15360 (16383 - 1023) and keeps the top 52 of 112 fraction bits,
// truncating rather than rounding.
double rt_f128_to_double(rt_f128 v) {
    uint64_t sign = v.hi & (1ull << 63);
    int e = (int)((v.hi >> 48) & 0x7FFF);
    uint64_t frac52 = ((v.hi & 0xFFFFFFFFFFFFull) << 4) | (v.lo >> 60);
    uint64_t bits;
    if (e == 0)
        bits = 0;
    else if (e == 0x7FFF)
        bits = (0x7FFull << 52) | frac52; // infinity when frac52 is 0
    else if (e > 17406)
        bits = 0x7FFull << 52;
    else if (e > 15360)
        bits = ((uint64_t)(e - 15360) << 52) | frac52;
    else
        bits = 0;
    bits |= sign;
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

// Every double fits in binary128, so the widening is exact: normals rebias, and double subnormals
// become binary128 normals.
rt_f128 rt_f128_from_double(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    uint64_t sign = bits & (1ull << 63);
    int e = (int)((bits >> 52) & 0x7FF);
    uint64_t frac = bits & ((1ull << 52) - 1);
    uint64_t exp128;
    if (e == 0x7FF) {
        exp128 = 0x7FFF;
    } else if (e != 0) {
        exp128 = (uint64_t)e + 15360;
    } else if (frac == 0) {
        exp128 = 0;
    } else {
        // A subnormal is frac times 2^-1074, so with the top bit at position top its exponent is
        // top - 1074, biased by 16383 to top + 15309.
        int top = 63 - __builtin_clzll(frac); // highest set fraction bit
        exp128 = (uint64_t)top + 15309;
        // The top bit becomes the implicit one; e.g. frac 1 gives exponent 15309 and fraction 0,
        // which is 2^-1074.
        frac = (frac << (52 - top)) & ((1ull << 52) - 1);
    }
    // The 52 fraction bits go to the top of the 112-bit fraction: 48 in hi, 4 in lo.
    rt_f128 r;
    r.hi = sign | (exp128 << 48) | (frac >> 4);
    r.lo = frac << 60;
    return r;
}
