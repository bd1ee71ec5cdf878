// The play extras drawn on the real Mesa GL ES driver (SDL's offscreen video driver over EGL): toasts,
// the achievements menu and the speedrun timer where they belong, screenshots written off the frame
// loop, and rumble on game sounds through an SDL virtual gamepad. The second half runs the program
// folder's game with the test options and checks its pictures the same way.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "app/app_internal.h"
#include "core/core.h"
#include "extras/extras.h"
#include "extras/extras_internal.h"
#include "gfx/gfx.h"
#include "gl_window.h"
#include "os/os.h"
#include "store/store.h"
#include "test_shell.h"

namespace fs = std::filesystem;

namespace {

constexpr int W = 1280, H = 720; // t = 1: every length is in pixels as written

// A picture as RGBA bytes, rows top down.
struct picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    const uint8_t *at(int x, int y) const { return &rgba[((size_t)y * (size_t)width + (size_t)x) * 4]; }
};

picture window_pixels() {
    picture p{W, H, std::vector<uint8_t>((size_t)W * H * 4)};
    std::vector<uint8_t> bottom_up((size_t)W * H * 4);
    rt_overlay_read_pixels(W, H, bottom_up.data());
    for (int y = 0; y < H; y++)
        memcpy(&p.rgba[(size_t)y * W * 4], &bottom_up[(size_t)(H - 1 - y) * W * 4], (size_t)W * 4);
    return p;
}

// A PNG (through the program's own loader) or BMP (through SDL) file as RGBA rows top down.
picture read_png(const fs::path &path) {
    picture p;
    rt_bitmap *image = rt_image_load(path.c_str());
    if (!image) return p;
    p.width = image->width;
    p.height = image->height;
    p.rgba.resize((size_t)p.width * p.height * 4);
    for (size_t i = 0; i < (size_t)p.width * p.height; i++) {
        const uint32_t v = image->pixels[i];
        p.rgba[4 * i] = (uint8_t)(v >> 16), p.rgba[4 * i + 1] = (uint8_t)(v >> 8);
        p.rgba[4 * i + 2] = (uint8_t)v, p.rgba[4 * i + 3] = (uint8_t)(v >> 24);
    }
    rt_image_free(image);
    return p;
}

picture read_bmp(const fs::path &path) {
    picture p;
    SDL_Surface *loaded = SDL_LoadBMP(path.c_str());
    if (!loaded) return p;
    SDL_Surface *s = SDL_ConvertSurface(loaded, SDL_PIXELFORMAT_RGBA32);
    SDL_DestroySurface(loaded);
    if (!s) return p;
    p.width = s->w;
    p.height = s->h;
    p.rgba.resize((size_t)p.width * p.height * 4);
    for (int y = 0; y < p.height; y++)
        memcpy(&p.rgba[(size_t)y * p.width * 4], (const uint8_t *)s->pixels + (size_t)y * s->pitch,
               (size_t)p.width * 4);
    SDL_DestroySurface(s);
    return p;
}

// A colour given as fractions, as the drawing code gives it, blended over a background.
struct rgb {
    float r, g, b;
};
rgb over(rgb top, float alpha, rgb below) {
    return {top.r * alpha + below.r * (1 - alpha), top.g * alpha + below.g * (1 - alpha),
            top.b * alpha + below.b * (1 - alpha)};
}

::testing::AssertionResult near(const picture &p, int x, int y, rgb c, int tolerance = 3) {
    const uint8_t *q = p.at(x, y);
    const int want[3] = {(int)std::lround(c.r * 255), (int)std::lround(c.g * 255),
                         (int)std::lround(c.b * 255)};
    for (int i = 0; i < 3; i++)
        if (std::abs(q[i] - want[i]) > tolerance)
            return ::testing::AssertionFailure()
                   << "pixel " << x << "," << y << " is " << (int)q[0] << " " << (int)q[1] << " " << (int)q[2]
                   << ", expected " << want[0] << " " << want[1] << " " << want[2];
    return ::testing::AssertionSuccess();
}

// Pixels of a rectangle at least this bright in every channel: text drawn in white.
int bright(const picture &p, int x0, int y0, int w, int h, int level = 200) {
    int n = 0;
    for (int y = std::max(y0, 0); y < std::min(y0 + h, p.height); y++)
        for (int x = std::max(x0, 0); x < std::min(x0 + w, p.width); x++)
            n += p.at(x, y)[0] >= level && p.at(x, y)[1] >= level && p.at(x, y)[2] >= level;
    return n;
}

const rgb GREY = {0.5f, 0.5f, 0.5f};
const rgb ACCENT = {0.4f, 0.85f, 0.3f}, TOAST = {0.08f, 0.12f, 0.2f};
const rgb GREEN = {0.36f, 0.75f, 0.23f};

// The icon's middle pixel, as the menu and toasts show the sample game's icons.
rgb icon_middle(const char *id) {
    rt_bitmap *image = rt_achievement_icon(id);
    if (!image) return {-1, -1, -1};
    const uint32_t v = image->pixels[(size_t)(image->height / 2) * image->width + image->width / 2];
    rt_image_free(image);
    return {(float)((v >> 16) & 0xFF) / 255, (float)((v >> 8) & 0xFF) / 255, (float)(v & 0xFF) / 255};
}

class Extras : public testing::Test {
  protected:
    static SDL_Window *window;
    static SDL_GLContext context;
    fs::path dir = fs::temp_directory_path() / ("vmr_extras_" + std::to_string(getpid()));

