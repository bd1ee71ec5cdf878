// Guest C library: threads and synchronisation. Guest threads are SDL threads with a guest CPU
// state each; guest mutexes and conditions keep a lazily created SDL object in their first
// eight bytes; thread keys are SDL thread-local slots.
#include "libc/libc_internal.h"

#include <SDL3/SDL.h>

#include <atomic>
#include <cstring>

#include "core/core.h"

namespace {

// A guest mutex or condition whose first word is at most this has no host object yet: the
// all-zero object and bionic's static initialisers for recursive and error-checking mutexes.
constexpr uint64_t kNoHostObject = 0x10000;
constexpr uint64_t kMutexBytes = 40;
constexpr uint64_t kCondBytes = 48;
constexpr int kThreadSlots = 256;
constexpr uint32_t kKeys = 128;

// Translated functions are host C functions calling each other, so the guest's call depth is
// the host's call depth, and every guest frame costs a host frame on top of its guest stack
// bytes. The platform's default for secondary threads (512 KiB on macOS) would overflow long
// before the 8 MB guest stack does; 8 MiB is what the main thread, where the game's entry
// points run, has, so a call chain that fits there fits on a guest thread too.
constexpr int64_t kHostStackBytes = 0x800000;

// Once-control values of the guest's pthread_once_t.
constexpr int32_t kOnceRunning = 1;
constexpr int32_t kOnceDone = 2;

// One guest thread made by pthread_create. Records are never freed once the thread runs: a
// joiner racing another one may still read a record that has left the table.
struct thread_record {
    uint64_t start;            // guest address of the thread function
    uint64_t arg;              // its argument
    SDL_Thread *host;          // set before the record enters the table
    uint64_t result;           // the thread function's x0, valid once the host thread is waited for
    uint64_t state;            // the new thread's guest CPU state: the guest's pthread_t
    std::atomic<bool> started; // set by the new thread once `state` is valid
    std::atomic<bool> finished; // set by the thread as its last step, after the guest's function
};

struct host_kind {
    const char *what;
    void *(*create)();
    void (*destroy)(void *);
};
const host_kind kMutex = {"mutex", [] { return static_cast<void *>(SDL_CreateMutex()); },
                          [](void *p) { SDL_DestroyMutex(static_cast<SDL_Mutex *>(p)); }};
const host_kind kCond = {"condition", [] { return static_cast<void *>(SDL_CreateCondition()); },
                         [](void *p) { SDL_DestroyCondition(static_cast<SDL_Condition *>(p)); }};

struct thread_module {
    // Filled by compare-and-swap from null; a joiner takes its record out the same way, which
    // frees the slot for a later thread.
    std::atomic<thread_record *> table[kThreadSlots];
    // Detached threads still running, joined once they have finished (by the next create or
    // detach, or at the end of the run).
    std::atomic<thread_record *> detached[kThreadSlots];
    // Guards the first word of guest objects that are not 8-byte aligned, where no atomic
    // access is possible. Ours rather than SDL's spin lock so that thread checkers see the
    // ordering it gives.
    std::atomic<bool> lazy_lock;
    std::atomic<uint64_t> next_key; // grows on every pthread_key_create, failed ones included
    SDL_TLSID keys[kKeys];
};
thread_module s_thread;

void *make_host(const host_kind &kind) {
    void *made = kind.create();
    if (!made) rt_fatal("cannot create a host %s for a guest thread object: %s", kind.what, SDL_GetError());
    return made;
}

void lazy_lock() {
    while (s_thread.lazy_lock.exchange(true, std::memory_order_acquire))
        SDL_Delay(0);
}
void lazy_unlock() { s_thread.lazy_lock.store(false, std::memory_order_release); }

// The host object of a guest mutex or condition, created on first use. Two threads racing on
// the first use end up with the same object: the loser of the swap destroys its own.
void *host_object(uint64_t guest, const host_kind &kind) {
    if (guest & 7) {
        lazy_lock();
        uint64_t word;
        std::memcpy(&word, rt_ptr<void>(guest), 8);
        if (word <= kNoHostObject) {
            word = rt_addr(make_host(kind));
            std::memcpy(rt_ptr<void>(guest), &word, 8);
        }
        lazy_unlock();
        return rt_ptr<void>(word);
    }
    std::atomic_ref<uint64_t> word(*rt_ptr<uint64_t>(guest));
    uint64_t seen = word.load(std::memory_order_acquire);
    if (seen > kNoHostObject) return rt_ptr<void>(seen);
    void *made = make_host(kind);
    while (!word.compare_exchange_weak(seen, rt_addr(made), std::memory_order_acq_rel,
                                       std::memory_order_acquire)) {
        if (seen > kNoHostObject) {
            kind.destroy(made);
            return rt_ptr<void>(seen);
        }
    }
    return made;
}

// Replaces the first word of a guest object, returning what it held.
uint64_t swap_word(uint64_t guest, uint64_t value) {
    if (guest & 7) {
        lazy_lock();
        uint64_t old;
        std::memcpy(&old, rt_ptr<void>(guest), 8);
        std::memcpy(rt_ptr<void>(guest), &value, 8);
        lazy_unlock();
        return old;
    }
    return std::atomic_ref<uint64_t>(*rt_ptr<uint64_t>(guest)).exchange(value, std::memory_order_acq_rel);
}

void destroy_host(uint64_t guest, const host_kind &kind) {
    uint64_t old = swap_word(guest, 0);
    if (old > kNoHostObject) kind.destroy(rt_ptr<void>(old));
}

SDL_Mutex *mutex_of(uint64_t guest) { return static_cast<SDL_Mutex *>(host_object(guest, kMutex)); }
SDL_Condition *cond_of(uint64_t guest) { return static_cast<SDL_Condition *>(host_object(guest, kCond)); }

// Runs on the new host thread. A guest longjmp out of the thread function would jump over this
// frame, so it holds nothing that needs destroying.
int thread_entry(void *data) {
    auto *r = static_cast<thread_record *>(data);
    r->state = rt_addr(rt_thread_current());
    r->started.store(true, std::memory_order_release);
    r->result = rt_call(r->start, 1, r->arg);
    r->finished.store(true, std::memory_order_release);
    return 0;
}

// Hands a thread nobody will join to SDL. SDL_DetachThread forgets a thread that has already
// ended without joining it (its stack would stay mapped), so a finished one is waited for
// instead: it is past the guest's code, only returning.
void let_go(thread_record *r) {
    if (r->finished.load(std::memory_order_acquire))
        SDL_WaitThread(r->host, nullptr);
    else
        SDL_DetachThread(r->host);
    r->host = nullptr;
}

// Joins the detached threads that have finished, freeing their slots.
void reap_detached() {
    for (auto &slot : s_thread.detached) {
        thread_record *r = slot.load(std::memory_order_acquire);
        if (!r || !r->finished.load(std::memory_order_acquire)) continue;
        if (slot.compare_exchange_strong(r, nullptr, std::memory_order_acq_rel)) let_go(r);
    }
}

} // namespace

