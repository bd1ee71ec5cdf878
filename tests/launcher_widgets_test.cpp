// The launcher's parts without a window: the hit test, drop-down values and their fallbacks, the
// volume slider, rounded rectangles, cut text, the banner's crop of the title art, unsaved
// changes, clicks on an open list, and key and button capture fed as SDL events.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "gfx/gfx.h"
#include "launcher/launcher_internal.h"
#include "os/os.h"

namespace fs = std::filesystem;

namespace {

class LauncherParts : public testing::Test {
  protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("vmr_launcher_parts_" + std::to_string(getpid()));
        fs::create_directories(dir / "VellumoorRecomp/game");
        os_paths_set(dir.c_str(), (dir / "VellumoorRecomp").c_str());
        rt_settings_path((dir / "settings.ini").c_str());
        launcher_state &L = s_launcher;
        L.K = L.density = 1;
        launcher_load_fonts();
        L.opt = L.opt_saved = rt_settings_defaults();
        L.capturing = L.drop_open = L.saves_sel = L.ach_icon_px = -1;
        L.page = L.hover = L.pressed = 0;
        L.n_hits = 0;
        L.bb_w = 980;
        L.bb_h = 770;
        L.bb = (uint32_t *)calloc((size_t)L.bb_w * (size_t)L.bb_h, 4);
    }
    void TearDown() override {
        launcher_state &L = s_launcher;
        free(L.bb);
        L.bb = nullptr;
        rt_image_free(L.title_src);
        rt_image_free(L.banner);
        L.title_src = L.banner = nullptr;
        rt_settings_path(nullptr);
        fs::remove_all(dir);
    }
    static uint32_t px(int x, int y) {
        return s_launcher.bb[(size_t)y * (size_t)s_launcher.bb_w + (size_t)x];
    }
};

TEST_F(LauncherParts, HitTestTakesTheLastEntryAndExcludesTheFarEdges) {
    launcher_hit_add(10, 10, 100, 50, 1);
    launcher_hit_add(50, 20, 10, 10, 2); // on top of 1
    const struct {
        int x, y, id;
    } rows[] = {{10, 10, 1}, {109, 59, 1}, {110, 30, 0}, {30, 60, 0}, {9, 30, 0},
                {50, 20, 2}, {59, 29, 2},  {60, 25, 1},  {55, 30, 1}};
    for (const auto &r : rows)
        EXPECT_EQ(launcher_hit_at(r.x, r.y), r.id) << r.x << "," << r.y;
}

TEST_F(LauncherParts, DropDownsShowTheirFallbackForOtherValues) {
    rt_settings &o = s_launcher.opt;
    const struct {
        int list;
        void (*set)(rt_settings &);
        int entry;
    } rows[] = {
        {0, [](rt_settings &s) { s.width = 2560, s.height = 1440; }, 4},
        {0, [](rt_settings &s) { s.width = 1280, s.height = 800; }, 0},
        {1, [](rt_settings &s) { snprintf(s.renderer, sizeof s.renderer, "native"); }, 1},
        {1, [](rt_settings &s) { snprintf(s.renderer, sizeof s.renderer, "angle"); }, 0}, // not offered here
        {1, [](rt_settings &s) { snprintf(s.renderer, sizeof s.renderer, "ANGLE"); }, 0},
        {2, [](rt_settings &s) { s.msaa = 8; }, 3},
        {2, [](rt_settings &s) { s.msaa = 3; }, 0},
        {3, [](rt_settings &s) { s.render_scale = 150; }, 4},
        {3, [](rt_settings &s) { s.render_scale = 80; }, 2},
        {4, [](rt_settings &s) { s.pixel_filter = 7; }, 1},
        {4, [](rt_settings &s) { s.pixel_filter = 0; }, 0},
        {5, [](rt_settings &s) { s.save_backups = 20; }, 3},
        {5, [](rt_settings &s) { s.save_backups = 7; }, 2},
    };
    for (const auto &r : rows) {
        o = rt_settings_defaults();
        r.set(o);
        EXPECT_EQ(launcher_drop_get(r.list), r.entry) << "list " << r.list;
    }
    // Choosing an entry stores its value; the renderer is stored as its name, zero-filled.
    o = rt_settings_defaults();
    launcher_drop_apply(1, 1);
    EXPECT_STREQ(o.renderer, "native");
    EXPECT_EQ(o.renderer[sizeof o.renderer - 1], 0);
    EXPECT_EQ(launcher_drop_get(1), 1);
    o.render_scale = 80;
    launcher_drop_apply(3, 5);
    EXPECT_EQ(o.render_scale, 200);
    char label[64];
    launcher_drop_label(3, 0, label, sizeof label);
    EXPECT_STREQ(label, "50%");
    launcher_drop_label(0, 3, label, sizeof label);
    EXPECT_STREQ(label, "2560 × 1080 (21:9)");
}

