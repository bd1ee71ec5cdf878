// C++ exceptions, built with the GNU C++ runtime (libsupc++, libgcc_eh) linked statically: every
// case of the table throws and catches inside guest code and prints what it saw. Two more entry
// points end the program: an exception nobody catches (std::terminate), and one thrown out of a
// qsort comparator, through the C library's frames.
#include "corpus.h"

extern "C" {
typedef long g_thread;
int pthread_create(g_thread *t, const void *attr, void *(*start)(void *), void *arg);
int pthread_join(g_thread t, void **result);
void qsort(void *base, size_t n, size_t size, int (*compare)(const void *, const void *));
}

// The runtime's exception base class, declared as libsupc++ defines it.
namespace std {
// Only declared here; its destructor, `what()` and type information come from the statically
// linked runtime.
class exception {
public:
    exception() noexcept {}
    virtual ~exception() noexcept;
    virtual const char *what() const noexcept;
};
}  // namespace std

namespace {

// ---- the output of one case ----

void line(const char *name, int64_t a, int64_t b = 0) {
    // Prints one case as "name: a b".
    p_str(name);
    p_str(": ");
    p_i64(a);
    p_str(" ");
    p_i64(b);
    p_nl();
}

// ---- across many frames, through function pointers and virtual calls ----

struct Err {
    int code;
    int depth;
};

// Each frame adds 1 after the call returns, so the throw must unwind through limit+1 real frames.
// `deep(3)` catches Err{9,3} and returns 9003; `deep(40)` returns 120040.
__attribute__((noinline)) int dive(int depth, int limit) {
    if (depth == limit) throw Err{limit * 3, depth};
    return dive(depth + 1, limit) + 1;  // not a tail call
}

int deep(int limit) {
    try {
        return dive(0, limit);
    } catch (const Err &e) {
        return e.code * 1000 + e.depth;
    }
}

typedef int (*step_fn)(int);
__attribute__((noinline)) int step_throw(int x) {
    if (x > 5) throw x * 7;
    return x;
}
__attribute__((noinline)) int step_call(int x) {
    // The volatile pointer keeps the call indirect, so unwinding crosses a frame reached through a
    // function pointer.
    step_fn volatile f = step_throw;
    return f(x + 1) + 1;
}

// `through_pointers(3)` returns step_throw(4)+1 = 5. `through_pointers(7)` makes `step_throw(8)`
// throw 56 and returns -56.
int through_pointers(int x) {
    step_fn volatile f = step_call;
    try {
        return f(x);
    } catch (int v) {
        return -v;
    }
}

struct Shape {
    virtual ~Shape() {}
    virtual int area(int scale) const = 0;
};
struct Square : Shape {
    int side;
    explicit Square(int s) : side(s) {}
    int area(int scale) const override {
        if (scale < 0) throw Err{side, scale};
        return side * side * scale;
    }
};

// For side 7: scale 2 gives 98; scale -4 throws Err{7,-4}, which gives 7 - 400 = -393.
int virtual_call(const Shape &s, int scale) {
    try {
        return s.area(scale);
    } catch (Err &e) {
        return e.code + e.depth * 100;
    }
}

// ---- rethrow, catch (...), nested try blocks ----

__attribute__((noinline)) void bump_and_rethrow(int x) {
    try {
        throw Err{x, 0};
    } catch (Err &e) {
        e.depth += 11;
        // A bare `throw;` rethrows the same object, so the +11 made through the reference reaches
        // the outer handler: `rethrow(7)` gives 711.
        throw;
    }
}

int rethrow(int x) {
    try {
        bump_and_rethrow(x);
    } catch (const Err &e) {
        return e.code * 100 + e.depth;
    }
    return 0;
}

__attribute__((noinline)) void throw_kind(int k) {
    if (k == 0) throw 3.5;
    if (k == 1) throw "text";
    if (k == 2) throw (short)12;
    throw Err{k, k};
}

// Catches a double, a string literal, a short and an Err alike. In `test_eh` the pairs come to
// 101100 and 103102.
int catch_all(int k) {
    try {
        throw_kind(k);
    } catch (...) {
        return 100 + k;
    }
    return 0;
}

// For x = 3 the int skips the double handler: 30, then the inner Err{4} adds 400, then Err{5,1}
// escapes to the outer handler and adds 5001, giving 5431.
int nested(int x) {
    int trace = 0;
    try {
        try {
            try {
                throw x;
            } catch (double) {
                trace += 1;  // not taken
            }
        } catch (int v) {
            trace += 10 * v;
            try {
                throw Err{v + 1, 0};
            } catch (Err &e) {
                trace += 100 * e.code;
            }
            throw Err{v + 2, 1};
        }
    } catch (Err &e) {
        trace += 1000 * e.code + e.depth;
    }
    return trace;
}

// ---- destructors run while unwinding ----

char s_log[64];
// The guards' destructors append their tags here, up to 63 characters.
int s_log_len;

struct Guard {
    char tag;
    explicit Guard(char t) : tag(t) {}
    ~Guard() {
        if (s_log_len < 63) s_log[s_log_len++] = tag;
    }
};

struct Pair {
    Guard a, b;
    // Both members are fully built before the body throws, so they are destroyed in reverse order,
    // Q then P.
    explicit Pair(bool fail) : a('P'), b('Q') {
        if (fail) throw Err{7, 7};  // a and b are built: both are destroyed
    }
};

__attribute__((noinline)) void cleanup_inner(int x) {
    Guard g('c');
    if (x) throw Err{x, 2};
}
__attribute__((noinline)) void cleanup_middle(int x) {
    Guard g('b');
    Guard h('B');
    cleanup_inner(x);
}

// For x = 3 the log is "cBba3QP7": the inner guard, then the middle ones in reverse, then 'a',
// then the code, then the pair and its depth. For x = 0 nothing throws and the log is "cBbaQP".
int64_t destructors(int x) {
    s_log_len = 0;
    try {
        Guard g('a');
        cleanup_middle(x);
    } catch (Err &e) {
        if (s_log_len < 63) s_log[s_log_len++] = (char)('0' + e.code);
    }
    try {
        Pair p(x != 0);
    } catch (Err &e) {
        if (s_log_len < 63) s_log[s_log_len++] = (char)('0' + e.depth);
    }
    int64_t h = 0;
    // Hashes the log in order, so a wrong destructor order changes the result.
    for (int i = 0; i < s_log_len; i++) h = h * 131 + s_log[i];
    return h;
}

// ---- RTTI: derived classes matched by their bases ----

struct Base : std::exception {
    int v;
    explicit Base(int x) : v(x) {}
    const char *what() const noexcept override { return "base"; }
};
struct Mid : Base {
    explicit Mid(int x) : Base(x * 2) {}
    const char *what() const noexcept override { return "mid"; }
};
struct Leaf final : Mid {
    explicit Leaf(int x) : Mid(x * 3) {}
};
struct Other : std::exception {};

__attribute__((noinline)) void throw_class(int k) {
    if (k == 0) throw Base(5);
    if (k == 1) throw Mid(5);
    if (k == 2) throw Leaf(5);
    throw Other();
}

// Handlers are tried in order and the first match wins, so the most derived class comes first.
// Leaf(5) holds v = 30 and gives 1030, Mid(5) gives 2010, Base(5) gives 3005, and Other falls to
// `std::exception`.
int64_t rtti(int k) {
    try {
        throw_class(k);
    } catch (const Leaf &e) {
        return 1000 + e.v;
    } catch (Mid &e) {
        return 2000 + e.v;
    } catch (const Base &e) {
        return 3000 + e.v;
    } catch (const std::exception &e) {
        const char *w = e.what();
        int64_t h = 4000;
        while (*w) h += *w++;
        return h;
    }
    return 0;
}

// ---- registers that live across the throw ----

__attribute__((noinline)) int64_t opaque_throw(int64_t x) {
    if (x & 1) throw x;
    return x;
}

int64_t live_registers(int64_t seed) {
    // These values stay live across the calls that throw, so the unwinder has to restore whatever
    // registers hold them on entry to the handler.
    int64_t a = seed * 3, b = seed ^ 0x5a5a, c = seed + 77, d = seed * seed, e = seed - 9;
    double f = (double)seed * 0.5, g = (double)seed + 0.25, h = 1.0 / ((double)seed + 1);
    int64_t caught = 0;
    for (int64_t i = 0; i < 6; i++) {
        try {
            // Throws whenever seed+i is odd. For seed 7 the throws happen at i = 0, 2 and 4, and
            // `caught` sums 7+9+11 = 27.
            a += opaque_throw(seed + i);
            b -= i;
        } catch (int64_t v) {
            caught += v;
            c += i;
        }
        d ^= a + b;
        f += g * h;
        e += c;
    }
    return a + b + c + d + e + caught + (int64_t)(f * 1000) + (int64_t)(g * 100);
}

// ---- a comparator that throws and catches inside itself, called by qsort ----

int s_compares_thrown;

int compare_catching(const void *pa, const void *pb) {
    int a = *(const int *)pa, b = *(const int *)pb;
    try {
        // The throw happens only when the low two bits of a and b match (for example 11 and 15),
        // and it is caught in the same frame. The sign of the difference gives the same answer as
        // the plain comparison below.
        if (((a ^ b) & 3) == 0) throw a - b;
    } catch (int d) {
        s_compares_thrown++;
        return d < 0 ? -1 : d > 0;
    }
    return (a > b) - (a < b);
}

int64_t callback_inside(int n) {
    int v[40];
    // The values fall in 0..52. `v` holds 40, so `n` must not exceed 40.
    for (int i = 0; i < n; i++) v[i] = (i * 37 + 11) % 53;
    s_compares_thrown = 0;
    qsort(v, (size_t)n, sizeof v[0], compare_catching);
    int64_t h = 0;
    for (int i = 0; i < n; i++) h = h * 7 + v[i];
    return h + (s_compares_thrown > 0 ? 1 : 0);
}

// ---- several threads throwing at once ----

void *thread_body(void *arg) {
    // Every third iteration throws directly; the others unwind inside `deep` with limits 1 to 5.
    // The threads run this concurrently, so all of them unwind at the same time.
    int64_t id = (int64_t)arg, sum = 0;
    for (int i = 0; i < 2000; i++) {
        try {
            if (i % 3 == 0) throw Err{(int)id, i};
            sum += deep(1 + (i + (int)id) % 5) % 1000;
        } catch (const Err &e) {
            sum += e.code + e.depth % 7;
        }
    }
    return (void *)sum;
}

int64_t threads(int n) {
    g_thread t[4];
    // Thread ids 1..n are passed as the pointer argument; `t` has room for 4 threads.
    for (int64_t i = 0; i < n; i++) pthread_create(&t[i], nullptr, thread_body, (void *)(i + 1));
    int64_t total = 0;
    for (int i = 0; i < n; i++) {
        void *r = nullptr;
        pthread_join(t[i], &r);
        // Results are combined in join order, so the total also checks which thread returned what.
        total = total * 1000003 + (int64_t)r;
    }
    return total;
}

}  // namespace

