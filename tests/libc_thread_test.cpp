// Thread shims: results and error numbers, lazy host objects, timed waits, keys, once-controls
// and guest threads. Guest code is played by host functions registered as thunks, so thread
// functions and once routines go through the same guest call path as translated code.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "core/core.h"
#include "libc/libc.h"
#include "libc/libc_internal.h"
#include "shim_call.h"

namespace {

// Calls a shim the way translated code does: arguments in x0.., the result back from x0.
int64_t call(vmr_fn shim, vmr_cpu *s, std::initializer_list<uint64_t> args) {
    int i = 0;
    for (uint64_t a : args)
        s->x[i++] = a;
    shim(s, 0);
    return (int64_t)s->x[0];
}

// A call from a thread of the test's own, with a synthetic guest state.
int64_t call(vmr_fn shim, std::initializer_list<uint64_t> args) {
    vmr_cpu cpu{};
    return call(shim, &cpu, args);
}

int64_t trylock_elsewhere(uint64_t m) {
    int64_t r = -1;
    std::thread t([&] {
        r = call(imp_pthread_mutex_trylock, {m});
        if (r == 0) call(imp_pthread_mutex_unlock, {m});
    });
    t.join();
    return r;
}

uint64_t first_word(const void *object) {
    uint64_t w;
    std::memcpy(&w, object, 8);
    return w;
}

// Guest memory for one mutex or condition at a chosen distance from 8-byte alignment.
struct guest_object {
    alignas(16) uint8_t bytes[80];
    uint64_t at(int misalign) { return rt_addr(bytes + 16 + misalign); }
};

uint64_t deadline_after(int64_t ns, uint64_t *timespec) {
    SDL_Time now = 0;
    SDL_GetCurrentTime(&now);
    int64_t t = now + ns;
    timespec[0] = (uint64_t)(t / 1000000000);
    timespec[1] = (uint64_t)(t % 1000000000);
    return rt_addr(timespec);
}

// Starts a fixed number of host threads and releases them together, so first uses collide.
template <typename Fn> void run_together(int count, Fn fn) {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; i++)
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < count)
                std::this_thread::yield();
            fn(i);
        });
    for (auto &t : threads)
        t.join();
}

// A guest thread made through the shims; returns its pthread_t.
uint64_t create(uint64_t start, uint64_t arg) {
    uint64_t thread = 0;
    EXPECT_EQ(call(imp_pthread_create, {rt_addr(&thread), 0, start, arg}), 0);
    return thread;
}

uint64_t join(uint64_t thread) {
    uint64_t result = 0;
    EXPECT_EQ(call(imp_pthread_join, {thread, rt_addr(&result)}), 0);
    return result;
}

} // namespace

// ---- results and error numbers ----

TEST(ThreadShims, ResultsAndErrorNumbers) {
    struct row {
        const char *what;
        vmr_fn shim;
        uint64_t a0, a1;
        int64_t expected;
    };
    uint64_t attr = 0x5555;
    const row rows[] = {
        {"getspecific of a key above 127", imp_pthread_getspecific, 500, 0, 0},
        {"getspecific of a negative key", imp_pthread_getspecific, 0xffffffffu, 0, 0},
        {"setspecific of a key above 127", imp_pthread_setspecific, 500, 7, RT_GUEST_EINVAL},
        {"setspecific of key 128", imp_pthread_setspecific, 128, 7, RT_GUEST_EINVAL},
        {"setspecific of a negative key", imp_pthread_setspecific, 0xffffffffu, 7, RT_GUEST_EINVAL},
        {"join of a thread never created", imp_pthread_join, 0x12345678, 0, RT_GUEST_ESRCH},
        {"detach of a thread never created", imp_pthread_detach, 0x12345678, 0, RT_GUEST_ESRCH},
        {"equal values", imp_pthread_equal, 0x1000, 0x1000, 1},
        {"different values", imp_pthread_equal, 0x1000, 0x1008, 0},
        {"sched_yield", imp_sched_yield, 0, 0, 0},
        {"mutexattr_init", imp_pthread_mutexattr_init, rt_addr(&attr), 0, 0},
        {"mutexattr_settype", imp_pthread_mutexattr_settype, rt_addr(&attr), 1, 0},
        {"mutexattr_destroy", imp_pthread_mutexattr_destroy, rt_addr(&attr), 0, 0},
    };
    for (const row &r : rows) {
        vmr_cpu cpu{};
        cpu.x[0] = 0xdeadbeefdeadbeef;
        EXPECT_EQ(call(r.shim, &cpu, {r.a0, r.a1}), r.expected) << r.what;
    }
    EXPECT_EQ(attr, 1u) << "the type set last is what the attribute holds";
    EXPECT_EQ(call(imp_pthread_mutexattr_init, {rt_addr(&attr)}), 0);
    EXPECT_EQ(attr, 0u);
}

