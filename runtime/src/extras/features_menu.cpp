// The achievements menu drawn over the game: icons found by name in the achievement-icons
// folders, the two badges drawn by code, and the panel with its rows, progress and hint.
#include <SDL3/SDL.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "extras/extras.h"
#include "extras/extras_internal.h"
#include "gfx/gfx.h"
#include "os/os.h"

// Textures are cached for at most this many table rows; rows past it get none.
constexpr int ICON_ROWS = 64;
constexpr char ICON_FOLDER[] = "achievement-icons";

// tex_check and tex_lock are the two drawn badges, made on the first menu draw; ach_tex[row] is
// used only while ach_tex_state[row] is 1.
static struct {
    uint32_t tex_check, tex_lock;
    uint32_t ach_tex[ICON_ROWS];
    uint8_t ach_tex_state[ICON_ROWS]; // 0 not tried, 1 loaded, 255 failed
} s_menu;

// ASCII letters (lower-cased) and digits only, at most 95 characters: names that differ in
// punctuation, blanks or capitals reduce alike.
static void reduce(const char *text, size_t length, char out[96]) {
    // Bytes of 0x80 and above and anything not alphanumeric are dropped: "Through the Mist"
    // reduces to "throughthemist" and "vm2_misty" to "vm2misty".
    size_t n = 0;
    for (size_t i = 0; i < length && text[i] && n < 95; i++) {
        const unsigned char c = (unsigned char)text[i];
        if (c < 0x80 && isalnum(c)) out[n++] = (char)tolower(c);
    }
    out[n] = 0;
}

struct icon_search {
    char keys[2][96];
    char match[OS_PATH_MAX]; // the matching entry's name, empty while none
};

// Accepts only files with at least one character before a ".png" ending in any case, whose reduced
// stem equals either key; an empty stem never matches. On a match it stores the entry name and
// returns 1.
static int icon_find_cb(void *user, const char *name, bool is_dir) {
    auto *search = static_cast<icon_search *>(user);
    const size_t length = strlen(name);
    if (is_dir || length < 5 || strcasecmp(name + length - 4, ".png") != 0) return 0;
    char reduced[96];
    reduce(name, length - 4, reduced);
    if (!reduced[0] || (strcmp(reduced, search->keys[0]) != 0 && strcmp(reduced, search->keys[1]) != 0))
        return 0;
    snprintf(search->match, sizeof search->match, "%s", name);
    return 1;
}

// The keys are the reduced title and the reduced id, so "Through-the-Mist.png" and "VM2_misty.png"
// both match the vm2_misty row. The game folder is searched first, then the program folder; one
// that can't be listed or has no match moves on to the next.
int rt_achievement_icon_path(const char *id, char *buf, int size) {
    icon_search search{};
    // rt_achievement_title can return its shared static buffer, so the title is reduced at once,
    // before another call overwrites it.
    reduce(rt_achievement_title(id), SIZE_MAX, search.keys[0]);
    reduce(id, SIZE_MAX, search.keys[1]);
    const char *const roots[] = {os_game_dir(), os_exe_dir()};
    for (const char *root : roots) {
        char folder[OS_PATH_MAX];
        os_join(folder, sizeof folder, root, ICON_FOLDER, nullptr);
        // Cleared per root so a match is only reported from the folder just listed.
        search.match[0] = 0;
        if (!os_list_dir(folder, icon_find_cb, &search) || !search.match[0]) continue;
        os_join(buf, (size_t)size, folder, search.match, nullptr);
        return 1;
    }
    return 0;
}

// nullptr when no file is found; otherwise whatever rt_image_load returns.
rt_bitmap *rt_achievement_icon(const char *id) {
    char path[OS_PATH_MAX];
    return rt_achievement_icon_path(id, path, sizeof path) ? rt_image_load(path) : nullptr;
}

// Row -1 from toasts for ids outside the table, and rows out of range, give 0. The state is set to
// failed before loading, so a missing file, a failed load or a zero texture handle is never tried
// again; only a nonzero handle marks the row loaded.
uint32_t features_achievement_texture(int row) {
    int count = 0;
    const rt_achievement *table = rt_achievements(&count);
    if (row < 0 || row >= ICON_ROWS || row >= count) return 0;
    if (s_menu.ach_tex_state[row] == 0) {
        s_menu.ach_tex_state[row] = 255;
        if (rt_bitmap *image = rt_achievement_icon(table[row].id)) {
            // The image holds B, G, R, A in memory; the overlay takes R, G, B, A.
            auto *bytes = reinterpret_cast<uint8_t *>(image->pixels);
            // Swaps bytes 0 and 2 of each 4-byte pixel in place before upload; the bitmap is freed
            // afterwards whether or not the upload worked.
            for (size_t i = 0, n = (size_t)image->width * (size_t)image->height; i < n; i++) {
                const uint8_t b = bytes[4 * i];
                bytes[4 * i] = bytes[4 * i + 2];
                bytes[4 * i + 2] = b;
            }
            s_menu.ach_tex[row] = rt_overlay_texture(image->width, image->height, image->pixels, false);
            if (s_menu.ach_tex[row]) s_menu.ach_tex_state[row] = 1;
            rt_image_free(image);
        }
    }
    return s_menu.ach_tex_state[row] == 1 ? s_menu.ach_tex[row] : 0;
}

