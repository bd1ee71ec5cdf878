// The guest's scanf engine: fields are cut from the input and parsed by the host's strtoll,
// strtoull and strtod.
#include <cstdlib>
#include <cstring>

#include "libc/libc_internal.h"

namespace {

// Matches ' ' and the ASCII controls 9 to 13 (tab, newline, vertical tab, form feed, carriage
// return), the white space of the "C" locale.
inline bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// LEN_BIG_L only changes what the float conversions store, and the j, z, t and q modifiers all
// collapse into LEN_64.
enum length_mod { LEN_NONE, LEN_HH, LEN_H, LEN_L, LEN_LL, LEN_BIG_L, LEN_64 };

// Writes the first 1, 2, 4 or 8 bytes of v into guest memory, chosen by the modifier: hh, h, none,
// and everything else (l, ll, L, 64-bit). On a little-endian host these are the low-order bytes of
// v.
void store_int(uint64_t ptr, length_mod len, uint64_t v) {
    switch (len) {
    case LEN_HH:
        *rt_ptr<uint8_t>(ptr) = (uint8_t)v;
        break;
    case LEN_H:
        std::memcpy(rt_ptr<void>(ptr), &v, 2);
        break;
    case LEN_NONE:
        std::memcpy(rt_ptr<void>(ptr), &v, 4);
        break;
    default:
        std::memcpy(rt_ptr<void>(ptr), &v, 8);
        break;
    }
}

// Copies up to width non-blank characters to the scratch buffer.
int copy_field(const char *in, int width, char *scratch) {
    // The scratch buffer needs width + 1 bytes for the terminator. Callers pass a width of at most
    // 511 into the 512-byte scratch.
    int n = 0;
    while (n < width && in[n] && !is_space(in[n])) {
        scratch[n] = in[n];
        n++;
    }
    scratch[n] = 0;
    return n;
}

} // namespace

