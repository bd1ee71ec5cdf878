// The guest's printf and scanf engines, on guest argument cursors, and the guest's binary128
// long double.
#pragma once

#include <cstdint>

#include "core.h"

// Writes at most capacity - 1 bytes and a terminator (nothing when capacity is 0, where
// output may be null); returns the length the whole text would have had.
uint64_t rt_vformat(char *output, uint64_t capacity, const char *format, rt_args *args);

// Returns the number of assigned conversions, or -1 when the input ended before the first.
int rt_vscan(const char *input, const char *format, rt_args *args);

// Guest long double (IEEE binary128), lo holding bits 0..63 and hi bits 64..127.
struct rt_f128 {
    uint64_t lo, hi;
};
double rt_f128_to_double(rt_f128 v);   // truncates the fraction
rt_f128 rt_f128_from_double(double d); // exact

// One floating-point conversion as text, without padding. A finite value's text may need
// more zeros than fit in the buffer: they come between `text` and `suffix`.
struct rt_float_text {
    char prefix[4]; // sign and, for 'a', "0x"
    int prefix_len;
    const char *text;
    int text_len;
    int64_t zeros;
    char suffix[8]; // exponent
    int suffix_len;
    bool finite;
};
// conv is one of aAeEfFgG; precision < 0 means none. buffer must hold RT_FLOAT_BUFFER bytes.
constexpr int RT_FLOAT_BUFFER = 1600;
void rt_format_double(rt_float_text *out, char *buffer, double value, char conv, int64_t precision, bool plus,
                      bool space, bool alt);
