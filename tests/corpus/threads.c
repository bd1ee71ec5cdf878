/* Guest threads contending on mutexes and conditions: producers and consumers, a barrier made of
 * a mutex and a condition, statically initialised mutexes first locked by several threads at
 * once, thread keys with per-thread values, pthread_once from several threads, and the error
 * results both C libraries agree on. Only results that do not depend on scheduling are printed. */
#include "corpus.h"

/* Large enough for both C libraries' objects (bionic: mutex 40, cond 48 bytes; glibc: 48, 48). */
typedef struct { _Alignas(8) unsigned char bytes[64]; } g_mutex;
typedef struct { _Alignas(8) unsigned char bytes[64]; } g_cond;
typedef long g_thread;
typedef unsigned g_key;
struct g_timespec { long sec, nsec; };

int pthread_mutex_init(void *m, const void *attr);
int pthread_mutex_destroy(void *m);
int pthread_mutex_lock(void *m);
int pthread_mutex_trylock(void *m);
int pthread_mutex_unlock(void *m);
int pthread_mutexattr_init(long *attr);
int pthread_mutexattr_settype(long *attr, int type);
int pthread_mutexattr_destroy(long *attr);
int pthread_cond_init(g_cond *c, const void *attr);
int pthread_cond_destroy(g_cond *c);
int pthread_cond_signal(g_cond *c);
int pthread_cond_broadcast(g_cond *c);
int pthread_cond_wait(g_cond *c, void *m);
int pthread_cond_timedwait(g_cond *c, void *m, const struct g_timespec *deadline);
int pthread_create(g_thread *t, const void *attr, void *(*start)(void *), void *arg);
int pthread_join(g_thread t, void **result);
int pthread_detach(g_thread t);
g_thread pthread_self(void);
int pthread_equal(g_thread a, g_thread b);
int pthread_key_create(g_key *key, void (*destructor)(void *));
void *pthread_getspecific(g_key key);
int pthread_setspecific(g_key key, const void *value);
int pthread_once(int *once, void (*routine)(void));
int sched_yield(void);

enum { kRecursive = 1 };

/* ---- producers and consumers over a bounded queue of statically zeroed objects ---- */

enum { kQueue = 8, kItems = 2000 };
/* Ring buffer shared by every producer and consumer; all fields are guarded by lock, head is the
   oldest item and count stays between 0 and kQueue. The mutex and conditions are used as zeroed
   static storage with no init call. */
static struct {
    g_mutex lock;
    g_cond not_empty, not_full;
    uint64_t items[kQueue];
    int head, count;
} q;

/* Puts base+1 through base+kItems into the queue, so each producer adds kItems*base +
   kItems*(kItems+1)/2; for base 1000000 that is 2000000000 + 2001000 = 2002001000. */
static void *producer(void *arg) {
    uint64_t base = (uint64_t)arg;
    for (uint64_t i = 1; i <= kItems; i++) {
        pthread_mutex_lock(&q.lock);
        while (q.count == kQueue) pthread_cond_wait(&q.not_full, &q.lock);
        /* The free slot is count places past head, wrapped: head 6 with count 3 writes slot 1. */
        q.items[(q.head + q.count) % kQueue] = base + i;
        q.count++;
        pthread_cond_signal(&q.not_empty);
        pthread_mutex_unlock(&q.lock);
    }
    return 0;
}

static void *consumer(void *arg) {
    uint64_t sum = 0;
    for (int i = 0; i < kItems; i++) {
        pthread_mutex_lock(&q.lock);
        while (q.count == 0) pthread_cond_wait(&q.not_empty, &q.lock);
        sum += q.items[q.head];
        q.head = (q.head + 1) % kQueue;
        q.count--;
        pthread_cond_signal(&q.not_full);
        pthread_mutex_unlock(&q.lock);
    }
    /* The 64-bit sum travels back to the joiner in the thread's result pointer. */
    return (void *)sum;
}

