// Freestanding C++: classes, virtual calls, templates, lambdas (no exceptions, no RTTI).
#include "corpus.h"

namespace {

// A 64 KiB bump arena that backs every `new` in this file; its space is never given back.
alignas(16) unsigned char s_arena[1 << 16];
size_t s_used;

}  // namespace

// Hands out the current end of the arena and advances `s_used` by `n` rounded up to a multiple of
// 16. For example, `n` = 24 advances it by 32. Because the arena itself is 16-aligned, every block
// stays 16-aligned.
void *operator new(size_t n) {
    void *p = s_arena + s_used;
    s_used += (n + 15) & ~(size_t)15;
    return p;
}
// Delete does nothing, so the six shapes freed in `test_cpp` keep their arena space.
void operator delete(void *) noexcept {}
void operator delete(void *, size_t) noexcept {}
// Called by the C++ runtime if a pure virtual function is reached; it spins forever.
extern "C" void __cxa_pure_virtual() {
    for (;;) {
    }
}

namespace {

struct Shape {
    virtual ~Shape() {}
    virtual int64_t area() const = 0;
    virtual const char *name() const { return "shape"; }
    int id = 0;
};
struct Rect : Shape {
    int64_t w, h;
    Rect(int64_t w_, int64_t h_) : w(w_), h(h_) {}
    int64_t area() const override { return w * h; }
    const char *name() const override { return "rect"; }
};
struct Square final : Rect {
    explicit Square(int64_t s) : Rect(s, s) {}
    const char *name() const override { return "square"; }
};
// Keeps the default name "shape". The integer division truncates: `Tri(8,9)` gives 36.
struct Tri : Shape {
    int64_t b, h;
    Tri(int64_t b_, int64_t h_) : b(b_), h(h_) {}
    int64_t area() const override { return b * h / 2; }
};

// Keeps the last `N` values pushed. `head` indexes the oldest and `count` never exceeds `N`. Once
// the ring is full, each push overwrites the slot at `head` and moves `head` forward.
template <typename T, int N> struct Ring {
    T items[N];
    int head = 0, count = 0;
    void push(T v) {
        items[(head + count) % N] = v;
        if (count < N) count++;
        else head = (head + 1) % N;
    }
    template <typename F> T fold(T init, F f) const {
        for (int i = 0; i < count; i++) init = f(init, items[(head + i) % N]);
        return init;
    }
};

// Euclid's algorithm, where gcd(a,0) = a. Here 1071·1000003 and 462·1000003 give 21·1000003, and
// 0xfffffffe with 0x7ffffffe reduces through a remainder of 2 to give 2.
template <typename T> T gcd(T a, T b) { return b == 0 ? a : gcd(b, a % b); }

struct Counter {
    static int live;
    int v;
    explicit Counter(int x) : v(x) { live++; }
    ~Counter() { live--; }
};
int Counter::live = 0;

// A global with a constructor: reached through the constructor array.
struct Init {
    uint64_t magic;
    // `s_init` has static storage and starts out zero, so a nonzero `magic` shows the constructor
    // ran before `test_cpp`.
    Init() : magic(0) {
        for (int i = 0; i < 10; i++) magic = magic * 31 + (uint64_t)i;
    }
};
Init s_init;

}  // namespace

extern "C" int test_cpp(int fd) {
    io_begin(fd);
    p_kx("init", s_init.magic);
    Shape *shapes[6];
    for (int i = 0; i < 6; i++) {
        // Areas for i = 0..5 are 2, 36, 36, 50, 81 and 90.
        if (i % 3 == 0) shapes[i] = new Rect(i + 2, i * 3 + 1);
        else if (i % 3 == 1) shapes[i] = new Square(i + 5);
        else shapes[i] = new Tri(i * 4, 9);
        shapes[i]->id = i;
    }
    int64_t total = 0;
    for (Shape *s : shapes) {
        p_str(s->name()); p_str(" "); p_i64(s->area()); p_nl();
        // Weights each area by id+1, so total = 2 + 72 + 108 + 200 + 405 + 540 = 1327.
        total += s->area() * (s->id + 1);
    }
    p_kv("total", total);
    for (Shape *s : shapes) delete s;
    Ring<int64_t, 5> ring;
    // Only the last five squares stay: 64, 81, 100, 121, 144.
    for (int i = 1; i <= 12; i++) ring.push(i * i);
    int64_t scale = 3;
    // Folds oldest first: ((((64)·3+81)·3+100)·3+121)·3+144 = 8778.
    p_kv("fold", ring.fold(0, [scale](int64_t a, int64_t b) { return a * scale + b; }));
    Ring<double, 3> dr;
    // Leaves 1/5, 1/6 and 1/7, whose squares the fold sums.
    for (int i = 0; i < 7; i++) dr.push(1.0 / (i + 1));
    p_str("dfold "); p_f64(dr.fold(0.0, [](double a, double b) { return a + b * b; })); p_nl();
    p_kv("gcd", gcd<int64_t>(1071ll * 1000003, 462ll * 1000003));
    p_kv("gcdu", gcd<unsigned>(0xfffffffeu, 0x7ffffffeu));
    {
        Counter a(1), b(2);
        // Two live counters plus 1 + 2 prints 5; after the block both destructors bring `live`
        // back to 0.
        p_kv("live", Counter::live + a.v + b.v);
    }
    p_kv("live after", Counter::live);
    int calls = 0;
    // Captures by reference, so `calls` ends at 0+1+2+3+4 = 10.
    auto counter = [&calls](int k) mutable { calls += k; return calls; };
    for (int i = 0; i < 5; i++) counter(i);
    p_kv("calls", calls);
    io_end();
    return 0;
}
