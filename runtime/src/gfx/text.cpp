// Fonts and text: the embedded Inter faces at any pixel size, glyphs rasterised once and kept in a
// per-font hash table, UTF-8 measuring with kerning, and text composited into 32-bit pixel
// buffers on the CPU. The overlay takes single glyphs from here to build its atlas.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "gfx/gfx.h"

#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_truetype.h>
#pragma GCC diagnostic pop

// The faces' bytes, included by the generated fonts_gen.S.
extern "C" {
extern const unsigned char rt_font_data_regular[], rt_font_data_semibold[], rt_font_data_bold[];
}

// A typeface: its bytes and, from its first font on, its parsed tables.
struct rt_font_face {
    const unsigned char *data;
    bool ready;
    bool usable; // false when the font data could not be parsed: text is then blank
    stbtt_fontinfo info;
    int units_per_em;
};

namespace {

struct {
    std::mutex lock;
    rt_font_face faces[3] = {{rt_font_data_regular, false, false, {}, 0},
                             {rt_font_data_semibold, false, false, {}, 0},
                             {rt_font_data_bold, false, false, {}, 0}};
    // Fonts are never freed, so the pointers handed out stay valid. The first RT_FONT_CACHE are
    // the cache proper; fonts past it are kept too, so asking again finds them instead of
    // building another copy on every request.
    std::vector<rt_font *> fonts;
} s_text;

rt_font_face *face_for(uint32_t weight) {
    rt_font_face *f = &s_text.faces[weight <= 2 ? weight : 0];
    if (!f->ready) {
        f->ready = true;
        f->usable = stbtt_InitFont(&f->info, f->data, stbtt_GetFontOffsetForIndex(f->data, 0)) != 0;
        if (f->usable) {
            // unitsPerEm, from the head table.
            const unsigned char *head = f->data + f->info.head;
            f->units_per_em = head[18] << 8 | head[19];
            if (f->units_per_em == 0) f->usable = false;
        }
    }
    return f;
}

uint32_t home_slot(int32_t cp, int capacity) {
    return ((uint32_t)cp * 0x9E3779B1u) & (uint32_t)(capacity - 1);
}

rt_glyph *probe(rt_glyph *table, int capacity, int32_t cp) {
    uint32_t i = home_slot(cp, capacity);
    while (table[i].code_point != 0 && table[i].code_point != cp)
        i = (i + 1) & (uint32_t)(capacity - 1);
    return &table[i];
}

void make_glyph(rt_font *font, rt_glyph *g, int32_t cp) {
    *g = rt_glyph{};
    g->code_point = cp;
    if (!font->face) return;
    const stbtt_fontinfo *info = &font->face->info;
    const int index = stbtt_FindGlyphIndex(info, cp);
    int advance = 0, lsb = 0;
    stbtt_GetGlyphHMetrics(info, index, &advance, &lsb);
    g->advance = (float)advance * font->scale;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    if (!stbtt_GetGlyphBox(info, index, &x0, &y0, &x1, &y1)) return;
    const int left = (int)std::floor((float)x0 * font->scale),
              top = (int)std::floor((float)-y1 * font->scale);
    const int right = (int)std::ceil((float)x1 * font->scale),
              bottom = (int)std::ceil((float)-y0 * font->scale);
    g->x_offset = left;
    g->y_offset = top;
    g->width = right - left;
    g->height = bottom - top;
    if (g->width <= 0 || g->height <= 0) {
        g->width = g->height = 0;
        return;
    }
    g->bitmap = (uint8_t *)calloc((size_t)g->width * (size_t)g->height, 1);
    if (g->bitmap)
        stbtt_MakeGlyphBitmapSubpixel(info, g->bitmap, g->width, g->height, g->width, font->scale,
                                      font->scale, 0, 0, index);
}

// The glyph of a code point, made on first request. Called with the lock held.
rt_glyph *glyph(rt_font *font, int32_t cp) {
    if (font->count * 2 >= font->capacity) {
        const int capacity = font->capacity * 2;
        rt_glyph *table = (rt_glyph *)calloc((size_t)capacity, sizeof(rt_glyph));
        if (table) {
            for (int i = 0; i < font->capacity; i++)
                if (font->glyphs[i].code_point)
                    *probe(table, capacity, font->glyphs[i].code_point) = font->glyphs[i];
            free(font->glyphs);
            font->glyphs = table;
            font->capacity = capacity;
        }
    }
    rt_glyph *g = probe(font->glyphs, font->capacity, cp);
    if (g->code_point == cp) return g;
    if (font->count + 1 >= font->capacity) {
        // Out of memory with a full table: a blank glyph that is not kept.
        static thread_local rt_glyph blank;
        blank = rt_glyph{};
        return &blank;
    }
    make_glyph(font, g, cp);
    font->count++;
    return g;
}

// One code point from p (never reading at or past end when it is given); returns the bytes used.
int decode(const unsigned char *p, const unsigned char *end, int32_t *cp) {
    const unsigned char lead = p[0];
    if (lead < 0x80) {
        *cp = lead;
        return lead ? 1 : 0;
    }
    const int length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    int32_t value = lead & (0x3F >> (length - 1));
    for (int i = 1; i < length; i++) {
        if ((end && p + i >= end) || (p[i] & 0xC0) != 0x80) {
            *cp = 0xFFFD;
            return i;
        }
        value = value << 6 | (p[i] & 0x3F);
    }
    *cp = value;
    return length;
}

// Walks the text up to its length (negative: its terminating 0), calling fn(code point) for
// each; a decoded 0 ends it.
template <typename Fn> void each_code_point(const char *text, int length, Fn fn) {
    const unsigned char *p = (const unsigned char *)text;
    const unsigned char *end = length < 0 ? nullptr : p + length;
    while (!end || p < end) {
        int32_t cp = 0;
        const int used = decode(p, end, &cp);
        if (cp == 0) break;
        fn(cp);
        p += used;
    }
}

float kerning(const rt_font *font, int32_t previous, int32_t cp) {
    return font->face ? (float)stbtt_GetCodepointKernAdvance(&font->face->info, previous, cp) * font->scale
                      : 0;
}

} // namespace

