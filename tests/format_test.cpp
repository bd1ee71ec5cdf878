// The guest argument cursor, the formatting and scanning engines and their shims, on
// synthetic guest registers, stacks and va_lists, checked against the host's glibc.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/core.h"
#include "guest_args.h"
#include "libc/libc_internal.h"
#include "shim_call.h"

#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// ---- the argument cursor ----

TEST(ArgsCursor, RegistersThenSharedStack) {
    // regs(first_int, first_vector, args) places integer and pointer arguments from x[first_int]
    // and doubles from v[first_vector]. Arguments that don't fit spill to one stack in the order
    // they are given. Here the ints 1..5 fill x3..x7 and 0.5 and 1..7 fill v0..v7, so 6 and then 8
    // go to the stack.
    guest_frame f;
    // printf-style: format in x2, five integers fit x3..x7, the sixth and a ninth double spill.
    f.regs(3, 0,
           {gi(1), gd(0.5), gi(2), gi(3), gi(4), gi(5), gi(6), gd(1), gd(2), gd(3), gd(4), gd(5), gd(6),
            gd(7), gd(8)});
    rt_args c;
    rt_args_regs(&c, &f.cpu, 3, 0);
    for (uint64_t i = 1; i <= 5; i++)
        EXPECT_EQ(rt_arg_int(&c), i);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(rt_arg_double(&c), i == 0 ? 0.5 : i);
    EXPECT_EQ(rt_arg_int(&c), 6u);     // first stack slot
    EXPECT_EQ(rt_arg_double(&c), 8.0); // next stack slot, shared cursor
    // Two 8-byte stack slots have been read, one integer and one double, through a single cursor.
    EXPECT_EQ(c.next_stack, f.cpu.sp + 16);
}

// The cursor updates the guest's own AArch64 va_list as it reads, which the checks on f.va show.
// The va_list has negative offsets into the saved general and vector register areas, which count
// up to 0, and then a stack pointer.
TEST(ArgsCursor, VaListIsConsumedInPlace) {
    guest_frame f;
    // Named arguments used x0..x2 and no vector register.
    uint64_t ap = f.valist(3, 0, {gi(10), gd(1.5), gi(11), gi(12), gi(13), gi(14), gi(15), gi(16)});
    rt_args c;
    rt_args_valist(&c, &f.cpu, ap);
    EXPECT_EQ(rt_arg_int(&c), 10u);
    EXPECT_EQ(rt_arg_double(&c), 1.5);
    // With x0..x2 named, the vector offset starts at -128 (eight registers of 16 bytes). One
    // double read leaves -112.
    EXPECT_EQ(f.va.vr_offs, -16 * 7);
    for (uint64_t i = 11; i <= 14; i++)
        EXPECT_EQ(rt_arg_int(&c), i);
    // The five saved general registers x3..x7 (offset -40) are used up by 10 and 11..14, so the
    // offset has reached 0.
    EXPECT_EQ(f.va.gr_offs, 0);
    EXPECT_EQ(rt_arg_int(&c), 15u); // from the stack area
    EXPECT_EQ(f.va.stack, rt_addr(f.stack) + 8);
    // A va_list with its vector registers used up reads doubles from the stack too.
    guest_frame g;
    // Named arguments used all eight general and vector registers, so both the double and the
    // integer come from the stack, which moves 16 bytes.
    uint64_t ap2 = g.valist(8, 8, {gd(2.25), gi(7)});
    rt_args_valist(&c, &g.cpu, ap2);
    EXPECT_EQ(rt_arg_double(&c), 2.25);
    EXPECT_EQ(rt_arg_int(&c), 7u);
    EXPECT_EQ(g.va.stack, rt_addr(g.stack) + 16);
}

// ---- formatting ----

// Where a test places the variable arguments.
enum placement { IN_REGS, ON_STACK, IN_VALIST, IN_VALIST_STACK };
constexpr placement kPlacements[] = {IN_REGS, ON_STACK, IN_VALIST, IN_VALIST_STACK};
const char *placement_name(placement p) {
    static const char *names[] = {"registers", "stack", "va_list", "va_list stack"};
    return names[p];
}

// Builds a fresh frame for the chosen placement, formats into a shared buffer and returns what was
// stored. That is len bytes if they fit, else cap-1 bytes before the NUL, or nothing for cap 0.
// For example, "abc-42" (len 6) with cap 5 returns "abc-". IN_REGS leaves x0..x2 named, and
// ON_STACK uses up every register so that all arguments come from the stack.
std::string vformat(placement where, const char *fmt, std::initializer_list<guest_arg> args,
                    uint64_t cap = 4096, uint64_t *len_out = nullptr) {
    static guest_frame f;
    f = guest_frame{};
    rt_args c;
    switch (where) {
    case IN_REGS:
        f.regs(3, 0, args);
        rt_args_regs(&c, &f.cpu, 3, 0);
        break;
    case ON_STACK:
        f.regs(8, 8, args);
        rt_args_regs(&c, &f.cpu, 8, 8);
        break;
    case IN_VALIST:
        rt_args_valist(&c, &f.cpu, f.valist(3, 0, args));
        break;
    case IN_VALIST_STACK:
        rt_args_valist(&c, &f.cpu, f.valist(8, 8, args));
        break;
    }
    static char buf[8192];
    // Prefilled with 0x7E so that bytes the engine fails to write show as '~' rather than as
    // output left from an earlier call.
    std::memset(buf, 0x7E, sizeof buf);
    uint64_t len = rt_vformat(buf, cap, fmt, &c);
    if (len_out) *len_out = len;
    return std::string(buf, len < cap ? len : (cap ? cap - 1 : 0));
}