// The table of cases.
extern "C" int test_eh(int fd) {
    io_begin(fd);
    int three = 3, seven = 7;
    // `OPAQUE` stops the compiler from resolving the throws at compile time.
    line("deep", deep(OPAQUE(three)), deep(40));
    line("function pointers", through_pointers(OPAQUE(three)), through_pointers(OPAQUE(seven)));
    Square sq(OPAQUE(seven));
    line("virtual call", virtual_call(sq, 2), virtual_call(sq, -4));
    line("rethrow", rethrow(OPAQUE(seven)), rethrow(12));
    line("catch all", catch_all(0) + catch_all(1) * 1000, catch_all(2) + catch_all(3) * 1000);
    line("nested", nested(OPAQUE(three)), nested(9));
    line("destructors", destructors(OPAQUE(three)), destructors(0));
    line("rtti", rtti(0) * 10000 + rtti(1), rtti(2) * 10000 + rtti(3));
    line("live registers", live_registers(OPAQUE(seven)), live_registers(1234));
    line("callback catching inside", callback_inside(40), s_compares_thrown > 0);
    line("threads", threads(4));
    io_end();
    return 0;
}

// An exception no handler catches: std::terminate reports it and aborts.
struct Damaged : std::exception {
    const char *what() const noexcept override { return "level data damaged"; }
};

extern "C" int test_eh_terminate(int fd) {
    io_begin(fd);
    p_str("before the throw");
    p_nl();
    io_end();
    // The line and `io_end` come first because nothing after an uncaught throw runs.
    throw Damaged();
}

// A throw out of a comparator that the C library's qsort calls, caught by qsort's caller.
int compare_throwing(const void *pa, const void *pb) {
    int a = *(const int *)pa, b = *(const int *)pb;
    // The array holds 13 and every element must be compared at least once, so `qsort` always meets
    // a throw. It is unwound to the handler in `test_eh_callback`, which prints "caught".
    if (a == 13 || b == 13) throw Err{13, 0};
    return (a > b) - (a < b);
}

extern "C" int test_eh_callback(int fd) {
    io_begin(fd);
    int v[8] = {5, 13, 2, 9, 1, 7, 3, 4};
    try {
        qsort(v, 8, sizeof v[0], compare_throwing);
        p_str("sorted");
    } catch (const Err &e) {
        p_str("caught");
    }
    p_nl();
    io_end();
    return 0;
}
