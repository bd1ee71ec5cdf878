// Guest C library: math, the random number generator, qsort over a guest comparator, the
// guest errno, the fatal paths, Android logging and syslog, exit registration and the
// process queries.
#include <SDL3/SDL.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/core.h"
#include "libc/libc_internal.h"

// ---- math ----

// The host's library computes every result; only NaN results need care, because x86 and
// AArch64 make NaNs differently. An invalid operation on numbers (0/0, inf - inf) gives x86's
// default NaN with the sign set, AArch64's with it clear. Between two NaN operands x86 keeps the
// first operand, AArch64 the first signalling one (quietened), else the first. A single NaN
// operand comes out quietened with its sign and payload on both, so such results pass as they are.
namespace {

template <typename T> struct nan_bits;
template <> struct nan_bits<float> {
    using word = uint32_t;
    static constexpr word quiet = 0x00400000, default_nan = 0x7fc00000;
};
template <> struct nan_bits<double> {
    using word = uint64_t;
    static constexpr word quiet = 0x0008000000000000, default_nan = 0x7ff8000000000000;
};

template <typename T> T quietened(T v) {
    return std::bit_cast<T>(std::bit_cast<typename nan_bits<T>::word>(v) | nan_bits<T>::quiet);
}
template <typename T> bool signalling(T v) {
    return std::isnan(v) && !(std::bit_cast<typename nan_bits<T>::word>(v) & nan_bits<T>::quiet);
}

// What AArch64 returns for a one-argument function of x whose host result is r.
template <typename T> T arm_nan(T r, T x) {
    if (!std::isnan(r) || std::isnan(x)) return r;
    return std::bit_cast<T>(nan_bits<T>::default_nan);
}

// The same for two arguments, given in the order the library's code combines them.
template <typename T> T arm_nan(T r, T a, T b) {
    if (!std::isnan(r)) return r;
    if (!std::isnan(a) || !std::isnan(b)) return arm_nan(r, std::isnan(a) ? a : b);
    if (signalling(a)) return quietened(a);
    if (signalling(b)) return quietened(b);
    return a;
}

} // namespace

#define MATH_F1(name)                                                                                        \
    RT_SHIM(name) {                                                                                          \
        float x = rt_arg_f32(s, 0);                                                                          \
        rt_ret_float(s, arm_nan(::name(x), x));                                                              \
    }
// first, second: the arguments x and y in the order the function combines two NaNs.
#define MATH_F2(name, first, second)                                                                         \
    RT_SHIM(name) {                                                                                          \
        float x = rt_arg_f32(s, 0), y = rt_arg_f32(s, 1);                                                    \
        rt_ret_float(s, arm_nan(::name(x, y), first, second));                                               \
    }

MATH_F1(acosf)
MATH_F1(asinf)
MATH_F1(cosf)
MATH_F1(sinf)
MATH_F1(expf)
MATH_F1(logf)
MATH_F1(log10f)
MATH_F2(atan2f, y, x) // two NaNs meet as second + first
MATH_F2(powf, x, y)
MATH_F2(fmodf, x, y)

RT_SHIM(fmod) {
    double x = rt_arg_f64(s, 0), y = rt_arg_f64(s, 1);
    rt_ret_double(s, arm_nan(::fmod(x, y), x, y));
}
RT_SHIM(log10) {
    double x = rt_arg_f64(s, 0);
    rt_ret_double(s, arm_nan(::log10(x), x));
}

RT_SHIM(modf) {
    double x = rt_arg_f64(s, 0), whole;
    double frac = arm_nan(::modf(x, &whole), x);
    whole = arm_nan(whole, x);
    memcpy(rt_arg_ptr<void>(s, 0), &whole, 8);
    rt_ret_double(s, frac);
}

RT_SHIM(modff) {
    float x = rt_arg_f32(s, 0), whole;
    float frac = arm_nan(::modff(x, &whole), x);
    whole = arm_nan(whole, x);
    memcpy(rt_arg_ptr<void>(s, 0), &whole, 4);
    rt_ret_float(s, frac);
}

RT_SHIM(sincosf) {
    float x = rt_arg_f32(s, 0);
    float sn = arm_nan(::sinf(x), x), cs = arm_nan(::cosf(x), x);
    memcpy(rt_arg_ptr<void>(s, 0), &sn, 4);
    memcpy(rt_arg_ptr<void>(s, 1), &cs, 4);
}

// ---- random numbers ----

namespace {
std::atomic<uint64_t> s_rand_state{1};
}