TEST(Format, EdgeCases) {
    // %.1s must read only the first byte, since the array has no NUL.
    static const char unterminated[2] = {'Q', 'R'}; // %.1s must not read past the first byte
    static const int32_t wide[] = {'a', 0xE9, 0x20AC, 0x1F600, 0};
    int64_t most_negative = INT64_MIN;
    struct row {
        const char *fmt;
        std::initializer_list<guest_arg> args;
        const char *expect;
    } rows[] = {
        {"%5s|%-5s|", {gp("ab"), gp("ab")}, "   ab|ab   |"},
        {"%.1s", {gp(unterminated)}, "Q"},
        {"%s %p %08p %-5p|", {gi(0), gi(0), gi(0x1f), gi(0)}, "(null) 0x0     0x1f 0x0  |"},
        {"%lld %hhd %hd %d",
         {gi((uint64_t)most_negative), gi(0x1FF), gi(0x18000), gi(0x100000005)},
         "-9223372036854775808 -1 -32768 5"},
        {"%hhu %hu %u %lu %zx %jo",
         {gi(0x1FF), gi(0x1FFFF), gi(~0ull), gi(~0ull), gi(0xABC), gi(8)},
         "255 65535 4294967295 18446744073709551615 abc 10"},
        // A precision counts bytes and never splits a character.
        {"%ls|%.2ls|%.3ls|%.0ls|%5.1ls|",
         {gp(wide), gp(wide), gp(wide), gp(wide), gp(wide)},
         "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80|a|a\xC3\xA9||    a|"},
        {"%y %I %5k", {}, "%y %I %5k"},
        {"%%|%c|%-3c|%03c|%lc", {gi('A'), gi('b'), gi('c'), gi(0x141)}, "%|A|b  |  c|A"},
        {"%*d|%-*d|%.*f|%.*d",
         {gi(4), gi(7), gi((uint64_t)-4), gi(7), gi((uint64_t)-1), gd(0.5), gi(3), gi(5)},
         "   7|7   |0.500000|005"},
        {"%+ d % d %+u", {gi(3), gi(3), gi(3)}, "+3  3 3"},
        {"%#x %#o %#.0o %.0d|%#X", {gi(255), gi(8), gi(0), gi(0), gi(0)}, "0xff 010 0 |0"},
        {"%.3f %10.4e %g %G %a",
         {gd(2.0625), gd(-1234.5678), gd(1e-5), gd(1e100), gd(1.0)},
         "2.062 -1.2346e+03 1e-05 1E+100 0x1p+0"},
        {"%f %F %e %+.3g", {gd(INFINITY), gd(-INFINITY), gd(NAN), gd(-NAN)}, "inf -INF nan -nan"},
        {"%.0f %.0f %.0f %.2f %.1f", {gd(0.5), gd(1.5), gd(2.5), gd(0.125), gd(0.25)}, "0 2 2 0.12 0.2"},
        {"ab%", {}, "ab"},
        {"ab%-08.3l", {}, "ab"},
        {"%qd %Ld %td", {gi(~0ull), gi(~0ull), gi(~0ull)}, "-1 -1 -1"},
    };
    // Every row must give the same text in all four placements, so register, stack and va_list
    // reads agree.
    for (auto &r : rows) {
        for (placement p : kPlacements) {
            EXPECT_EQ(vformat(p, r.fmt, r.args), r.expect)
                << r.fmt << " with arguments in " << placement_name(p);
        }
    }
}

TEST(Format, CapacityAndCountingConversions) {
    uint64_t len;
    // Capacity 0 with a null buffer measures only.
    guest_frame f;
    f.regs(3, 0, {gi(12345)});
    rt_args c;
    rt_args_regs(&c, &f.cpu, 3, 0);
    // A null buffer with capacity 0 only measures: "x12345y" is 7.
    EXPECT_EQ(rt_vformat(nullptr, 0, "x%dy", &c), 7u);
    EXPECT_EQ(vformat(IN_REGS, "hello", {}, 1, &len), "");
    EXPECT_EQ(len, 5u);
    // The length stays the full 6 while capacity 5 keeps 4 characters plus the NUL.
    EXPECT_EQ(vformat(IN_REGS, "%s-%d", {gp("abc"), gi(42)}, 5, &len), "abc-");
    EXPECT_EQ(len, 6u);
    // %n stores the full position, not limited by the capacity, in the size its length names.
    int8_t hh = 0x55;
    int16_t h = 0;
    int32_t i = 0;
    int64_t l = 0;
    uint8_t guard[8];
    std::memset(guard, 0xEE, sizeof guard);
    // Capacity 3 keeps only "ab", yet every %n stores 6. hh starts at 0x55, so the check shows the
    // whole byte was written.
    vformat(IN_REGS, "abcdef%hhn%hn%n%ln%Ln", {gp(&hh), gp(&h), gp(&i), gp(&l), gp(guard)}, 3);
    EXPECT_EQ(hh, 6);
    EXPECT_EQ(h, 6);
    EXPECT_EQ(i, 6);
    EXPECT_EQ(l, 6);
    EXPECT_EQ(guard[0], 6);
    EXPECT_EQ(guard[4], 0xEE); // %Ln stores an int
    // A numeric conversion emits at most 511 bytes; strings are not limited.
    vformat(IN_REGS, "%600d", {gi(1)}, 4096, &len);
    EXPECT_EQ(len, 511u);
    vformat(IN_REGS, "%.700f|", {gd(1.0 / 3)}, 4096, &len);
    // 511 numeric bytes plus the '|' make 512.
    EXPECT_EQ(len, 512u);
    vformat(IN_REGS, "%600s", {gp("x")}, 4096, &len);
    EXPECT_EQ(len, 600u);
}