// ---- mutexes ----

// Statically initialised mutexes (all zero, bionic's recursive and error-checking initialisers)
// at aligned and 4-mod-8 addresses: usable at once, recursive, and exclusive against others.
TEST(Mutex, StaticInitialisersLockRecursivelyAndExclude) {
    const uint64_t initial_words[] = {0, 0x4000, 0x8000};
    for (int misalign : {0, 4}) {
        for (uint64_t initial : initial_words) {
            SCOPED_TRACE(testing::Message() << "misalign " << misalign << ", initial word " << initial);
            guest_object obj{};
            uint64_t m = obj.at(misalign);
            std::memcpy(rt_ptr<void>(m), &initial, 8);
            EXPECT_EQ(call(imp_pthread_mutex_lock, {m}), 0);
            EXPECT_GT(first_word(rt_ptr<void>(m)), 0x10000u);
            EXPECT_EQ(call(imp_pthread_mutex_lock, {m}), 0);
            EXPECT_EQ(trylock_elsewhere(m), RT_GUEST_EBUSY);
            EXPECT_EQ(call(imp_pthread_mutex_unlock, {m}), 0);
            EXPECT_EQ(trylock_elsewhere(m), RT_GUEST_EBUSY) << "locked twice, unlocked once";
            EXPECT_EQ(call(imp_pthread_mutex_unlock, {m}), 0);
            EXPECT_EQ(trylock_elsewhere(m), 0);
            EXPECT_EQ(call(imp_pthread_mutex_trylock, {m}), 0);
            EXPECT_EQ(call(imp_pthread_mutex_unlock, {m}), 0);
            EXPECT_EQ(call(imp_pthread_mutex_destroy, {m}), 0);
            EXPECT_EQ(first_word(rt_ptr<void>(m)), 0u);
        }
    }
}

// Init and destroy over memory holding garbage: init clears exactly the object and never takes
// the old first word for a host object; destroy of a never-used object is harmless.
TEST(Mutex, InitAndDestroyTouchOnlyTheObject) {
    for (int misalign : {0, 4}) {
        guest_object obj;
        std::memset(obj.bytes, 0xab, sizeof obj.bytes);
        uint64_t m = obj.at(misalign);
        EXPECT_EQ(call(imp_pthread_mutex_init, {m, 0}), 0);
        uint8_t *p = rt_ptr<uint8_t>(m);
        EXPECT_GT(first_word(p), 0x10000u) << "the host mutex exists at once";
        for (int i = 8; i < 40; i++)
            EXPECT_EQ(p[i], 0) << i;
        EXPECT_EQ(p[40], 0xab);
        EXPECT_EQ(p[-1], 0xab);
        EXPECT_EQ(call(imp_pthread_mutex_lock, {m}), 0);
        EXPECT_EQ(trylock_elsewhere(m), RT_GUEST_EBUSY);
        EXPECT_EQ(call(imp_pthread_mutex_unlock, {m}), 0);
        EXPECT_EQ(call(imp_pthread_mutex_destroy, {m}), 0);
        EXPECT_EQ(first_word(p), 0u);
        EXPECT_EQ(call(imp_pthread_mutex_destroy, {m}), 0);

        std::memset(obj.bytes, 0xab, sizeof obj.bytes);
        uint64_t c = obj.at(misalign);
        EXPECT_EQ(call(imp_pthread_cond_init, {c, 0}), 0);
        p = rt_ptr<uint8_t>(c);
        for (int i = 0; i < 48; i++)
            EXPECT_EQ(p[i], 0) << i;
        EXPECT_EQ(p[48], 0xab);
        EXPECT_EQ(call(imp_pthread_cond_signal, {c}), 0);
        EXPECT_GT(first_word(p), 0x10000u) << "created on first use";
        EXPECT_EQ(call(imp_pthread_cond_destroy, {c}), 0);
        EXPECT_EQ(first_word(p), 0u);
    }
}