/* Two consumers take 2000 items each, exactly the 4000 the two producers make, so every join
   returns and the queue ends empty whatever the interleaving. The total is 2002001000 + 4002001000
   = 6004002000, whichever consumer took which item. */
static void producers_and_consumers(void) {
    g_thread t[4];
    pthread_create(&t[0], 0, consumer, 0);
    pthread_create(&t[1], 0, producer, (void *)1000000);
    pthread_create(&t[2], 0, producer, (void *)2000000);
    pthread_create(&t[3], 0, consumer, 0);
    uint64_t total = 0;
    for (int i = 0; i < 4; i++) {
        void *r = 0;
        int e = pthread_join(t[i], &r);
        if (e) p_kv("join failed", e);
        total += (uint64_t)r;
    }
    /* The total is cast to int64_t because 6004002000 does not fit in 32 bits. */
    p_kv("queue total", (int64_t)total);
    p_kv("queue left", q.count);
}

/* ---- a barrier of a mutex and a condition ---- */

enum { kBarrierThreads = 4, kPhases = 100 };
static struct {
    g_mutex lock;
    g_cond turn;
    int arrived;
    int generation;
    int marks[kPhases][kBarrierThreads];
} b;

/* Generation barrier: the last of kBarrierThreads arrivals resets arrived and bumps generation,
   waking the rest. Waiters test generation rather than arrived, so a fast thread re-entering for
   the next phase and raising arrived again cannot keep them asleep. */
static void barrier_wait(void) {
    pthread_mutex_lock(&b.lock);
    int gen = b.generation;
    if (++b.arrived == kBarrierThreads) {
        b.arrived = 0;
        b.generation++;
        pthread_cond_broadcast(&b.turn);
    } else {
        while (gen == b.generation) pthread_cond_wait(&b.turn, &b.lock);
    }
    pthread_mutex_unlock(&b.lock);
}

static void *barrier_thread(void *arg) {
    int self = (int)(long)arg;
    long missed = 0;
    for (int p = 0; p < kPhases; p++) {
        /* The mark is written before the barrier and read after it, and the barrier's lock orders
           the two, so every mark of phase p is visible and missed stays 0. */
        b.marks[p][self] = 1;
        barrier_wait();
        for (int t = 0; t < kBarrierThreads; t++) missed += b.marks[p][t] == 0;
    }
    return (void *)missed;
}

static void barrier(void) {
    g_thread t[kBarrierThreads];
    for (long i = 0; i < kBarrierThreads; i++) pthread_create(&t[i], 0, barrier_thread, (void *)i);
    long missed = 0;
    for (int i = 0; i < kBarrierThreads; i++) {
        void *r = 0;
        pthread_join(t[i], &r);
        missed += (long)r;
    }
    p_kv("barrier missed", missed);
    /* One generation is added per phase, so 100 is expected. */
    p_kv("barrier generations", b.generation);
}

/* ---- statically initialised mutexes, first locked by several threads at once ---- */

enum { kRounds = 40, kLockers = 4, kIters = 50 };
/* Every round uses a fresh zeroed mutex; odd rounds put it 4 bytes off 8-byte alignment, as a
 * packed guest structure may. */
static unsigned char s_mutexes[kRounds][72] __attribute__((aligned(8)));
static int s_start;
static long s_counter;

/* Every locker counts itself in and spins until all kLockers have arrived, so their first lock
   calls on a fresh zeroed mutex overlap. The read, yield and write of s_counter loses updates if
   the mutex lets two threads in. */
static void *first_locker(void *arg) {
    void *m = arg;
    __atomic_fetch_add(&s_start, 1, __ATOMIC_ACQ_REL);
    while (__atomic_load_n(&s_start, __ATOMIC_ACQUIRE) < kLockers) sched_yield();
    for (int i = 0; i < kIters; i++) {
        pthread_mutex_lock(m);
        long v = s_counter;
        /* Yielding between the read and the write in the first iterations widens the window
           exactly where a first-use race on the static mutex could show. */
        if (i < 2) sched_yield();
        s_counter = v + 1;
        pthread_mutex_unlock(m);
    }
    return 0;
}