// The renderer list offers what this system has: the driver always, ANGLE only with its two
// libraries beside the executable, and Metal never outside macOS.
TEST_F(LauncherParts, TheRendererListOffersOnlyWhatThisSystemHas) {
    const struct {
        std::vector<const char *> libraries; // put beside the executable
        std::vector<std::string> names;
    } rows[] = {
        {{}, {"auto", "native"}},
        {{OS_ANGLE_EGL}, {"auto", "native"}},
        {{OS_ANGLE_EGL, OS_ANGLE_GLES}, {"auto", "native", "angle"}},
    };
    rt_settings &o = s_launcher.opt;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.libraries.size());
        fs::remove(dir / OS_ANGLE_EGL);
        fs::remove(dir / OS_ANGLE_GLES);
        for (const char *lib : r.libraries)
            std::ofstream(dir / lib) << "stand-in";
        ASSERT_EQ(launcher_drop_count(1), (int)r.names.size());
        for (int i = 0; i < (int)r.names.size(); i++) {
            o = rt_settings_defaults();
            launcher_drop_apply(1, i);
            EXPECT_EQ(o.renderer, r.names[i]);
            EXPECT_EQ(launcher_drop_get(1), i);
            char label[64];
            launcher_drop_label(1, i, label, sizeof label);
            EXPECT_NE(label[0], 0) << i;
#if !defined(__APPLE__)
            EXPECT_EQ(strstr(label, "Metal"), nullptr) << label;
#endif
        }
    }
}

TEST_F(LauncherParts, ChoosingAnotherRendererAndBackLeavesNoUnsavedChanges) {
    EXPECT_FALSE(launcher_unsaved());
    launcher_drop_apply(1, 1);
    EXPECT_TRUE(launcher_unsaved());
    launcher_drop_apply(1, 0);
    EXPECT_FALSE(launcher_unsaved());
    s_launcher.opt.key[3][0] = 0;
    EXPECT_TRUE(launcher_unsaved());
}

TEST_F(LauncherParts, VolumeFollowsTheTrackAndStopsAtItsEnds) {
    s_launcher.page = 3;
    launcher_paint_buffer();
    const launcher_hit *h = launcher_hit_find(120);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->x0, 510);
    EXPECT_EQ(h->x1, 770);
    const struct {
        int x, volume;
    } rows[] = {{0, 0}, {519, 0}, {520, 0}, {580, 25}, {640, 50}, {760, 100}, {761, 100}, {2000, 100}};
    for (const auto &r : rows) {
        launcher_set_volume_from_x(r.x);
        EXPECT_EQ(s_launcher.opt.volume, r.volume) << r.x;
    }
}