    static void SetUpTestSuite() {
        SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
        ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) << SDL_GetError();
        ASSERT_TRUE(open_gl_window("extras", W, H, &window, &context)) << SDL_GetError();
    }
    static void TearDownTestSuite() {
        SDL_GL_DestroyContext(context);
        SDL_DestroyWindow(window);
        SDL_Quit();
    }

    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir / "game");
        // The program folder holds the sample game's icons.
        os_paths_set(VMR_APP_DIR, dir.c_str());
        rt_features_reset();
        start(rt_settings_defaults());
        clear();
    }
    void TearDown() override {
        rt_features_reset();
        fs::remove_all(dir);
    }
    static void start(rt_settings st) {
        st.achievement_toasts = 1;
        rt_features_init(st);
    }
    static void clear() {
        rt_overlay_begin(W, H);
        rt_overlay_clear(0.5f, 0.5f, 0.5f);
        rt_overlay_end();
    }
    // Makes the queued toasts this many seconds old.
    static void age_toasts(double seconds) {
        const rt_toast *toasts;
        const int n = rt_features_toasts(&toasts);
        for (int i = 0; i < n; i++)
            const_cast<rt_toast *>(toasts)[i].time = os_ticks_ns() - (uint64_t)(seconds * 1e9);
    }
};
SDL_Window *Extras::window;
SDL_GLContext Extras::context;

// Where a toast's box lies when fully in place (t = 1): its left edge and height.
struct toast_box {
    float x, h;
};
toast_box box_of(const char *text, const char *sub, bool icon) {
    float w = rt_overlay_text_width(text, 0.7f);
    if (sub[0]) w = std::max(w, rt_overlay_text_width(sub, 0.55f));
    const float bw = (icon ? 40.0f : 0.0f) + 32 + w;
    return {(float)W - 16 - bw, sub[0] ? 62.0f : 42.0f};
}

TEST_F(Extras, ToastsStackInTheTopRightCornerNewestAtTheBottom) {
    rt_features_test_toast(0);
    rt_features_test_toast(5);
    rt_features_toast("Screenshot saved");
    age_toasts(1.0);
    rt_features_frame(W, H);
    picture p = window_pixels();
    int count;
    const rt_achievement *table = rt_achievements(&count);
    const struct {
        const char *id, *text, *sub;
        float y;
    } rows[] = {
        {table[0].id, "Achievement unlocked: Awakening", table[0].description, 100},
        {table[5].id, "Achievement unlocked: Lamplighter", table[5].description, 172},
        {nullptr, "Screenshot saved", "", 244},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        const toast_box b = box_of(row.text, row.sub, row.id != nullptr);
        const int x = (int)std::ceil(b.x), y = (int)row.y;
        EXPECT_TRUE(near(p, x + 2, y + (int)b.h / 2, ACCENT));         // the stripe on the left
        EXPECT_TRUE(near(p, W - 18, y + 3, over(TOAST, 0.85f, GREY))); // the box up to 16 from the right
        EXPECT_TRUE(near(p, W - 14, y + 3, GREY));                     // and no further
        EXPECT_TRUE(near(p, x - 3, y + (int)b.h / 2, GREY));           // nothing left of it
        EXPECT_TRUE(near(p, W - 18, y + (int)b.h + 4, GREY));          // a gap below it
        EXPECT_TRUE(near(p, W - 18, y + (int)b.h - 2, over(TOAST, 0.85f, GREY)));
        const float text_x = b.x + 18 + (row.id ? 40 : 0);
        EXPECT_GT(bright(p, (int)text_x, y + 8, (int)rt_overlay_text_width(row.text, 0.7f), 22), 40);
        if (row.id) {
            EXPECT_TRUE(near(p, (int)b.x + 12 + 17, y + (int)b.h / 2, icon_middle(row.id), 16));
            EXPECT_GT(bright(p, (int)text_x, y + 36, (int)rt_overlay_text_width(row.sub, 0.55f), 18, 170),
                      20);
        } else {
            EXPECT_TRUE(near(p, (int)b.x + 12, y + 3, over(TOAST, 0.85f, GREY))); // no icon there
        }
    }
}

// A toast fades in while sliding down 20 pixels over its first quarter second, stays until 3.5 s,
// fades out by 4 s and is gone after that.
TEST_F(Extras, ToastsFadeInSlideDownAndExpire) {
    const struct {
        double age;
        float top, opacity;
    } rows[] = {{0.125, 90, 0.5f}, {1.0, 100, 1.0f}, {3.75, 100, 0.5f}, {4.5, 0, 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.age);
        rt_features_reset();
        start(rt_settings_defaults());
        clear();
        rt_features_toast("Hint");
        age_toasts(row.age);
        rt_features_frame(W, H);
        picture p = window_pixels();
        const rt_toast *toasts;
        if (row.opacity == 0) {
            EXPECT_EQ(rt_features_toasts(&toasts), 0);
            EXPECT_TRUE(near(p, W - 18, 110, GREY));
            continue;
        }
        const toast_box b = box_of("Hint", "", false);
        const int x = (int)std::ceil(b.x), top = (int)row.top;
        const rgb stripe = over(ACCENT, row.opacity, over(TOAST, 0.85f * row.opacity, GREY));
        EXPECT_TRUE(near(p, x + 2, top + 1, stripe, 4));
        EXPECT_TRUE(near(p, x + 2, top + 41, stripe, 4));
        EXPECT_TRUE(near(p, x + 2, top - 2, GREY));
        EXPECT_TRUE(near(p, x + 2, top + 43, GREY));
    }
}

// Icon textures exist for the table's rows only; a failed load is not tried again.
TEST_F(Extras, IconTexturesForTableRowsOnly) {
    EXPECT_NE(features_achievement_texture(0), 0u);
    EXPECT_NE(features_achievement_texture(30), 0u);
    EXPECT_EQ(features_achievement_texture(31), 0u);
    EXPECT_EQ(features_achievement_texture(-1), 0u);
    os_paths_set(dir.c_str(), dir.c_str()); // no icons beside this "program"
    EXPECT_EQ(features_achievement_texture(3), 0u);
    os_paths_set(VMR_APP_DIR, dir.c_str());
    EXPECT_EQ(features_achievement_texture(3), 0u); // marked failed
    EXPECT_NE(features_achievement_texture(4), 0u);
}