static void static_mutex_races(void) {
    long wrong = 0;
    for (int r = 0; r < kRounds; r++) {
        /* Odd rounds start 4 bytes into the 72-byte row: round 3 uses s_mutexes[3]+4, which still
           leaves 68 bytes, enough for a 64-byte mutex. */
        void *m = s_mutexes[r] + (r & 1) * 4;
        s_counter = 0;
        /* The gate is reset before the threads are created. The previous round's threads have all
           been joined, so none still reads it. */
        __atomic_store_n(&s_start, 0, __ATOMIC_RELEASE);
        g_thread t[kLockers];
        for (int i = 0; i < kLockers; i++) pthread_create(&t[i], 0, first_locker, m);
        for (int i = 0; i < kLockers; i++) pthread_join(t[i], 0);
        /* A round is wrong unless it ends with 4*50 = 200 increments. */
        wrong += s_counter != kLockers * kIters;
    }
    p_kv("static mutex rounds", kRounds);
    p_kv("static mutex lost updates", wrong);
}

/* ---- thread keys ---- */

static g_key s_key;

/* A new thread must see no value for the key even though main has set 77. Each thread then stores
   self*1000+i (thread 2, step 5: 2005) and yields before reading it back, so values of other
   threads can only leak in if the key is shared. */
static void *key_thread(void *arg) {
    long self = (long)arg, wrong = 0;
    if (pthread_getspecific(s_key) != 0) wrong++;
    for (long i = 0; i < 200; i++) {
        pthread_setspecific(s_key, (void *)(self * 1000 + i));
        sched_yield();
        if ((long)pthread_getspecific(s_key) != self * 1000 + i) wrong++;
    }
    return (void *)wrong;
}

static void keys(void) {
    /* No destructor is given, so thread exit leaves the stored values alone. */
    p_kv("key create", pthread_key_create(&s_key, 0));
    pthread_setspecific(s_key, (void *)77);
    g_thread t[4];
    for (long i = 0; i < 4; i++) pthread_create(&t[i], 0, key_thread, (void *)(i + 1));
    long wrong = 0;
    for (int i = 0; i < 4; i++) {
        void *r = 0;
        pthread_join(t[i], &r);
        wrong += (long)r;
    }
    p_kv("key wrong values", wrong);
    /* Main's own value must still be 77 after four threads set theirs. */
    p_kv("key main value", (long)pthread_getspecific(s_key));
}

/* ---- pthread_once from several threads ---- */

enum { kOnceRounds = 30, kOnceCallers = 4 };
static int s_once[kOnceRounds];
/* The routine takes no argument, so the round number reaches it through this global, set before
   the round's callers are created. */
static int s_once_round;
static int s_once_runs[kOnceRounds];
static int s_once_done[kOnceRounds];
static int s_once_go;

/* Yielding while marked running keeps other callers inside pthread_once, where they must block
   until done is set. */
static void once_routine(void) {
    int r = __atomic_load_n(&s_once_round, __ATOMIC_ACQUIRE);
    __atomic_fetch_add(&s_once_runs[r], 1, __ATOMIC_ACQ_REL);
    for (int i = 0; i < 3; i++) sched_yield();
    __atomic_store_n(&s_once_done[r], 1, __ATOMIC_RELEASE);
}

static void *once_caller(void *arg) {
    int r = (int)(long)arg;
    __atomic_fetch_add(&s_once_go, 1, __ATOMIC_ACQ_REL);
    while (__atomic_load_n(&s_once_go, __ATOMIC_ACQUIRE) < kOnceCallers) sched_yield();
    int e = pthread_once(&s_once[r], once_routine);
    /* Every caller returns only after the routine has finished. */
    return (void *)(long)(e != 0 || !__atomic_load_n(&s_once_done[r], __ATOMIC_ACQUIRE));
}