// Several threads take a fresh static mutex for the first time at the same moment. Had two of
// them created separate host mutexes, they would share the critical section; the counter
// update inside it yields to invite exactly that.
TEST(Mutex, FirstLockRaceEndsWithOneHostMutex) {
    constexpr int kThreads = 4, kRounds = 150, kIters = 40;
    for (int misalign : {0, 4}) {
        for (int round = 0; round < kRounds; round++) {
            guest_object obj{};
            uint64_t m = obj.at(misalign);
            int counter = 0;
            std::atomic<int> inside{0}, overlaps{0};
            run_together(kThreads, [&](int) {
                vmr_cpu cpu{};
                for (int k = 0; k < kIters; k++) {
                    call(imp_pthread_mutex_lock, &cpu, {m});
                    if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
                    int v = counter;
                    if (k < 2) SDL_Delay(0);
                    counter = v + 1;
                    inside.fetch_sub(1);
                    call(imp_pthread_mutex_unlock, &cpu, {m});
                }
            });
            ASSERT_EQ(overlaps.load(), 0) << "misalign " << misalign << ", round " << round;
            ASSERT_EQ(counter, kThreads * kIters);
            call(imp_pthread_mutex_destroy, {m});
        }
    }
}

// Conditions race on first use the same way: a first wait and a first broadcast from different
// threads must meet on one host condition, or the waiter would sleep through the wake-up until
// its deadline.
TEST(Cond, FirstUseRaceEndsWithOneHostCondition) {
    constexpr int kRounds = 150;
    for (int misalign : {0, 4}) {
        for (int round = 0; round < kRounds; round++) {
            guest_object mobj{}, cobj{};
            uint64_t m = mobj.at(0), c = cobj.at(misalign);
            call(imp_pthread_mutex_init, {m, 0});
            bool flag = false;
            int timeouts = 0;
            run_together(2, [&](int i) {
                vmr_cpu cpu{};
                if (i == 0) {
                    uint64_t deadline[2];
                    call(imp_pthread_mutex_lock, &cpu, {m});
                    while (!flag)
                        if (call(imp_pthread_cond_timedwait, &cpu,
                                 {c, m, deadline_after(5000000000LL, deadline)}) == RT_GUEST_ETIMEDOUT)
                            timeouts++;
                    call(imp_pthread_mutex_unlock, &cpu, {m});
                } else {
                    call(imp_pthread_cond_broadcast, &cpu, {c});
                    call(imp_pthread_mutex_lock, &cpu, {m});
                    flag = true;
                    call(imp_pthread_mutex_unlock, &cpu, {m});
                    call(imp_pthread_cond_broadcast, &cpu, {c});
                }
            });
            ASSERT_EQ(timeouts, 0) << "misalign " << misalign << ", round " << round;
            EXPECT_GT(first_word(rt_ptr<void>(c)), 0x10000u);
            call(imp_pthread_cond_destroy, {c});
            call(imp_pthread_mutex_destroy, {m});
        }
    }
}

// ---- timed waits ----

TEST(Cond, TimedWaitMilliseconds) {
    const int64_t now = 1700000000LL * 1000000000LL + 250000000;
    struct row {
        int64_t sec, nsec;
        int32_t ms;
    } rows[] = {
        {1700000000, 250000000, 0}, // exactly now
        {1699999999, 0, 0},         // passed
        {0, 0, 0},
        {-5, 0, 0},
        {1700000000, 250000001, 1}, // 1 ns ahead rounds up
        {1700000000, 251000000, 1},
        {1700000000, 251500000, 2}, // 1.5 ms ahead
        {1700000001, 250000000, 1000},
        {1700000000 + 2147483, 250000000 + 647000000, 2147483647},
        {1700000000 + 2147484, 250000000, 2147483647}, // capped
        {INT64_MAX, 999999999, 2147483647},            // beyond any clock
        {INT64_MIN, 0, 0},
    };
    for (const row &r : rows)
        EXPECT_EQ(rt_thread_wait_ms(now, r.sec, r.nsec), r.ms) << r.sec << "." << r.nsec;
}