int32_t rt_thread_wait_ms(int64_t now_ns, int64_t sec, int64_t nsec) {
    int64_t deadline;
    if (__builtin_mul_overflow(sec, (int64_t)1000000000, &deadline) ||
        __builtin_add_overflow(deadline, nsec, &deadline))
        return sec < 0 ? 0 : INT32_MAX;
    int64_t remaining;
    if (__builtin_sub_overflow(deadline, now_ns, &remaining)) return deadline < now_ns ? 0 : INT32_MAX;
    if (remaining <= 0) return 0;
    int64_t ms = remaining / 1000000 + (remaining % 1000000 != 0);
    return ms > INT32_MAX ? INT32_MAX : (int32_t)ms;
}

// ---- mutexes ----

RT_SHIM(pthread_mutex_init) {
    uint64_t m = rt_arg_u64(s, 0);
    std::memset(rt_ptr<uint8_t>(m) + 8, 0, kMutexBytes - 8);
    swap_word(m, rt_addr(make_host(kMutex)));
    rt_ret_int(s, 0);
}

RT_SHIM(pthread_mutex_destroy) {
    destroy_host(rt_arg_u64(s, 0), kMutex);
    rt_ret_int(s, 0);
}

RT_SHIM(pthread_mutex_lock) {
    SDL_LockMutex(mutex_of(rt_arg_u64(s, 0)));
    rt_ret_int(s, 0);
}

RT_SHIM(pthread_mutex_trylock) {
    rt_ret_int(s, SDL_TryLockMutex(mutex_of(rt_arg_u64(s, 0))) ? 0 : RT_GUEST_EBUSY);
}

RT_SHIM(pthread_mutex_unlock) {
    SDL_UnlockMutex(mutex_of(rt_arg_u64(s, 0)));
    rt_ret_int(s, 0);
}

