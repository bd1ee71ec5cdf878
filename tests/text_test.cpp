// Fonts and text from the embedded Inter faces: the font cache, metrics, UTF-8 decoding, kerned
// widths, the glyph table's growth, and text composited into a pixel buffer inside its clip.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "gfx/gfx.h"
#include "test_shell.h"

// The oracle: stb_truetype itself, reading the same face from the system's font file.
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

namespace {

// Debian 12's Inter: 2816 units per em, hhea ascender 2728, descender -680, line gap 0.
constexpr float UNITS_PER_EM = 2816, ASCENDER = 2728, DESCENDER = 680;

float advance_of(rt_font *font, int32_t cp) {
    int w, h, x, y;
    float advance = 0;
    rt_font_glyph(font, cp, &w, &h, &x, &y, &advance);
    return advance;
}

struct buffer {
    int w, h;
    std::vector<uint32_t> px;
    buffer(int w, int h, uint32_t fill) : w(w), h(h), px((size_t)w * h, fill) {}
    // Pixels that differ from `fill`, as a bounding box; false when none differ.
    bool changed(uint32_t fill, int *x0, int *y0, int *x1, int *y1) const {
        *x0 = *y0 = 1 << 30;
        *x1 = *y1 = -1;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                if (px[(size_t)y * w + x] != fill) {
                    *x0 = std::min(*x0, x), *y0 = std::min(*y0, y);
                    *x1 = std::max(*x1, x), *y1 = std::max(*y1, y);
                }
        return *x1 >= 0;
    }
};

} // namespace

TEST(Font, FontsAreCachedByWeightAndSizeWithTheFacesMetrics) {
    rt_font *a = rt_font_get(1, 16);
    EXPECT_EQ(rt_font_get(1, 16), a);
    EXPECT_EQ(rt_font_get(1, 16.005f), a);
    EXPECT_NE(rt_font_get(1, 16.02f), a);
    EXPECT_NE(rt_font_get(2, 16), a);
    rt_font *odd = rt_font_get(5, 16), *regular = rt_font_get(0, 16);
    EXPECT_NE(odd, regular);             // a font of its own, as asked ...
    EXPECT_EQ(odd->face, regular->face); // ... of the Regular face
    EXPECT_EQ(advance_of(odd, 'W'), advance_of(regular, 'W'));
    EXPECT_NE(advance_of(odd, 'W'), advance_of(rt_font_get(2, 16), 'W'));

    rt_font *f = rt_font_get(0, 20);
    ASSERT_NE(f->face, nullptr);
    EXPECT_FLOAT_EQ(rt_font_ascent(f), 19.375f);
    EXPECT_FLOAT_EQ(f->ascent, ASCENDER * 20 / UNITS_PER_EM);
    EXPECT_FLOAT_EQ(f->descent, DESCENDER * 20 / UNITS_PER_EM);
    EXPECT_FLOAT_EQ(f->line_gap, 0);
    EXPECT_FLOAT_EQ(rt_font_line_height(f), (ASCENDER + DESCENDER) * 20 / UNITS_PER_EM);
    // Many sizes: every request still answers with a usable font, and the same one again.
    for (int i = 0; i < 80; i++) {
        rt_font *g = rt_font_get(0, 30 + (float)i);
        ASSERT_EQ(rt_font_get(0, 30 + (float)i), g) << i;
        EXPECT_GT(rt_font_text_width(g, "x", -1), 0) << i;
    }
}

TEST(Font, Utf8DecodingTakesWhatItCanAndReplacesTheRest) {
    const struct {
        const char *text;
        int32_t cp;
        int used;
    } rows[] = {
        {"A", 'A', 1},
        {"\xC3\xA9", 0xE9, 2},
        {"\xE2\x82\xAC", 0x20AC, 3},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\xC3 ", 0xFFFD, 1},    // a lead with a blank after it: the blank is next
        {"\xC3", 0xFFFD, 1},     // the text ends inside a sequence
        {"\xE2\x82", 0xFFFD, 2}, // a three-byte sequence cut after two
        {"\x80\x80", 0, 2},      // a stray continuation byte leads a two-byte sequence
        {"\xFF\x80\x80\x80", 0x1C0000, 4},
        {"", 0, 0}, // the end: no move
    };
    for (const auto &row : rows) {
        const char *p = row.text;
        EXPECT_EQ(rt_utf8_next(&p), row.cp) << row.text;
        EXPECT_EQ(p - row.text, row.used) << row.text;
    }
    const char *p = "\xC3 x";
    rt_utf8_next(&p);
    EXPECT_EQ(rt_utf8_next(&p), ' ');
}