TEST(Cond, TimedWaitPastDeadlineTimesOutWithTheMutexHeld) {
    guest_object mobj{}, cobj{};
    uint64_t m = mobj.at(0), c = cobj.at(0);
    uint64_t past[2] = {0, 0}, recent[2];
    deadline_after(-1000000000, recent);
    for (uint64_t deadline : {rt_addr(past), rt_addr(recent)}) {
        EXPECT_EQ(call(imp_pthread_mutex_lock, {m}), 0);
        EXPECT_EQ(call(imp_pthread_cond_timedwait, {c, m, deadline}), RT_GUEST_ETIMEDOUT);
        EXPECT_EQ(trylock_elsewhere(m), RT_GUEST_EBUSY) << "the wait returns with the mutex held";
        EXPECT_EQ(call(imp_pthread_mutex_unlock, {m}), 0);
        EXPECT_EQ(trylock_elsewhere(m), 0);
    }
}

TEST(Cond, SignalWakesATimedWaiter) {
    guest_object mobj{}, cobj{};
    uint64_t m = mobj.at(0), c = cobj.at(4);
    bool go = false;
    std::atomic<bool> waiting{false};
    int64_t result = -1;
    std::thread waiter([&] {
        vmr_cpu cpu{};
        uint64_t deadline[2];
        call(imp_pthread_mutex_lock, &cpu, {m});
        waiting = true;
        while (!go)
            result = call(imp_pthread_cond_timedwait, &cpu, {c, m, deadline_after(60000000000LL, deadline)});
        call(imp_pthread_mutex_unlock, &cpu, {m});
    });
    while (!waiting)
        SDL_Delay(1);
    call(imp_pthread_mutex_lock, {m}); // the waiter is inside its wait once it let go of the mutex
    go = true;
    call(imp_pthread_cond_signal, {c});
    call(imp_pthread_mutex_unlock, {m});
    waiter.join();
    EXPECT_EQ(result, 0);
}

// ---- keys ----

TEST(Keys, ValuesArePerThread) {
    int32_t key = -1;
    ASSERT_EQ(call(imp_pthread_key_create, {rt_addr(&key), 0}), 0);
    ASSERT_GE(key, 0);
    ASSERT_LT(key, 128);
    uint64_t k = (uint32_t)key;
    EXPECT_EQ(call(imp_pthread_getspecific, {k}), 0) << "never set on this thread";
    EXPECT_EQ(call(imp_pthread_setspecific, {k, 0x1111}), 0);
    std::atomic<int> wrong{0};
    run_together(4, [&](int i) {
        vmr_cpu cpu{};
        if (call(imp_pthread_getspecific, &cpu, {k}) != 0) wrong++;
        for (int n = 0; n < 100; n++) {
            uint64_t mine = 0x10000 * (i + 2) + n;
            call(imp_pthread_setspecific, &cpu, {k, mine});
            SDL_Delay(0);
            if ((uint64_t)call(imp_pthread_getspecific, &cpu, {k}) != mine) wrong++;
        }
    });
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(call(imp_pthread_getspecific, {k}), 0x1111);
}

TEST(Keys, DestructorIsLoggedAndKeysRunOut) {
    int32_t key = -7;
    testing::internal::CaptureStderr();
    int64_t r = call(imp_pthread_key_create, {rt_addr(&key), 0x1234});
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(r, 0);
    EXPECT_NE(err.find("pthread_key_create: destructor 0x1234 (outside image) will not run"),
              std::string::npos)
        << err;
    int32_t last = key;
    for (int guard = 0; guard < 200; guard++) {
        int32_t next = -7;
        r = call(imp_pthread_key_create, {rt_addr(&next), 0});
        if (r != 0) {
            EXPECT_EQ(r, RT_GUEST_EAGAIN);
            EXPECT_EQ(next, -7) << "nothing is stored on failure";
            break;
        }
        EXPECT_EQ(next, last + 1) << "key numbers are handed out in order";
        last = next;
    }
    EXPECT_EQ(last, 127);
    EXPECT_EQ(call(imp_pthread_key_create, {rt_addr(&key), 0}), RT_GUEST_EAGAIN);
}

// ---- once ----

