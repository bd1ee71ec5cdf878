// Guest C library: the printf and scanf wrappers over the engines, and the number parsers.
#include <cstdlib>
#include <cstring>

#include "core/core.h"
#include "libc/libc_internal.h"

namespace {

// Keeps only the low 32 bits of a length from rt_vformat or rt_vscan for the guest's int return.
inline int32_t as_int(uint64_t len) { return (int32_t)len; }

} // namespace

// The variable arguments start at x3 and v0, after buffer, size and format; the return is the full
// length rt_vformat reports, even when the text was cut to fit.
RT_SHIM(snprintf) {
    rt_args a;
    rt_args_regs(&a, s, 3, 0);
    rt_ret_int(s, as_int(rt_vformat(rt_arg_ptr<char>(s, 0), rt_arg_u64(s, 1), rt_arg_ptr<char>(s, 2), &a)));
}

RT_SHIM(vsnprintf) {
    rt_args a;
    // Takes the variable arguments from the guest va_list whose address is in x3, not from
    // registers.
    rt_args_valist(&a, s, rt_arg_u64(s, 3));
    rt_ret_int(s, as_int(rt_vformat(rt_arg_ptr<char>(s, 0), rt_arg_u64(s, 1), rt_arg_ptr<char>(s, 2), &a)));
}

RT_SHIM(sprintf) {
    rt_args a;
    rt_args_regs(&a, s, 2, 0);
    // There is no size argument, so a capacity of 0x40000000 bytes is used as the bound.
    rt_ret_int(s, as_int(rt_vformat(rt_arg_ptr<char>(s, 0), 0x40000000, rt_arg_ptr<char>(s, 1), &a)));
}

// Formats twice: once with a null output and capacity 0 to measure, then into a guest block of len
// + 1 bytes.
RT_SHIM(vasprintf) {
    uint64_t result = rt_arg_u64(s, 0), ap = rt_arg_u64(s, 2);
    const char *format = rt_arg_ptr<char>(s, 1);
    uint8_t saved[32];
    // The 32 bytes of the AArch64 va_list are saved before the measuring pass and restored after
    // it, so the second pass starts from the same arguments.
    std::memcpy(saved, rt_ptr<void>(ap), 32);
    rt_args a;
    rt_args_valist(&a, s, ap);
    uint64_t len = rt_vformat(nullptr, 0, format, &a);
    std::memcpy(rt_ptr<void>(ap), saved, 32);
    uint64_t block = rt_guest_malloc(len + 1);
    // On allocation failure the guest's result pointer is left unwritten and -1 returned.
    if (!block) return rt_ret_int(s, -1);
    rt_args_valist(&a, s, ap);
    rt_vformat(rt_ptr<char>(block), len + 1, format, &a);
    *rt_ptr<uint64_t>(result) = block;
    // The returned length excludes the terminator.
    rt_ret_int(s, as_int(len));
}

// The variable arguments (the addresses to store into) start at x2.
RT_SHIM(sscanf) {
    rt_args a;
    rt_args_regs(&a, s, 2, 0);
    rt_ret_int(s, rt_vscan(rt_arg_ptr<char>(s, 0), rt_arg_ptr<char>(s, 1), &a));
}

RT_SHIM(vsscanf) {
    rt_args a;
    rt_args_valist(&a, s, rt_arg_u64(s, 2));
    rt_ret_int(s, rt_vscan(rt_arg_ptr<char>(s, 0), rt_arg_ptr<char>(s, 1), &a));
}

// The wide format is narrowed to ASCII, formatted as narrow text, and each resulting byte is
// widened to one 32-bit unit of out.
RT_SHIM(swprintf) {
    uint32_t *out = rt_arg_ptr<uint32_t>(s, 0);
    uint64_t n = rt_arg_u64(s, 1);
    const int32_t *wfmt = rt_arg_ptr<int32_t>(s, 2);
    char format[1024];
    int k = 0;
    // Copies at most 1023 format characters; anything outside ASCII becomes '?'.
    for (; k < 1023 && wfmt[k]; k++)
        format[k] = (uint32_t)wfmt[k] < 128 ? (char)wfmt[k] : '?';
    format[k] = 0;
    char text[2048];
    rt_args a;
    rt_args_regs(&a, s, 3, 0);
    uint64_t len = rt_vformat(text, sizeof text, format, &a);
    // Formatting has already run, but with n == 0 nothing is stored.
    if (n == 0) return rt_ret_int(s, -1);
    // Example: len 10 and n 5 give kept 10 and store 4, so four units and a terminator are written
    // and -1 is returned because the text did not fit.
    uint64_t kept = len < sizeof text - 1 ? len : sizeof text - 1;
    uint64_t store = kept < n - 1 ? kept : n - 1;
    for (uint64_t i = 0; i < store; i++)
        out[i] = (uint8_t)text[i];
    out[store] = 0;
    rt_ret_int(s, len < n ? as_int(len) : -1);
}

// ---- number parsers: host parsers; the guest's errno is never touched ----