// %Lf reads a binary128 from the next vector register, with the low half in d[0] and the high half
// in d[1]. Here %f takes v0 and %Lf takes v1.
TEST(Format, LongDoubleOnlyFromRegisters) {
    guest_frame f;
    rt_f128 q = rt_f128_from_double(1.5);
    f.cpu.v[1].d[0] = q.lo;
    f.cpu.v[1].d[1] = q.hi;
    f.cpu.v[0].f64[0] = 0.25;
    f.cpu.x[3] = 7;
    rt_args c;
    rt_args_regs(&c, &f.cpu, 3, 0);
    char buf[64];
    rt_vformat(buf, sizeof buf, "%f %Lf %d", &c);
    EXPECT_STREQ(buf, "0.250000 1.500000 7");
    // With the vector argument registers used up, or through a va_list, it prints 0.
    rt_args_regs(&c, &f.cpu, 3, 8);
    rt_vformat(buf, sizeof buf, "%Lf|%d", &c);
    EXPECT_STREQ(buf, "0.000000|7");
    uint64_t ap = f.valist(3, 0, {gi(9)});
    rt_args_valist(&c, &f.cpu, ap);
    rt_vformat(buf, sizeof buf, "%Le|%d", &c);
    EXPECT_STREQ(buf, "0.000000e+00|9");
}

// Each double widens exactly to the given binary128 halves. Narrowing back flushes subnormals to
// zero with the sign kept, which memcmp checks bit for bit, including -0.0.
TEST(Format, Binary128Conversions) {
    struct {
        double d;
        uint64_t hi, lo;
    } rows[] = {
        {1.5, 0x3FFF800000000000ull, 0},
        {-2.0, 0xC000000000000000ull, 0},
        {0.1, 0x3FFB999999999999ull, 0xA000000000000000ull}, // the double 0.1, widened exactly
        {-0.0, 0x8000000000000000ull, 0},
        {INFINITY, 0x7FFF000000000000ull, 0},
        {4.9406564584124654e-324, 0x3BCD000000000000ull, 0}, // smallest subnormal
        {3 * 4.9406564584124654e-324, 0x3BCE800000000000ull, 0},
        {2.2250738585072009e-308, 0x3C00FFFFFFFFFFFFull, 0xE000000000000000ull},
    };
    for (auto &r : rows) {
        rt_f128 q = rt_f128_from_double(r.d);
        EXPECT_EQ(q.hi, r.hi) << r.d;
        EXPECT_EQ(q.lo, r.lo) << r.d;
        // Narrowing keeps normal values and drops subnormal ones to zero.
        double back = rt_f128_to_double(q);
        double expect = std::fabs(r.d) < 2.2250738585072014e-308 ? std::copysign(0.0, r.d) : r.d;
        EXPECT_EQ(std::memcmp(&back, &expect, 8), 0) << r.d;
    }
    rt_f128 nan = rt_f128_from_double(NAN);
    EXPECT_TRUE(std::isnan(rt_f128_to_double(nan)));
    // Out of double's range: infinity above, zero below; the low fraction bits are truncated.
    EXPECT_EQ(rt_f128_to_double({0, 0x43FF000000000000ull}), INFINITY);
    EXPECT_EQ(rt_f128_to_double({0, 0xBC00000000000000ull}), -0.0);
    EXPECT_TRUE(std::signbit(rt_f128_to_double({0, 0xBC00000000000000ull})));
    // Of lo, only the top 4 bits fit in a double's 52-bit fraction, and they are 0 here. The lower
    // 60 bits are all ones, more than half a unit, so rounding to nearest would give 1 + 2^-52;
    // the low bits are truncated instead, giving exactly 1.0.
    EXPECT_EQ(rt_f128_to_double({0x0FFFFFFFFFFFFFFFull, 0x3FFF000000000000ull}), 1.0);
}

// Seeded random conversions against the host's glibc: exact rounding at any precision.
TEST(Format, RandomDoublesMatchHost) {
    // A fixed seed makes the runs repeatable. Because it % 4 picks both the value class and the
    // placement, each class of value is formatted in one placement only.
    std::mt19937_64 rng(20261216);
    const char *flagsets[] = {"", "#", "+", " ", "-", "0", "#0", "+0", "-#"};
    char fmt[64], host[2048];
    int mismatches = 0;
    for (int it = 0; it < 60000; it++) {
        uint64_t bits = rng();
        double d;
        switch (it % 4) {
        case 0:
            std::memcpy(&d, &bits, 8);
            break; // any bit pattern
        case 1:
            d = (double)(bits % 1000000) / 1000.0;
            break; // game-like
        case 2:
            d = (double)(bits % 4000) * 0.125 - 250;
            break; // exact ties
        default:
            d = std::ldexp((double)(bits >> 11), (int)(rng() % 2200) - 1100);
            break; // wide range
        }
        char conv = "aAeEfFgG"[rng() % 8];
        const char *flags = flagsets[rng() % 9];
        // A negative precision or width is left out of the format. About one draw in 25 takes a
        // precision from 30 to 229 instead.
        int prec = (int)(rng() % 30) - 3, width = (int)(rng() % 25) - 2;
        if (rng() % 25 == 0) prec = (int)(rng() % 200) + 30;
        int n = std::snprintf(fmt, sizeof fmt, "%%%s", flags);
        if (width >= 0) n += std::snprintf(fmt + n, sizeof fmt - n, "%d", width);
        if (prec >= 0) n += std::snprintf(fmt + n, sizeof fmt - n, ".%d", prec);
        std::snprintf(fmt + n, sizeof fmt - n, "%c", conv);
        // The host's length is compared too, so the engine must count exactly as the host does,
        // not just print the same text.
        int hl = std::snprintf(host, sizeof host, fmt, d);
        uint64_t len;
        std::string mine = vformat((placement)(it % 4), fmt, {gd(d)}, 4096, &len);
        if (mine != host || (int)len != hl) {
            ADD_FAILURE() << fmt << " of " << std::hexfloat << d << ": host [" << host << "] engine [" << mine
                          << "]";
            // Stops after eleven mismatches so one fault cannot flood the log.
            if (++mismatches > 10) break;
        }
    }
}