TEST_F(LauncherParts, RoundedRectangleSmoothsOnlyItsCorners) {
    launcher_state &L = s_launcher;
    memset(L.bb, 0, (size_t)L.bb_w * (size_t)L.bb_h * 4);
    launcher_rrect(100, 100, 40, 20, 0xFFFFFF, 8, 1);
    EXPECT_EQ(px(100, 100), 0u) << "outside the corner's arc";
    EXPECT_EQ(px(120, 100), 0xFFFFFFu) << "top edge, full";
    EXPECT_GT(px(132, 100) & 0xFF, 0xF0u) << "where the arc begins, nearly full";
    EXPECT_EQ(px(100, 110), 0xFFFFFFu) << "left edge, full";
    EXPECT_EQ(px(139, 119), 0u);
    EXPECT_EQ(px(140, 110), 0u) << "right of the rectangle";
    EXPECT_EQ(px(120, 120), 0u) << "below the rectangle";
    const uint32_t edge = px(102, 102);
    EXPECT_GT(edge & 0xFF, 0u);
    EXPECT_LT(edge & 0xFF, 0xFFu) << "anti-aliased on the arc";
    // Half opacity rounds each channel to nearest.
    launcher_rrect(200, 200, 4, 4, 0x0000FF, 0, 0.5f);
    EXPECT_EQ(px(201, 201), 0x000080u);
    // Clipped at the buffer's edges.
    launcher_rrect(L.bb_w - 2, L.bb_h - 2, 10, 10, 0x123456, 0, 1);
    EXPECT_EQ(px(L.bb_w - 1, L.bb_h - 1), 0x123456u);
}

TEST_F(LauncherParts, CutTextFitsItsBoxAndKeepsWholeCharacters) {
    rt_font *f = s_launcher.f_body;
    const char *text = "/home/someone/.local/share/VellumoorRecomp/game/ünïcödé/folder";
    const int w = 200;
    char out[256];
    launcher_cut_text(f, text, w, T_CUT_END, out, sizeof out);
    EXPECT_LE(rt_font_text_width(f, out, -1), (float)w) << out;
    EXPECT_EQ(strncmp(out, "/home/some", 10), 0) << out;
    EXPECT_NE(strstr(out, "…"), nullptr);
    launcher_cut_text(f, text, w, T_CUT_MIDDLE, out, sizeof out);
    EXPECT_LE(rt_font_text_width(f, out, -1), (float)w) << out;
    const std::string s = out;
    EXPECT_EQ(s.substr(0, 6), "/home/") << s;
    EXPECT_EQ(s.substr(s.size() - 6), "folder") << s;
    for (const char *p = out; *p;) { // every character decodes whole
        EXPECT_NE(rt_utf8_next(&p), 0xFFFD) << s;
    }
    launcher_cut_text(f, "short", w, T_CUT_END, out, sizeof out);
    EXPECT_STREQ(out, "short");
    // One pixel too narrow for the whole text cuts it.
    const int exact = (int)ceilf(rt_font_text_width(f, "Ready to play", -1));
    launcher_cut_text(f, "Ready to play", exact, T_CUT_END, out, sizeof out);
    EXPECT_STREQ(out, "Ready to play");
    launcher_cut_text(f, "Ready to play", exact - 1, T_CUT_END, out, sizeof out);
    EXPECT_STRNE(out, "Ready to play");
}

// Title art taller than the banner's shape is cropped around 45 % of its height; wider art keeps
// its full height and is cropped to its middle.
TEST_F(LauncherParts, BannerCropsTheTitleArt) {
    launcher_state &L = s_launcher;
    // Art whose pixels' colour is their row number.
    auto rows_art = [&](int w, int h) {
        rt_image_free(L.title_src);
        rt_image_free(L.banner);
        L.banner = nullptr;
        L.title_src = rt_image_new(w, h);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                L.title_src->pixels[(size_t)y * (size_t)w + (size_t)x] = 0xFF000000u | (uint32_t)y;
    };
    rows_art(980, 2000);
    launcher_paint_buffer();
    // The crop is 280 rows high around row 900: rows 760..1040.
    EXPECT_NEAR((int)(px(500, 0) & 0xFFFF), 760, 2);
    EXPECT_NEAR((int)(px(500, 140) & 0xFFFF), 900, 2);
    ASSERT_NE(L.banner, nullptr);
    EXPECT_EQ(L.banner->width, 980);
    EXPECT_EQ(L.banner->height, 280);

    // Art only a little taller than the banner's shape: the crop stops at the art's top.
    rows_art(980, 300);
    launcher_paint_buffer();
    EXPECT_NEAR((int)(px(500, 0) & 0xFFFF), 0, 1) << "rows 0..280, not -5..275";

    // Wide art: each column's colour is its column number; the crop is the middle 980 x 280 * 4.
    rt_image_free(L.title_src);
    L.title_src = rt_image_new(8000, 280 * 4);
    for (int y = 0; y < 280 * 4; y++)
        for (int x = 0; x < 8000; x++)
            L.title_src->pixels[(size_t)y * 8000 + (size_t)x] = 0xFF000000u | (uint32_t)(x >> 2);
    launcher_paint_buffer(); // the old banner is kept: the size did not change
    EXPECT_NEAR((int)(px(500, 0) & 0xFFFF), 0, 1);
    rt_image_free(L.banner);
    L.banner = nullptr;
    launcher_paint_buffer();
    // Crop width 980 * 1120 / 280 = 3920 from x 2040: column 490 shows source x 4000.
    EXPECT_NEAR((int)(px(490, 100) & 0xFFFF), 4000 >> 2, 2);
    EXPECT_NEAR((int)(px(0, 100) & 0xFFFF), 2040 >> 2, 2);

    // The capture's picture (1920 x 864): the banner shows the title screen's texts, from the
    // title's top at 22 % of the height to the prompt's top at 62 %, above the bottom fade.
    rows_art(1920, 864);
    launcher_paint_buffer();
    EXPECT_LT((int)(px(500, 0) & 0xFFFF), 864 * 22 / 100) << "the title's top";
    EXPECT_GT((int)(px(500, 280 - 56 - 1) & 0xFFFF), 864 * 62 / 100) << "the prompt's top";
}