static void once(void) {
    long early = 0, runs = 0;
    for (int r = 0; r < kOnceRounds; r++) {
        __atomic_store_n(&s_once_round, r, __ATOMIC_RELEASE);
        __atomic_store_n(&s_once_go, 0, __ATOMIC_RELEASE);
        g_thread t[kOnceCallers];
        for (int i = 0; i < kOnceCallers; i++) pthread_create(&t[i], 0, once_caller, (void *)(long)r);
        for (int i = 0; i < kOnceCallers; i++) {
            void *res = 0;
            pthread_join(t[i], &res);
            early += (long)res;
        }
        /* Exactly one run per round is expected, 30 in total. */
        runs += s_once_runs[r];
    }
    p_kv("once rounds", kOnceRounds);
    p_kv("once runs", runs);
    p_kv("once early returns", early);
}

/* ---- results both libraries agree on ---- */

static g_mutex s_held;
static g_thread s_creator;

/* Packs the trylock result and whether this thread differs from s_creator as r*10+differs, so a
   free mutex gives 1 and a held one gives its error code times 10 plus 1. */
static void *try_held(void *m) {
    long r = pthread_mutex_trylock(m);
    if (r == 0) pthread_mutex_unlock(m);
    long differs = !pthread_equal(pthread_self(), s_creator);
    return (void *)(r * 10 + differs);
}

/* The thread's own id is returned through the result pointer, so it can be compared with the id
   pthread_create stored. */
static void *self_thread(void *arg) { return (void *)pthread_self(); }

static void results(void) {
    long attr;
    g_mutex rec;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, kRecursive);
    /* A recursive mutex takes the second lock from the same thread, and needs both unlocks before
       destroy can succeed. */
    p_kv("recursive init", pthread_mutex_init(&rec, &attr));
    pthread_mutexattr_destroy(&attr);
    p_kv("lock", pthread_mutex_lock(&rec));
    p_kv("lock again", pthread_mutex_lock(&rec));
    p_kv("unlock", pthread_mutex_unlock(&rec));
    p_kv("unlock again", pthread_mutex_unlock(&rec));
    p_kv("destroy", pthread_mutex_destroy(&rec));

    /* s_creator is set before any try_held thread starts, so differs reads 1 in each of them. */
    s_creator = pthread_self();
    g_thread t;
    void *r;
    pthread_mutex_lock(&s_held);
    pthread_create(&t, 0, try_held, &s_held);
    pthread_join(t, &r);
    p_kv("trylock held elsewhere, other thread", (long)r);
    /* Unlocking here lets the second trylock succeed and report 1. */
    pthread_mutex_unlock(&s_held);
    pthread_create(&t, 0, try_held, &s_held);
    pthread_join(t, &r);
    p_kv("trylock free, other thread", (long)r);

    pthread_create(&t, 0, self_thread, 0);
    pthread_join(t, &r);
    p_kv("self equals created", pthread_equal((g_thread)r, t));
    p_kv("self of main", pthread_equal(pthread_self(), s_creator));

    g_cond c;
    g_mutex m;
    pthread_cond_init(&c, 0);
    pthread_mutex_init(&m, 0);
    /* A deadline at second 0 has already passed, so timedwait returns its timeout at once. It must
       still reacquire the mutex, which the trylock from another thread then confirms. */
    struct g_timespec past = {0, 0};
    pthread_mutex_lock(&m);
    p_kv("timedwait past deadline", pthread_cond_timedwait(&c, &m, &past));
    pthread_create(&t, 0, try_held, &m);
    pthread_join(t, &r);
    p_kv("held after the timeout, trylock elsewhere", (long)r);
    pthread_mutex_unlock(&m);
    p_kv("cond destroy", pthread_cond_destroy(&c));
    p_kv("mutex destroy", pthread_mutex_destroy(&m));
    p_kv("sched_yield", sched_yield());
}

int test_threads(int fd) {
    io_begin(fd);
    producers_and_consumers();
    barrier();
    static_mutex_races();
    keys();
    once();
    results();
    io_end();
    return 0;
}