TEST(Format, RandomIntegersMatchHost) {
    std::mt19937_64 rng(1216);
    const char *lens[] = {"", "hh", "h", "l", "ll", "j", "z", "t"};
    const char *flagsets[] = {"", "#", "+", " ", "-", "0", "#0", "+0", "-#", "- +0#", "'"};
    char fmt[64], host[256];
    int mismatches = 0;
    for (int it = 0; it < 40000; it++) {
        uint64_t v = rng();
        // One value in three is shifted right arithmetically by a random amount, giving small
        // magnitudes and negative numbers.
        if (it % 3 == 0) v = (uint64_t)((int64_t)v >> (rng() % 64));
        char conv = "diouxXc"[rng() % 7];
        // A length modifier and a precision are left out for %c.
        const char *len = conv == 'c' ? "" : lens[rng() % 8];
        int prec = conv == 'c' ? -1 : (int)(rng() % 30) - 5, width = (int)(rng() % 30) - 5;
        // The < and > around each conversion expose padding at either end. The ' flag groups
        // nothing in the C locale that the host starts in.
        int n = std::snprintf(fmt, sizeof fmt, "<%%%s", flagsets[rng() % 11]);
        if (width >= 0) n += std::snprintf(fmt + n, sizeof fmt - n, "%d", width);
        if (prec >= 0) n += std::snprintf(fmt + n, sizeof fmt - n, ".%d", prec);
        std::snprintf(fmt + n, sizeof fmt - n, "%s%c>", len, conv);
        int hl = std::snprintf(host, sizeof host, fmt, v);
        std::string mine = vformat((placement)(it % 4), fmt, {gi(v)});
        // The host output is cut to its returned length before it is compared.
        if (mine != std::string(host, hl)) {
            ADD_FAILURE() << fmt << " of " << v << ": host [" << host << "] engine [" << mine << "]";
            if (++mismatches > 10) break;
        }
    }
}

// ---- shims over the engine ----

TEST(FormatShims, SnprintfSprintfVsnprintf) {
    guest_frame f;
    char buf[64];
    f.cpu.x[0] = rt_addr(buf);
    f.cpu.x[1] = 8;
    f.cpu.x[2] = rt_addr("%d-%s-%.1f");
    f.regs(3, 0, {gi((uint64_t)-5), gp("xy"), gd(2.25)});
    // x0 is the buffer, x1 the size and x2 the format, with variadics from x3. "-5-xy-2.2" is 9
    // long (2.25 rounds to the even 2.2), and capacity 8 keeps 7 characters.
    imp_snprintf(&f.cpu, 0);
    EXPECT_EQ(f.cpu.x[0], 9u);
    EXPECT_STREQ(buf, "-5-xy-2");

    f.cpu.x[0] = rt_addr(buf);
    f.cpu.x[1] = rt_addr("[%5.2f|%x]");
    f.regs(2, 0, {gd(3.14159), gi(0xbeef)});
    // sprintf takes the format in x1, so its variadics begin at x2.
    imp_sprintf(&f.cpu, 0);
    EXPECT_EQ(f.cpu.x[0], 12u);
    EXPECT_STREQ(buf, "[ 3.14|beef]");

    uint64_t ap = f.valist(3, 0, {gi(1), gi(2)});
    f.cpu.x[0] = 0;
    f.cpu.x[1] = 0;
    f.cpu.x[2] = rt_addr("%d+%d");
    f.cpu.x[3] = ap;
    // A null buffer of size 0 only measures "1+2". The va_list in x3 is read through, moving
    // gr_offs from -40 to -24.
    imp_vsnprintf(&f.cpu, 0);
    EXPECT_EQ(f.cpu.x[0], 3u);
    EXPECT_EQ(f.va.gr_offs, -8 * 3); // the guest's va_list moved past both arguments
}

TEST(FormatShims, VasprintfLeavesVaListReadOnce) {
    guest_frame f;
    uint64_t ap = f.valist(2, 0, {gi(42), gp("world"), gd(0.5)});
    uint64_t result = 0;
    f.cpu.x[0] = rt_addr(&result);
    f.cpu.x[1] = rt_addr("%d %s %g");
    f.cpu.x[2] = ap;
    // x0 points at the result slot, x1 is the format and x2 the va_list. The text is 12 bytes
    // long.
    imp_vasprintf(&f.cpu, 0);
    EXPECT_EQ(f.cpu.x[0], 12u);
    ASSERT_NE(result, 0u);
    EXPECT_STREQ(rt_ptr<char>(result), "42 world 0.5");
    // The word just before the block holds 13, the length plus its NUL.
    EXPECT_EQ(rt_ptr<uint64_t>(result)[-1], 13u); // a guest heap block
    // With x0..x1 named the general offset starts at -48; the int and the string leave -32, and
    // the double leaves -112.
    EXPECT_EQ(f.va.gr_offs, -8 * 4);
    EXPECT_EQ(f.va.vr_offs, -16 * 7);
    f.cpu.x[0] = result;
    imp_free(&f.cpu, 0);
}

TEST(FormatShims, Swprintf) {
    static const int32_t wfmt[] = {'%', 'd', ':', '%', 's', 0xE9, 0};
    uint32_t out[16];
    guest_frame f;
    auto run = [&](uint64_t n) {
        std::memset(out, 0xAA, sizeof out);
        f.cpu.x[0] = rt_addr(out);
        f.cpu.x[1] = n;
        f.cpu.x[2] = rt_addr(wfmt);
        f.regs(3, 0, {gi(12), gp("\xC3\xA9")});
        imp_swprintf(&f.cpu, 0);
        return (int64_t)f.cpu.x[0];
    };
    // %s copies the UTF-8 bytes one per 32-bit unit. The format's own 0xE9 is narrowed to '?'. The
    // count leaves out the terminator.
    EXPECT_EQ(run(16), 6); // "12:" + two UTF-8 bytes + the narrowed '?'
    const uint32_t expect[] = {'1', '2', ':', 0xC3, 0xA9, '?', 0};
    EXPECT_EQ(std::memcmp(out, expect, sizeof expect), 0);
    // Capacity 4 cannot hold the 7 units, so the call returns -1 after writing "12:" and a
    // terminator. The 0xAA fill shows nothing is written beyond that.
    EXPECT_EQ(run(4), -1);
    const uint32_t cut[] = {'1', '2', ':', 0, 0xAAAAAAAAu};
    EXPECT_EQ(std::memcmp(out, cut, sizeof cut), 0);
    EXPECT_EQ(run(0), -1);
    // Capacity 0 writes nothing at all.
    EXPECT_EQ(out[0], 0xAAAAAAAAu);
}