// Forgets the badge and icon handles, so badges are made again on the next menu draw and icons on
// the next request.
void features_menu_textures_reset() { s_menu = {}; }

static float clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// Distance from p to the segment a-b: the projection factor k is clamped to 0..1 so points beyond
// either end measure to that endpoint.
static float segment_distance(float px, float py, float ax, float ay, float bx, float by) {
    const float dx = bx - ax, dy = by - ay;
    const float k = clamp01(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy));
    const float ex = px - (ax + k * dx), ey = py - (ay + k * dy);
    return std::sqrt(ex * ex + ey * ey);
}

// A 64 x 64 disc: a green one with a white tick, or a grey one with a keyhole.
static uint32_t make_badge(bool check) {
    // Sampled at pixel centres; alpha is 1 within radius 30 of the centre and falls to 0 at 31,
    // giving a one-pixel soft edge.
    std::vector<uint8_t> rgba(64 * 64 * 4);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            const float px = (float)x + 0.5f, py = (float)y + 0.5f;
            const float d = std::sqrt((px - 32) * (px - 32) + (py - 32) * (py - 32));
            const float alpha = clamp01(31 - d);
            float base[3], mark[3], cover;
            if (check) {
                // The tick is two strokes, (18,33)-(28,43) and (28,43)-(47,22); pixels within 3.2
                // px are fully white, fading to the disc colour at 4.2 px.
                const float near = std::fmin(segment_distance(px, py, 18, 33, 28, 43),
                                             segment_distance(px, py, 28, 43, 47, 22));
                cover = clamp01(4.2f - near);
                base[0] = 0.36f, base[1] = 0.75f, base[2] = 0.23f;
                mark[0] = mark[1] = mark[2] = 1;
            } else {
                // Keyhole: a round part of radius 6.5 centred at (32,28) with a one-pixel soft
                // edge, plus a bar 6 px wide from y 28 to 44 with a hard edge.
                const float hole = std::sqrt((px - 32) * (px - 32) + (py - 28) * (py - 28));
                cover = clamp01(6.5f - hole);
                const float ox = std::fabs(px - 32), oy = py - 32;
                if (ox < 3 && oy > -4 && oy < 12) cover = 1;
                base[0] = base[1] = base[2] = 0.22f;
                mark[0] = mark[1] = 0.45f, mark[2] = 0.5f;
            }
            uint8_t *p = &rgba[((size_t)y * 64 + (size_t)x) * 4];
            // Each channel blends from base to mark by cover: cover 0 is the disc colour and 1 the
            // mark colour.
            for (int c = 0; c < 3; c++)
                p[c] = (uint8_t)((base[c] + (mark[c] - base[c]) * cover) * 255);
            p[3] = (uint8_t)(alpha * 255);
        }
    return rt_overlay_texture(64, 64, rgba.data(), false);
}

static void text_right(const char *text, float right, float y, float size, float r, float g, float b,
                       float a) {
    rt_overlay_text(text, right - rt_overlay_text_width(text, size), y, size, r, g, b, a);
}