namespace {
struct once_probe {
    std::atomic<int> calls;
    std::atomic<bool> finished;
};
once_probe g_once;

void once_routine(vmr_cpu *s, uint64_t) {
    g_once.calls++;
    for (int i = 0; i < 3; i++)
        SDL_Delay(0); // widen the window for a second runner
    g_once.finished = true;
    s->x[0] = 0x77; // clobbers x0 as guest code may; the shim still reports 0
}
uint64_t once_routine_addr() {
    static uint64_t addr = rt_thunk(once_routine, "once_routine");
    return addr;
}
} // namespace

TEST(Once, ControlStates) {
    struct row {
        int32_t control;
        int calls;
    } rows[] = {{0, 1}, {2, 0}};
    for (const row &r : rows) {
        g_once.calls = 0;
        int32_t control = r.control;
        vmr_cpu cpu{};
        cpu.x[30] = 0x4242;
        EXPECT_EQ(call(imp_pthread_once, &cpu, {rt_addr(&control), once_routine_addr()}), 0);
        EXPECT_EQ(g_once.calls.load(), r.calls) << "control " << r.control;
        EXPECT_EQ(control, 2);
        EXPECT_EQ(cpu.x[30], 0x4242u) << "the guest's return address survives the call";
    }
}

TEST(Once, ManyCallersRunTheRoutineOnceAndAllWaitForIt) {
    constexpr int kThreads = 4, kRounds = 200;
    uint64_t routine = once_routine_addr();
    for (int round = 0; round < kRounds; round++) {
        g_once.calls = 0;
        g_once.finished = false;
        int32_t control = 0;
        std::atomic<int> early{0};
        run_together(kThreads, [&](int) {
            vmr_cpu cpu{};
            if (call(imp_pthread_once, &cpu, {rt_addr(&control), routine}) != 0) early++;
            if (!g_once.finished) early++;
        });
        ASSERT_EQ(g_once.calls.load(), 1) << "round " << round;
        ASSERT_EQ(early.load(), 0) << "a caller returned before the routine finished, round " << round;
        ASSERT_EQ(control, 2);
    }
}

// ---- guest threads ----

namespace {
struct thread_probe {
    uint64_t self;
    uint64_t stack_size; // of the host thread
    uint64_t guest_stack_size;
    char name[16];
    std::atomic<bool> release;
};

void probe_thread(vmr_cpu *s, uint64_t) {
    auto *p = rt_ptr<thread_probe>(s->x[0]);
    uint64_t arg = s->x[0];
    p->self = (uint64_t)call(imp_pthread_self, s, {});
    p->guest_stack_size = s->stack_size;
    pthread_attr_t attr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    p->stack_size = size;
    pthread_getname_np(pthread_self(), p->name, sizeof p->name);
    while (!p->release)
        SDL_Delay(1);
    s->x[0] = arg ^ 0x5a5a;
}
uint64_t probe_thread_addr() {
    static uint64_t addr = rt_thunk(probe_thread, "probe_thread");
    return addr;
}

void return_arg_thread(vmr_cpu *s, uint64_t) { s->x[0] = s->x[0] * 3 + 1; }
uint64_t return_arg_addr() {
    static uint64_t addr = rt_thunk(return_arg_thread, "return_arg_thread");
    return addr;
}
} // namespace

TEST(Threads, CreateReportsTheNewThreadsStateAndJoinItsResult) {
    thread_probe probe{};
    uint64_t thread = create(probe_thread_addr(), rt_addr(&probe));
    // pthread_create returns only once the thread has its state, so the value is usable at once.
    ASSERT_NE(thread, 0u);
    EXPECT_EQ(rt_ptr<vmr_cpu>(thread)->stack_size, 8388608u);
    EXPECT_NE(thread, rt_addr(rt_thread_current()));
    probe.release = true;
    EXPECT_EQ(join(thread), rt_addr(&probe) ^ 0x5a5a);
    EXPECT_EQ(probe.self, thread) << "pthread_self in the thread is what pthread_create stored";
    EXPECT_EQ(call(imp_pthread_equal, {probe.self, thread}), 1);
    EXPECT_STREQ(probe.name, "game");
    EXPECT_GE(probe.stack_size, 8u << 20) << "deep translated call chains need the host stack";
    EXPECT_EQ(probe.guest_stack_size, 8388608u);
    uint64_t result = 0xfeed;
    EXPECT_EQ(call(imp_pthread_join, {thread, rt_addr(&result)}), RT_GUEST_ESRCH) << "joined already";
    EXPECT_EQ(result, 0xfeedu);
    vmr_cpu *main_state = rt_thread_current();
    EXPECT_EQ((uint64_t)call(imp_pthread_self, main_state, {}), rt_addr(main_state));
}

