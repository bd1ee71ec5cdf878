// The translated-code runtime: log and fatal errors, the game module and image loader,
// guest calls and thunks, the guest argument cursor, traps and non-local jumps.
#pragma once

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "vmr_abi.h"

// ---- log and fatal errors ----
extern bool rt_verbose;     // extra diagnostic lines (-v)
extern bool rt_interactive; // a fatal error also shows a message box
void rt_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void rt_fatal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void rt_log_set_path(const char *path);
// Writes text as it is to standard error and the log file; async-signal-safe (crash reports).
void rt_log_raw(const char *text, size_t len);

// ---- game module and image ----
struct rt_image {
    uint8_t *base;
    uint64_t size;
    uint64_t init_array, init_count; // image offset and entry count of the constructors
    uint64_t fini_array, fini_count;
};
extern rt_image rt_img;

void rt_load_game_dll(const char *path);
void rt_load_image(const char *path);
uint64_t rt_symbol(const char *name);         // 0 when absent
const char *rt_symbol_name(uint64_t address); // static buffer, overwritten by the next call

// ---- guest calls and thunks ----
struct rt_import_row {
    const char *name;
    vmr_fn shim; // null while the import has no shim yet
};
extern const rt_import_row rt_imports[];
extern const int rt_import_count;

uint64_t rt_thunk(vmr_fn fn, const char *name);
uint64_t rt_import_addr(const char *name);
vmr_cpu *rt_thread_current();
vmr_cpu *rt_thread_peek(); // the thread's state or null; never creates one
void rt_call_cpu(vmr_cpu *state, uint64_t address);
uint64_t rt_call(uint64_t address, int count, ...);
int32_t *rt_errno_ptr();
void rt_set_errno(int host_errno); // converts a host error number to the guest's

// The guest's error numbers (Linux's), for shims that report an error of their own.
constexpr int32_t RT_GUEST_EPERM = 1;
constexpr int32_t RT_GUEST_ENOENT = 2;
constexpr int32_t RT_GUEST_ESRCH = 3;
constexpr int32_t RT_GUEST_EAGAIN = 11;
constexpr int32_t RT_GUEST_ENOMEM = 12;
constexpr int32_t RT_GUEST_EBUSY = 16;
constexpr int32_t RT_GUEST_EINVAL = 22;
constexpr int32_t RT_GUEST_ERANGE = 34;
constexpr int32_t RT_GUEST_EILSEQ = 84;
constexpr int32_t RT_GUEST_ETIMEDOUT = 110;

// Reads variable arguments from registers and the guest stack, or from a guest va_list.
struct rt_args {
    vmr_cpu *state;
    int32_t next_gr;     // next x register
    int32_t next_vr;     // next v register
    uint64_t next_stack; // guest address of the next 8-byte stack argument
    uint64_t va_list;    // guest va_list address, or 0 in register mode
};
void rt_args_regs(rt_args *cursor, vmr_cpu *state, int first_gr, int first_vr);
void rt_args_valist(rt_args *cursor, vmr_cpu *state, uint64_t guest_va_list);
uint64_t rt_arg_int(rt_args *cursor);
double rt_arg_double(rt_args *cursor);

// ---- traps and crash handling ----
void rt_install_crash_handler();

// ---- small typed helpers for guest memory (guest pointers are host pointers) ----
template <typename T> inline T *rt_ptr(uint64_t guest) { return reinterpret_cast<T *>(guest); }
inline uint64_t rt_addr(const void *host) { return reinterpret_cast<uint64_t>(host); }

// Shim results, following the one convention every shim uses.
inline void rt_ret_int(vmr_cpu *s, int32_t v) { s->x[0] = (uint64_t)(int64_t)v; }
inline void rt_ret_uint(vmr_cpu *s, uint32_t v) { s->x[0] = v; }
inline void rt_ret_u64(vmr_cpu *s, uint64_t v) { s->x[0] = v; }
inline void rt_ret_ptr(vmr_cpu *s, const void *p) { s->x[0] = rt_addr(p); }
inline void rt_ret_float(vmr_cpu *s, float v) {
    s->v[0] = vmr_v128{};
    s->v[0].f32[0] = v;
}
inline void rt_ret_double(vmr_cpu *s, double v) {
    s->v[0] = vmr_v128{};
    s->v[0].f64[0] = v;
}
// The result of a host call that reports failure by a negative result (-1 and errno): r, with
// the guest's errno set from the host's on failure.
inline void rt_ret_sys(vmr_cpu *s, int64_t r) {
    if (r < 0) rt_set_errno(errno);
    s->x[0] = (uint64_t)r;
}
// A failed call: -1, with the guest's errno from a host error number.
inline void rt_ret_fail(vmr_cpu *s, int host_errno) {
    rt_set_errno(host_errno);
    rt_ret_int(s, -1);
}

// Shim arguments by position among the integer (x) or floating-point (v) registers.
inline uint64_t rt_arg_u64(const vmr_cpu *s, int i) { return s->x[i]; }
inline int64_t rt_arg_i64(const vmr_cpu *s, int i) { return (int64_t)s->x[i]; }
inline uint32_t rt_arg_u32(const vmr_cpu *s, int i) { return (uint32_t)s->x[i]; }
inline int32_t rt_arg_i32(const vmr_cpu *s, int i) { return (int32_t)s->x[i]; }
template <typename T> inline T *rt_arg_ptr(const vmr_cpu *s, int i) { return rt_ptr<T>(s->x[i]); }
inline const char *rt_arg_str(const vmr_cpu *s, int i) { return rt_ptr<const char>(s->x[i]); }
inline float rt_arg_f32(const vmr_cpu *s, int i) { return s->v[i].f32[0]; }
inline double rt_arg_f64(const vmr_cpu *s, int i) { return s->v[i].f64[0]; }

// Declares a shim with C linkage so the import table and translated modules can name it.
#define RT_SHIM(name) extern "C" void imp_##name(vmr_cpu *s, uint64_t)