// Pads connecting through SDL's gamepad layer and the input code: a one-line toast naming the
// kind of pad (none in runs with a frame limit), and the menu's hint names the active pad's button.
TEST_F(Extras, GamepadConnectionsToastAndTheMenuHintNamesTheButton) {
    const rt_input_sink sink = {[](int32_t, int) {}, [](int, int32_t, float, float) {}, [] {}, [] {}, [] {},
                                [](bool) {}};
    rt_input_init(rt_settings_defaults(), sink);
    rt_input_view view{};
    view.density = 1;
    view.view_w = view.game_w = W;
    view.game_h = H;
    auto drain = [&] {
        SDL_UpdateJoysticks();
        SDL_Event e;
        while (SDL_PollEvent(&e))
            rt_input_event(e, view);
    };
    auto attach = [](Uint16 vendor, Uint16 product) {
        SDL_VirtualJoystickDesc desc;
        SDL_INIT_INTERFACE(&desc);
        desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
        desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
        desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
        desc.vendor_id = vendor;
        desc.product_id = product;
        desc.name = "pad";
        return SDL_AttachVirtualJoystick(&desc);
    };
    const char *const ps_hint = "Up/Down  scroll      Circle / Esc  close",
                      *const hint = "Up/Down  scroll      B / Esc  close";
    const float ps_w = rt_overlay_text_width(ps_hint, 0.5f), w = rt_overlay_text_width(hint, 0.5f);
    // Light pixels between where the wider hint starts and where the narrower one would.
    auto wide_hint_shown = [&] {
        rt_features_achievements_open();
        clear();
        rt_features_frame(W, H);
        rt_features_menu_input(0);
        return bright(window_pixels(), (int)(190 + (900 - ps_w) / 2), 50 + 620 - 38,
                      (int)((ps_w - w) / 2) - 1, 18, 130) > 0;
    };
    EXPECT_FALSE(wide_hint_shown()); // no pad at all

    const SDL_JoystickID ps = attach(0x054C, 0x0CE6); // a DualSense
    ASSERT_NE(ps, 0u) << SDL_GetError();
    drain();
    EXPECT_EQ(rt_features_pad(), ps);
    EXPECT_TRUE(rt_pad_is_playstation((int)SDL_GetGamepadTypeForID(ps)));
    const rt_toast *toasts;
    ASSERT_EQ(rt_features_toasts(&toasts), 1);
    EXPECT_STREQ(toasts[0].text, "PlayStation controller connected");
    age_toasts(1.0);
    clear();
    rt_features_frame(W, H);
    const toast_box b = box_of("PlayStation controller connected", "", false);
    EXPECT_TRUE(near(window_pixels(), (int)std::ceil(b.x) + 2, 100 + 21, ACCENT));
    EXPECT_TRUE(wide_hint_shown());

    SDL_DetachVirtualJoystick(ps);
    drain();
    EXPECT_EQ(rt_features_pad(), 0u);
    const SDL_JoystickID other = attach(0x1234, 0x0001);
    drain();
    EXPECT_EQ(rt_features_pad(), other);
    ASSERT_EQ(rt_features_toasts(&toasts), 2);
    EXPECT_STREQ(toasts[1].text, "Controller connected");
    EXPECT_FALSE(wide_hint_shown());
    SDL_DetachVirtualJoystick(other);
    drain();

    view.frame_limited = true; // test runs with a frame limit show no connection toasts
    const SDL_JoystickID quiet = attach(0x054C, 0x0CE6);
    drain();
    EXPECT_EQ(rt_features_toasts(&toasts), 2);
    SDL_DetachVirtualJoystick(quiet);
    drain();
}

// The extras' text, magnified, is the atlas glyph filtered linearly: white text over black shows
// the filtered glyph (its shadow, black, leaves black as it is), including the soft rim the filter
// spreads beyond the glyph's own pixels.
TEST_F(Extras, MagnifiedTextIsTheFilteredGlyph) {
    rt_font *font = rt_font_get(2, 28); // the atlas's face and size
    int gw, gh, gx, gy;
    float advance;
    const uint8_t *bitmap = rt_font_glyph(font, 'W', &gw, &gh, &gx, &gy, &advance);
    ASSERT_NE(bitmap, nullptr);
    const int ascent = (int)std::lround(rt_font_ascent(font));
    // A texel of the glyph's 44 x 52 cell, whose glyph sits 6 texels in from its edge: white with
    // the coverage as alpha inside the glyph's box, transparent black around it (alpha: false).
    auto texel = [&](int cx, int cy, bool alpha) -> float {
        const int i = cx - 6 - gx, j = cy - 6 - ascent - gy;
        if (i < 0 || j < 0 || i >= gw || j >= gh) return 0.0f;
        return alpha ? (float)bitmap[j * gw + i] : 255.0f;
    };
    rt_overlay_begin(W, H);
    rt_overlay_clear(0, 0, 0);
    const float x = 100, y = 100, s = 2.3f;
    rt_overlay_text("W", x, y, s, 1, 1, 1, 1);
    rt_overlay_end();
    const picture p = window_pixels();
    const float cell_x = x - 6 * s, cell_y = y - 6 * s;
    int off = 0, lit = 0;
    for (int py = (int)cell_y; py < (int)(cell_y + 52 * s); py++)
        for (int px = (int)cell_x; px < (int)(cell_x + 44 * s); px++) {
            const float u = ((float)px + 0.5f - cell_x) / s - 0.5f,
                        v = ((float)py + 0.5f - cell_y) / s - 0.5f;
            const int i = (int)std::floor(u), j = (int)std::floor(v);
            const float fu = u - (float)i, fv = v - (float)j;
            auto filtered = [&](bool alpha) {
                return (texel(i, j, alpha) * (1 - fu) + texel(i + 1, j, alpha) * fu) * (1 - fv) +
                       (texel(i, j + 1, alpha) * (1 - fu) + texel(i + 1, j + 1, alpha) * fu) * fv;
            };
            // The filter blends colour and alpha apart; the blend multiplies them.
            const float expected = filtered(false) / 255 * filtered(true);
            off += std::abs((float)p.at(px, py)[0] - expected) > 4;
            lit += expected > 128;
        }
    EXPECT_EQ(off, 0);
    EXPECT_GT(lit, 500);
}