// A detached thread is SDL's to reclaim: it can no longer be joined or detached again.
TEST(Threads, JoinWithoutResultPointerAndDetach) {
    EXPECT_EQ(call(imp_pthread_join, {create(return_arg_addr(), 4), 0}), 0);
    uint64_t thread = create(return_arg_addr(), 5);
    EXPECT_EQ(call(imp_pthread_detach, {thread}), 0);
    EXPECT_EQ(call(imp_pthread_detach, {thread}), RT_GUEST_ESRCH);
    EXPECT_EQ(call(imp_pthread_join, {thread, 0}), RT_GUEST_ESRCH);
}

// At the end of a run the threads nobody joined or detached, finished or still waiting, are let
// go (SDL would otherwise report each as leaked when it quits); the still running one ends later
// on its own.
TEST(Threads, ThreadsNobodyJoinedAreLetGoAtTheEnd) {
    rt_threads_release();      // any a test before left
    static thread_probe probe; // read by the waiting thread after the test has returned
    probe.release = false;
    const uint64_t waiting = create(probe_thread_addr(), rt_addr(&probe));
    const uint64_t finished = create(return_arg_addr(), 6);
    const uint64_t detached = create(return_arg_addr(), 7);
    EXPECT_EQ(call(imp_pthread_detach, {detached}), 0);
    EXPECT_EQ(rt_threads_release(), 2);
    probe.release = true; // so that a join that should not happen returns instead of hanging
    for (uint64_t thread : {waiting, finished, detached})
        EXPECT_EQ(call(imp_pthread_join, {thread, 0}), RT_GUEST_ESRCH);
    EXPECT_EQ(rt_threads_release(), 0);
    // Threads made afterwards are joined as before.
    EXPECT_EQ(join(create(return_arg_addr(), 8)), 8u * 3 + 1);
}

// Two joiners at once: exactly one waits for the thread and gets its result.
TEST(Threads, ConcurrentJoinsHaveOneWinner) {
    for (int round = 0; round < 20; round++) {
        thread_probe probe{};
        uint64_t thread = create(probe_thread_addr(), rt_addr(&probe));
        int64_t results[2];
        uint64_t values[2] = {0, 0};
        std::thread release([&] {
            SDL_Delay(1);
            probe.release = true;
        });
        run_together(2, [&](int i) { results[i] = call(imp_pthread_join, {thread, rt_addr(&values[i])}); });
        release.join();
        int winner = results[0] == 0 ? 0 : 1;
        ASSERT_EQ(results[winner], 0);
        ASSERT_EQ(results[1 - winner], RT_GUEST_ESRCH);
        ASSERT_EQ(values[winner], rt_addr(&probe) ^ 0x5a5a);
    }
}

// Joined threads give their table slot back, so a long-running game is not limited to 256
// threads over its lifetime.
TEST(Threads, JoinedThreadsFreeTheirSlots) {
    for (uint64_t i = 0; i < 300; i++)
        ASSERT_EQ(join(create(return_arg_addr(), i)), i * 3 + 1) << i;
}

// ---- contention through guest threads ----