// ---- scanning ----

TEST(Scan, EdgeCases) {
    int32_t a, b;
    char s1[16], s2[16];
    uint8_t hh;
    int16_t h;
    int64_t l;
    float fl;
    double db;
    struct row {
        const char *in, *fmt;
        std::initializer_list<guest_arg> args;
        int ret;
        std::function<void()> check;
    };
    // The sentinels -7 and 'z' show which outputs a scan leaves untouched.
    auto reset = [&] {
        a = b = -7;
        std::memset(s1, 'z', sizeof s1);
        std::memset(s2, 'z', sizeof s2);
        hh = 0;
        h = 0;
        l = 0;
        fl = 0;
        db = 0;
    };
    // Input ending before the first conversion returns -1, and a mismatch returns 0. %c skips no
    // white space, and a scanset may start with ']' and end with a literal '-'. %3c needs exactly
    // three characters. %hhu stores 300 mod 256 = 44. %*d and %n are not counted, and %n stores
    // the 3 characters consumed. Input ending inside a literal before any conversion gives -1.
    row rows[] = {
        {"1",
         "%d %d",
         {gp(&a), gp(&b)},
         1,
         [&] {
             EXPECT_EQ(a, 1);
             EXPECT_EQ(b, -7);
         }},
        {"", "%d %d", {gp(&a), gp(&b)}, -1, nullptr},
        {"   ", "%d", {gp(&a)}, -1, nullptr},
        {"x", "%d %d", {gp(&a), gp(&b)}, 0, nullptr},
        {"12345",
         "%3d%d",
         {gp(&a), gp(&b)},
         2,
         [&] {
             EXPECT_EQ(a, 123);
             EXPECT_EQ(b, 45);
         }},
        {"a b",
         "%c%c%c",
         {gp(s1), gp(s1 + 1), gp(s1 + 2)},
         3,
         [&] { EXPECT_EQ(std::memcmp(s1, "a bz", 4), 0); }},
        {"ab,c",
         "%[^,],%s",
         {gp(s1), gp(s2)},
         2,
         [&] {
             EXPECT_STREQ(s1, "ab");
             EXPECT_STREQ(s2, "c");
         }},
        {"]a-b",
         "%[]a-]%s",
         {gp(s1), gp(s2)},
         2,
         [&] {
             EXPECT_STREQ(s1, "]a-");
             EXPECT_STREQ(s2, "b");
         }},
        {"cab", "%[a-c]", {gp(s1)}, 1, [&] { EXPECT_STREQ(s1, "cab"); }},
        {"cab", "%[c-a]", {gp(s1)}, 0, nullptr}, // a reversed range adds nothing
        {"xyz", "%[a-c]", {gp(s1)}, 0, nullptr},
        {"abc",
         "%2s%s",
         {gp(s1), gp(s2)},
         2,
         [&] {
             EXPECT_STREQ(s1, "ab");
             EXPECT_STREQ(s2, "c");
         }},
        {"abcdef", "%3c", {gp(s1)}, 1, [&] { EXPECT_EQ(std::memcmp(s1, "abcz", 4), 0); }},
        {"ab", "%3c", {gp(s1)}, 0, nullptr},
        {"0x1f 017 -3 ff",
         "%i %i %u %hx",
         {gp(&a), gp(&b), gp(&l), gp(&h)},
         4,
         [&] {
             EXPECT_EQ(a, 31);
             EXPECT_EQ(b, 15);
             EXPECT_EQ((uint32_t)l, 0xFFFFFFFDu);
             EXPECT_EQ(h, 0xff);
         }},
        {"300 -2 77",
         "%hhu %hd %ld",
         {gp(&hh), gp(&h), gp(&l)},
         3,
         [&] {
             EXPECT_EQ(hh, 44);
             EXPECT_EQ(h, -2);
             EXPECT_EQ(l, 77);
         }},
        {"1.5 2.25e1",
         "%f %lf",
         {gp(&fl), gp(&db)},
         2,
         [&] {
             EXPECT_EQ(fl, 1.5f);
             EXPECT_EQ(db, 22.5);
         }},
        {"7 8",
         "%*d %d%n",
         {gp(&a), gp(&b)},
         1,
         [&] {
             EXPECT_EQ(a, 8);
             EXPECT_EQ(b, 3);
         }},
        {"1.5", "%Lf", {gp(&db)}, 1, [&] { EXPECT_EQ(db, 0.0); }}, // logged, counted, not stored
        {"100%", "%d%%", {gp(&a)}, 1, nullptr},
        {"5 0x10", "%d %p", {gp(&a), gp(&l)}, 1, [&] { EXPECT_EQ(l, 0); }}, // unsupported: stops
        {"abc", "ab", {}, 0, nullptr},
        {"abc", "", {}, 0, nullptr},
        {"ab", "abc", {}, -1, nullptr},
        {"ab", "%s%[", {gp(s1), gp(s2)}, 1, nullptr},
    };
    for (auto &r : rows) {
        // Scans run with arguments in registers, on the stack and in a va_list; a va_list whose
        // values sit on the stack is not tried here.
        for (placement p : {IN_REGS, ON_STACK, IN_VALIST}) {
            reset();
            guest_frame f;
            rt_args c;
            if (p == IN_VALIST)
                rt_args_valist(&c, &f.cpu, f.valist(2, 0, r.args));
            else {
                // Registers leave x0 and x1 named (input and format); 8 uses up every register so
                // every pointer comes from the stack.
                int first = p == IN_REGS ? 2 : 8;
                f.regs(first, 0, r.args);
                rt_args_regs(&c, &f.cpu, first, 0);
            }
            EXPECT_EQ(rt_vscan(r.in, r.fmt, &c), r.ret)
                << r.fmt << " on \"" << r.in << "\" in " << placement_name(p);
            if (r.check) r.check();
        }
    }
}