TEST_F(Extras, NothingIsDrawnWithoutToastsTimerPopupOrMenu) {
    rt_features_frame(W, H);
    picture p = window_pixels();
    for (int y = 0; y < H; y += 37)
        for (int x = 0; x < W; x += 41)
            ASSERT_TRUE(near(p, x, y, GREY, 0));
}

TEST_F(Extras, MenuShowsEarnedRowsFirstWithIconsBadgesDatesAndProgress) {
    int count;
    const rt_achievement *table = rt_achievements(&count);
    std::ofstream(dir / "game/achievements.txt") << "2026-03-04 05:06  " << table[7].id << "\r\n"
                                                 << "2026-03-05 10:11  " << table[2].id << "\r\n";
    rt_features_achievements_open();
    rt_features_frame(W, H);
    picture p = window_pixels();
    const float px = 190, py = 50, pw = 900, ph = 620; // min(900, 1280 - 40) wide, centred
    EXPECT_TRUE(near(p, 5, 5, over({0.02f, 0.02f, 0.05f}, 0.72f, GREY)));
    const rgb panel = over({0.11f, 0.11f, 0.14f}, 0.97f, over({0.02f, 0.02f, 0.05f}, 0.72f, GREY));
    EXPECT_TRUE(near(p, (int)px + 5, (int)(py + ph) - 5, panel));
    EXPECT_TRUE(near(p, (int)px + 400, (int)py + 1, GREEN)); // the top bar
    EXPECT_TRUE(near(p, (int)px - 3, (int)py + 300, over({0.02f, 0.02f, 0.05f}, 0.72f, GREY)));
    EXPECT_TRUE(rt_features_menu_inside(px, py));
    EXPECT_FALSE(rt_features_menu_inside(px - 1, py));
    EXPECT_FALSE(rt_features_menu_inside(px + pw, py + 10));
    // "Achievements" and "2 of 31 earned".
    EXPECT_GT(bright(p, (int)px + 32, (int)py + 26, 200, 30), 50);
    const float earned_w = rt_overlay_text_width("2 of 31 earned", 0.65f);
    EXPECT_GT(bright(p, (int)(px + pw - 32 - earned_w), (int)py + 36, (int)earned_w, 20, 150), 20);
    // The progress bar: 2/31 of 836 pixels filled.
    const float fill = 836.0f * 2 / 31;
    EXPECT_TRUE(near(p, (int)px + 32 + 2, (int)py + 83, GREEN));
    EXPECT_TRUE(near(p, (int)(px + 32 + fill) - 2, (int)py + 83, GREEN));
    EXPECT_TRUE(near(p, (int)(px + 32 + fill) + 2, (int)py + 83, {0.25f, 0.25f, 0.3f}));

    // Rows 0 and 1 are the earned ones in table order (2, then 7), row 2 the first unearned (0).
    const int shown[] = {2, 7, 0};
    for (int j = 0; j < 3; j++) {
        SCOPED_TRACE(j);
        const float y = py + 104 + 72 * (float)j;
        const rgb icon = icon_middle(table[shown[j]].id);
        ASSERT_GE(icon.r, 0) << "the sample game's icon of " << table[shown[j]].id;
        const bool earned = j < 2;
        const rgb behind = j == 0 ? rgb{0.2f, 0.22f, 0.28f} : panel;
        EXPECT_TRUE(near(p, (int)px + 28 + 28, (int)y + 8 + 20,
                         earned ? icon : over({icon.r * 0.35f, icon.g * 0.35f, icon.b * 0.35f}, 0.8f, behind),
                         16));
        // The badge in the icon's corner: green with a tick when earned, grey with a keyhole.
        const uint8_t *badge = p.at((int)px + 66 + 4, (int)y + 44 + 11);
        if (earned) {
            EXPECT_GT(badge[1], badge[0] + 60);
        } else {
            EXPECT_LT(std::abs(badge[1] - badge[0]), 12);
        }
        const int title_light = bright(p, (int)px + 96, (int)y + 10, 300, 24, 200);
        if (earned) {
            EXPECT_GT(title_light, 30);
        } else {
            EXPECT_EQ(title_light, 0); // drawn in grey
        }
        // The date on the right of earned rows, in green.
        const float dw = rt_overlay_text_width("2026-03-05 10:11", 0.48f);
        int green_px = 0;
        for (int yy = (int)y + 14; yy < (int)y + 30; yy++)
            for (int xx = (int)(px + pw - 40 - dw); xx < (int)(px + pw - 40); xx++)
                green_px += p.at(xx, yy)[1] > 140 && p.at(xx, yy)[1] > p.at(xx, yy)[0] + 30;
        EXPECT_EQ(green_px > 15, earned) << green_px;
    }
    EXPECT_TRUE(near(p, (int)px + 20, (int)py + 104 + 5, {0.2f, 0.22f, 0.28f})); // the selection
    // The hint, centred at the bottom.
    const float hw = rt_overlay_text_width("Up/Down  scroll      B / Esc  close", 0.5f);
    EXPECT_GT(bright(p, (int)(px + (pw - hw) / 2), (int)(py + ph - 38), (int)hw, 18, 130), 20);
    EXPECT_EQ(bright(p, (int)px + 10, (int)(py + ph - 38), (int)(pw - hw) / 2 - 12, 18, 130), 0);

    // The scroll thumb: at the top of its track, then at the bottom after scrolling to the end.
    const float r = 72, thumb = 6 * r * 6 / 31;
    const rgb thumb_c = {0.4f, 0.4f, 0.46f};
    EXPECT_TRUE(near(p, (int)(px + pw - 12), (int)(py + 104 + 2), thumb_c));
    EXPECT_TRUE(near(p, (int)(px + pw - 12), (int)(py + 104 + thumb + 3), panel));
    for (int i = 0; i < 40; i++)
        rt_features_menu_input(2);
    clear();
    rt_features_frame(W, H);
    p = window_pixels();
    EXPECT_TRUE(near(p, (int)(px + pw - 12), (int)(py + 104 + 6 * r - 3), thumb_c));
    EXPECT_TRUE(near(p, (int)(px + pw - 12), (int)(py + 104 + 6 * r - thumb - 3), panel));
    // Closed: nothing is drawn.
    rt_features_menu_input(0);
    clear();
    rt_features_frame(W, H);
    EXPECT_TRUE(near(window_pixels(), (int)px + 400, (int)py + 1, GREY, 0));
}