namespace {
// Shared by the guest threads of one test; mutex and conditions are statically zeroed.
struct queue_test {
    alignas(8) uint8_t mutex[40];
    alignas(8) uint8_t not_empty[48];
    alignas(8) uint8_t not_full[48];
    uint64_t items[4];
    int head, count;
    int per_producer;
    int per_consumer;
};

void producer(vmr_cpu *s, uint64_t) {
    auto *q = rt_ptr<queue_test>(s->x[0]);
    uint64_t m = rt_addr(q->mutex), ne = rt_addr(q->not_empty), nf = rt_addr(q->not_full);
    for (int i = 1; i <= q->per_producer; i++) {
        call(imp_pthread_mutex_lock, s, {m});
        while (q->count == 4)
            call(imp_pthread_cond_wait, s, {nf, m});
        q->items[(q->head + q->count) % 4] = (uint64_t)i;
        q->count++;
        call(imp_pthread_cond_signal, s, {ne});
        call(imp_pthread_mutex_unlock, s, {m});
    }
    s->x[0] = 0;
}

void consumer(vmr_cpu *s, uint64_t) {
    auto *q = rt_ptr<queue_test>(s->x[0]);
    uint64_t m = rt_addr(q->mutex), ne = rt_addr(q->not_empty), nf = rt_addr(q->not_full);
    uint64_t sum = 0;
    for (int i = 0; i < q->per_consumer; i++) {
        call(imp_pthread_mutex_lock, s, {m});
        while (q->count == 0)
            call(imp_pthread_cond_wait, s, {ne, m});
        sum += q->items[q->head];
        q->head = (q->head + 1) % 4;
        q->count--;
        call(imp_pthread_cond_signal, s, {nf});
        call(imp_pthread_mutex_unlock, s, {m});
    }
    s->x[0] = sum;
}

struct barrier_test {
    alignas(8) uint8_t mutex[40];
    alignas(8) uint8_t cond[48];
    int arrived;
    uint64_t generation;
    int threads, phases;
    int marks[64][8];
};

void barrier_thread(vmr_cpu *s, uint64_t) {
    auto *b = rt_ptr<barrier_test>(s->x[0]);
    int self = (int)s->x[1];
    uint64_t m = rt_addr(b->mutex), c = rt_addr(b->cond);
    uint64_t missed = 0;
    for (int p = 0; p < b->phases; p++) {
        b->marks[p][self] = 1;
        call(imp_pthread_mutex_lock, s, {m});
        uint64_t gen = b->generation;
        if (++b->arrived == b->threads) {
            b->arrived = 0;
            b->generation++;
            call(imp_pthread_cond_broadcast, s, {c});
        } else {
            while (gen == b->generation)
                call(imp_pthread_cond_wait, s, {c, m});
        }
        call(imp_pthread_mutex_unlock, s, {m});
        for (int t = 0; t < b->threads; t++)
            missed += b->marks[p][t] == 0;
    }
    s->x[0] = missed;
}

// Unpacks {object, index} for thread functions that need both.
struct indexed {
    uint64_t object;
    int index;
};
void indexed_barrier_thread(vmr_cpu *s, uint64_t a) {
    auto *ix = rt_ptr<indexed>(s->x[0]);
    s->x[0] = ix->object;
    s->x[1] = (uint64_t)ix->index;
    barrier_thread(s, a);
}
} // namespace

TEST(Contention, ProducersAndConsumers) {
    static uint64_t prod = rt_thunk(producer, "producer"), cons = rt_thunk(consumer, "consumer");
    for (int round = 0; round < 20; round++) {
        queue_test q{};
        q.per_producer = 300;
        q.per_consumer = 300;
        uint64_t threads[4] = {create(cons, rt_addr(&q)), create(prod, rt_addr(&q)),
                               create(cons, rt_addr(&q)), create(prod, rt_addr(&q))};
        uint64_t consumed = 0;
        for (int i = 0; i < 4; i++)
            consumed += join(threads[i]);
        ASSERT_EQ(consumed, 2u * (300 * 301 / 2)) << "round " << round;
        ASSERT_EQ(q.count, 0);
        call(imp_pthread_cond_destroy, {rt_addr(q.not_empty)});
        call(imp_pthread_cond_destroy, {rt_addr(q.not_full)});
        call(imp_pthread_mutex_destroy, {rt_addr(q.mutex)});
    }
}

TEST(Contention, BarrierOfAMutexAndACondition) {
    static uint64_t fn = rt_thunk(indexed_barrier_thread, "barrier_thread");
    for (int round = 0; round < 10; round++) {
        barrier_test b{};
        b.threads = 4;
        b.phases = 64;
        indexed args[4];
        uint64_t threads[4];
        for (int i = 0; i < 4; i++) {
            args[i] = {rt_addr(&b), i};
            threads[i] = create(fn, rt_addr(&args[i]));
        }
        uint64_t missed = 0;
        for (uint64_t t : threads)
            missed += join(t);
        ASSERT_EQ(missed, 0u) << "a thread left a phase before every thread reached it, round " << round;
        ASSERT_EQ(b.generation, 64u);
    }
}