// The status line names what Return does now: Play only while the game can start and nothing
// else takes the key, the focused control's action, and nothing where the key does nothing.
TEST_F(LauncherParts, TheStatusLineNamesWhatEnterDoes) {
    launcher_state &L = s_launcher;
    const fs::path game = dir / "VellumoorRecomp/game";
    const struct {
        const char *state;
        bool installed;
        void (*set)(launcher_state &);
        const char *enter; // null: no Enter hint
    } rows[] = {
        {"ready", true, [](launcher_state &) {}, "Play"},
        {"not installed", false, [](launcher_state &) {}, nullptr},
        {"installing", true, [](launcher_state &l) { l.installing = 1; }, nullptr},
        {"updating", true, [](launcher_state &l) { l.updating = 1; }, nullptr},
        {"a list open", true, [](launcher_state &l) { l.drop_open = 0; }, "Close list"},
        {"editing the ID", true, [](launcher_state &l) { l.edit_focus = true; }, "Done"},
        {"capturing a key", true, [](launcher_state &l) { l.capturing = 0; }, nullptr},
        {"focus on PLAY", true, [](launcher_state &l) { l.focus = 20; }, "Play"},
        {"focus on a page", true, [](launcher_state &l) { l.focus = 3; }, "Open page"},
        {"focus on a switch", true, [](launcher_state &l) { l.page = 1, l.focus = 80; }, "Switch"},
        {"focus on a list", true, [](launcher_state &l) { l.page = 1, l.focus = 40; }, "Open list"},
        {"focus on the slider", true, [](launcher_state &l) { l.page = 3, l.focus = 120; }, nullptr},
        {"focus on a button", true, [](launcher_state &l) { l.page = 7, l.focus = 303; }, "Press"},
        {"focus on PLAY, game not installed", false, [](launcher_state &l) { l.focus = 20; }, nullptr},
    };
    for (const auto &r : rows) {
        fs::remove(game / RT_GAME_STAMP);
        fs::remove(game / RT_GAME_MODULE);
        if (r.installed) {
            std::ofstream(game / RT_GAME_STAMP) << "{\"translator_version\": " << RT_TRANSLATOR_VERSION << "}";
            std::ofstream(game / RT_GAME_MODULE) << "stand-in";
        }
        L.page = L.focus = 0;
        L.drop_open = L.capturing = -1;
        L.edit_focus = false;
        L.installing = L.updating = 0;
        r.set(L);
        L.focus_shown = L.focus != 0;
        launcher_paint_buffer(); // the focused control is found among the painted ones
        const char *enter = launcher_enter_action();
        EXPECT_STREQ(enter, r.enter) << r.state;
    }
    L.page = L.focus = 0;
    L.focus_shown = L.edit_focus = false;
    L.drop_open = L.capturing = -1;
    L.installing = L.updating = 0;
}

