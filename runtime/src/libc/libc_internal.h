// Shared by the files of libc/ and their tests and benchmarks; no other folder includes it.
#pragma once

#include <cstdint>

#include "core/core.h"
#include "libc/libc.h"

// ---- strings, wide characters and locale ----

// UTF-8, as the guest's C library speaks it. rt_utf8_decode returns the sequence length
// (1..4), 0 when fewer than the needed bytes are available, -1 when the bytes are invalid.
int rt_utf8_decode(const uint8_t *s, uint64_t n, uint32_t *value);
int rt_utf8_encode(uint32_t value, uint8_t *out); // 1..4, or 0 above 0x10FFFF

// ---- math, sorting, diagnostics and process queries ----

// For tests: restart the guest's rand sequence from its initial state.
void rt_rand_reset();

// ---- threads ----

// The host wait, in milliseconds, of a timed condition wait whose absolute realtime deadline is
// sec:nsec when the wall clock reads now_ns: the remaining time rounded up, 0 once the deadline
// has passed, at most INT32_MAX.
int32_t rt_thread_wait_ms(int64_t now_ns, int64_t sec, int64_t nsec);

// ---- formatted text ----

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

// ---- the virtual filesystem ----

// Returned by rt_fs_host_path for a path outside the virtual filesystem; no shim passes it to the host.
extern const char RT_NO_SUCH_PATH[];

// Translates a guest path into `out` (1024 bytes) and returns `out`. Lexical only: where the
// path really leads is checked by rt_fs_resolve.
char *rt_fs_host_path(const char *guest, char *out);

enum rt_fs_mode {
    RT_FS_FOLLOW,   // the host call follows a symbolic link in the last component
    RT_FS_NOFOLLOW, // the host call acts on the last component itself (unlink, rename, mkdir)
};
// Translates a guest path and checks that the host path stays inside the root it maps into once
// symbolic links are resolved. On success fills `out` with the path to hand to the host (with
// the directories resolved) and returns true; otherwise returns false and stores the host
// error number the shim reports (ENOENT for a path outside).
bool rt_fs_resolve(const char *guest, char *out, rt_fs_mode mode, int *error);

// For tests: forget the roots, the outside-path counter and the random descriptors.
void rt_fs_reset();
int rt_fs_outside_count();