TEST(ScanShims, SscanfAndVsscanf) {
    int32_t a = 0, b = 0;
    guest_frame f;
    f.cpu.x[0] = rt_addr("10,20");
    f.cpu.x[1] = rt_addr("%d,%d");
    f.regs(2, 0, {gp(&a), gp(&b)});
    // x0 is the input and x1 the format, with pointers from x2. The result count goes back in x0.
    imp_sscanf(&f.cpu, 0);
    EXPECT_EQ(f.cpu.x[0], 2u);
    EXPECT_EQ(a + b, 30);
    f.cpu.x[0] = rt_addr("");
    f.cpu.x[1] = rt_addr("%d");
    f.cpu.x[2] = f.valist(2, 0, {gp(&a)});
    imp_vsscanf(&f.cpu, 0);
    // The -1 for empty input comes back widened to all 64 bits of x0.
    EXPECT_EQ(f.cpu.x[0], ~0ull); // -1, sign-extended
}

// ---- number parsers ----

TEST(Parsers, StrtoFamilies) {
    vmr_cpu cpu{};
    const char *t = "  -0x1Fzz";
    uint64_t end = 0;
    using shim = void (*)(vmr_cpu *, uint64_t);
    struct {
        shim fn;
        const char *text;
        int base;
        uint64_t value;
        int consumed;
    } rows[] = {
        {imp_strtol, "  -0x1Fzz", 16, (uint64_t)-31, 7},
        {imp_strtol, "99999999999999999999", 10, (uint64_t)INT64_MAX, 20}, // clamped, no ERANGE
        {imp_strtoll, "077", 0, 63, 3},
        {imp_strtoll_l, "12ab", 10, 12, 2},
        {imp_strtoul, "-1", 10, ~0ull, 2},
        {imp_strtoull, "zz", 36, 36 * 35 + 35, 2},
        {imp_strtoull_l, "x", 10, 0, 0},
    };
    // errno is set to 5 first so the check shows no call touches it. The value goes to x0 and the
    // end pointer to the slot in x1. "-1" under strtoul wraps to ~0, "zz" in base 36 is 35*36+35 =
    // 1295, and "x" consumes nothing, so end stays at the text.
    for (auto &r : rows) {
        cpu.guest_errno = 5;
        cpu.x[0] = rt_addr(r.text);
        cpu.x[1] = rt_addr(&end);
        cpu.x[2] = r.base;
        r.fn(&cpu, 0);
        EXPECT_EQ(cpu.x[0], r.value) << r.text;
        EXPECT_EQ(end, rt_addr(r.text) + r.consumed) << r.text;
        EXPECT_EQ(cpu.guest_errno, 5);
    }
    cpu.x[0] = rt_addr(t);
    // A zero end pointer is accepted and simply not written.
    cpu.x[1] = 0; // no end pointer
    cpu.x[2] = 0;
    imp_strtol(&cpu, 0);
    EXPECT_EQ((int64_t)cpu.x[0], -31);

    cpu.v[0].d[1] = 0x1234;
    cpu.x[0] = rt_addr("0.1x");
    cpu.x[1] = rt_addr(&end);
    // The double is returned in v0's low lane, and the rest of v0 is cleared.
    imp_strtod(&cpu, 0);
    EXPECT_EQ(cpu.v[0].f64[0], 0.1);
    EXPECT_EQ(cpu.v[0].d[1], 0u); // the rest of v0 cleared
    imp_strtof(&cpu, 0);
    EXPECT_EQ(cpu.v[0].f32[0], 0.1f);
    EXPECT_EQ(cpu.v[0].s[1], 0u);
    // strtof and the strtold calls rely on x0 and x1 still holding the text and end pointer from
    // the strtod call. strtold returns the parsed double widened exactly, with the high half in
    // d[1], so "0.1" yields the double 0.1's bits, not a nearer binary128.
    for (shim fn : {imp_strtold, imp_strtold_l}) {
        fn(&cpu, 0);
        EXPECT_EQ(cpu.v[0].d[1], 0x3FFB999999999999ull); // the double 0.1 widened exactly
        EXPECT_EQ(cpu.v[0].d[0], 0xA000000000000000ull);
        EXPECT_EQ(end, rt_addr("0.1x") + 3);
    }
}

TEST(Parsers, WideParsersNarrowFirst) {
    static const int32_t text[] = {' ', '4', '2', 0xE9, '1', 0};
    static const int32_t real[] = {'-', '2', '.', '5', 'e', '1', 'q', 0};
    vmr_cpu cpu{};
    uint64_t end = 0;
    using shim = void (*)(vmr_cpu *, uint64_t);
    // The wide text is narrowed to bytes before parsing. 0xE9 stops the digits after "42", and end
    // is measured in 32-bit units: text+3.
    for (shim fn : {imp_wcstol, imp_wcstoll, imp_wcstoul, imp_wcstoull}) {
        cpu.x[0] = rt_addr(text);
        cpu.x[1] = rt_addr(&end);
        cpu.x[2] = 10;
        fn(&cpu, 0);
        EXPECT_EQ(cpu.x[0], 42u);
        EXPECT_EQ(end, rt_addr(text + 3)); // counted in 32-bit units
    }
    cpu.x[0] = rt_addr(real);
    imp_wcstod(&cpu, 0);
    EXPECT_EQ(cpu.v[0].f64[0], -25.0);
    // "-2.5e1" is consumed and 'q' stops the parse, so end is real+6.
    EXPECT_EQ(end, rt_addr(real + 6));
    imp_wcstof(&cpu, 0);
    EXPECT_EQ(cpu.v[0].f32[0], -25.0f);
    imp_wcstold(&cpu, 0);
    // -25 as a binary128: the sign, the exponent for 16 and the fraction for 1.5625, all in the
    // high half.
    EXPECT_EQ(cpu.v[0].d[1], 0xC003900000000000ull);
    EXPECT_EQ(cpu.v[0].d[0], 0u);
}

} // namespace