// "Update now" opens the release page; nothing is downloaded, so nothing counts up.
TEST_F(LauncherParts, TheUpdateStatusSaysTheReleasePageOpens) {
    launcher_state &L = s_launcher;
    snprintf(L.upd.latest, sizeof L.upd.latest, "v2.0.0");
    L.updating = 1;
    char text[256];
    launcher_update_status(text, sizeof text);
    L.updating = 0;
    EXPECT_STREQ(text, "Opening the release page of v2.0.0…");
}

TEST_F(LauncherParts, AClickBesideAnOpenListOnlyClosesIt) {
    launcher_state &L = s_launcher;
    L.page = 2;
    launcher_paint_buffer();
    launcher_click(41, 0); // the renderer box
    EXPECT_EQ(L.drop_open, 1);
    launcher_paint_buffer();
    EXPECT_EQ(launcher_hit_at(5, 5), 499);
    const launcher_hit *second = launcher_hit_find(401);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->y0, 340 + 36 + 4 + 30);
    launcher_click(launcher_hit_at(5, 400), 0); // beside it, over the side bar
    EXPECT_EQ(L.drop_open, -1);
    EXPECT_EQ(L.page, 2);
    EXPECT_STREQ(L.opt.renderer, "auto");
    launcher_click(41, 0);
    launcher_paint_buffer();
    launcher_click(401, 0);
    EXPECT_STREQ(L.opt.renderer, "native");
    EXPECT_EQ(L.drop_open, -1);
}

TEST_F(LauncherParts, GraphicsPageEnablesOneOfAntiAliasingAndFilter) {
    launcher_state &L = s_launcher;
    L.page = 2;
    for (int scale : {100, 75}) {
        L.opt.render_scale = scale;
        launcher_paint_buffer();
        EXPECT_EQ(launcher_hit_find(42) != nullptr, scale == 100) << scale;
        EXPECT_EQ(launcher_hit_find(44) != nullptr, scale != 100) << scale;
    }
}

// Binding capture through SDL key and button events.
TEST_F(LauncherParts, CaptureTakesKeysAndButtonsAsTheColumnAsks) {
    launcher_state &L = s_launcher;
    auto key = [](SDL_Keycode k, SDL_Keymod mod) {
        SDL_Event e;
        SDL_zero(e);
        e.type = SDL_EVENT_KEY_DOWN;
        e.key.key = k;
        e.key.mod = mod;
        launcher_handle(e);
    };
    const struct {
        int column;
        SDL_Keycode k;
        SDL_Keymod mod;
        bool still_capturing;
        const char *bound; // what the slot holds afterwards
    } rows[] = {
        {0, SDLK_K, SDL_KMOD_NONE, false, "K"},
        {1, SDLK_ESCAPE, SDL_KMOD_LSHIFT, false, "Escape"},
        {0, SDLK_ESCAPE, SDL_KMOD_NONE, false, "Left"}, // cancelled: the default stays
        {2, SDLK_K, SDL_KMOD_NONE, true, "dpleft"},     // a key during a controller capture
    };
    for (const auto &r : rows) {
        L.opt = rt_settings_defaults();
        if (r.column == 1) snprintf(L.opt.key2[0], RT_BINDING_SIZE, "Left");
        launcher_click(140 + r.column, 0);
        ASSERT_EQ(L.capturing, 0);
        key(r.k, r.mod);
        EXPECT_EQ(L.capturing >= 0, r.still_capturing) << r.bound;
        const char *slot = r.column == 0 ? L.opt.key[0] : r.column == 1 ? L.opt.key2[0] : L.opt.pad[0];
        EXPECT_STREQ(slot, r.bound);
        L.capturing = -1;
    }
    // A controller button completes a controller capture with its SDL name.
    launcher_click(140 + 3 * 4 + 2, 0);
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_EVENT_GAMEPAD_BUTTON_DOWN;
    e.gbutton.button = SDL_GAMEPAD_BUTTON_WEST;
    launcher_handle(e);
    EXPECT_EQ(L.capturing, -1);
    EXPECT_STREQ(L.opt.pad[4], "x");
    // Reset to defaults restores the bindings and nothing else.
    L.opt.rumble = 0;
    L.opt.key[9][0] = 0;
    launcher_click(200, 0);
    EXPECT_STREQ(L.opt.key[9], "R");
    EXPECT_STREQ(L.opt.pad[4], "y");
    EXPECT_EQ(L.opt.rumble, 0);
}

} // namespace