// The timer's lines drawn by the frame routine equal the same texts drawn directly: the game
// clock's 5008 steps of 1/60 s (83.47 s) read "1:23.47".
TEST_F(Extras, TimerShowsGameTimeAndTheLevelTimePopupFollowsACompletion) {
    rt_settings st = rt_settings_defaults();
    st.timer = 1;
    rt_features_reset();
    start(st);
    for (int i = 0; i < 5008; i++)
        rt_features_step(1.0f / 60);
    clear();
    rt_features_frame(W, H);
    picture shown = window_pixels();
    clear();
    rt_overlay_begin(W, H);
    rt_overlay_rect(8, 84, 300, 74, 0, 0, 0, 0.45f);
    rt_overlay_text("Level  1:23.47", 16, 90, 0.8f, 1, 1, 1, 1);
    rt_overlay_text("Total  1:23.47", 16, 120, 0.8f, 1, 1, 1, 1);
    rt_overlay_end();
    picture expected = window_pixels();
    EXPECT_EQ(shown.rgba, expected.rgba);
    EXPECT_TRUE(near(shown, 12, 86, over({0, 0, 0}, 0.45f, GREY)));
    EXPECT_TRUE(near(shown, 12, 84 + 74 + 2, GREY));

    // A completed level with the timer off: "Level time" for four seconds.
    rt_features_toggle_timer();
    vmr_cpu cpu{};
    vmr_hook_level_complete(&cpu);
    clear();
    rt_features_frame(W, H);
    shown = window_pixels();
    clear();
    rt_overlay_begin(W, H);
    rt_overlay_text("Level time 1:23.47", 16, 90, 0.75f, 0.6f, 1, 0.6f, 1);
    rt_overlay_end();
    EXPECT_EQ(shown.rgba, window_pixels().rgba);
}

// The picture is read on the frame loop and written by the worker: the PNG holds exactly the
// window's pixels, under its final name only once complete.
TEST_F(Extras, ScreenshotIsAPngOfTheWindowInTheScreenshotsFolder) {
    rt_overlay_begin(W, H);
    rt_overlay_rect(100, 50, 300, 200, 1, 0, 0, 1);
    rt_overlay_rect(700, 400, 60, 30, 0.2f, 0.4f, 0.9f, 1);
    rt_overlay_end();
    picture window = window_pixels();
    rt_features_screenshot(W, H);
    features_screenshot_shutdown(); // waits for the worker
    std::vector<fs::path> files;
    for (const auto &e : fs::directory_iterator(dir / "screenshots"))
        files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].filename().string();
    EXPECT_TRUE(name.rfind("Vellumoor ", 0) == 0 &&
                name.size() == strlen("Vellumoor 2026-01-02 03.04.05.678.png"))
        << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".png");
    picture png = read_png(files[0]);
    ASSERT_EQ(png.width, W);
    for (size_t i = 3; i < window.rgba.size(); i += 4)
        window.rgba[i] = 255; // saved opaque
    EXPECT_TRUE(png.rgba == window.rgba);
    const rt_toast *toasts;
    EXPECT_EQ(rt_features_toasts(&toasts), 0); // announced by the next frame, not in this picture
    rt_features_frame(W, H);
    ASSERT_EQ(rt_features_toasts(&toasts), 1);
    EXPECT_STREQ(toasts[0].text, "Screenshot saved");
}

// A folder that cannot be made, and a file that cannot be written in full (the file-size limit
// stands in for a full disk): the failure toast, and no file under the final name.
TEST_F(Extras, ScreenshotFailuresGiveTheFailureToastAndLeaveNoFile) {
    std::ofstream(dir / "screenshots") << "a file where the folder should be";
    rt_features_screenshot(W, H);
    const rt_toast *toasts;
    ASSERT_EQ(rt_features_toasts(&toasts), 1);
    EXPECT_STREQ(toasts[0].text, "Screenshot failed");
    fs::remove(dir / "screenshots");

    rt_features_reset();
    start(rt_settings_defaults());
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old);
    struct rlimit limit {
    }, saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    limit.rlim_cur = 20000; // far less than the picture needs
    limit.rlim_max = saved.rlim_max;
    // A noisy picture, so the PNG cannot shrink below the limit.
    rt_overlay_begin(W, H);
    for (int i = 0; i < 4000; i++)
        rt_overlay_rect((float)(i * 37 % W), (float)(i * 53 % H), 7, 5, (float)(i % 7) / 7,
                        (float)(i % 5) / 5, (float)(i % 3) / 3, 1);
    rt_overlay_end();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    rt_features_screenshot(W, H);
    features_screenshot_shutdown();
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &old, nullptr);
    EXPECT_TRUE(fs::is_empty(dir / "screenshots")); // neither the PNG nor its temporary file
    rt_features_frame(W, H);
    ASSERT_EQ(rt_features_toasts(&toasts), 1);
    EXPECT_STREQ(toasts[0].text, "Screenshot failed");
}