// ---- glibc's own tables, run through the engines and compared with the host's glibc ----
#ifdef VMR_GLIBC_VECTORS
namespace glibc {

struct printf_double_row {
    int line;
    double value;
    const char *result, *format_string;
};
const printf_double_row tfformat[] = {
#include "glibc_tfformat.inc"
};
struct printf_long_row {
    int line;
    long value;
    const char *result, *format_string;
};
const printf_long_row tiformat[] = {
#include "glibc_tiformat.inc"
};
struct printf_llong_row {
    int line;
    unsigned long long value;
    const char *result, *format_string;
};
const printf_llong_row tllformat[] = {
#include "glibc_tllformat.inc"
};

// The included scanf rows refer to CHAR, so it is defined only around them.
#define CHAR char
struct test {
    const char *str, *fmt;
    int retval;
};
struct test2 {
    const char *str, *fmt;
    int retval;
    char residual;
};
const char *str_double[] = {
#include "glibc_sscanf_str_double.inc"
};
const char *str_long[] = {
#include "glibc_sscanf_str_long.inc"
};
const char *fmt_long[] = {
#include "glibc_sscanf_fmt_long.inc"
};
const test int_tests[] = {
#include "glibc_sscanf_int.inc"
};
const test double_tests[] = {
#include "glibc_sscanf_double.inc"
};
const test2 double_tests2[] = {
#include "glibc_sscanf_double2.inc"
};
#undef CHAR
struct ltest {
    const char *str;
    double expect;
    char left;
    int err;
};
// The loop below stops at the row whose str is null.
const ltest strtod_tests[] = {
#include "glibc_strtod.inc"
};

} // namespace glibc

// Rows where the guest's C library deliberately answers differently from glibc, each named by
// its table and its id (the source line for printf rows, the row number in the order the test
// runs them for the scan rows) and reviewed one by one. A row that stops differing must leave
// this list: an excuse nobody uses fails the test.
struct excuse {
    const char *table;
    int id;
    const char *reason;
};
constexpr const char kLocaleDigits[] =
    "'I' (locale digits) is a glibc extension; the guest's printf emits unknown conversions unchanged";
// Printf excuses are keyed by the row's source line and scan excuses by the running row number.
const excuse kExcuses[] = {
    {"tiformat.c", 5029, kLocaleDigits},
    {"tiformat.c", 5030, kLocaleDigits},
    {"tiformat.c", 5031, kLocaleDigits},
    {"tiformat.c", 5032, kLocaleDigits},
    {"tiformat.c", 5033, kLocaleDigits},
    {"tiformat.c", 5034, kLocaleDigits},
    {"tiformat.c", 5035, kLocaleDigits},
    {"tiformat.c", 5036, kLocaleDigits},
    {"tiformat.c", 5037, kLocaleDigits},
    {"tst-sscanf.c", 6,
     "%I9ld: 'I' (locale digits) is a glibc extension, an unsupported conversion for the guest"},
    {"tst-sscanf.c", 7,
     "%'11ld: grouping in scanf is a glibc extension, an unsupported conversion for the guest"},
    {"tst-sscanf.c", 8, "%I'11ld: locale digits and grouping are glibc extensions"},
    {"tst-sscanf.c", 30, "%p is not among the guest's scanf conversions: logged, the scan stops"},
    {"tst-sscanf.c", 34,
     "foo%%bar%d on \"foo \\t %bar1\": the guest's %% matches the next input character "
     "without skipping white space first"},
};

// Counts one table's rows and checks them against the host, with excuses allowed.
struct tally {
    const char *name;
    // The printf loops stop at a row whose line is 0, so a cut or empty table would run fewer rows
    // than this.
    size_t expected_rows; // the table as extracted: an empty or cut table fails
    int run = 0, agree = 0, excused = 0;
    std::vector<int> excuses_used;
    // Whether row `id` of this table is excused, remembering that the excuse was needed.
    bool is_excused(int id) {
        // Linear search, recording each hit so that check() can reject excuses that went unused.
        for (const excuse &e : kExcuses)
            if (!strcmp(e.table, name) && e.id == id) {
                excuses_used.push_back(id);
                return true;
            }
        return false;
    }
    void check() {
        EXPECT_EQ((size_t)run, expected_rows) << name;
        // Every row that ran must have agreed with the host or been excused.
        EXPECT_EQ(agree + excused, run) << name;
        for (const excuse &e : kExcuses) {
            if (strcmp(e.table, name) != 0) continue;
            // An excuse for this table that no row needed fails the test with its reason.
            EXPECT_NE(std::find(excuses_used.begin(), excuses_used.end(), e.id), excuses_used.end())
                << name << " row " << e.id << " is excused but agrees with the host now: " << e.reason;
        }
        std::printf("glibc %s rows: %d run, %d agree with the host, %d excused\n", name, run, agree, excused);
    }
};

