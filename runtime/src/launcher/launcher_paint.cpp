// The launcher's painting: the pixel buffer, the small widget set (rounded rectangles, images,
// text, buttons, switches, setting rows with drop-downs) and the parts every page shares: banner,
// side bar, PLAY/Save/Quit, status line and the open drop-down list.
#include "launcher/launcher_internal.h"

#include <SDL3/SDL.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gfx/gfx.h"
#include "os/os.h"

namespace {

// The painter's own palette; some values repeat those of the pages' palette.
constexpr uint32_t BG = 0x1C1C21, SIDEBAR = 0x151519, PAGE_SEL = 0x2A2A31, PAGE_HOVER = 0x202026;
constexpr uint32_t ACCENT = 0x5BBF3A, ACCENT_HOVER = 0x6FD24C, ACCENT_PRESSED = 0x3F8F27;
constexpr uint32_t TEXT = 0xEDEDF0, DIM = 0xA2A2AC, FAINT = 0x70707A, WHITE = 0xFFFFFF;
constexpr uint32_t BORDER = 0x3A3A44, FIELD = 0x26262D, FIELD_HOVER = 0x303038;
constexpr uint32_t DISABLED = 0x232329, DISABLED_PRIMARY = 0x34343C;
constexpr uint32_t DROP_FILL = 0x2A2A32, KEYCAP = 0x2C2C34, SWITCH_OFF = 0x3E3E48,
                   SWITCH_OFF_HOVER = 0x4A4A54;
constexpr uint32_t PILL = 0x1E5A31;

// These are the side-bar labels in page order. Entry i has hit id i + 1, and launcher_paint_page
// switches on the same index.
constexpr const char *PAGE_NAMES[LAUNCHER_PAGES] = {"Play",     "Display", "Graphics",     "Gameplay",
                                                    "Controls", "Saves",   "Achievements", "About"};

// Each of the three colour channels moves linearly from old toward colour by a, and the top byte
// is left at zero. For example, channel 0x00 toward 0xFF at a 0.5 gives 0 + 127.5 + 0.5, which is
// 128.
uint32_t blend(uint32_t old, uint32_t colour, float a) {
    uint32_t out = 0;
    for (int c = 0; c < 24; c += 8) {
        const float o = (float)(old >> c & 0xFF), n = (float)(colour >> c & 0xFF);
        out |= (uint32_t)(int)(o + (n - o) * a + 0.5f) << c; // never negative: rounds to nearest
    }
    return out;
}

// A span of one row set to a colour, or blended with it.
void span(uint32_t *row, int from, int to, uint32_t colour, float a) {
    // At full alpha the span is overwritten. At zero or negative alpha it is left untouched, so
    // fully transparent draws cost nothing.
    if (a >= 1) {
        for (int x = from; x < to; x++)
            row[x] = colour;
    } else if (a > 0) {
        for (int x = from; x < to; x++)
            row[x] = blend(row[x], colour, a);
    }
}

int inset() {
    const int k = (int)lroundf(s_launcher.K);
    return k > 1 ? k : 1;
}

// The buffer always matches the window's size in pixels; the texture follows it.
void match_buffer(int w, int h) {
    launcher_state &L = s_launcher;
    // The buffer is reallocated only when the size changes. calloc zeroes it, and if that fails
    // the sizes drop to 0, so the painting loops do nothing.
    if (L.bb && L.bb_w == w && L.bb_h == h) return;
    free(L.bb);
    L.bb = (uint32_t *)calloc((size_t)w * (size_t)h, sizeof(uint32_t));
    L.bb_w = L.bb ? w : 0;
    L.bb_h = L.bb ? h : 0;
    // The texture is remade only when a renderer exists, in the same XRGB8888 layout as the
    // buffer, so the buffer can be uploaded row for row.
    if (L.ren) {
        SDL_DestroyTexture(L.tex);
        L.tex = SDL_CreateTexture(L.ren, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
    }
}

void banner() {
    launcher_state &L = s_launcher;
    const int W = L.bb_w, B = launcher_px(280);
    if (L.title_src) {
        // The resampled banner is cached and rebuilt only when the buffer width or the banner
        // height changes.
        if (!L.banner || L.banner->width != W || L.banner->height != B) {
            rt_image_free(L.banner);
            const float sw = (float)L.title_src->width, sh = (float)L.title_src->height;
            float cx = 0, cw = sw, ch = sh;
            // The crop fills the banner without stretching. A source too short at the banner's
            // width keeps its full height and is narrowed around its centre. For example, a 1920 x
            // 1080 title into 1000 x 280 is tall enough, so the crop is 1920 wide and 537.6 high.
            if (sh * (float)W / sw < (float)B) { // too short at the banner's width: full height
                cw = (float)W * sh / (float)B;
                cx = (sw - cw) / 2;
            } else {
                ch = (float)B * sw / (float)W;
            }
            // The title screen's texts run from the title's top at 22 % of its height to the
            // prompt below 62 %: the crop is centred on that block, so the title keeps its top.
            float cy = 0.45f * sh - ch / 2;
            // Clamping keeps the crop inside the source. For the 1080-high example, cy = 486 -
            // 268.8 = 217.2, which is already in range.
            if (cy > sh - ch) cy = sh - ch;
            if (cy < 0) cy = 0;
            L.banner = rt_image_resample(L.title_src, W, B, cx, cy, cw, ch);
        }
        if (L.banner) launcher_blit(L.banner, 0, 0, 1);
    } else {
        // Without title art, the banner is a vertical gradient: red and green go from 38 to 28,
        // blue from 46 to 33. Halfway down, for example, gives 33 and 39 after truncation.
        for (int k = 0; k < B && k < L.bb_h; k++) {
            const float g = (float)k / (float)B;
            const uint32_t rg = (uint32_t)(38 - 10 * g), b = (uint32_t)(46 - 13 * g);
            const uint32_t c = rg << 16 | rg << 8 | b;
            uint32_t *row = L.bb + (size_t)k * (size_t)W;
            for (int x = 0; x < W; x++)
                row[x] = c;
        }
        launcher_text("Vellumoor", L.f_big, WHITE, 0, B / 2 - launcher_px(46), W, launcher_px(60),
                      T_CENTER | T_VCENTER);
        // The subtitle reflects the install state: not installed first, then title art being
        // prepared.
        const char *sub = !rt_game_installed() ? "Recompiled   ·   install the game to begin"
                          : L.grabbing         ? "Recompiled   ·   preparing title art…"
                                               : "Recompiled";
        launcher_text(sub, L.f_card, DIM, 0, B / 2 + launcher_px(14), W, launcher_px(30),
                      T_CENTER | T_VCENTER);
    }
    // The banner's last 56 points are blended toward the background with alpha t squared. The fade
    // starts gently and is nearly the page colour on the banner's last row.
    const int fade = launcher_px(56), top = B - fade;
    for (int y = top > 0 ? top : 0; y < B && y < L.bb_h; y++) {
        const float t = (float)(y - top) / (float)fade;
        span(L.bb + (size_t)y * (size_t)W, 0, W, BG, t * t);
    }
}

void side_bar() {
    launcher_state &L = s_launcher;
    const int B = launcher_px(280);
    // The side bar is 196 points wide and runs from the banner's bottom to the buffer's bottom.
    launcher_rrect(0, B, launcher_px(196), L.bb_h - B, SIDEBAR, 0, 1);
    for (int i = 0; i < LAUNCHER_PAGES; i++) {
        // Entries are 42 points apart and 40 tall, with an 8-point margin on each side. The
        // current entry gets a 4-point accent marker 10 points down its left edge.
        const int y = B + launcher_px(14) + i * launcher_px(42), x = launcher_px(8),
                  w = launcher_px(196 - 16), h = launcher_px(40);
        const bool current = L.page == i, hovered = L.hover == i + 1;
        if (current) {
            launcher_rrect(x, y, w, h, PAGE_SEL, (float)launcher_px(6), 1);
            launcher_rrect(x, y + launcher_px(10), launcher_px(4), launcher_px(20), ACCENT,
                           (float)launcher_px(2), 1);
        } else if (hovered) {
            launcher_rrect(x, y, w, h, PAGE_HOVER, (float)launcher_px(6), 1);
        }
        launcher_text(PAGE_NAMES[i], L.f_nav,
                      current   ? WHITE
                      : hovered ? TEXT
                                : DIM,
                      launcher_px(28), y, w - launcher_px(20), h, T_VCENTER);
        launcher_hit_add(x, y, w, h, i + 1);
    }
}

// Playing needs an installed game, no pending rebuild and no install under way.
bool can_play() { return rt_game_installed() && !rt_game_needs_rebuild() && !s_launcher.installing; }

void play_save_quit() {
    launcher_state &L = s_launcher;
    const int x = launcher_px(20), y = L.bb_h - launcher_px(124), w = launcher_px(196 - 40),
              h = launcher_px(58);
    // The enabled PLAY button has a 35% black shadow 3 pixels lower and an 8% white sheen over its
    // top half. Its hit area, id 20, exists only then, so the disabled look cannot be clicked.
    if (can_play()) {
        const uint32_t fill = L.pressed == 20 ? ACCENT_PRESSED : L.hover == 20 ? ACCENT_HOVER : ACCENT;
        launcher_rrect(x, y + launcher_px(3), w, h, 0x000000, (float)launcher_px(8), 0.35f);
        launcher_rrect(x, y, w, h, fill, (float)launcher_px(8), 1);
        launcher_rrect(x + launcher_px(2), y + launcher_px(2), w - launcher_px(4), launcher_px(58.0f / 2 - 2),
                       WHITE, (float)launcher_px(6), 0.08f);
        launcher_text("PLAY", L.f_play, WHITE, x, y, w, h, T_CENTER | T_VCENTER);
        launcher_hit_add(x, y, w, h, 20);
    } else {
        launcher_rrect(x, y, w, h, DISABLED_PRIMARY, (float)launcher_px(8), 1);
        launcher_text("PLAY", L.f_play, FAINT, x, y, w, h, T_CENTER | T_VCENTER);
    }
    // Save and Quit share the remaining width: (196 - 40 - 10) / 2 = 73 points each, with a
    // 10-point gap between them.
    const int by = y + h + launcher_px(12), bw = launcher_px((196 - 40 - 10) / 2.0f), bh = launcher_px(30);
    const bool unsaved = launcher_unsaved();
    const int r = launcher_px(5);
    // Save gets an accent border and hit id 21 only while there are unsaved changes. Otherwise it
    // is drawn dimmed and cannot be clicked.
    launcher_rrect(x, by, bw, bh, unsaved ? ACCENT : BORDER, (float)r, 1);
    launcher_rrect(x + inset(), by + inset(), bw - 2 * inset(), bh - 2 * inset(),
                   unsaved && L.hover == 21 ? FIELD_HOVER : FIELD, (float)(r - inset()), 1);
    launcher_text("Save", L.f_btn, unsaved ? TEXT : FAINT, x, by, bw, bh, T_CENTER | T_VCENTER);
    if (unsaved) launcher_hit_add(x, by, bw, bh, 21);
    launcher_button(22, "Quit", x + bw + launcher_px(10), by, bw, bh, true, false);
}

void status_line() {
    launcher_state &L = s_launcher;
    const int y = L.bb_h - launcher_px(40), h = launcher_px(24);
    int x = launcher_px(220);
    // A flash message replaces the key hints until flash_until, measured in SDL ticks, has passed.
    if (L.flash[0] && SDL_GetTicks() < L.flash_until) {
        const int w = launcher_text_width(L.f_btn, L.flash) + launcher_px(28);
        launcher_rrect(x, y - launcher_px(2), w, launcher_px(28), PILL, (float)launcher_px(6), 1);
        launcher_text(L.flash, L.f_btn, TEXT, x, y - launcher_px(2), w, launcher_px(28),
                      T_CENTER | T_VCENTER);
        return;
    }
    // While the controller is in use, its buttons; otherwise the keyboard's. A key that does
    // nothing now (Enter or Start while the game cannot start) is left out.
    const char *const ps_keys[4] = {"Cross", "Circle", "L1 / R1", "Options"};
    const char *const pad_keys[4] = {"A", "B", "LB / RB", "Start"};
    // The Play hint is left out when the game cannot start. A null word skips the whole pair,
    // keycap included.
    const char *const pad_words[4] = {"Select", "Back", "Pages", launcher_can_play() ? "Play" : nullptr};
    const char *const keys[3] = {"Enter", "Esc", "Ctrl+S"};
    const char *const words[3] = {launcher_enter_action(), "Quit", "Save"};
    // Controller hints have four entries, keyboard hints three. The keyboard's first word comes
    // from launcher_enter_action, so Enter's meaning follows the current state.
    const int n = L.pad_last ? 4 : 3;
    for (int i = 0; i < n; i++) {
        const char *key = L.pad_last ? (L.pad_ps ? ps_keys[i] : pad_keys[i]) : keys[i];
        const char *word = L.pad_last ? pad_words[i] : words[i];
        if (!word) continue;
        // Each keycap is the key's text width plus 14 points. Then come a 7-point gap, the word,
        // and 22 points before the next pair.
        const int kw = launcher_text_width(L.f_key, key) + launcher_px(14);
        launcher_rrect(x, y, kw, h, KEYCAP, (float)launcher_px(4), 1);
        launcher_text(key, L.f_key, TEXT, x, y, kw, h, T_CENTER | T_VCENTER);
        x += kw + launcher_px(7);
        const int ww = launcher_text_width(L.f_small, word);
        launcher_text(word, L.f_small, DIM, x, y, ww, h, T_VCENTER);
        x += ww + launcher_px(22);
    }
    // With the controller in use, the line ends after the hints. The save reminder appears only
    // for keyboard and mouse.
    if (L.pad_last) return;
    const bool unsaved = launcher_unsaved();
    launcher_text(unsaved ? "Unsaved changes are saved when you press Play."
                          : "Settings are saved when you press Play.",
                  L.f_small, unsaved ? DIM : FAINT, x, y, L.bb_w - launcher_px(24) - x, h,
                  T_VCENTER | T_CUT_END);
}

void drop_list() {
    launcher_state &L = s_launcher;
    if (L.drop_open < 0) return;
    // A hit area with id 499 covers the whole buffer while a list is open. The row areas are added
    // after it.
    launcher_hit_add(0, 0, L.bb_w, L.bb_h, 499);
    const int rows = launcher_drop_count(L.drop_open), row_h = launcher_px(30);
    const int h = rows * row_h + launcher_px(8), x = L.drop_x, w = L.drop_w;
    // The list opens 36 points below the field's top, just under the 32-point field. If it would
    // pass 8 points from the bottom, it flips above the field. For example, bb_h 700, drop_y 600
    // and five rows (h 158) give y 438.
    int y = L.drop_y + launcher_px(36);
    if (y + h > L.bb_h - launcher_px(8)) y = L.drop_y - launcher_px(4) - h;
    const float r = (float)launcher_px(6);
    launcher_rrect(x + launcher_px(2), y + launcher_px(4), w, h, 0x000000, r, 0.35f);
    launcher_rrect(x, y, w, h, BORDER, r, 1);
    launcher_rrect(x + inset(), y + inset(), w - 2 * inset(), h - 2 * inset(), DROP_FILL, r - (float)inset(),
                   1);
    // The current choice is marked with a 6-point accent dot and white text. Rows have hit ids 400
    // + row.
    const int current = launcher_drop_get(L.drop_open);
    for (int i = 0; i < rows; i++) {
        const int ry = y + launcher_px(4) + i * row_h;
        if (L.hover == 400 + i)
            launcher_rrect(x + launcher_px(4), ry, w - launcher_px(8), row_h, FIELD_HOVER,
                           (float)launcher_px(4), 1);
        if (i == current) {
            const int d = launcher_px(6);
            launcher_rrect(x + launcher_px(10), ry + (row_h - d) / 2, d, d, ACCENT, (float)d / 2, 1);
        }
        char label[64];
        launcher_drop_label(L.drop_open, i, label, sizeof label);
        launcher_text(label, L.f_body, i == current ? WHITE : TEXT, x + launcher_px(24), ry,
                      w - launcher_px(32), row_h, T_VCENTER | T_CUT_END);
        launcher_hit_add(x + launcher_px(4), ry, w - launcher_px(8), row_h, 400 + i);
    }
}

// Draws one line of text at a pen position, clipped to the box.
void draw_line(const char *s, int len, rt_font *font, uint32_t colour, float pen_x, float baseline, int x,
               int y, int w, int h) {
    launcher_state &L = s_launcher;
    // The clip rectangle is the text's own box, so glyphs never spill outside it. Pen and baseline
    // stay fractional for exact placement.
    rt_font_draw(font, s, len, L.bb, L.bb_w, L.bb_h, colour, x, pen_x, baseline, 1.0f, y, x + w, y + h);
}

// Length of the longest prefix of s (whole UTF-8 characters) whose width plus `extra` fits in w.
int fit_prefix(rt_font *font, const char *s, float w, float extra) {
    // The prefix grows one whole UTF-8 character at a time, and the full prefix is measured each
    // step, so kerning inside it is counted. The result is a byte length, and 0 if even the first
    // character does not fit.
    int best = 0;
    const char *p = s;
    while (*p) {
        const char *q = p;
        rt_utf8_next(&q);
        if (rt_font_text_width(font, s, (int)(q - s)) + extra > w) break;
        best = (int)(q - s);
        p = q;
    }
    return best;
}

int utf8_back(const char *s, int at) { // start of the character ending at `at`
    // Continuation bytes have the form 10xxxxxx. They are skipped backwards, then one more step
    // reaches the lead byte. For example, in "a" followed by a two-byte character, at 3 returns 1.
    while (at > 0 && ((unsigned char)s[at - 1] & 0xC0) == 0x80)
        at--;
    return at > 0 ? at - 1 : 0;
}

} // namespace

void launcher_hit_add(int x0, int y0, int w, int h, int id) {
    launcher_state &L = s_launcher;
    // When the table is full, further areas are dropped without notice. n_hits is reset at the
    // start of every paint.
    if (L.n_hits >= LAUNCHER_MAX_HITS) return;
    // Areas are stored as edges, so x1 and y1 lie one past the last covered pixel.
    L.hits[L.n_hits++] = {x0, y0, x0 + w, y0 + h, id};
}

// Returns the first area with that id, or null when the last paint did not add it.
const launcher_hit *launcher_hit_find(int id) {
    for (int i = 0; i < s_launcher.n_hits; i++)
        if (s_launcher.hits[i].id == id) return &s_launcher.hits[i];
    return nullptr;
}

void launcher_rrect(int x, int y, int w, int h, uint32_t colour, float radius, float alpha) {
    launcher_state &L = s_launcher;
    float r = radius;
    // The radius is limited to half of each side, so a short or narrow rectangle becomes a pill
    // rather than overlapping curves.
    if (r > w / 2.0f) r = w / 2.0f;
    if (r > h / 2.0f) r = h / 2.0f;
    if (r < 0) r = 0;
    const int x0 = x > 0 ? x : 0, y0 = y > 0 ? y : 0;
    const int x1 = x + w < L.bb_w ? x + w : L.bb_w, y1 = y + h < L.bb_h ? y + h : L.bb_h;
    for (int py = y0; py < y1; py++) {
        const float cy = (float)py + 0.5f;
        float dy = 0;
        // dy is how far the pixel row's centre lies inside a top or bottom corner band. Rows with
        // no depth there are plain spans.
        if (cy < (float)y + r)
            dy = (float)y + r - cy;
        else if (cy > (float)(y + h) - r)
            dy = cy - ((float)(y + h) - r);
        uint32_t *row = L.bb + (size_t)py * (size_t)L.bb_w;
        if (dy <= 0) { // between the corners every pixel is covered
            span(row, x0, x1, colour, alpha);
            continue;
        }
        // Only the corners' columns need the distance; the middle is one span.
        const int mid_from = (int)ceilf((float)x + r), mid_to = (int)floorf((float)(x + w) - r);
        const int a_from = mid_from > x0 ? (mid_from < x1 ? mid_from : x1) : x0;
        const int a_to = mid_to < x1 ? (mid_to > a_from ? mid_to : a_from) : x1;
        span(row, a_from, a_to, colour, alpha);
        for (int px = x0; px < x1; px++) {
            // The loop jumps over the middle span already drawn, so those pixels are not blended
            // twice.
            if (px == a_from && a_to > a_from) px = a_to;
            if (px >= x1) break;
            float a = alpha;
            if (dy > 0) {
                const float cx = (float)px + 0.5f;
                float dx = 0;
                if (cx < (float)x + r)
                    dx = (float)x + r - cx;
                else if (cx > (float)(x + w) - r)
                    dx = cx - ((float)(x + w) - r);
                if (dx > 0) {
                    // Coverage is the radius minus the pixel centre's distance from the arc's
                    // centre, plus half a pixel, capped at 1, which antialiases the edge. For
                    // example, r 5 with dx = dy = 3.5 gives about 0.55.
                    float coverage = r - sqrtf(dx * dx + dy * dy) + 0.5f;
                    if (coverage > 1) coverage = 1;
                    a = coverage * alpha;
                }
            }
            if (a <= 0) continue;
            row[px] = a >= 1 ? colour : blend(row[px], colour, a);
        }
    }
}

void launcher_blit(const rt_bitmap *image, int x, int y, float alpha) {
    launcher_state &L = s_launcher;
    if (!image) return;
    // The image is clipped row by row and column by column to the buffer. Rows outside it are
    // skipped, and each row's column range is cut to fit.
    for (int iy = 0; iy < image->height; iy++) {
        const int py = y + iy;
        if (py < 0 || py >= L.bb_h) continue;
        const uint32_t *src = image->pixels + (size_t)iy * (size_t)image->width;
        uint32_t *row = L.bb + (size_t)py * (size_t)L.bb_w;
        const int from = x < 0 ? -x : 0, to = x + image->width > L.bb_w ? L.bb_w - x : image->width;
        for (int ix = from; ix < to; ix++) {
            const int px = x + ix;
            // The source alpha sits in the top byte. A fully opaque pixel at full alpha is copied
            // without any blending.
            if (alpha >= 1 && src[ix] >> 24 == 0xFF) { // opaque: the common case of the banner
                row[px] = src[ix] & 0xFFFFFF;
                continue;
            }
            // Otherwise the pixel's alpha is scaled by the call's alpha, so the grey icons at 0.45
            // also keep their own transparency.
            const float a = (float)(src[ix] >> 24) / 255.0f * alpha;
            if (a <= 0) continue;
            row[px] = a >= 1 ? (src[ix] & 0xFFFFFF) : blend(row[px], src[ix] & 0xFFFFFF, a);
        }
    }
}

// Widths are rounded up, so boxes and keycaps sized from them never clip the last glyph.
int launcher_text_width(rt_font *font, const char *s) { return (int)ceilf(rt_font_text_width(font, s, -1)); }

// Walks the wrapped lines of s: calls fn(start, length) for each; returns the count.
template <typename F> static int each_line(const char *s, rt_font *font, int w, F fn) {
    // Lines are filled greedily, word by word. The first word is always taken even if it is too
    // wide, so each pass moves forward. Spaces at a break are dropped, and a newline forces a
    // break.
    int lines = 0;
    const char *p = s;
    while (*p) {
        const char *line = p, *end = p;
        bool first = true;
        while (*end && *end != '\n') {
            const char *word_end = end;
            while (*word_end == ' ')
                word_end++;
            while (*word_end && *word_end != ' ' && *word_end != '\n')
                word_end++;
            if (!first && rt_font_text_width(font, line, (int)(word_end - line)) > (float)w) break;
            end = word_end;
            first = false;
        }
        // An empty line between two newlines is passed on with length 0, so it still uses a line
        // slot.
        fn(line, (int)(end - line));
        lines++;
        p = end;
        while (*p == ' ')
            p++;
        if (*p == '\n') p++;
    }
    return lines;
}

int launcher_text_lines(const char *s, rt_font *font, int w) {
    // This counts lines without drawing, using the same wrapping that launcher_text uses with
    // T_WRAP, so the counts match.
    return each_line(s, font, w, [](const char *, int) {});
}

void launcher_cut_text(rt_font *font, const char *s, int w, int options, char *out, size_t size) {
    // Text that fits, or that has no cut option, is copied whole.
    if (rt_font_text_width(font, s, -1) <= (float)w || !(options & (T_CUT_END | T_CUT_MIDDLE))) {
        snprintf(out, size, "%s", s);
        return;
    }
    // The ellipsis's own width is reserved in each fit, so the cut text with the ellipsis still
    // fits w.
    const float dots = rt_font_text_width(font, "…", -1);
    if (options & T_CUT_END) {
        snprintf(out, size, "%.*s…", fit_prefix(font, s, (float)w, dots), s);
        return;
    }
    // From the middle out: the longer of head and tail (the head when equal) gives up one
    // character until both fit around the ellipsis.
    const int len = (int)strlen(s);
    // Head and tail start at half the length each and move back to character starts, so no UTF-8
    // character is split. If nothing fits, both reach 0 and only the ellipsis remains.
    int head = len / 2, tail = len / 2; // tail: bytes kept from the end
    while (head > 0 && ((unsigned char)s[head] & 0xC0) == 0x80)
        head--;
    while (tail > 0 && ((unsigned char)s[len - tail] & 0xC0) == 0x80)
        tail--;
    while (head > 0 || tail > 0) {
        const char *t = s + len - tail;
        if (rt_font_text_width(font, s, head) + dots + rt_font_text_width(font, t, tail) <= (float)w) break;
        if (head >= tail && head > 0) {
            head = utf8_back(s, head);
        } else {
            const char *q = t;
            rt_utf8_next(&q);
            tail -= (int)(q - t);
        }
    }
    snprintf(out, size, "%.*s…%s", head, s, s + len - tail);
}

int launcher_text(const char *s, rt_font *font, uint32_t colour, int x, int y, int w, int h, int options) {
    // The ascent is rounded, so baselines fall on whole pixels.
    const float ascent = roundf(rt_font_ascent(font)), line_h = rt_font_line_height(font);
    auto place = [&](const char *line, int len, float top) {
        const float width = rt_font_text_width(font, line, len);
        float pen = (float)x;
        if (options & T_CENTER)
            pen = (float)x + ((float)w - width) / 2;
        else if (options & T_RIGHT)
            pen = (float)(x + w) - width;
        draw_line(line, len, font, colour, pen, top, x, y, w, h);
    };
    // With T_VCENTER, one line height, rounded up, is centred in the box. For example, h 32 and a
    // 19.2 line give ceil 20 and a 6-pixel offset, so the baseline is y + ascent + 6.
    const float base =
        (options & T_VCENTER) ? (float)(y + (int)ascent + (h - (int)ceilf(line_h)) / 2) : (float)y + ascent;
    // Wrapping takes precedence over cutting. Each wrapped line's baseline is one line height
    // below the last, and the return value is the line count.
    if (options & T_WRAP) {
        int i = 0;
        return each_line(s, font, w,
                         [&](const char *line, int len) { place(line, len, base + (float)i++ * line_h); });
    }
    if (options & (T_CUT_END | T_CUT_MIDDLE)) {
        // Cut text is built in a 1024-byte buffer, and snprintf truncates anything longer.
        char cut[1024];
        launcher_cut_text(font, s, w, options, cut, sizeof cut);
        place(cut, -1, base);
        return 1;
    }
    place(s, -1, base);
    return 1;
}

void launcher_button(int id, const char *label, int x, int y, int w, int h, bool enabled, bool primary) {
    launcher_state &L = s_launcher;
    uint32_t fill, text;
    // When enabled, pressed takes precedence over hover. A disabled button gets no hit area.
    if (!enabled) {
        fill = primary ? DISABLED_PRIMARY : DISABLED;
        text = FAINT;
    } else {
        text = primary ? WHITE : TEXT;
        if (L.pressed == id)
            fill = primary ? ACCENT_PRESSED : BORDER;
        else if (L.hover == id)
            fill = primary ? ACCENT_HOVER : FIELD_HOVER;
        else
            fill = primary ? ACCENT : FIELD;
    }
    // A primary button's border matches its fill, so its outline disappears into it.
    const uint32_t border = primary ? fill : BORDER;
    const float r = (float)launcher_px(5);
    launcher_rrect(x, y, w, h, border, r, 1);
    launcher_rrect(x + inset(), y + inset(), w - 2 * inset(), h - 2 * inset(), fill, r - (float)inset(), 1);
    launcher_text(label, L.f_btn, text, x, y, w, h, T_CENTER | T_VCENTER);
    if (enabled) launcher_hit_add(x, y, w, h, id);
}

void launcher_toggle(int index, int x, int y) {
    launcher_state &L = s_launcher;
    // Switch ids are 80 + index. The on state is read through launcher_toggle_ptr on every paint.
    const int id = 80 + index, w = launcher_px(44), h = launcher_px(24);
    const bool on = *launcher_toggle_ptr(index) != 0, hovered = L.hover == id;
    launcher_rrect(x, y, w, h,
                   on ? (hovered ? ACCENT_HOVER : ACCENT) : (hovered ? SWITCH_OFF_HOVER : SWITCH_OFF),
                   (float)h / 2, 1);
    // The knob has a radius of 9 points. It is centred half the switch's height in from whichever
    // end matches the value.
    const int kr = launcher_px(12 - 3), cy = y + h / 2, cx = on ? x + w - h / 2 : x + h / 2;
    launcher_rrect(cx - kr, cy - kr, 2 * kr, 2 * kr, WHITE, (float)kr, 1);
    launcher_hit_add(x, y, w, h, id);
}

void launcher_label_row(const char *label, const char *help, int y) {
    launcher_state &L = s_launcher;
    const int x = launcher_px(220);
    // Labels and help share a 290-point column. The help line starts 22 points lower and is cut at
    // the end rather than wrapped.
    launcher_text(label, L.f_body, TEXT, x, y, launcher_px(290), launcher_px(22), T_VCENTER);
    if (help)
        launcher_text(help, L.f_small, DIM, x, y + launcher_px(22), launcher_px(290), launcher_px(18),
                      T_CUT_END);
}

void launcher_setting_drop(int index, const char *label, const char *help, int y, bool enabled) {
    launcher_state &L = s_launcher;
    launcher_label_row(label, help, y);
    // Drop-down ids are 40 + index. The shown value is the label of the current choice, from
    // launcher_drop_label.
    const int id = 40 + index, x = launcher_px(520), w = launcher_px(300), h = launcher_px(32);
    const bool open = L.drop_open == index;
    const float r = (float)launcher_px(5);
    // An open list gives its field an accent border. The hover fill shows only while enabled.
    launcher_rrect(x, y, w, h, open ? ACCENT : BORDER, r, 1);
    launcher_rrect(x + inset(), y + inset(), w - 2 * inset(), h - 2 * inset(),
                   enabled && (open || L.hover == id) ? FIELD_HOVER : FIELD, r - (float)inset(), 1);
    char value[64];
    launcher_drop_label(index, launcher_drop_get(index), value, sizeof value);
    launcher_text(value, L.f_body, enabled ? TEXT : FAINT, x + launcher_px(12), y, w - launcher_px(40), h,
                  T_VCENTER | T_CUT_END);
    // The arrow is drawn as two diagonal runs of small squares, one per step. One run drifts right
    // and the other left as they go down, each square about one scale unit plus a pixel wide.
    const int n = launcher_px(5), k = (int)lroundf(L.K), side = k + 1, v = x + w - launcher_px(18);
    const int m = y + h / 2 - launcher_px(2);
    for (int i = 0; i < n; i++) {
        launcher_rrect(v + i - n, m + i, side, side, enabled ? DIM : FAINT, 0, 1);
        launcher_rrect(v + 4 * k - i, m + i, side, side, enabled ? DIM : FAINT, 0, 1);
    }
    if (enabled) launcher_hit_add(x, y, w, h, id);
}

void launcher_update_status(char *out, size_t size) {
    launcher_state &L = s_launcher;
    // A running update is reported first, then a running check, then the result codes 1 to 4. Any
    // other code gets the neutral text.
    if (L.updating)
        snprintf(out, size, "Opening the release page of %s…", L.upd.latest);
    else if (L.checking)
        snprintf(out, size, "Checking for updates…");
    else if (L.upd.status == 1)
        snprintf(out, size, "Couldn't reach GitHub to check for updates.");
    else if (L.upd.status == 2)
        snprintf(out, size, "No releases have been published yet.");
    else if (L.upd.status == 3)
        snprintf(out, size, "You have the latest version (%s).", LAUNCHER_VERSION);
    else if (L.upd.status == 4)
        snprintf(out, size, "Version %s is available (you have %s).", L.upd.latest, LAUNCHER_VERSION);
    else
        snprintf(out, size, "Updates come from the project's GitHub releases.");
}

void launcher_paint_buffer() {
    launcher_state &L = s_launcher;
    int w = L.bb_w, h = L.bb_h;
    if (L.win) SDL_GetWindowSizeInPixels(L.win, &w, &h);
    match_buffer(w, h);
    // Hit areas are cleared before the buffer check, so a failed buffer leaves no clickable areas.
    L.n_hits = 0;
    if (!L.bb) return;
    // Painting goes back to front: background, banner, side bar, buttons, page, status line, focus
    // ring, and the open drop-down last. The list thus covers the page, and its hit areas follow
    // all others.
    for (size_t i = 0, n = (size_t)L.bb_w * (size_t)L.bb_h; i < n; i++)
        L.bb[i] = BG;
    banner();
    side_bar();
    play_save_quit();
    launcher_paint_page();
    status_line();
    launcher_draw_focus();
    drop_list();
}

bool launcher_dump(const char *path) {
    launcher_state &L = s_launcher;
    // The surface wraps the buffer's pixels directly, with 4 bytes per pixel.
    SDL_Surface *s = SDL_CreateSurfaceFrom(L.bb_w, L.bb_h, SDL_PIXELFORMAT_XRGB8888, L.bb, L.bb_w * 4);
    if (!s) return false;
    char temp[OS_PATH_MAX];
    snprintf(temp, sizeof temp, "%s.tmp", path);
    // Writing to a .tmp file and renaming it means the file at path appears only once the bitmap
    // is fully written.
    bool ok = SDL_SaveBMP(s, temp) && rename(temp, path) == 0;
    SDL_DestroySurface(s);
    return ok;
}

void launcher_paint() {
    launcher_state &L = s_launcher;
    launcher_paint_buffer();
    if (!L.bb) return;
    // Nothing is presented when there is no texture or the upload fails. The trace shows focus 0
    // while no focus ring is shown.
    if (L.tex && SDL_UpdateTexture(L.tex, nullptr, L.bb, L.bb_w * 4)) {
        SDL_RenderTexture(L.ren, L.tex, nullptr, nullptr);
        SDL_RenderPresent(L.ren);
    }
    launcher_trace("paint page %d focus %d", L.page, L.focus_shown ? L.focus : 0);
}