// A virtual gamepad with rumble support records what each sound asks of it.
TEST_F(Extras, RumbleFollowsTheSoundTableOnTheActiveGamepad) {
    static std::vector<std::pair<int, int>> requests;
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = 6;
    desc.nbuttons = 15;
    desc.name = "rumble recorder";
    desc.Rumble = [](void *, Uint16 low, Uint16 high) {
        if (low || high) requests.push_back({low, high});
        return true;
    };
    const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
    ASSERT_NE(id, 0u) << SDL_GetError();
    SDL_Gamepad *pad = SDL_OpenGamepad(id);
    ASSERT_NE(pad, nullptr) << SDL_GetError();
    const struct {
        const char *sound;
        int low, high; // -1: no rumble
    } rows[] = {
        {"vellumoorDie", 0xC000, 0xC000},
        {"big_explosion_2", 0x6000, 0x3000},
        {"explosion", 0x6000, 0x3000},
        {"brick_break", 0x6000, 0x3000},
        {"lock_shatter", 0x6000, 0x3000},
        {"block_thud", 0x2800, 0},
        {"bubble_pop", 0x2800, 0},
        {"block_thud_2", -1, -1},
        {"a_vellumoorDie", -1, -1},
        {"brick_breaking", -1, -1},
        {"step", -1, -1},
    };
    rt_features_set_pad(id);
    for (const auto &row : rows) {
        SDL_RumbleGamepad(pad, 0, 0, 0); // SDL passes on only a change of strength
        requests.clear();
        features_on_sound(row.sound);
        if (row.low < 0) {
            EXPECT_TRUE(requests.empty()) << row.sound;
        } else {
            ASSERT_EQ(requests.size(), 1u) << row.sound;
            EXPECT_EQ(requests[0], std::make_pair(row.low, row.high)) << row.sound;
        }
    }
    // No active pad, or rumble switched off: nothing.
    requests.clear();
    rt_features_set_pad(0);
    features_on_sound("vellumoorDie");
    rt_settings st = rt_settings_defaults();
    st.rumble = 0;
    start(st);
    rt_features_set_pad(id);
    features_on_sound("vellumoorDie");
    EXPECT_TRUE(requests.empty());
    SDL_CloseGamepad(pad);
    SDL_DetachVirtualJoystick(id);
}

// ---- the program folder's game in a window, with the test options ----

class ExtrasRun : public Extras {
  protected:
    static fs::path data;
    static fs::path home() { return data / "VellumoorRecomp"; }
    static fs::path shot() { return data / "shot.bmp"; }

    static void SetUpTestSuite() {
        Extras::SetUpTestSuite();
        data = fs::temp_directory_path() / ("vmr_extras_run_" + std::to_string(getpid()));
        ShellRun r = install_sample(data.string());
        ASSERT_EQ(r.status, 0) << r.output;
    }
    static void TearDownTestSuite() {
        if (!HasFailure()) fs::remove_all(data);
        Extras::TearDownTestSuite();
    }
    void SetUp() override {
        Extras::SetUp();
        fs::remove(home() / "game/achievements.txt");
        fs::remove(home() / "vmr_settings.ini");
        fs::remove_all(home() / "screenshots");
        fs::remove(shot());
    }

    // A windowed run with fixed steps on a fresh save whose last frame is kept as a BMP. Runs that
    // look at toasts are paced at 20 steps a second and end 10 or more steps after the toasts
    // come: half a second or more (they have slid into place), and well inside their four
    // seconds even when a shared machine draws only a few frames a second.
    static picture run(const std::string &args, ShellRun *out = nullptr) {
        fs::path save = data / "fresh-save";
        fs::remove_all(save);
        ShellRun r = program_run(data.string(),
                                 "--play --novsync --test-save '" + save.string() + "' --screenshot '" +
                                     shot().string() + "' " + args,
                                 "offscreen");
        EXPECT_EQ(r.status, 0) << r.output;
        if (out) *out = r;
        return read_bmp(shot());
    }
    static std::string log() { return read_file(home() / "game/vmr_runtime.log"); }
};
fs::path ExtrasRun::data;