namespace {

// Maps the host end pointer back to a guest address by its offset from the start of text; a null
// end_ptr stores nothing.
void store_end(uint64_t end_ptr, const char *text, const char *end) {
    if (end_ptr) *rt_ptr<uint64_t>(end_ptr) = rt_addr(text) + (uint64_t)(end - text);
}

// The guest long double comes back in q0 as binary128; only double precision is carried.
void ret_long_double(vmr_cpu *s, double d) {
    rt_f128 q = rt_f128_from_double(d);
    s->v[0].d[0] = q.lo;
    s->v[0].d[1] = q.hi;
}

// Wide text narrowed to ASCII: up to 255 characters, anything else becomes '?'.
void narrow(const int32_t *w, char *out) {
    // out must hold 256 bytes: 255 characters and the terminator.
    int i = 0;
    for (; i < 255 && w[i]; i++)
        out[i] = (uint32_t)w[i] < 128 ? (char)w[i] : '?';
    out[i] = 0;
}

void store_wide_end(uint64_t end_ptr, uint64_t wide, const char *narrowed, const char *end) {
    // Each narrowed byte stands for one 4-byte wide unit, so an end 3 characters in maps to wide +
    // 12.
    if (end_ptr) *rt_ptr<uint64_t>(end_ptr) = wide + 4 * (uint64_t)(end - narrowed);
}

} // namespace

// The base is the third argument; the result goes back as the full 64 bits, so strtol and strtoul
// share the long long parsers.
#define RT_STRTO_INT(name, host, type)                                                                       \
    RT_SHIM(name) {                                                                                          \
        const char *text = rt_arg_ptr<char>(s, 0);                                                           \
        char *end;                                                                                           \
        type v = host(text, &end, rt_arg_i32(s, 2));                                                         \
        store_end(rt_arg_u64(s, 1), text, end);                                                              \
        rt_ret_u64(s, (uint64_t)v);                                                                          \
    }
// The locale argument of the _l variants is never read.
RT_STRTO_INT(strtol, std::strtoll, long long)
RT_STRTO_INT(strtoll, std::strtoll, long long)
RT_STRTO_INT(strtoll_l, std::strtoll, long long)
RT_STRTO_INT(strtoul, std::strtoull, unsigned long long)
RT_STRTO_INT(strtoull, std::strtoull, unsigned long long)
RT_STRTO_INT(strtoull_l, std::strtoull, unsigned long long)
#undef RT_STRTO_INT

RT_SHIM(strtod) {
    const char *text = rt_arg_ptr<char>(s, 0);
    char *end;
    double v = std::strtod(text, &end);
    store_end(rt_arg_u64(s, 1), text, end);
    rt_ret_double(s, v);
}

RT_SHIM(strtof) {
    const char *text = rt_arg_ptr<char>(s, 0);
    char *end;
    float v = std::strtof(text, &end);
    store_end(rt_arg_u64(s, 1), text, end);
    rt_ret_float(s, v);
}

// Parsed as a double and widened exactly, so digits beyond double precision are lost.
RT_SHIM(strtold) {
    const char *text = rt_arg_ptr<char>(s, 0);
    char *end;
    double v = std::strtod(text, &end);
    store_end(rt_arg_u64(s, 1), text, end);
    ret_long_double(s, v);
}

// Forwards to the strtold shim; the locale argument is never read.
RT_SHIM(strtold_l) { imp_strtold(s, 0); }

// Only the first 255 wide characters are parsed; the end pointer is mapped back into the wide
// string.
#define RT_WCSTO_INT(name, host, type)                                                                       \
    RT_SHIM(name) {                                                                                          \
        char text[256];                                                                                      \
        narrow(rt_arg_ptr<int32_t>(s, 0), text);                                                             \
        char *end;                                                                                           \
        type v = host(text, &end, rt_arg_i32(s, 2));                                                         \
        store_wide_end(rt_arg_u64(s, 1), rt_arg_u64(s, 0), text, end);                                       \
        rt_ret_u64(s, (uint64_t)v);                                                                          \
    }
RT_WCSTO_INT(wcstol, std::strtoll, long long)
RT_WCSTO_INT(wcstoll, std::strtoll, long long)
RT_WCSTO_INT(wcstoul, std::strtoull, unsigned long long)
RT_WCSTO_INT(wcstoull, std::strtoull, unsigned long long)
#undef RT_WCSTO_INT

RT_SHIM(wcstod) {
    char text[256];
    narrow(rt_arg_ptr<int32_t>(s, 0), text);
    char *end;
    double v = std::strtod(text, &end);
    store_wide_end(rt_arg_u64(s, 1), rt_arg_u64(s, 0), text, end);
    rt_ret_double(s, v);
}

RT_SHIM(wcstof) {
    char text[256];
    narrow(rt_arg_ptr<int32_t>(s, 0), text);
    char *end;
    float v = std::strtof(text, &end);
    store_wide_end(rt_arg_u64(s, 1), rt_arg_u64(s, 0), text, end);
    rt_ret_float(s, v);
}

// As strtold, the value has only double precision.
RT_SHIM(wcstold) {
    char text[256];
    narrow(rt_arg_ptr<int32_t>(s, 0), text);
    char *end;
    double v = std::strtod(text, &end);
    store_wide_end(rt_arg_u64(s, 1), rt_arg_u64(s, 0), text, end);
    ret_long_double(s, v);
}