TEST(Font, WidthsSumAdvancesWithKerningUpToTheLength) {
    rt_font *f = rt_font_get(0, 40);
    EXPECT_EQ(rt_font_text_width(f, "", -1), 0);
    const float a = advance_of(f, 'A'), v = advance_of(f, 'V');
    EXPECT_GT(a, 0);
    EXPECT_FLOAT_EQ(rt_font_text_width(f, "A", -1), a);
    EXPECT_LT(rt_font_text_width(f, "AV", -1), a + v); // Inter kerns this pair
    EXPECT_FLOAT_EQ(rt_font_text_width(f, "AV", 1), a);
    EXPECT_FLOAT_EQ(rt_font_text_width(f, "A\0V", 3), a); // a decoded 0 ends the text
    // A length that cuts a sequence reads no further than the length.
    EXPECT_FLOAT_EQ(rt_font_text_width(f, "\xC3\xA9", 1), advance_of(f, 0xFFFD));
    EXPECT_FLOAT_EQ(rt_font_text_width(f, "\xC3\xA9", 2), advance_of(f, 0xE9));
}

TEST(Font, GlyphTableDoublesAtHalfFullAndKeepsEveryGlyph) {
    rt_font *f = rt_font_get(1, 13);
    ASSERT_EQ(f->capacity, 256);
    std::vector<const uint8_t *> bitmaps;
    for (int32_t cp = 0x100; cp < 0x100 + 200; cp++) {
        // The lookup that finds 128 glyphs in the table doubles it first.
        const int before = f->count;
        int w, h, x, y;
        float advance;
        bitmaps.push_back(rt_font_glyph(f, cp, &w, &h, &x, &y, &advance));
        EXPECT_EQ(f->capacity, before < 128 ? 256 : 512) << before;
    }
    EXPECT_EQ(f->count, 200);
    EXPECT_EQ(f->capacity, 512);
    for (int32_t cp = 0x100; cp < 0x100 + 200; cp++) {
        int w, h, x, y;
        float advance;
        EXPECT_EQ(rt_font_glyph(f, cp, &w, &h, &x, &y, &advance), bitmaps[(size_t)(cp - 0x100)]) << cp;
    }
    EXPECT_EQ(f->count, 200);
}

TEST(Font, DrawingBlendsInsideTheClipOnly) {
    rt_font *f = rt_font_get(2, 32);
    const uint32_t fill = 0xFF102030;
    int gw, gh, gx, gy;
    float advance;
    const uint8_t *bitmap = rt_font_glyph(f, 'H', &gw, &gh, &gx, &gy, &advance);
    ASSERT_NE(bitmap, nullptr);

    // The glyph's top-left pixel lands at round(pen) + its offsets; halves round away from zero.
    buffer b(64, 64, fill);
    rt_font_draw(f, "H", -1, b.px.data(), b.w, b.h, 0xC08040, 0, 10.5f, 40.5f, 1, 0, b.w, b.h);
    int x0, y0, x1, y1;
    ASSERT_TRUE(b.changed(fill, &x0, &y0, &x1, &y1));
    int ink_x0 = gw, ink_y0 = gh, ink_x1 = -1, ink_y1 = -1;
    for (int y = 0; y < gh; y++)
        for (int x = 0; x < gw; x++)
            if (bitmap[y * gw + x]) {
                ink_x0 = std::min(ink_x0, x), ink_y0 = std::min(ink_y0, y);
                ink_x1 = std::max(ink_x1, x), ink_y1 = std::max(ink_y1, y);
            }
    EXPECT_EQ(x0, 11 + gx + ink_x0);
    EXPECT_EQ(y0, 41 + gy + ink_y0);
    EXPECT_EQ(x1, 11 + gx + ink_x1);
    EXPECT_EQ(y1, 41 + gy + ink_y1);
    // Full coverage takes the colour and clears the high byte; partial coverage blends.
    for (int y = 0; y < gh; y++)
        for (int x = 0; x < gw; x++) {
            const uint32_t px = b.px[(size_t)(41 + gy + y) * b.w + (size_t)(11 + gx + x)];
            const uint8_t c = bitmap[y * gw + x];
            // 0x10 + (0xC0 - 0x10) * 128 / 255 + 0.5 is 0x68, and so on for green and blue.
            const uint32_t expected = c == 255 ? 0x00C08040u : c == 0 ? fill : c == 128 ? 0x00685038u : px;
            EXPECT_EQ(px, expected) << x << "," << y << " coverage " << (int)c;
        }

    // A clip through the middle of the glyph: nothing changes outside it.
    buffer clipped(64, 64, fill);
    const int mid_x = 11 + gx + gw / 2, mid_y = 41 + gy + gh / 2;
    rt_font_draw(f, "H", -1, clipped.px.data(), clipped.w, clipped.h, 0xFFFFFF, mid_x, 10.5f, 40.5f, 1, mid_y,
                 mid_x + 100, mid_y + 100);
    ASSERT_TRUE(clipped.changed(fill, &x0, &y0, &x1, &y1));
    EXPECT_GE(x0, mid_x);
    EXPECT_GE(y0, mid_y);
    // A clip wider than the buffer, and a glyph hanging off its edges, stay inside the buffer.
    buffer edge(8, 8, fill);
    rt_font_draw(f, "HH", -1, edge.px.data(), edge.w, edge.h, 0xFFFFFF, -50, -5, 20, 1, -50, 100, 100);
    EXPECT_TRUE(edge.changed(fill, &x0, &y0, &x1, &y1));

    // A blank has an advance but no ink; alpha 0 changes nothing either.
    int sw, sh, sx, sy;
    float space_advance = 0;
    EXPECT_EQ(rt_font_glyph(f, ' ', &sw, &sh, &sx, &sy, &space_advance), nullptr);
    EXPECT_GT(space_advance, 0);
    for (const auto &[text, alpha] : {std::pair<const char *, float>{"   ", 1.0f}, {"Hello", 0.0f}}) {
        buffer quiet(64, 64, fill);
        rt_font_draw(f, text, -1, quiet.px.data(), quiet.w, quiet.h, 0xFFFFFF, 0, 4, 40, alpha, 0, 64, 64);
        EXPECT_FALSE(quiet.changed(fill, &x0, &y0, &x1, &y1)) << text;
    }
}

