// Math, rand, qsort over a guest comparator, errno, the fatal paths, Android logging and the
// process queries.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fixtures/math/math_cases.h"

#include "libc/libc_internal.h"
#include "libcsys_helpers.h"
#include "shim_call.h"

namespace {

// Sets v0 to junk first, so the test sees that the shim clears the rest of the register.
vmr_cpu *math_cpu(float a, float b) {
    vmr_cpu *s = fresh_cpu();
    s->v[0].d[1] = ~0ull;
    s->v[0].f32[0] = a;
    s->v[0].f32[1] = -1.0f;
    s->v[1].f32[0] = b;
    return s;
}

TEST(Math, FloatShimsReturnTheHostResultInV0) {
    // The expected values come from the host's library at run time (volatile keeps the compiler
    // from folding them with its own, differently rounded, arithmetic).
    volatile float q = 0.25f, h = 1.5f, e = 2.5f, big = 250.f, one = 1.f, two = 2.f, half = 0.5f;
    struct row {
        void (*shim)(vmr_cpu *, uint64_t);
        float a, b, want;
    } rows[] = {
        {imp_acosf, q, 0, acosf(q)},
        {imp_asinf, q, 0, asinf(q)},
        {imp_cosf, h, 0, cosf(h)},
        {imp_sinf, h, 0, sinf(h)},
        {imp_expf, e, 0, expf(e)},
        {imp_logf, e, 0, logf(e)},
        {imp_log10f, big, 0, log10f(big)},
        {imp_atan2f, one, -two, atan2f(one, -two)},
        {imp_powf, two, half, powf(two, half)},
        {imp_fmodf, 7.5f, 2.f, 1.5f},
    };
    for (const row &r : rows) {
        vmr_cpu *s = math_cpu(r.a, r.b);
        r.shim(s, 0);
        EXPECT_EQ(s->v[0].f32[0], r.want) << r.a;
        EXPECT_EQ(s->v[0].s[1], 0u);
        EXPECT_EQ(s->v[0].d[1], 0u);
    }
    vmr_cpu *s = math_cpu(0, 0);
    s->v[0].f64[0] = 7.5;
    s->v[1].f64[0] = -2.0;
    imp_fmod(s, 0);
    EXPECT_EQ(s->v[0].f64[0], 1.5);
    EXPECT_EQ(s->v[0].d[1], 0u);
    s->v[0].f64[0] = 1000.0;
    imp_log10(s, 0);
    EXPECT_EQ(s->v[0].f64[0], 3.0);
}

TEST(Math, SplittingAndSincosStoreThroughPointers) {
    double whole = 0;
    vmr_cpu *s = math_cpu(0, 0);
    s->v[0].f64[0] = -3.75;
    s->x[0] = rt_addr(&whole);
    imp_modf(s, 0);
    EXPECT_EQ(whole, -3.0);
    EXPECT_EQ(s->v[0].f64[0], -0.75);
    EXPECT_EQ(s->v[0].d[1], 0u);

    float wf = 0;
    s = math_cpu(5.25f, 0);
    s->x[0] = rt_addr(&wf);
    imp_modff(s, 0);
    EXPECT_EQ(wf, 5.0f);
    EXPECT_EQ(s->v[0].f32[0], 0.25f);
    EXPECT_EQ(s->v[0].s[1], 0u);

    float sn = 0, cs = 0;
    s = math_cpu(0.5f, 0);
    s->x[0] = rt_addr(&sn), s->x[1] = rt_addr(&cs);
    imp_sincosf(s, 0);
    volatile float x = 0.5f;
    EXPECT_EQ(sn, sinf(x));
    EXPECT_EQ(cs, cosf(x));
    EXPECT_EQ(s->v[0].f32[0], 0.5f); // no result register is written
    EXPECT_EQ(s->x[0], rt_addr(&sn));
}

#ifdef MATH_ORACLE
// Every floating-point import over NaNs of both kinds and signs with payloads, infinities,
// zeros, subnormals and arguments outside the domain, bit for bit against the same calls made
// on AArch64 (the oracle program's output, produced under qemu at build time).
enum math_kind { F1, F2, D1, D2, MODF, MODFF, SINCOSF };

std::string hex32(uint32_t v) {
    char b[16];
    snprintf(b, sizeof b, "%08x", v);
    return b;
}
std::string hex64(uint64_t v) {
    char b[24];
    snprintf(b, sizeof b, "%016llx", (unsigned long long)v);
    return b;
}

// One call of a shim: the oracle's line for it, left of the colon and right of it.
struct math_call {
    std::string args, result;
};

math_call call_math(vmr_fn shim, math_kind kind, uint64_t a, uint64_t b) {
    vmr_cpu *s = fresh_cpu();
    float out1 = 0, out2 = 0;
    double whole = 0;
    s->v[0].d[0] = a, s->v[1].d[0] = b;
    if (kind == MODF || kind == MODFF) s->x[0] = kind == MODF ? rt_addr(&whole) : rt_addr(&out1);
    if (kind == SINCOSF) s->x[0] = rt_addr(&out1), s->x[1] = rt_addr(&out2);
    shim(s, 0);
    bool f32 = kind == F1 || kind == F2 || kind == MODFF || kind == SINCOSF;
    auto hex = [&](uint64_t v) { return f32 ? hex32((uint32_t)v) : hex64(v); };
    math_call c;
    c.args = hex(a) + (kind == F2 || kind == D2 ? " " + hex(b) : "");
    switch (kind) {
    case MODF:
        c.result = hex(s->v[0].d[0]) + " " + hex(std::bit_cast<uint64_t>(whole));
        break;
    case MODFF:
        c.result = hex(s->v[0].s[0]) + " " + hex(std::bit_cast<uint32_t>(out1));
        break;
    case SINCOSF:
        c.result = hex(std::bit_cast<uint32_t>(out1)) + " " + hex(std::bit_cast<uint32_t>(out2));
        break;
    default:
        c.result = hex(s->v[0].d[0]);
    }
    return c;
}

TEST(Math, EveryShimMatchesAArch64BitForBit) {
    std::map<std::string, std::string> want; // "name args" -> result bits
    std::ifstream in(MATH_ORACLE);
    ASSERT_TRUE(in) << MATH_ORACLE;
    for (std::string line; std::getline(in, line);) {
        size_t colon = line.find(" : ");
        ASSERT_NE(colon, std::string::npos) << line;
        want[line.substr(0, colon)] = line.substr(colon + 3);
    }
    struct {
        const char *name;
        vmr_fn shim;
        math_kind kind;
    } fns[] = {
        {"acosf", imp_acosf, F1},   {"asinf", imp_asinf, F1},    {"cosf", imp_cosf, F1},
        {"sinf", imp_sinf, F1},     {"expf", imp_expf, F1},      {"logf", imp_logf, F1},
        {"log10f", imp_log10f, F1}, {"atan2f", imp_atan2f, F2},  {"powf", imp_powf, F2},
        {"fmodf", imp_fmodf, F2},   {"fmod", imp_fmod, D2},      {"log10", imp_log10, D1},
        {"modf", imp_modf, MODF},   {"modff", imp_modff, MODFF}, {"sincosf", imp_sincosf, SINCOSF},
    };
    size_t calls = 0, wrong = 0;
    for (const auto &fn : fns) {
        bool f32 = fn.kind == F1 || fn.kind == F2 || fn.kind == MODFF || fn.kind == SINCOSF;
        bool two = fn.kind == F2 || fn.kind == D2;
        size_t n = f32 ? MATH_CASES_F32 : MATH_CASES_F64;
        for (size_t i = 0; i < n; i++)
            for (size_t j = 0; j < (two ? n : 1); j++) {
                uint64_t a = f32 ? math_cases_f32[i] : math_cases_f64[i];
                uint64_t b = f32 ? math_cases_f32[j] : math_cases_f64[j];
                math_call got = call_math(fn.shim, fn.kind, a, b);
                std::string key = std::string(fn.name) + " " + got.args;
                auto it = want.find(key);
                calls++;
                if (it == want.end()) {
                    ADD_FAILURE() << "the oracle has no row " << key;
                } else if (it->second != got.result && ++wrong <= 20) {
                    ADD_FAILURE() << key << ": got " << got.result << ", AArch64 gives " << it->second;
                }
            }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(calls, want.size()); // the oracle printed no row the table lacks
}
#endif

TEST(Rand, SequenceStartsFromStateOne) {
    rt_rand_reset();
    vmr_cpu *s = fresh_cpu();
    // The first three values of the generator from state 1, worked out by hand.
    uint64_t state = 1;
    for (int i = 0; i < 3; i++) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        imp_rand(s, 0);
        EXPECT_EQ(s->x[0], state >> 33) << i;
    }
    EXPECT_EQ(state >> 33 >> 31, 0u);
    rt_rand_reset();
    imp_rand(s, 0);
    EXPECT_EQ(s->x[0], (6364136223846793005ull + 1442695040888963407ull) >> 33);
}

// ---- qsort: the comparator is guest code, reached through a thunk ----

int g_compares;
uint64_t g_inner_comparator;

// Compares two ints and returns a large multiple of the difference: only the sign counts.
void compare_ints(vmr_cpu *s, uint64_t) {
    g_compares++;
    int a = *rt_ptr<int>(s->x[0]), b = *rt_ptr<int>(s->x[1]);
    s->x[0] = (uint64_t)(int64_t)((a > b) - (a < b)) * 1000000;
    s->x[1] = 0xBAD; // a guest function may clobber argument registers
    s->sp -= 0;      // and leaves sp balanced
}

// Sorts by descending value, and sorts a small array of its own on every call, as a
// comparator that calls qsort itself would.
void compare_nested(vmr_cpu *s, uint64_t) {
    int a = *rt_ptr<int>(s->x[0]), b = *rt_ptr<int>(s->x[1]);
    int inner[3] = {3, 1, 2};
    s->x[0] = rt_addr(inner), s->x[1] = 3, s->x[2] = sizeof(int), s->x[3] = g_inner_comparator;
    imp_qsort(s, 0);
    EXPECT_EQ(inner[0], 1);
    EXPECT_EQ(inner[2], 3);
    s->x[0] = (uint64_t)(int64_t)(b - a);
}

TEST(Qsort, SortsWithTheGuestComparator) {
    uint64_t comparator = rt_thunk(compare_ints, "compare_ints");
    vmr_cpu *s = fresh_cpu();
    uint64_t sp = s->sp;
    std::vector<int> v = {5, -3, 9, 0, 9, 2, -8, 1};
    s->x[0] = rt_addr(v.data()), s->x[1] = v.size(), s->x[2] = sizeof(int), s->x[3] = comparator;
    s->x[30] = 0x4444;
    imp_qsort(s, 0);
    EXPECT_EQ(v, (std::vector<int>{-8, -3, 0, 1, 2, 5, 9, 9}));
    EXPECT_GT(g_compares, 0);
    EXPECT_EQ(s->sp, sp);
    EXPECT_EQ(s->x[30], 0x4444u);

    g_compares = 0;
    int one = 4;
    for (uint64_t count : {0, 1}) {
        s->x[0] = rt_addr(&one), s->x[1] = count, s->x[2] = sizeof(int), s->x[3] = comparator;
        imp_qsort(s, 0);
    }
    EXPECT_EQ(g_compares, 0);

    g_inner_comparator = comparator;
    std::vector<int> w = {1, 4, 2, 8, 5};
    s->x[0] = rt_addr(w.data()), s->x[1] = w.size(), s->x[2] = sizeof(int);
    s->x[3] = rt_thunk(compare_nested, "compare_nested");
    imp_qsort(s, 0);
    EXPECT_EQ(w, (std::vector<int>{8, 5, 4, 2, 1}));
}

// ---- errno, fatal paths, logging ----

TEST(Diagnostics, ErrnoIsTheStatesOwnWord) {
    vmr_cpu *s = fresh_cpu();
    imp___errno(s, 0);
    EXPECT_EQ(s->x[0], rt_addr(&s->guest_errno));
    EXPECT_EQ(rt_ptr<int32_t>(s->x[0]), rt_errno_ptr());
}

TEST(DiagnosticsDeathTest, AbortAndStackProtectorStopWithStatus3) {
    EXPECT_EXIT(
        {
            vmr_cpu *s = fresh_cpu();
            s->x[30] = 0x10;
            imp_abort(s, 0);
        },
        ::testing::ExitedWithCode(3), "FATAL: guest called abort\\(\\), lr 0x10 \\(outside image\\)");
    EXPECT_EXIT(
        {
            vmr_cpu *s = fresh_cpu();
            s->x[30] = 0x20;
            imp___stack_chk_fail(s, 0);
        },
        ::testing::ExitedWithCode(3),
        "FATAL: stack protector check failed \\(guest stack corruption\\), lr 0x20 \\(outside image\\)");
}

TEST(Diagnostics, AndroidLogLinesCarryPriorityLetterAndTag) {
    fd_capture err(2);
    vmr_cpu *s = fresh_cpu();
    s->x[0] = 4, s->x[1] = 0, s->x[2] = rt_addr("hello");
    imp___android_log_write(s, 0);
    EXPECT_EQ(ret_int(s), 1);
    const char *letters = "??VDIWEFS?";
    for (int p = 0; p <= 9; p++) {
        std::string text = "w" + std::to_string(p);
        s->x[0] = (uint64_t)p, s->x[1] = rt_addr("T"), s->x[2] = rt_addr(text.c_str());
        imp___android_log_write(s, 0);
    }
    s->x[0] = (uint64_t)-1, s->x[1] = rt_addr("T"), s->x[2] = rt_addr("neg");
    imp___android_log_write(s, 0);

    // Variable arguments from x3 (integers) and v0 (floating point) on, the rest on the stack.
    uint64_t stack[2] = {rt_addr("stk"), 0};
    s->sp = rt_addr(stack);
    s->x[0] = 9, s->x[1] = rt_addr("game"), s->x[2] = rt_addr("%d %s %.1f %d %d %d %s");
    s->x[3] = 5, s->x[4] = rt_addr("x"), s->x[5] = 6, s->x[6] = 7, s->x[7] = 8;
    s->v[0].f64[0] = 2.5;
    imp___android_log_print(s, 0);
    EXPECT_EQ(ret_int(s), 1);

    s->x[0] = 3, s->x[1] = rt_addr("syslog %s %d"), s->x[2] = rt_addr("y"), s->x[3] = 11;
    imp_syslog(s, 0);
    s->x[0] = rt_addr("bad thing");
    imp_android_set_abort_message(s, 0);

    std::string big(5000, 'q');
    s->x[0] = 6, s->x[1] = rt_addr("B"), s->x[2] = rt_addr("%s"), s->x[3] = rt_addr(big.c_str());
    imp___android_log_print(s, 0);
    s->sp = rt_thread_current()->stack_base + rt_thread_current()->stack_size - 64;

    std::string text = err.text();
    EXPECT_NE(text.find("[I/] hello\n"), std::string::npos);
    for (int p = 0; p <= 9; p++)
        EXPECT_NE(text.find(std::string("[") + letters[p] + "/T] w" + std::to_string(p) + "\n"),
                  std::string::npos)
            << p;
    EXPECT_NE(text.find("[?/T] neg\n"), std::string::npos);
    EXPECT_NE(text.find("[?/game] 5 x 2.5 6 7 8 stk\n"), std::string::npos);
    EXPECT_NE(text.find("[syslog] syslog y 11\n"), std::string::npos);
    EXPECT_NE(text.find("abort message: bad thing\n"), std::string::npos);
    // The expansion is cut at 4095 bytes; the line prefix then counts against the log's own limit.
    size_t at = text.find("[E/B] q");
    ASSERT_NE(at, std::string::npos);
    size_t end = text.find('\n', at);
    EXPECT_LT(end - at, 4096u);
    EXPECT_GT(end - at, 4000u);
}

// ---- process queries ----

TEST(Process, FixedAnswers) {
    vmr_cpu *s = fresh_cpu();
    setenv("VMR_TEST_DEFINED", "1", 1);
    for (const char *name : {"PATH", "VMR_TEST_DEFINED", "HOME", ""}) {
        s->x[0] = rt_addr(name);
        imp_getenv(s, 0);
        EXPECT_EQ(s->x[0], 0u) << name;
    }
    imp_getpid(s, 0);
    EXPECT_EQ(s->x[0], 4242u);
    imp_geteuid(s, 0);
    EXPECT_EQ(s->x[0], 10123u);
    s->x[0] = 0x1234, s->x[1] = 0, s->x[2] = 0;
    imp___cxa_atexit(s, 0);
    EXPECT_EQ(s->x[0], 0u);

    fd_capture err(2);
    struct {
        int name;
        int64_t want;
    } rows[] = {{6, 100}, {39, 4096}, {30, -1}, {-2, -1}};
    for (auto r : rows) {
        s->x[0] = (uint64_t)(int64_t)r.name;
        imp_sysconf(s, 0);
        EXPECT_EQ((int64_t)s->x[0], r.want) << r.name;
    }
    for (int name : {96, 97}) {
        s->x[0] = (uint64_t)name;
        imp_sysconf(s, 0);
        EXPECT_GE((int64_t)s->x[0], 1);
    }
    EXPECT_EQ(s->guest_errno, 0);
    std::string text = err.text();
    EXPECT_NE(text.find("sysconf(30) not implemented\n"), std::string::npos);
    EXPECT_NE(text.find("sysconf(-2) not implemented\n"), std::string::npos);
    EXPECT_EQ(text.find("sysconf(39)"), std::string::npos);
}

} // namespace
