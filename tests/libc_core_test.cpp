// Shims of the guest C library core, called as translated code calls them: arguments in a
// synthetic guest CPU state, results read back from x0/v0 and the guest errno.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/core.h"
#include "libc/libc_internal.h"
#include "shim_call.h"

namespace {

// Short form of rt_addr, so argument lists of guest addresses fit on one line.
uint64_t A(const void *p) { return rt_addr(p); }

// The word just before each block holds the requested size, and the word before that holds the
// host allocation's start. A start 16 to 31 bytes back means two header words plus up to 15 bytes
// of alignment padding.
TEST(GuestHeap, BlocksCarryTheirHeaderAndAlignment) {
    uint64_t a = shim_call(imp_malloc, 0), b = shim_call(imp_malloc, 0);
    ASSERT_NE(a, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a % 16, 0u);
    EXPECT_EQ(rt_ptr<uint64_t>(a)[-1], 0u); // recorded size
    uint64_t host = rt_ptr<uint64_t>(a)[-2];
    EXPECT_GE(a, host + 16);
    EXPECT_LE(a, host + 31);
    shim_call(imp_free, a);
    shim_call(imp_free, b);
    // free of a null address must return without touching memory.
    shim_call(imp_free, 0);

    // 10 times 12 gives a recorded size of 120, and all 120 bytes must read as zero.
    uint64_t c = shim_call(imp_calloc, 10, 12);
    ASSERT_NE(c, 0u);
    EXPECT_EQ(rt_ptr<uint64_t>(c)[-1], 120u);
    for (int i = 0; i < 120; i++)
        ASSERT_EQ(rt_ptr<uint8_t>(c)[i], 0);
    shim_call(imp_free, c);
    // 2^33 times 2^33 is 2^66, which wraps to 0 in 64 bits; calloc must return null rather than
    // hand out a block of the wrapped size.
    EXPECT_EQ(shim_call(imp_calloc, 1ull << 33, 1ull << 33), 0u); // product overflows
    // Adding the 16 header bytes to this size wraps past 2^64, so the allocation must fail instead
    // of returning a tiny block.
    EXPECT_EQ(shim_call(imp_malloc, ~0ull - 8), 0u);              // size plus header overflows
}

// realloc returns a new address even when shrinking (100 to 3 bytes) and copies only the bytes
// both sizes share.
TEST(GuestHeap, ReallocAlwaysMovesAndKeepsTheCommonPrefix) {
    uint64_t a = shim_call(imp_malloc, 8);
    std::memcpy(rt_ptr<void>(a), "abcdefgh", 8);
    uint64_t b = shim_call(imp_realloc, a, 100);
    ASSERT_NE(b, 0u);
    EXPECT_NE(b, a);
    EXPECT_EQ(std::memcmp(rt_ptr<void>(b), "abcdefgh", 8), 0);
    EXPECT_EQ(rt_ptr<uint64_t>(b)[-1], 100u);
    uint64_t c = shim_call(imp_realloc, b, 3);
    EXPECT_NE(c, b);
    EXPECT_EQ(std::memcmp(rt_ptr<void>(c), "abc", 3), 0);
    // A new size of 0 frees the block and returns null; a null old pointer makes realloc behave as
    // malloc.
    EXPECT_EQ(shim_call(imp_realloc, c, 0), 0u); // frees
    uint64_t d = shim_call(imp_realloc, 0, 24);  // as malloc
    EXPECT_EQ(rt_ptr<uint64_t>(d)[-1], 24u);
    // A failing allocation keeps the old block valid.
    EXPECT_EQ(shim_call(imp_realloc, d, ~0ull - 4), 0u);
    // The size word still reading 24 shows the old block was neither freed nor resized.
    EXPECT_EQ(rt_ptr<uint64_t>(d)[-1], 24u);
    shim_call(imp_free, d);
}

// Alignments below 16 are raised to the heap's own 16. The memset checks that all 40 requested
// bytes are writable, and the size word still records 40.
TEST(GuestHeap, PosixMemalign) {
    struct {
        uint64_t align, expect;
    } cases[] = {{4, 16}, {8, 16}, {16, 16}, {64, 64}, {4096, 4096}};
    for (auto c : cases) {
        uint64_t out = 0;
        EXPECT_EQ(shim_call(imp_posix_memalign, A(&out), c.align, 40), 0u);
        ASSERT_NE(out, 0u);
        EXPECT_EQ(out % c.expect, 0u) << c.align;
        EXPECT_EQ(rt_ptr<uint64_t>(out)[-1], 40u);
        std::memset(rt_ptr<void>(out), 0xAB, 40);
        shim_call(imp_free, out);
    }
    uint64_t out = 7;
    // On failure the shim returns 12 (ENOMEM in Linux numbering) and leaves the output word as it
    // was.
    EXPECT_EQ(shim_call(imp_posix_memalign, A(&out), 16, ~0ull - 8), 12u);
    EXPECT_EQ(out, 7u);
}

// One vmr_cpu is reused so the returned x0 shows what the shim left there; memcpy, strcpy and the
// others return their first argument.
TEST(ByteStrings, ResultsAndFirstArgumentConvention) {
    char buf[32] = {};
    vmr_cpu cpu{};
    EXPECT_EQ(shim_call(cpu, imp_memcpy, {A(buf), A("hello"), 6}), A(buf)); // x0 untouched
    EXPECT_STREQ(buf, "hello");
    shim_call(cpu, imp_memmove, {A(buf + 1), A(buf), 5});
    EXPECT_STREQ(buf, "hhello");
    // 0x17A has low byte 0x7A, which is 'z'.
    shim_call(cpu, imp_memset, {A(buf), 0x17A, 2}); // only the low byte counts
    EXPECT_EQ(std::memcmp(buf, "zzello", 6), 0);
    EXPECT_EQ(shim_call(cpu, imp_strcpy, {A(buf), A("ab")}), A(buf));
    shim_call(cpu, imp_strcat, {A(buf), A("cd")});
    EXPECT_STREQ(buf, "abcd");
    std::memset(buf, 'x', sizeof buf);
    shim_call(cpu, imp_strncpy, {A(buf), A("ab"), 4});
    // strncpy pads with NULs up to n = 4 and leaves the fifth byte alone.
    EXPECT_EQ(std::memcmp(buf, "ab\0\0x", 5), 0);

    const char *t = "a/b/c";
    EXPECT_EQ(shim_call(imp_strlen, A(t)), 5u);
    EXPECT_EQ(shim_call(imp_strrchr, A(t), '/'), A(t + 3));
    EXPECT_EQ(shim_call(imp_strrchr, A(t), 'z'), 0u);
    EXPECT_EQ(shim_call(imp_strstr, A(t), A("b/")), A(t + 2));
    EXPECT_EQ(shim_call(imp_strstr, A(t), A("q")), 0u);
    // memchr compares only the low byte, so 0x163 finds 'c'.
    EXPECT_EQ(shim_call(imp_memchr, A(t), 0x100 + 'c', 5), A(t + 4));
    // With n = 4 only offsets 0 to 3 are searched, and 'c' sits at offset 4.
    EXPECT_EQ(shim_call(imp_memchr, A(t), 'c', 4), 0u);
    // int results are sign-extended to 64 bits.
    EXPECT_EQ((int64_t)shim_call(imp_strcmp, A("a"), A("b")) < 0, true);
    // A high word of all ones shows the negative int was sign-extended.
    EXPECT_EQ(shim_call(imp_strcmp, A("a"), A("b")) >> 32, 0xFFFFFFFFu);
    // Bytes compare as unsigned, so 0xFF is greater than 0x01.
    EXPECT_GT((int64_t)shim_call(imp_memcmp, A("\xff"), A("\x01"), 1), 0);
    EXPECT_EQ(shim_call(imp_strncmp, A("abX"), A("abY"), 2), 0u);
    // 'B' is 0x42 and 'a' is 0x61, so plain byte order puts "B" first.
    EXPECT_LT((int64_t)shim_call(imp_strcoll, A("B"), A("a")), 0); // byte order, not collation
}

// strxfrm returns the full source length, 6, while copying only n = 3 bytes.
TEST(ByteStrings, StrxfrmAndStrerror) {
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(shim_call(imp_strxfrm, A(buf), A("abcdef"), 3), 6u);
    EXPECT_EQ(std::memcmp(buf, "abcx", 4), 0); // no terminator when src is too long
    // A null destination with n = 0 only measures the source.
    EXPECT_EQ(shim_call(imp_strxfrm, 0, A("abc"), 0), 3u);

    EXPECT_STREQ(rt_ptr<char>(shim_call(imp_strerror, 2)), strerror(2));
    std::memset(buf, 'x', sizeof buf);
    // The message is cut to 7 characters plus a terminator to fit the 8-byte buffer, and the call
    // still returns 0, as it does with a zero size.
    EXPECT_EQ(shim_call(imp_strerror_r, 2, A(buf), sizeof buf), 0u);
    EXPECT_EQ(std::strncmp(buf, strerror(2), 7), 0);
    EXPECT_EQ(buf[7], 0);
    EXPECT_EQ(shim_call(imp_strerror_r, 2, A(buf), 0), 0u);
}

// Each class must accept every byte in yes and reject every value in no. The rejects include bytes
// above 0x7F, EOF as all ones, and values such as 0x120 whose low byte alone would match.
TEST(CharClasses, AsciiOnly) {
    struct {
        vmr_fn fn;
        const char *name;
        const char *yes;
        uint64_t no[4];
    } cases[] = {
        {imp_isspace, "isspace", " \t\n\v\f\r", {0xA0, (uint64_t)-1, 'a', 0x120}},
        {imp_islower, "islower", "az", {'A', 0xE9, (uint64_t)-1, '0'}},
        {imp_isupper, "isupper", "AZ", {'a', 0xC9, '@', '['}},
        {imp_isxdigit, "isxdigit", "09afAF", {'g', 'G', 0x100 + '0', ' '}},
        {imp_iswalpha, "iswalpha", "azAZ", {0xE9, '0', 0xC1, '_'}},
        {imp_iswblank, "iswblank", " \t", {'\n', 0x3000, 'a', 0xA0}},
        {imp_iswcntrl, "iswcntrl", "\x01\x1f\x7f", {' ', 0x85, 'a', 0x200}},
        {imp_iswdigit, "iswdigit", "09", {'a', 0x660, '/', ':'}},
        {imp_iswlower, "iswlower", "az", {'A', 0xE9, '{', 0x3B1}},
        {imp_iswprint, "iswprint", " ~a", {0x7F, 0x1F, 0xE9, 0x4E00}},
        {imp_iswpunct, "iswpunct", "!/:@[`{~", {' ', 'a', '0', 0xA1}},
        {imp_iswspace, "iswspace", " \t\r", {0x85, 0x2028, 'a', 0xA0}},
        {imp_iswupper, "iswupper", "AZ", {'a', 0xC9, '@', 0x391}},
        {imp_iswxdigit, "iswxdigit", "09afAF", {'g', 0xFF10, ' ', 'x'}},
    };
    for (auto &c : cases) {
        // The cast through uint8_t passes each character as a non-negative value.
        for (const char *p = c.yes; *p; p++)
            EXPECT_EQ(shim_call(c.fn, (uint64_t)(uint8_t)*p), 1u) << c.name << " " << (int)*p;
        for (uint64_t v : c.no)
            EXPECT_EQ(shim_call(c.fn, v), 0u) << c.name << " " << v;
    }
    // Wide classes look only at the low 32 bits.
    EXPECT_EQ(shim_call(imp_iswdigit, 0x7700000000ull + '5'), 1u);
}

// Only ASCII letters change case; 0xE9 and 0xC9 come back unchanged.
TEST(CharClasses, CaseMappingIsAsciiOnly) {
    EXPECT_EQ(shim_call(imp_tolower, 'Q'), (uint64_t)'q');
    EXPECT_EQ(shim_call(imp_tolower, 'q'), (uint64_t)'q');
    EXPECT_EQ(shim_call(imp_toupper, 'q'), (uint64_t)'Q');
    EXPECT_EQ(shim_call(imp_toupper, 0xE9), 0xE9u);
    // EOF comes back as -1 across all 64 bits.
    EXPECT_EQ(shim_call(imp_toupper, (uint64_t)-1), ~0ull); // EOF stays -1, sign-extended
    EXPECT_EQ(shim_call(imp_towupper, 'z'), (uint64_t)'Z');
    EXPECT_EQ(shim_call(imp_towlower, 0xC9), 0xC9u);
    // WEOF is an unsigned 32-bit value, so it comes back with the upper half zero.
    EXPECT_EQ(shim_call(imp_towlower, 0xFFFFFFFFull), 0xFFFFFFFFull); // WEOF zero-extended
}

// setlocale reports "C" both when asked to switch and when queried with a null name.
TEST(Locale, FixedRecords) {
    EXPECT_STREQ(rt_ptr<char>(shim_call(imp_setlocale, 6, A("de_DE.UTF-8"))), "C");
    EXPECT_STREQ(rt_ptr<char>(shim_call(imp_setlocale, 0, 0)), "C");
    // newlocale hands out a 64-byte record of zeros, and uselocale returns the record it is given.
    uint64_t loc = shim_call(imp_newlocale, 63, A("C"), 0);
    EXPECT_NE(loc, 0u);
    EXPECT_EQ(shim_call(imp_uselocale, loc), loc);
    for (int i = 0; i < 64; i++)
        EXPECT_EQ(rt_ptr<uint8_t>(loc)[i], 0);
    shim_call(imp_freelocale, loc);

    // The record is read as ten string pointers followed by char fields. The first pointer is the
    // decimal point, the other nine share one empty string, and bytes 80 to 93 hold CHAR_MAX
    // (127).
    uint8_t *lc = rt_ptr<uint8_t>(shim_call(imp_localeconv));
    const char *const *strs = reinterpret_cast<const char *const *>(lc);
    EXPECT_STREQ(strs[0], ".");
    for (int i = 1; i < 10; i++) {
        EXPECT_STREQ(strs[i], "");
        EXPECT_EQ(strs[i], strs[1]); // one shared empty string
    }
    for (int i = 80; i < 94; i++)
        EXPECT_EQ(lc[i], 127);
}

// Units compare as unsigned 32-bit values, so 0x80000000 sorts above 1. That gives a result of 1
// one way and -1 (all bits) the other, while the first unit alone compares equal.
TEST(WideStrings, UnitsCompareUnsigned) {
    uint32_t a[] = {'a', 0x80000000u, 'c', 0};
    uint32_t b[] = {'a', 1, 'c', 0};
    vmr_cpu cpu{};
    EXPECT_EQ(shim_call(imp_wcslen, A(a)), 3u);
    EXPECT_EQ(shim_call(imp_wmemcmp, A(a), A(b), 3), 1u);
    EXPECT_EQ(shim_call(imp_wmemcmp, A(b), A(a), 3), ~0ull);
    EXPECT_EQ(shim_call(imp_wmemcmp, A(b), A(a), 1), 0u);
    EXPECT_EQ(shim_call(imp_wcscoll, A(a), A(b)), 1u);
    EXPECT_EQ(shim_call(imp_wcscoll, A(b), A(b)), 0u);
    EXPECT_EQ(shim_call(imp_wmemchr, A(a), 0x80000000u, 4), A(a + 1));
    EXPECT_EQ(shim_call(imp_wmemchr, A(a), 'c', 2), 0u);
    uint32_t d[6] = {};
    EXPECT_EQ(shim_call(cpu, imp_wmemcpy, {A(d), A(a), 3}), A(d));
    EXPECT_EQ(std::memcmp(d, a, 12), 0);
    // An overlapping move one unit to the right leaves d as a, a, 0x80000000, c.
    shim_call(cpu, imp_wmemmove, {A(d + 1), A(d), 3});
    EXPECT_EQ(d[3], 'c');
    // Five units are filled, so d[5] keeps its zero.
    EXPECT_EQ(shim_call(cpu, imp_wmemset, {A(d), 0x1F600, 5}), A(d));
    EXPECT_EQ(d[4], 0x1F600u);
    EXPECT_EQ(d[5], 0u);
    std::memset(d, 0xFF, sizeof d);
    // Unlike strxfrm above, d[2] is a terminator rather than 'c', so with n = 3 two units are
    // copied; the return value is still the source length.
    EXPECT_EQ(shim_call(imp_wcsxfrm, A(d), A(a), 3), 3u);
    EXPECT_EQ(d[1], 0x80000000u);
    EXPECT_EQ(d[2], 0u);
    EXPECT_EQ(shim_call(imp_wcsxfrm, 0, A(a), 0), 3u);
}

TEST(Multibyte, SingleCharacters) {
    vmr_cpu cpu{};
    uint32_t wc = 0;
    const uint8_t e_acute[] = {0xC3, 0xA9}, cont[] = {0x80}, overlong_nul[] = {0xC0, 0x80};
    // UTF-8 needs at most 4 bytes per character.
    EXPECT_EQ(shim_call(imp___ctype_get_mb_cur_max), 4u);
    EXPECT_EQ(shim_call(cpu, imp_mbtowc, {A(&wc), A(e_acute), 2}), 2u);
    EXPECT_EQ(wc, 0xE9u);
    cpu.guest_errno = 0;
    // mbtowc treats a truncated sequence as an error: it returns -1 and sets errno 84 (EILSEQ in
    // Linux numbering).
    EXPECT_EQ(shim_call(cpu, imp_mbtowc, {A(&wc), A(e_acute), 1}), ~0ull);
    EXPECT_EQ(cpu.guest_errno, 84);
    // A null source returns 0, since the conversion keeps no shift state.
    EXPECT_EQ(shim_call(cpu, imp_mbtowc, {0, 0, 0}), 0u);
    cpu.guest_errno = 0;
    // mbrtowc reports an incomplete sequence, and a length of 0, as (size_t)-2 without touching
    // errno.
    EXPECT_EQ(shim_call(cpu, imp_mbrtowc, {A(&wc), A(e_acute), 1, 0}), ~1ull); // (size_t)-2
    EXPECT_EQ(shim_call(cpu, imp_mbrtowc, {A(&wc), A(e_acute), 0, 0}), ~1ull);
    EXPECT_EQ(cpu.guest_errno, 0);
    // A lone continuation byte fails with -1 and errno 84.
    EXPECT_EQ(shim_call(cpu, imp_mbrtowc, {A(&wc), A(cont), 1, 0}), ~0ull);
    EXPECT_EQ(cpu.guest_errno, 84);
    wc = 7;
    // The two-byte form C0 80 is accepted and decodes to 0, so the call returns 0 as it would for
    // a NUL.
    EXPECT_EQ(shim_call(cpu, imp_mbrtowc, {A(&wc), A(overlong_nul), 2, 0}), 0u); // decodes 0
    EXPECT_EQ(wc, 0u);
    EXPECT_EQ(shim_call(cpu, imp_mbrlen, {A(e_acute), 2, 0}), 2u);
    const uint8_t bad_cont[] = {0xE2, 0x41, 0x41};
    // E2 followed by a byte that is not a continuation makes the sequence invalid.
    EXPECT_EQ(shim_call(cpu, imp_mbrlen, {A(bad_cont), 3, 0}), ~0ull);

    uint8_t out[4] = {};
    EXPECT_EQ(shim_call(cpu, imp_wcrtomb, {A(out), 0x1F600, 0}), 4u);
    EXPECT_EQ(std::memcmp(out, "\xF0\x9F\x98\x80", 4), 0);
    // A null buffer makes wcrtomb report only the length, which is 3 for U+20AC.
    EXPECT_EQ(shim_call(cpu, imp_wcrtomb, {0, 0x20AC, 0}), 3u);
    EXPECT_EQ(shim_call(cpu, imp_wcrtomb, {A(out), 0xD800, 0}), 3u); // surrogates encode too
    cpu.guest_errno = 0;
    // Anything above U+10FFFF fails with errno 84.
    EXPECT_EQ(shim_call(cpu, imp_wcrtomb, {A(out), 0x110000, 0}), ~0ull);
    EXPECT_EQ(cpu.guest_errno, 84);

    EXPECT_EQ(shim_call(imp_btowc, 'a'), (uint64_t)'a');
    // Bytes from 0x80 up, and EOF, map to WEOF (0xFFFFFFFF).
    EXPECT_EQ(shim_call(imp_btowc, 0x80), 0xFFFFFFFFull);
    EXPECT_EQ(shim_call(imp_btowc, (uint64_t)-1), 0xFFFFFFFFull);
    // wctob looks only at the low 32 bits, so 0x100000041 gives 'A'; non-ASCII values give -1.
    EXPECT_EQ(shim_call(imp_wctob, 0x100000041ull), (uint64_t)'A');
    EXPECT_EQ(shim_call(imp_wctob, 0xE9), ~0ull);
}

TEST(Multibyte, StringConversions) {
    vmr_cpu cpu{};
    // The text is 'a', 'b', then the euro sign as three bytes.
    const uint8_t text[] = {0x61, 0x62, 0xE2, 0x82, 0xAC, 0x00};
    uint32_t w[10];
    uint64_t src = A(text);
    // A full conversion returns 3 characters, stores the terminator and sets the source pointer to
    // null.
    EXPECT_EQ(shim_call(cpu, imp_mbsrtowcs, {A(w), A(&src), 10, 0}), 3u);
    EXPECT_EQ(src, 0u);
    const uint32_t expect[] = {0x61, 0x62, 0x20AC, 0};
    EXPECT_EQ(std::memcmp(w, expect, sizeof expect), 0);
    src = A(text);
    // A limit of 2 wide characters stops with the source pointing at the euro's first byte.
    EXPECT_EQ(shim_call(cpu, imp_mbsrtowcs, {A(w), A(&src), 2, 0}), 2u);
    EXPECT_EQ(src, A(text + 2));
    src = A(text);
    // A null destination counts characters without moving the source pointer.
    EXPECT_EQ(shim_call(cpu, imp_mbsrtowcs, {0, A(&src), 0, 0}), 3u); // counts; pointer untouched
    EXPECT_EQ(src, A(text));
    // A byte limit stops before an incomplete character.
    EXPECT_EQ(shim_call(cpu, imp_mbsnrtowcs, {A(w), A(&src), 4, 10, 0}), 2u);
    EXPECT_EQ(src, A(text + 2));
    const uint8_t bad[] = {0x61, 0xFF, 0x62, 0};
    src = A(bad);
    cpu.guest_errno = 0;
    // The invalid 0xFF byte gives -1 and errno 84, and src is left pointing at it.
    EXPECT_EQ(shim_call(cpu, imp_mbsrtowcs, {A(w), A(&src), 10, 0}), ~0ull);
    EXPECT_EQ(src, A(bad + 1));
    EXPECT_EQ(cpu.guest_errno, 84);

    const uint32_t wide[] = {'a', 0x20AC, 'b', 0};
    uint8_t out[8];
    uint64_t wsrc = A(wide);
    std::memset(out, 0xEE, sizeof out);
    // With 3 output bytes, 'a' takes one and the euro's 3 no longer fit. The call stops at 1 byte,
    // src moves to the euro and out[1] stays untouched.
    EXPECT_EQ(shim_call(cpu, imp_wcsnrtombs, {A(out), A(&wsrc), 10, 3, 0}), 1u); // € needs 3 more
    EXPECT_EQ(wsrc, A(wide + 1));
    EXPECT_EQ(out[1], 0xEE);
    wsrc = A(wide);
    // The output is 1 + 3 + 1 = 5 bytes; the terminator is written but not counted, and src
    // becomes null.
    EXPECT_EQ(shim_call(cpu, imp_wcsnrtombs, {A(out), A(&wsrc), 10, 8, 0}), 5u);
    EXPECT_EQ(wsrc, 0u);
    EXPECT_EQ(std::memcmp(out,
                          "a\xE2\x82\xAC"
                          "b",
                          6),
              0); // terminator stored
    wsrc = A(wide);
    // A limit of 2 wide characters converts 'a' and the euro, 4 bytes, and leaves src at 'b'.
    EXPECT_EQ(shim_call(cpu, imp_wcsnrtombs, {A(out), A(&wsrc), 2, 8, 0}), 4u);
    EXPECT_EQ(wsrc, A(wide + 2));
    // A null destination ignores the byte limit of 0 and counts 'b' as 1 byte, without moving src.
    EXPECT_EQ(shim_call(cpu, imp_wcsnrtombs, {0, A(&wsrc), 10, 0, 0}), 1u); // counts without a limit
    EXPECT_EQ(wsrc, A(wide + 2));
    // A limit of 0 wide characters converts nothing.
    EXPECT_EQ(shim_call(cpu, imp_wcsnrtombs, {A(out), A(&wsrc), 0, 8, 0}), 0u);
    const uint32_t bad_wide[] = {'a', 0x110000, 0};
    wsrc = A(bad_wide);
    // A code point above U+10FFFF fails with -1, and src still points at the start of the string.
    EXPECT_EQ(shim_call(cpu, imp_wcsnrtombs, {A(out), A(&wsrc), 10, 8, 0}), ~0ull);
    EXPECT_EQ(wsrc, A(bad_wide));
}

} // namespace