// Widths against stb_truetype's own metrics for the same code points: advances and pair kerning
// summed in font units and scaled, with the code points written out by hand.
TEST(Font, WidthsMatchStbTruetypesMetrics) {
    const std::string file = read_file("/usr/share/fonts/opentype/inter/Inter-Regular.otf");
    ASSERT_FALSE(file.empty());
    stbtt_fontinfo info;
    const auto *bytes = reinterpret_cast<const unsigned char *>(file.data());
    ASSERT_TRUE(stbtt_InitFont(&info, bytes, stbtt_GetFontOffsetForIndex(bytes, 0)));
    const float size = 24, scale = stbtt_ScaleForMappingEmToPixels(&info, size);
    const struct {
        const char *text;
        std::vector<int> code_points;
    } rows[] = {
        {"AVATAR Wave, To.",
         {'A', 'V', 'A', 'T', 'A', 'R', ' ', 'W', 'a', 'v', 'e', ',', ' ', 'T', 'o', '.'}},
        {"Caf\xC3\xA9 \xC3\x80 d\xC3\xA9j\xC3\xA0",
         {'C', 'a', 'f', 0xE9, ' ', 0xC0, ' ', 'd', 0xE9, 'j', 0xE0}},
        {"x\xF3\xB0\x80\x80y", {'x', 0xF0000, 'y'}}, // a private-use code point the face lacks
        {"A\xC3 V", {'A', 0xFFFD, ' ', 'V'}},        // a lead byte without its continuation
    };
    rt_font *font = rt_font_get(0, size);
    for (const auto &row : rows) {
        float expected = 0;
        for (size_t i = 0; i < row.code_points.size(); i++) {
            const int cp = row.code_points[i];
            if (i > 0)
                expected += (float)stbtt_GetCodepointKernAdvance(&info, row.code_points[i - 1], cp) * scale;
            int advance, lsb;
            stbtt_GetGlyphHMetrics(&info, stbtt_FindGlyphIndex(&info, cp), &advance, &lsb);
            expected += (float)advance * scale;
        }
        EXPECT_NEAR(rt_font_text_width(font, row.text, -1), expected, 1e-3) << row.text;
    }
    EXPECT_EQ(stbtt_FindGlyphIndex(&info, 0xF0000), 0); // the row above really is a missing glyph
    EXPECT_NE(stbtt_GetCodepointKernAdvance(&info, 'A', 'V'), 0);
}

// One line of each weight drawn into a small grey buffer, against a picture of it rendered once
// and kept in tests/fixtures/text (VMR_UPDATE_FIXTURES=1 writes it anew).
TEST(Font, RenderedLineMatchesTheReferenceBitmap) {
    constexpr int W = 240, H = 78;
    std::vector<uint32_t> px((size_t)W * H, 0x202020);
    const char *lines[] = {"Vellumoor \xC3\x80 7.3 AV", "Lantern: 12/31 \xE2\x80\xA6", "Wave To Bold"};
    for (uint32_t weight = 0; weight < 3; weight++)
        rt_font_draw(rt_font_get(weight, 18), lines[weight], -1, px.data(), W, H, 0xF0C080, 0, 4.25f,
                     20.5f + 25 * (float)weight, 1, 0, W, H);
    std::string gray((size_t)W * H, 0);
    for (size_t i = 0; i < px.size(); i++)
        gray[i] = (char)((px[i] >> 8) & 0xFF); // the green channel: 0x20 background to 0xC0 ink
    const std::string header = "P5\n" + std::to_string(W) + " " + std::to_string(H) + "\n255\n";
    const std::string path = VMR_SOURCE_DIR "/tests/fixtures/text/line.pgm";
    if (getenv("VMR_UPDATE_FIXTURES")) std::ofstream(path, std::ios::binary) << header << gray;
    const std::string reference = read_file(path);
    ASSERT_EQ(reference.size(), header.size() + gray.size()) << path;
    ASSERT_EQ(reference.compare(0, header.size(), header), 0);
    size_t differ = 0;
    for (size_t i = 0; i < gray.size(); i++)
        differ += std::abs((int)(uint8_t)gray[i] - (int)(uint8_t)reference[header.size() + i]) > 1;
    EXPECT_EQ(differ, 0u);
    size_t ink = 0;
    for (char c : gray)
        ink += (uint8_t)c > 0x80;
    EXPECT_GT(ink, 300u); // the reference is not a blank picture
}