rt_font *rt_font_get(uint32_t weight, float size) {
    std::lock_guard<std::mutex> hold(s_text.lock);
    for (rt_font *font : s_text.fonts)
        if (font->weight == weight && std::fabs(font->size - size) < 0.01f) return font;
    rt_font *font = (rt_font *)calloc(1, sizeof(rt_font));
    rt_glyph *glyphs = (rt_glyph *)calloc(RT_FONT_FIRST_CAPACITY, sizeof(rt_glyph));
    if (!font || !glyphs) abort(); // a few hundred bytes at start-up
    rt_font_face *f = face_for(weight);
    font->weight = weight;
    font->size = size;
    font->glyphs = glyphs;
    font->capacity = RT_FONT_FIRST_CAPACITY;
    if (f->usable) {
        int ascender = 0, descender = 0, line_gap = 0;
        stbtt_GetFontVMetrics(&f->info, &ascender, &descender, &line_gap);
        font->face = f;
        font->scale = size / (float)f->units_per_em;
        font->ascent = (float)ascender * font->scale;
        font->descent = (float)-descender * font->scale;
        font->line_gap = (float)line_gap * font->scale;
    }
    s_text.fonts.push_back(font);
    return font;
}

float rt_font_ascent(const rt_font *font) { return font->ascent; }
float rt_font_line_height(const rt_font *font) { return font->ascent + font->descent + font->line_gap; }

float rt_font_text_width(rt_font *font, const char *text, int length) {
    std::lock_guard<std::mutex> hold(s_text.lock);
    float width = 0;
    int32_t previous = 0;
    each_code_point(text, length, [&](int32_t cp) {
        if (previous) width += kerning(font, previous, cp);
        width += glyph(font, cp)->advance;
        previous = cp;
    });
    return width;
}

void rt_font_draw(rt_font *font, const char *text, int length, uint32_t *pixels, int buffer_w, int buffer_h,
                  uint32_t color, int clip_left, float pen_x, float baseline_y, float alpha, int clip_top,
                  int clip_right, int clip_bottom) {
    std::lock_guard<std::mutex> hold(s_text.lock);
    const int x_from = clip_left > 0 ? clip_left : 0, x_to = clip_right < buffer_w ? clip_right : buffer_w;
    const int y_from = clip_top > 0 ? clip_top : 0, y_to = clip_bottom < buffer_h ? clip_bottom : buffer_h;
    const float channel[3] = {(float)(color & 0xFF), (float)(color >> 8 & 0xFF), (float)(color >> 16 & 0xFF)};
    int32_t previous = 0;
    each_code_point(text, length, [&](int32_t cp) {
        if (previous) pen_x += kerning(font, previous, cp);
        previous = cp;
        const rt_glyph *g = glyph(font, cp);
        if (g->bitmap) {
            const int left = (int)std::lround(pen_x) + g->x_offset,
                      top = (int)std::lround(baseline_y) + g->y_offset;
            const int row_from = top > y_from ? top : y_from,
                      row_to = top + g->height < y_to ? top + g->height : y_to;
            const int col_from = left > x_from ? left : x_from,
                      col_to = left + g->width < x_to ? left + g->width : x_to;
            for (int y = row_from; y < row_to; y++) {
                const uint8_t *src = g->bitmap + (size_t)(y - top) * (size_t)g->width;
                uint32_t *dst = pixels + (size_t)y * (size_t)buffer_w;
                for (int x = col_from; x < col_to; x++) {
                    const float coverage = (float)src[x - left] / 255.0f * alpha;
                    if (coverage <= 0) continue;
                    uint32_t out = 0;
                    for (int c = 0; c < 3; c++) {
                        const float byte = (float)(dst[x] >> (8 * c) & 0xFF);
                        out |= (uint32_t)(int)(byte + (channel[c] - byte) * coverage + 0.5f) << (8 * c);
                    }
                    dst[x] = out;
                }
            }
        }
        pen_x += g->advance;
    });
}

const uint8_t *rt_font_glyph(rt_font *font, int32_t code_point, int *width, int *height, int *x_offset,
                             int *y_offset, float *advance) {
    std::lock_guard<std::mutex> hold(s_text.lock);
    const rt_glyph *g = glyph(font, code_point);
    *width = g->width;
    *height = g->height;
    *x_offset = g->x_offset;
    *y_offset = g->y_offset;
    *advance = g->advance;
    return g->bitmap;
}

int32_t rt_utf8_next(const char **text) {
    int32_t cp = 0;
    *text += decode((const unsigned char *)*text, nullptr, &cp);
    return cp;
}