// A toast over the game, against the same frame without it (base). A toast's age when the last
// frame is read depends on how fast the machine draws, so what holds at any age is checked always:
// its box covers the game from its left edge to 16 pixels from the window's right edge, in the
// rows it covers whether or not it has finished sliding down, and the game shows unchanged left
// and right of it. Fully in place and opaque (the usual case), its stripe, icon, text and box are
// checked as well.
void expect_toast(const picture &p, const picture &base, const char *id, const std::string &text,
                  const char *sub, float y) {
    SCOPED_TRACE(text);
    const toast_box b = box_of(text.c_str(), sub, id != nullptr);
    const int x = (int)std::ceil(b.x);
    auto differs = [&](int px, int py) {
        int d = 0;
        for (int c = 0; c < 3; c++)
            d = std::max(d, std::abs(p.at(px, py)[c] - base.at(px, py)[c]));
        return d;
    };
    for (int dy : {22, 30, 40}) {
        const int row = (int)y + dy;
        EXPECT_GT(differs(x + 2, row), 8) << row;
        EXPECT_GT(differs(W - 18, row), 8) << row;
        EXPECT_LE(differs(x - 3, row), 6) << row;
        EXPECT_LE(differs(W - 14, row), 6) << row;
    }
    if (!near(p, x + 2, (int)y + 3, ACCENT)) return; // still sliding in, or fading out
    EXPECT_TRUE(near(p, x + 2, (int)y + (int)b.h - 3, ACCENT));
    const uint8_t *fill = p.at(W - 18, (int)y + 3);
    EXPECT_LT(fill[0], 80);
    EXPECT_GT(fill[2], fill[0]);
    if (id) {
        EXPECT_TRUE(near(p, (int)b.x + 12 + 17, (int)y + (int)b.h / 2, icon_middle(id), 16));
    }
    const float text_x = b.x + 18 + (id ? 40 : 0);
    EXPECT_GT(bright(p, (int)text_x, (int)y + 8, (int)rt_overlay_text_width(text.c_str(), 0.7f), 22), 40);
}

TEST_F(ExtrasRun, TestToastOptionShowsTwoAchievementToasts) {
    // The game's own achievements (it awards some by the clock) would queue toasts of their own.
    std::ofstream(home() / "vmr_settings.ini") << "[extras]\nachievement_toasts=0\n";
    ShellRun r;
    picture base = run("--frames 30 --max-rate 20", &r);
    ASSERT_EQ(base.width, W) << r.output;
    picture p = run("--frames 30 --max-rate 20 --test-toast 20", &r);
    ASSERT_EQ(p.width, W) << r.output;
    int count;
    const rt_achievement *table = rt_achievements(&count);
    expect_toast(p, base, table[0].id, std::string("Achievement unlocked: ") + table[0].title,
                 table[0].description, 100);
    expect_toast(p, base, table[5].id, std::string("Achievement unlocked: ") + table[5].title,
                 table[5].description, 172);
    const std::string record = read_file(home() / "game/achievements.txt");
    EXPECT_EQ(record.find(table[0].id), std::string::npos); // shown, not recorded
    EXPECT_EQ(record.find(table[5].id), std::string::npos);
}

TEST_F(ExtrasRun, TestAchievementsOptionOpensTheMenuOverTheGame) {
    int count;
    const rt_achievement *table = rt_achievements(&count);
    std::ofstream(home() / "game/achievements.txt") << "2026-02-03 04:05  " << table[0].id << "\r\n";
    ShellRun r;
    picture p = run("--frames 30 --max-rate 60 --test-achievements 20", &r);
    ASSERT_EQ(p.width, W) << r.output;
    // The game may have earned one by the clock before the menu opened; the record file says.
    const std::string record = read_file(home() / "game/achievements.txt");
    int earned = 0;
    for (int i = 0; i < count; i++)
        earned += record.find(std::string("  ") + table[i].id + "\r") != std::string::npos;
    ASSERT_GE(earned, 1);
    EXPECT_NE(log().find("achievements menu opened (" + std::to_string(earned) + " of 31 earned)"),
              std::string::npos)
        << log();
    const float px = 190, py = 50, fill = 836.0f * (float)earned / 31;
    EXPECT_TRUE(near(p, (int)px + 400, (int)py + 1, GREEN));
    EXPECT_TRUE(near(p, (int)(px + 32 + fill) - 3, (int)py + 83, GREEN)); // earned/31 of the bar
    EXPECT_TRUE(near(p, (int)(px + 32 + fill) + 3, (int)py + 83, {0.25f, 0.25f, 0.3f})); // the rest
    EXPECT_TRUE(near(p, (int)px + 56, (int)py + 104 + 28, icon_middle(table[0].id), 16));
    EXPECT_GT(bright(p, (int)px + 96, (int)py + 104 + 10, 300, 24), 30); // its title in white
    // The game only shows faintly through the panel.
    const uint8_t *panel = p.at((int)px + 5, (int)py + 600);
    EXPECT_LT(std::abs(panel[0] - 28) + std::abs(panel[1] - 28) + std::abs(panel[2] - 36), 24);
}

// Achievements the sample game awards when the map opens (frame 60 and the download failure one
// frame later) pop up, stacked in the order the log names them. Those it awards by the clock at
// start-up are recorded beforehand, so every toast is a fresh one.
TEST_F(ExtrasRun, AnEarnedAchievementShowsItsToast) {
    int count;
    const rt_achievement *table = rt_achievements(&count);
    {
        std::ofstream all(home() / "game/achievements.txt", std::ios::binary);
        for (int i = 0; i < count; i++)
            all << "2026-01-01 00:00  " << table[i].id << "\r\n";
    }
    ShellRun r;
    picture base = run("--frames 72 --max-rate 20 --tap 60:640,360", &r); // every one earned before
    ASSERT_EQ(base.width, W) << r.output;
    std::ofstream(home() / "game/achievements.txt", std::ios::binary)
        << "2026-01-01 00:00  vm2_night\r\n2026-01-01 00:00  vm2_early\r\n";
    picture p = run("--frames 72 --max-rate 20 --tap 60:640,360", &r);
    ASSERT_EQ(p.width, W) << r.output;
    const std::string text = log();
    std::vector<std::string> ids;
    for (size_t at = text.find("achievement: "); at != std::string::npos;
         at = text.find("achievement: ", at + 1))
        ids.push_back(text.substr(at + 13, text.find('\n', at) - at - 13));
    ASSERT_FALSE(ids.empty()) << text;
    if (ids.size() > 4) ids.erase(ids.begin(), ids.end() - 4);
    float y = 100;
    for (const std::string &id : ids) {
        int row = 0;
        while (row < count && id != table[row].id)
            row++;
        ASSERT_LT(row, count) << id;
        expect_toast(p, base, table[row].id, std::string("Achievement unlocked: ") + table[row].title,
                     table[row].description, y);
        y += 62 + 10;
    }
}