// Every host mutex is recursive, so the type is kept only for the guest to see.
RT_SHIM(pthread_mutexattr_init) {
    *rt_arg_ptr<uint64_t>(s, 0) = 0;
    rt_ret_int(s, 0);
}

RT_SHIM(pthread_mutexattr_destroy) { rt_ret_int(s, 0); }

RT_SHIM(pthread_mutexattr_settype) {
    *rt_arg_ptr<uint64_t>(s, 0) = (uint64_t)(int64_t)rt_arg_i32(s, 1);
    rt_ret_int(s, 0);
}

// ---- conditions ----

RT_SHIM(pthread_cond_init) {
    uint64_t c = rt_arg_u64(s, 0);
    // Whatever the first word held is not ours to destroy: the memory may be fresh and unset.
    std::memset(rt_ptr<uint8_t>(c) + 8, 0, kCondBytes - 8);
    swap_word(c, 0);
    rt_ret_int(s, 0);
}

RT_SHIM(pthread_cond_destroy) {
    destroy_host(rt_arg_u64(s, 0), kCond);
    rt_ret_int(s, 0);
}

RT_SHIM(pthread_cond_signal) {
    SDL_SignalCondition(cond_of(rt_arg_u64(s, 0)));
    rt_ret_int(s, 0);
}

RT_SHIM(pthread_cond_broadcast) {
    SDL_BroadcastCondition(cond_of(rt_arg_u64(s, 0)));
    rt_ret_int(s, 0);
}

RT_SHIM(pthread_cond_wait) {
    SDL_WaitCondition(cond_of(rt_arg_u64(s, 0)), mutex_of(rt_arg_u64(s, 1)));
    rt_ret_int(s, 0);
}

RT_SHIM(pthread_cond_timedwait) {
    SDL_Condition *cond = cond_of(rt_arg_u64(s, 0));
    SDL_Mutex *mutex = mutex_of(rt_arg_u64(s, 1));
    const int64_t *deadline = rt_arg_ptr<int64_t>(s, 2); // struct timespec {tv_sec, tv_nsec}
    SDL_Time now = 0;
    SDL_GetCurrentTime(&now);
    bool woken = SDL_WaitConditionTimeout(cond, mutex, rt_thread_wait_ms(now, deadline[0], deadline[1]));
    rt_ret_int(s, woken ? 0 : RT_GUEST_ETIMEDOUT);
}

// ---- thread keys ----

RT_SHIM(pthread_key_create) {
    uint64_t out = rt_arg_u64(s, 0), destructor = rt_arg_u64(s, 1);
    uint64_t key = s_thread.next_key.fetch_add(1, std::memory_order_relaxed);
    if (key >= kKeys) return rt_ret_int(s, RT_GUEST_EAGAIN);
    if (destructor) rt_log("pthread_key_create: destructor %s will not run", rt_symbol_name(destructor));
    *rt_ptr<int32_t>(out) = (int32_t)key;
    rt_ret_int(s, 0);
}

// The key is the guest's int; read as unsigned, negative keys fall out of range with the rest.
RT_SHIM(pthread_getspecific) {
    uint32_t key = rt_arg_u32(s, 0);
    rt_ret_ptr(s, key < kKeys ? SDL_GetTLS(&s_thread.keys[key]) : nullptr);
}

RT_SHIM(pthread_setspecific) {
    uint32_t key = rt_arg_u32(s, 0);
    if (key >= kKeys) return rt_ret_int(s, RT_GUEST_EINVAL);
    bool stored = SDL_SetTLS(&s_thread.keys[key], rt_arg_ptr<void>(s, 1), nullptr);
    rt_ret_int(s, stored ? 0 : RT_GUEST_ENOMEM);
}

// ---- once ----

// A guest longjmp out of the once routine would jump over this frame: it holds nothing that
// needs destroying (and leaves the control running, as the guest's own library would).
RT_SHIM(pthread_once) {
    std::atomic_ref<int32_t> control(*rt_arg_ptr<int32_t>(s, 0));
    uint64_t routine = rt_arg_u64(s, 1);
    int32_t seen = control.load(std::memory_order_acquire);
    if (seen != kOnceDone) {
        seen = 0;
        if (control.compare_exchange_strong(seen, kOnceRunning, std::memory_order_acquire)) {
            rt_call_cpu(s, routine);
            control.store(kOnceDone, std::memory_order_release);
        } else {
            while (control.load(std::memory_order_acquire) != kOnceDone)
                SDL_Delay(0);
        }
    }
    rt_ret_int(s, 0);
}