namespace {

// Achievement icons from the game folder's "achievement-icons", named after the title: a grey
// copy at 0.45 opacity while not earned, the colour one once earned; earned rows come first.
TEST_F(LauncherParts, AchievementIconsAreGreyUntilEarned) {
    launcher_state &L = s_launcher;
    const fs::path icons = dir / "VellumoorRecomp/game/achievement-icons";
    fs::create_directories(icons);
    std::vector<uint32_t> red(64 * 64, 0xFFFF0000);
    ASSERT_EQ(rt_image_save_png((icons / "Awakening.png").c_str(), 64, 64, red.data()), 1);
    L.page = 6;
    launcher_paint_buffer();
    // Row 0 is the first achievement of the list, "Awakening"; its icon 36 pixels square at x 228.
    // Grey of red: (77 * 255) >> 8 = 76, at 0.45 over the list's fill 0x202026.
    EXPECT_EQ(px(246, 403), 0x343437u);
    EXPECT_EQ(L.ach_icon_px, 36);

    // Earned: the row moves first (it is first already) and shows the colour icon.
    FILE *f = fopen((dir / "VellumoorRecomp/game/achievements.txt").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("2026-02-03 04:05  vm2_misty\n2026-02-04 10:00  vm2_awaken\n", f);
    fclose(f);
    launcher_paint_buffer();
    // Earned rows in list order: Awakening (row 0 of the list) before Through the Mist.
    EXPECT_EQ(px(246, 403), 0xFF0000u);
    EXPECT_EQ(px(237, 403 + 48), 0x5BBF3Au) << "the second earned row has no icon: the accent circle";
}

// The Achievements page's note is wrapped beside the "Icons folder" button: its second line
// shows between the first and the list.
TEST_F(LauncherParts, TheAchievementsNoteWrapsBesideTheButton) {
    launcher_state &L = s_launcher;
    L.page = 6;
    launcher_paint_buffer();
    const launcher_hit *button = launcher_hit_find(305);
    ASSERT_NE(button, nullptr);
    int inked = 0; // pixels of the second line, left of the button and above the list
    for (int y = 367; y < 378; y++)
        for (int x = 220; x < button->x0; x++)
            inked += px(x, y) != 0x1C1C21u;
    EXPECT_GT(inked, 40);
}

// A file dropped while an installation runs is ignored.
TEST_F(LauncherParts, ADroppedFileDuringAnInstallationIsIgnored) {
    launcher_state &L = s_launcher;
    L.page = 3;
    L.installing = 1;
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_EVENT_DROP_FILE;
    e.drop.data = "/nowhere/game.apk";
    launcher_handle(e);
    EXPECT_EQ(L.page, 3);
    L.installing = 0;
}

} // namespace

namespace {

// "achievements.txt" lines are read up to 255 characters: an id past that does not count, and
// the rest of such a line is not taken for a line of its own.
TEST_F(LauncherParts, AchievementLinesPastTheLimitDoNotCount) {
    launcher_state &L = s_launcher;
    FILE *f = fopen((dir / "VellumoorRecomp/game/achievements.txt").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "%s  vm2_awaken\n", std::string(300, 'x').c_str());
    fprintf(f, "%s\n", std::string(254, 'y').c_str()); // fits exactly with its line end
    fputs("2026-01-01 10:00  vm2_firstlight\n", f);
    fclose(f);
    L.page = 6;
    launcher_paint_buffer();
    // Row 0: First Light, earned (accent circle); row 1: Awakening, not earned (grey circle).
    EXPECT_EQ(px(237, 403), 0x5BBF3Au);
    EXPECT_EQ(px(237, 403 + 48), 0x34343Cu);
}

} // namespace