template <typename Row>
void run_printf_table(const char *name, const Row *rows, size_t count, bool fp, size_t expected_rows) {
    tally t{name, expected_rows};
    char host[4096];
    for (size_t k = 0; k < count && rows[k].line; k++) {
        const Row &r = rows[k];
        t.run++;
        // The host gets the value as its row type, a double or an integer, so its own conversion
        // sees the same argument as the guest's.
        int hl = fp ? std::snprintf(host, sizeof host, r.format_string, (double)r.value)
                    : std::snprintf(host, sizeof host, r.format_string, r.value);
        guest_arg arg = fp ? gd((double)r.value) : gi((uint64_t)r.value);
        bool same = true;
        std::string first_diff;
        for (placement p : kPlacements) {
            uint64_t len;
            std::string mine = vformat(p, r.format_string, {arg}, 4096, &len);
            // Both the text and the returned length must match in all four placements for a row to
            // count as agreeing.
            if (mine != std::string(host, hl) || (int)len != hl) {
                same = false;
                first_diff = std::string(placement_name(p)) + ": [" + mine + "]";
            }
        }
        if (same) {
            t.agree++;
        } else if (t.is_excused(r.line)) {
            t.excused++;
        } else {
            ADD_FAILURE() << name << " line " << r.line << " \"" << r.format_string << "\": host [" << host
                          << "] " << first_diff;
        }
    }
    t.check();
}

TEST(GlibcVectors, Printf) {
    run_printf_table("tfformat.c", glibc::tfformat, std::size(glibc::tfformat), true, 4046);
    run_printf_table("tiformat.c", glibc::tiformat, std::size(glibc::tiformat), false, 5019);
    run_printf_table("tllformat.c", glibc::tllformat, std::size(glibc::tllformat), false, 7);
}

// Scans with up to six pointer arguments into 8-byte slots; the engine and the host must
// return the same count and leave the same bytes behind.
struct scan_result {
    int ret;
    uint64_t slot[6];
    bool operator==(const scan_result &o) const {
        return ret == o.ret && std::memcmp(slot, o.slot, sizeof slot) == 0;
    }
};

// Six pointers are always passed; sscanf ignores any the format does not use.
scan_result host_scan(const char *in, const char *fmt) {
    scan_result r{};
    r.ret = std::sscanf(in, fmt, &r.slot[0], &r.slot[1], &r.slot[2], &r.slot[3], &r.slot[4], &r.slot[5]);
    return r;
}

scan_result engine_scan(placement p, const char *in, const char *fmt) {
    scan_result r{};
    guest_frame f;
    rt_args c;
    std::initializer_list<guest_arg> args = {gp(&r.slot[0]), gp(&r.slot[1]), gp(&r.slot[2]),
                                             gp(&r.slot[3]), gp(&r.slot[4]), gp(&r.slot[5])};
    if (p == IN_VALIST || p == IN_VALIST_STACK) {
        // IN_VALIST_STACK names all eight general registers, so the pointers come from the
        // va_list's stack area.
        rt_args_valist(&c, &f.cpu, f.valist(p == IN_VALIST ? 2 : 8, 0, args));
    } else {
        int first = p == IN_REGS ? 2 : 8;
        f.regs(first, 0, args);
        rt_args_regs(&c, &f.cpu, first, 0);
    }
    r.ret = rt_vscan(in, fmt, &c);
    return r;
}

void run_scan_row(tally &t, const char *in, const char *fmt) {
    t.run++;
    scan_result host = host_scan(in, fmt);
    bool same = true;
    for (placement p : kPlacements)
        same &= engine_scan(p, in, fmt) == host;
    if (same) {
        t.agree++;
    } else if (t.is_excused(t.run)) {
        t.excused++;
    } else {
        scan_result mine = engine_scan(IN_REGS, in, fmt);
        ADD_FAILURE() << "\"" << fmt << "\" on \"" << in << "\": host " << host.ret << " engine " << mine.ret;
    }
}

TEST(GlibcVectors, Sscanf) {
    // The order of the five loops fixes the row numbers that the scan excuses name; 44 rows in
    // all.
    tally t{"tst-sscanf.c", 44};
    for (const char *s : glibc::str_double)
        run_scan_row(t, s, "%11lf%11lf%11lf%11lf%11lf%11lf");
    for (size_t k = 0; k < std::size(glibc::str_long); k++)
        run_scan_row(t, glibc::str_long[k], glibc::fmt_long[k]);
    for (auto &r : glibc::int_tests)
        run_scan_row(t, r.str, r.fmt);
    for (auto &r : glibc::double_tests)
        run_scan_row(t, r.str, r.fmt);
    for (auto &r : glibc::double_tests2)
        run_scan_row(t, r.str, r.fmt);
    t.check();
}

TEST(GlibcVectors, Strtod) {
    tally t{"tst-strtod.c", 37};
    for (const glibc::ltest *r = glibc::strtod_tests; r->str; r++) {
        // The number as a scanf field (the value and the characters consumed) ...
        run_scan_row(t, r->str, "%lf%n");
        // ... and through the strtod and strtold shims.
        vmr_cpu cpu{};
        uint64_t end = 0;
        cpu.x[0] = rt_addr(r->str);
        cpu.x[1] = rt_addr(&end);
        imp_strtod(&cpu, 0);
        char *host_end;
        double host = std::strtod(r->str, &host_end);
        // The strtod shim must match the host bit for bit and stop at the same character.
        EXPECT_EQ(cpu.v[0].d[0], std::bit_cast<uint64_t>(host)) << r->str;
        EXPECT_EQ(end, rt_addr(host_end)) << r->str;
        imp_strtold(&cpu, 0);
        // Narrowed back from binary128, the strtold result must equal the host's double, or zero
        // where that double is subnormal.
        EXPECT_EQ(rt_f128_to_double({cpu.v[0].d[0], cpu.v[0].d[1]}),
                  host == 0 || std::fabs(host) >= 2.2250738585072014e-308 ? host : 0.0)
            << r->str;
    }
    t.check();
}
#endif