// One step of the shared generator; the compare-and-swap keeps concurrent callers from
// handing out the same value, and leaves a single thread's sequence as it would be without it.
RT_SHIM(rand) {
    uint64_t old = s_rand_state.load(std::memory_order_relaxed), next;
    do {
        next = old * 6364136223846793005ull + 1442695040888963407ull;
    } while (!s_rand_state.compare_exchange_weak(old, next, std::memory_order_relaxed));
    rt_ret_int(s, (int32_t)(next >> 33));
}

void rt_rand_reset() { s_rand_state.store(1); }

// ---- sorting ----

namespace {
thread_local uint64_t t_comparator;

int compare_guest(const void *a, const void *b) {
    return (int32_t)rt_call(t_comparator, 2, rt_addr(a), rt_addr(b));
}
} // namespace

// A guest longjmp out of the comparator jumps over this frame and the host qsort's: nothing
// here needs destroying.
RT_SHIM(qsort) {
    uint64_t saved_comparator = t_comparator;
    uint64_t saved_sp = s->sp;
    t_comparator = rt_arg_u64(s, 3);
    if (rt_arg_u64(s, 1) > 1)
        qsort(rt_arg_ptr<void>(s, 0), rt_arg_u64(s, 1), rt_arg_u64(s, 2), compare_guest);
    t_comparator = saved_comparator;
    s->sp = saved_sp;
}

// ---- errno and the fatal paths ----

RT_SHIM(__errno) { rt_ret_ptr(s, &s->guest_errno); }

RT_SHIM(abort) { rt_fatal("guest called abort(), lr %s", rt_symbol_name(s->x[30])); }

RT_SHIM(__stack_chk_fail) {
    rt_fatal("stack protector check failed (guest stack corruption), lr %s", rt_symbol_name(s->x[30]));
}

// ---- logging ----

namespace {

const char *priority_letter(uint64_t priority) {
    static const char *const kLetters[] = {"?", "?", "V", "D", "I", "W", "E", "F", "S"};
    uint32_t p = (uint32_t)priority;
    return p < sizeof kLetters / sizeof kLetters[0] ? kLetters[p] : "?";
}

const char *text_or_empty(uint64_t guest) { return guest ? rt_ptr<const char>(guest) : ""; }

// Expands a guest format whose variable arguments start at x[first_gr] and v0.
void expand(vmr_cpu *s, char *text, uint64_t size, uint64_t format, int first_gr) {
    rt_args args;
    rt_args_regs(&args, s, first_gr, 0);
    if (format)
        rt_vformat(text, size, rt_ptr<const char>(format), &args);
    else
        text[0] = 0;
}

} // namespace

RT_SHIM(android_set_abort_message) { rt_log("abort message: %s", text_or_empty(rt_arg_u64(s, 0))); }

RT_SHIM(__android_log_write) {
    rt_log("[%s/%s] %s", priority_letter(rt_arg_u64(s, 0)), text_or_empty(rt_arg_u64(s, 1)),
           text_or_empty(rt_arg_u64(s, 2)));
    rt_ret_int(s, 1);
}

RT_SHIM(__android_log_print) {
    char text[4096];
    expand(s, text, sizeof text, rt_arg_u64(s, 2), 3);
    rt_log("[%s/%s] %s", priority_letter(rt_arg_u64(s, 0)), text_or_empty(rt_arg_u64(s, 1)), text);
    rt_ret_int(s, 1);
}

RT_SHIM(syslog) {
    char text[4096];
    expand(s, text, sizeof text, rt_arg_u64(s, 1), 2);
    rt_log("[syslog] %s", text);
}

RT_SHIM(openlog) {}
RT_SHIM(closelog) {}

// ---- exit registration and process queries ----

// Registered functions are never run: the game's process ends without unwinding it.
RT_SHIM(__cxa_atexit) { rt_ret_int(s, 0); }
RT_SHIM(__cxa_finalize) {}

RT_SHIM(getenv) { rt_ret_u64(s, 0); }
RT_SHIM(getpid) { rt_ret_int(s, 4242); }
RT_SHIM(geteuid) { rt_ret_uint(s, 10123); }

RT_SHIM(sysconf) {
    int name = rt_arg_i32(s, 0);
    int64_t value;
    switch (name) {
    case 6:
        value = 100;
        break; // clock ticks per second
    case 39:
        value = 4096;
        break; // page size
    case 96:   // processors configured
    case 97:
        value = SDL_GetNumLogicalCPUCores();
        break; // processors online
    default:
        rt_log("sysconf(%d) not implemented", name);
        value = -1;
        break;
    }
    rt_ret_u64(s, (uint64_t)value);
}