// ---- threads ----

RT_SHIM(pthread_create) {
    uint64_t out = rt_arg_u64(s, 0), start = rt_arg_u64(s, 2), arg = rt_arg_u64(s, 3);
    reap_detached();
    auto *r = new thread_record{};
    r->start = start;
    r->arg = arg;
    SDL_Thread *host = nullptr;
    SDL_PropertiesID props = SDL_CreateProperties();
    if (props) {
        SDL_SetPointerProperty(props, SDL_PROP_THREAD_CREATE_ENTRY_FUNCTION_POINTER,
                               reinterpret_cast<void *>(thread_entry));
        SDL_SetStringProperty(props, SDL_PROP_THREAD_CREATE_NAME_STRING, "game");
        SDL_SetPointerProperty(props, SDL_PROP_THREAD_CREATE_USERDATA_POINTER, r);
        SDL_SetNumberProperty(props, SDL_PROP_THREAD_CREATE_STACKSIZE_NUMBER, kHostStackBytes);
        host = SDL_CreateThreadWithProperties(props);
        SDL_DestroyProperties(props);
    }
    if (!host) {
        delete r;
        return rt_ret_int(s, RT_GUEST_EAGAIN);
    }
    r->host = host;
    // The pthread_t is the new thread's guest state, so it must exist before we can report it.
    while (!r->started.load(std::memory_order_acquire))
        SDL_Delay(0);
    bool listed = false;
    for (int i = 0; i < kThreadSlots && !listed; i++) {
        thread_record *empty = nullptr;
        listed = s_thread.table[i].compare_exchange_strong(empty, r, std::memory_order_acq_rel);
    }
    // With the table full nobody can join it: SDL reclaims the thread when it ends.
    if (!listed) let_go(r);
    *rt_ptr<uint64_t>(out) = r->state;
    rt_log("pthread_create: %s", rt_symbol_name(start));
    rt_ret_int(s, 0);
}

// Takes the record of guest thread `state` (any thread when `any`) out of the table. Taking it
// out makes the caller its only joiner or detacher; a second one, concurrent or later, no longer
// finds it.
static thread_record *take_record(uint64_t state, bool any = false) {
    for (int i = 0; i < kThreadSlots; i++) {
        thread_record *r = s_thread.table[i].load(std::memory_order_acquire);
        if (!r || (!any && r->state != state)) continue;
        if (s_thread.table[i].compare_exchange_strong(r, nullptr, std::memory_order_acq_rel)) return r;
    }
    return nullptr;
}

RT_SHIM(pthread_join) {
    uint64_t out = rt_arg_u64(s, 1);
    thread_record *r = take_record(rt_arg_u64(s, 0));
    if (!r) return rt_ret_int(s, RT_GUEST_ESRCH);
    SDL_WaitThread(r->host, nullptr);
    r->host = nullptr;
    if (out) *rt_ptr<uint64_t>(out) = r->result;
    rt_ret_int(s, 0);
}

RT_SHIM(pthread_detach) {
    reap_detached();
    thread_record *r = take_record(rt_arg_u64(s, 0));
    if (!r) return rt_ret_int(s, RT_GUEST_ESRCH);
    bool kept = false;
    for (int i = 0; i < kThreadSlots && !kept && !r->finished.load(std::memory_order_acquire); i++) {
        thread_record *empty = nullptr;
        kept = s_thread.detached[i].compare_exchange_strong(empty, r, std::memory_order_acq_rel);
    }
    if (!kept) let_go(r);
    rt_ret_int(s, 0);
}

int rt_threads_release() {
    int released = 0;
    while (thread_record *r = take_record(0, true)) {
        let_go(r);
        released++;
    }
    for (auto &slot : s_thread.detached)
        if (thread_record *r = slot.exchange(nullptr, std::memory_order_acq_rel)) let_go(r);
    return released;
}

RT_SHIM(pthread_self) { rt_ret_ptr(s, s); }

RT_SHIM(pthread_equal) { rt_ret_int(s, rt_arg_u64(s, 0) == rt_arg_u64(s, 1) ? 1 : 0); }

RT_SHIM(sched_yield) {
    SDL_Delay(0);
    rt_ret_int(s, 0);
}