// Builds the badges on first use, then draws the dimmed screen and a centred panel of min(900t, W
// - 40t) by 620t, whose rectangle is stored for rt_features_menu_inside hit tests.
void features_draw_menu(int width, int height, float t) {
    if (!s_menu.tex_check) s_menu.tex_check = make_badge(true);
    if (!s_menu.tex_lock) s_menu.tex_lock = make_badge(false);
    int count = 0;
    const rt_achievement *table = rt_achievements(&count);
    int got = 0, top = 0, sel = 0;
    const int32_t *order = nullptr;
    const char(*dates)[24] = nullptr;
    features_menu_state(&got, &top, &sel, &order, &dates);
    const float W = (float)width, H = (float)height;
    rt_overlay_rect(0, 0, W, H, 0.02f, 0.02f, 0.05f, 0.72f);

    const float pw = std::fmin(900 * t, W - 40 * t), ph = 620 * t, px = (W - pw) / 2, py = (H - ph) / 2;
    features_menu_set_panel(px, py, pw, ph);
    rt_overlay_rect(px, py, pw, ph, 0.11f, 0.11f, 0.14f, 0.97f);
    rt_overlay_rect(px, py, pw, 4 * t, 0.36f, 0.75f, 0.23f, 1);

    rt_overlay_text("Achievements", px + 32 * t, py + 26 * t, 1.05f * t, 1, 1, 1, 1);
    char line[64];
    snprintf(line, sizeof line, "%d of %d earned", got, count);
    text_right(line, px + pw - 32 * t, py + 36 * t, 0.65f * t, 0.75f, 0.75f, 0.8f, 1);
    rt_overlay_rect(px + 32 * t, py + 80 * t, pw - 64 * t, 6 * t, 0.25f, 0.25f, 0.3f, 1);
    // The filled part is got / count of the track: 10 of 31 earned fills about 32%.
    rt_overlay_rect(px + 32 * t, py + 80 * t, (pw - 64 * t) * (float)got / (float)count, 6 * t, 0.36f, 0.75f,
                    0.23f, 1);

    // Six positions from menu_top, 72 * t apart; order maps each position to a table row, so
    // earned rows come first.
    for (int j = 0; j < 6 && top + j < count; j++) {
        const int pos = top + j, row = order[pos];
        const bool earned = dates[row][0] != 0;
        const float y = py + 104 * t + 72 * t * (float)j;
        // The selected row gets a highlight; other rows after the first get a divider at least one
        // pixel thick.
        if (pos == sel)
            rt_overlay_rect(px + 16 * t, y + 2 * t, pw - 32 * t, 68 * t, 0.2f, 0.22f, 0.28f, 1);
        else if (j > 0)
            rt_overlay_rect(px + 32 * t, y, pw - 64 * t, std::fmax(t, 1), 0.2f, 0.2f, 0.24f, 1);
        const uint32_t badge = earned ? s_menu.tex_check : s_menu.tex_lock;
        // With an icon, an unearned one is dimmed to 35% and the badge sits small at its
        // lower-right corner; without one, the badge alone is drawn larger.
        if (const uint32_t icon = features_achievement_texture(row)) {
            if (earned)
                rt_overlay_quad(icon, px + 28 * t, y + 8 * t, 56 * t, 56 * t, 0, 0, 1, 1, 1, 1, 1, 1);
            else
                rt_overlay_quad(icon, px + 28 * t, y + 8 * t, 56 * t, 56 * t, 0, 0, 1, 1, 0.35f, 0.35f, 0.35f,
                                0.8f);
            rt_overlay_quad(badge, px + 66 * t, y + 44 * t, 22 * t, 22 * t, 0, 0, 1, 1, 1, 1, 1, 1);
        } else {
            rt_overlay_quad(badge, px + 32 * t, y + 14 * t, 44 * t, 44 * t, 0, 0, 1, 1, 1, 1, 1, 1);
        }
        if (earned) {
            rt_overlay_text(table[row].title, px + 96 * t, y + 10 * t, 0.75f * t, 1, 1, 1, 1);
            rt_overlay_text(table[row].description, px + 96 * t, y + 40 * t, 0.5f * t, 0.78f, 0.8f, 0.84f, 1);
            // Only earned rows show their date, right-aligned.
            text_right(dates[row], px + pw - 40 * t, y + 14 * t, 0.48f * t, 0.55f, 0.75f, 0.55f, 1);
        } else {
            rt_overlay_text(table[row].title, px + 96 * t, y + 10 * t, 0.75f * t, 0.62f, 0.62f, 0.66f, 1);
            rt_overlay_text(table[row].description, px + 96 * t, y + 40 * t, 0.5f * t, 0.5f, 0.5f, 0.55f, 1);
        }
    }

    // The thumb covers 6 of 31 rows of the track and moves over the 25 possible first rows.
    const float r = 72 * t, thumb = 6 * r * 6 / (float)count;
    // The track is 6r = 432t; with 31 rows the thumb is 432t * 6 / 31, about 83.6t, and moves
    // (432t - thumb) * top / 25, so top 25 puts it at the bottom.
    rt_overlay_rect(px + pw - 14 * t, py + 104 * t + (6 * r - thumb) * (float)top / (float)(count - 6), 4 * t,
                    thumb, 0.4f, 0.4f, 0.46f, 1);

    // A PlayStation gamepad as the active pad names Circle for closing; no pad or any other type
    // names B.
    const uint32_t pad = rt_features_pad();
    const char *hint = pad && rt_pad_is_playstation((int)SDL_GetGamepadTypeForID(pad))
                           ? "Up/Down  scroll      Circle / Esc  close"
                           : "Up/Down  scroll      B / Esc  close";
    const float hw = rt_overlay_text_width(hint, 0.5f * t);
    rt_overlay_text(hint, px + (pw - hw) / 2, py + ph - 38 * t, 0.5f * t, 0.6f, 0.6f, 0.66f, 1);
}