// The result counts stored values only; suppressed fields and %n add nothing. It returns -1 when
// the input runs out before the first stored value.
int rt_vscan(const char *input, const char *format, rt_args *args) {
    const char *in = input;
    const char *f = format;
    int r = 0;
    char scratch[512];
    while (*f) {
        // One blank in the format skips any amount of input white space, including none.
        if (is_space(*f)) {
            while (is_space(*in))
                in++;
            f++;
            continue;
        }
        if (*f != '%') {
            // A literal mismatch with nothing stored yet gives -1 at end of input and 0 otherwise.
            // For example, input "" with format "a%d" gives -1, and input "b" gives 0.
            if (*in != *f) return r > 0 ? r : (*in == 0 ? -1 : 0);
            in++;
            f++;
            continue;
        }
        f++;
        if (*f == '%') {
            if (*in != '%') return r;
            in++;
            f++;
            continue;
        }
        bool suppress = false;
        if (*f == '*') {
            suppress = true;
            f++;
        }
        // given stays -1 when no width is written. Accumulation stops growing past 10^8, so a huge
        // width cannot overflow and later falls back to 511.
        int64_t given = -1;
        if (*f >= '0' && *f <= '9') {
            given = 0;
            while (*f >= '0' && *f <= '9') {
                if (given < 100000000) given = given * 10 + (*f - '0');
                f++;
            }
        }
        length_mod len = LEN_NONE;
        // A doubled letter combines: "hh" gives LEN_HH and "ll" gives LEN_LL.
        for (;; f++) {
            char c = *f;
            if (c == 'h')
                len = len == LEN_H ? LEN_HH : LEN_H;
            else if (c == 'l')
                len = len == LEN_L ? LEN_LL : LEN_L;
            else if (c == 'L')
                len = LEN_BIG_L;
            else if (c == 'j' || c == 'z' || c == 't' || c == 'q')
                len = LEN_64;
            else
                break;
        }
        char conv = *f;
        if (!conv) return r;
        f++;
        // As in C scanf, %[, %c and %n do not skip leading white space.
        if (conv != '[' && conv != 'c' && conv != 'n') {
            while (is_space(*in))
                in++;
        }
        // %n is excluded here so it still works at the end of the input.
        if (conv != 'n' && *in == 0) return r > 0 ? r : -1;
        // A width of 1 to 510 is used as given. No width, 0, or anything larger becomes 511, so
        // the field plus its terminator fits the 512-byte scratch; for example, %600s reads at
        // most 511 characters.
        int width = given >= 1 && given <= 510 ? (int)given : 511;

        switch (conv) {
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X': {
            // Copying the field bounds the parse by the width. With %2d on "12345", the value 12
            // is stored and "345" stays in the input.
            copy_field(in, width, scratch);
            // Base 0 lets strtoll accept a 0x prefix or a leading 0 for octal.
            int base = conv == 'i' ? 0 : conv == 'o' ? 8 : (conv == 'x' || conv == 'X') ? 16 : 10;
            char *end;
            uint64_t v = (conv == 'd' || conv == 'i') ? (uint64_t)std::strtoll(scratch, &end, base)
                                                      : std::strtoull(scratch, &end, base);
            if (end == scratch) return r;
            in += end - scratch;
            if (!suppress) {
                store_int(rt_arg_int(args), len, v);
                r++;
            }
            break;
        }
        case 'e':
        case 'f':
        case 'g':
        case 'E':
        case 'G':
        case 'a': {
            copy_field(in, width, scratch);
            char *end;
            double v = std::strtod(scratch, &end);
            if (end == scratch) return r;
            in += end - scratch;
            if (suppress) break;
            uint64_t ptr = rt_arg_int(args);
            // For L no value is written; only a log line is produced.
            if (len == LEN_BIG_L) {
                rt_log("scanf: %%Lf not supported");
            } else if (len == LEN_L) {
                std::memcpy(rt_ptr<void>(ptr), &v, 8);
            } else {
                // Without l, the double is narrowed and stored as a 4-byte float.
                float fv = (float)v;
                std::memcpy(rt_ptr<void>(ptr), &fv, 4);
            }
            r++;
            break;
        }
        case 's': {
            // A suppressed field still consumes its characters.
            char *dst = suppress ? nullptr : rt_ptr<char>(rt_arg_int(args));
            int n = 0;
            while (n < width && in[n] && !is_space(in[n])) {
                if (dst) dst[n] = in[n];
                n++;
            }
            in += n;
            // The destination receives up to width characters plus the terminator.
            if (dst) {
                dst[n] = 0;
                r++;
            }
            break;
        }
        case 'c': {
            // The width is the exact count, 1 by default. No terminator is written, and input
            // ending early returns without counting the field.
            int64_t count = given > 1 ? given : 1;
            char *dst = suppress ? nullptr : rt_ptr<char>(rt_arg_int(args));
            for (int64_t i = 0; i < count; i++) {
                if (!*in) return r;
                if (dst) dst[i] = *in;
                in++;
            }
            if (dst) r++;
            break;
        }
        case '[': {
            // scratch doubles as the membership table.
            uint8_t *set = reinterpret_cast<uint8_t *>(scratch);
            std::memset(set, 0, 256);
            bool negate = false;
            if (*f == '^') {
                negate = true;
                f++;
            }
            // A ']' right after '[' or '[^' is a member of the set, not its end.
            if (*f == ']') {
                set[(uint8_t)']'] = 1;
                f++;
            }
            while (*f && *f != ']') {
                uint8_t lo = (uint8_t)*f;
                // "a-z" is a range only with a character on each side. A '-' placed first or
                // before ']' is literal, and a reversed range such as "z-a" adds nothing.
                if (f[1] == '-' && f[2] && f[2] != ']') {
                    uint8_t hi = (uint8_t)f[2];
                    for (int c = lo; c <= hi; c++)
                        set[c] = 1;
                    f += 3;
                } else {
                    set[lo] = 1;
                    f++;
                }
            }
            if (!*f) return r; // the format ended inside the set
            f++;
            char *dst = suppress ? nullptr : rt_ptr<char>(rt_arg_int(args));
            int n = 0;
            // A character matches when its membership differs from negate.
            while (n < width && in[n] && (set[(uint8_t)in[n]] != 0) != negate) {
                if (dst) dst[n] = in[n];
                n++;
            }
            // An empty match is a matching failure.
            if (n == 0) return r;
            in += n;
            if (dst) {
                dst[n] = 0;
                r++;
            }
            break;
        }
        case 'n':
            // Stores the number of characters consumed since the start of the input, without
            // counting a conversion.
            if (!suppress) store_int(rt_arg_int(args), len, (uint64_t)(in - input));
            break;
        default:
            rt_log("scanf: unsupported conversion %%%c", conv);
            return r;
        }
    }
    return r;
}