// F12's PNG, written by the worker, holds the same picture as the end-of-run BMP of that frame.
TEST_F(ExtrasRun, ScreenshotPngMatchesTheEndOfRunBmp) {
    ShellRun r;
    picture bmp = run("--frames 40 --max-rate 60 --test-screenshot 39", &r);
    ASSERT_EQ(bmp.width, W) << r.output;
    std::vector<fs::path> files;
    for (const auto &e : fs::directory_iterator(home() / "screenshots"))
        files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(log().find("screenshot saved: " + files[0].string()), std::string::npos) << log();
    picture png = read_png(files[0]);
    ASSERT_EQ(png.width, W);
    ASSERT_EQ(png.height, H);
    EXPECT_TRUE(png.rgba == bmp.rgba);
}

// Past a file-size limit the program keeps running: the screenshot fails with the system's
// reason and leaves no file, and the run ends normally. So does a folder it cannot create.
TEST_F(ExtrasRun, ScreenshotWriteFailuresAreLoggedWithTheirReason) {
    const struct {
        const char *what, *wrapper, *reason;
        bool folder_is_a_file;
    } rows[] = {{"a file-size limit", "offscreen prlimit --fsize=30000 --", "(File too large)", false},
                {"a file in the folder's place", "offscreen", "cannot create the folder: ", true}};
    // Even an all-black 1920x1080 picture makes a PNG of some 80 KB, well over the limit, while the
    // log stays under it.
    for (const auto &row : rows) {
        fs::remove_all(home() / "screenshots");
        if (row.folder_is_a_file) std::ofstream(home() / "screenshots") << "not a folder";
        ShellRun r = program_run(data.string(), "--play --novsync --size 1920x1080 --frames 5 --test-screenshot 1", row.wrapper);
        EXPECT_EQ(r.status, 0) << row.what << "\n" << r.output;
        const std::string text = log();
        const size_t failed = text.find("screenshot failed: ");
        if (failed == std::string::npos) {
            ADD_FAILURE() << "no failure logged for " << row.what << "\n" << text;
            continue;
        }
        EXPECT_NE(text.substr(failed, text.find('\n', failed) - failed).find(row.reason), std::string::npos)
            << row.what << "\n" << text;
        if (!row.folder_is_a_file) {
            EXPECT_TRUE(fs::is_empty(home() / "screenshots")) << row.what;
        }
        fs::remove_all(home() / "screenshots");
    }
}

// Bright pixels of the timer's "Total" line.
std::vector<bool> total_line(const picture &p) {
    std::vector<bool> mask;
    for (int y = 118; y < 148; y++)
        for (int x = 12; x < 300; x++)
            mask.push_back(p.at(x, y)[0] >= 200 && p.at(x, y)[1] >= 200 && p.at(x, y)[2] >= 200);
    return mask;
}

// With fixed steps the timer shows steps / 60 whatever the pace: 150 steps are "0:02.50" at 60 and
// at 30 steps a second. The line is told apart from its neighbours by drawing each candidate.
TEST_F(ExtrasRun, TimerShowsGameTimeOfTheFixedSteps) {
    const std::vector<std::string> candidates = {"0:02.50", "0:02.48", "0:02.52", "0:02.42", "0:05.00"};
    std::vector<std::vector<bool>> drawn;
    for (const std::string &c : candidates) {
        rt_overlay_begin(W, H);
        rt_overlay_clear(0, 0, 0);
        rt_overlay_text(("Total  " + c).c_str(), 16, 120, 0.8f, 1, 1, 1, 1);
        rt_overlay_end();
        drawn.push_back(total_line(window_pixels()));
    }
    for (const char *rate : {"60", "30"}) {
        SCOPED_TRACE(rate);
        std::ofstream(home() / "vmr_settings.ini") << "[extras]\ntimer=1\n";
        ShellRun r;
        picture p = run(std::string("--frames 150 --max-rate ") + rate, &r);
        ASSERT_EQ(p.width, W) << r.output;
        const std::vector<bool> shown = total_line(p);
        size_t best = 0, best_diff = SIZE_MAX;
        for (size_t i = 0; i < drawn.size(); i++) {
            size_t diff = 0;
            for (size_t k = 0; k < shown.size(); k++)
                diff += shown[k] != drawn[i][k];
            if (diff < best_diff) best = i, best_diff = diff;
        }
        EXPECT_EQ(candidates[best], "0:02.50") << best_diff;
        EXPECT_LT(best_diff, 40u);
    }
}

// The sample game's bump is a rumbling sound: walking into the water rumbles the test controller.
TEST_F(ExtrasRun, BumpingIntoAWallRumblesTheGamepad) {
    ShellRun r;
    // The level opens at frame 120 and takes input half a second later: down into the water, then
    // left into the rock.
    run("--frames 180 -v --tap 60:640,360 --tap 120:320,432 --pad 155:dpdown:4 --pad 165:dpleft:4", &r);
    const std::string text = log();
    // Each bump: the rumble request (0x2800 low, no high) right before the sound's own call; no
    // other sound of the game rumbles.
    auto count = [&](const std::string &what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    };
    const std::string bump = "test controller: rumble 10240 0\nJAVA "
                             "com/orindale/android/INativeResponder.playSound(\"block_thud\"";
    EXPECT_EQ(count(bump), 2u) << text;
    EXPECT_EQ(count("test controller: rumble "), 2u);
    EXPECT_EQ(count("playSound(\"block_thud\""), 2u);
}

} // namespace
