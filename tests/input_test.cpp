// Input against the event handler directly: SDL events in, the game's key and pointer calls out.
// Keys and bindings, the mouse through the view, the achievements menu with a fake clock, and
// gamepads through SDL's virtual joysticks (the real gamepad path: added, pressed, removed).
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/app_internal.h"
#include "core/core.h"
#include "extras/extras.h"
#include "extras/extras_internal.h"
#include "os/os.h"
#include "store/store.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> g_calls;

const rt_input_sink recording = {
    [](int32_t code, int down) {
        g_calls.push_back("key " + std::to_string(code) + (down ? " down" : " up"));
    },
    [](int kind, int32_t id, float x, float y) {
        static const char *const kinds[] = {"down", "up", "move"};
        char text[96];
        snprintf(text, sizeof text, "pointer %s %d %.1f,%.1f", kinds[kind], id, (double)x, (double)y);
        g_calls.push_back(text);
    },
    [] { g_calls.push_back("fullscreen"); },
    [] { g_calls.push_back("screenshot"); },
    [] { g_calls.push_back("skip video"); },
    [](bool shown) { g_calls.push_back(shown ? "cursor shown" : "cursor hidden"); },
};

SDL_Event key(SDL_Keycode k, bool down, SDL_Keymod mod = 0, bool repeat = false) {
    SDL_Event e{};
    e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    e.key.key = k;
    e.key.mod = mod;
    e.key.repeat = repeat;
    e.key.down = down;
    return e;
}

SDL_Event mouse(SDL_EventType type, float x, float y) {
    SDL_Event e{};
    e.type = type;
    if (type == SDL_EVENT_MOUSE_MOTION) {
        e.motion.x = x;
        e.motion.y = y;
    } else {
        e.button.button = SDL_BUTTON_LEFT;
        e.button.x = x;
        e.button.y = y;
        e.button.down = type == SDL_EVENT_MOUSE_BUTTON_DOWN;
    }
    return e;
}

SDL_Event pad_button(SDL_JoystickID id, SDL_GamepadButton b, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_EVENT_GAMEPAD_BUTTON_DOWN : SDL_EVENT_GAMEPAD_BUTTON_UP;
    e.gbutton.which = id;
    e.gbutton.button = (Uint8)b;
    e.gbutton.down = down;
    return e;
}

class Input : public testing::Test {
  protected:
    fs::path dir = fs::temp_directory_path() / ("vmr_input_" + std::to_string(getpid()));
    rt_input_view view{1.0f, 0, 1280, 1280, 720, false, false, 0, 1.0f / 60};

    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir / "game");
        os_paths_set(dir.c_str(), dir.c_str());
        rt_features_reset();
        std::ofstream(dir / "game/levels.tsv")
            << "title.lvl\tui\tTitle Screen\nmoor1.lvl\tWorld 1\tMisty Path\n";
        rt_settings st = rt_settings_defaults();
        rt_features_init(st);
        st.hide_cursor = 0;
        bind(st);
    }
    void TearDown() override { fs::remove_all(dir); }
    void bind(const rt_settings &st) {
        rt_input_init(st, recording);
        g_calls.clear();
    }
    std::vector<std::string> feed(const std::vector<SDL_Event> &events) {
        g_calls.clear();
        for (const SDL_Event &e : events)
            rt_input_event(e, view);
        return g_calls;
    }
};

using calls = std::vector<std::string>;

TEST_F(Input, KeysBecomeCountedAndroidKeysAndActions) {
    rt_settings st = rt_settings_defaults();
    st.hide_cursor = 0;
    snprintf(st.key2[4], sizeof st.key2[4], "Left"); // zoom shares Left with "left"
    snprintf(st.key[8], sizeof st.key[8], "Up");     // the timer takes the Up arrow
    bind(st);
    const struct {
        const char *what;
        std::vector<SDL_Event> events;
        calls expected;
    } rows[] = {
        {"Left and A together: one down, one up",
         {key(SDLK_LEFT, true), key(SDLK_A, true), key(SDLK_LEFT, false), key(SDLK_A, false)},
         {"key 21 down", "key 21 up"}},
        {"repeats are ignored",
         {key(SDLK_D, true), key(SDLK_D, true, 0, true), key(SDLK_D, false)},
         {"key 22 down", "key 22 up"}},
        {"an unmatched Down arrow is key 20",
         {key(SDLK_DOWN, true), key(SDLK_DOWN, false)},
         {"key 20 down", "key 20 up"}},
        {"an Up arrow bound to an action is not key 19", {key(SDLK_UP, true), key(SDLK_UP, false)}, {}},
        {"Escape and Backspace are back, R restart",
         {key(SDLK_BACKSPACE, true), key(SDLK_R, true), key(SDLK_R, false), key(SDLK_BACKSPACE, false)},
         {"key 4 down", "key 102 down", "key 102 up", "key 4 up"}},
        {"Return is tap; with Alt it toggles fullscreen instead",
         {key(SDLK_RETURN, true), key(SDLK_RETURN, false), key(SDLK_RETURN, true, SDL_KMOD_LALT)},
         {"key 23 down", "key 23 up", "fullscreen"}},
        {"F11 and F12",
         {key(SDLK_F11, true), key(SDLK_F11, false), key(SDLK_F12, true)},
         {"fullscreen", "screenshot"}},
        {"an unbound key", {key(SDLK_K, true), key(SDLK_K, false)}, {}},
    };
    for (const auto &row : rows)
        EXPECT_EQ(feed(row.events), row.expected) << row.what;
    EXPECT_EQ(rt_input_mode(), 1);

    // Two actions on one key trigger both: Left is also the screenshot's second key.
    snprintf(st.key2[7], sizeof st.key2[7], "Left");
    bind(st);
    EXPECT_EQ(feed({key(SDLK_LEFT, true), key(SDLK_LEFT, false)}),
              (calls{"key 21 down", "screenshot", "key 21 up"}));

    // With hide_cursor set, keys hide the mouse cursor.
    st.hide_cursor = 1;
    bind(st);
    EXPECT_EQ(feed({key(SDLK_D, true)}), (calls{"cursor hidden", "key 22 down"}));
}

TEST_F(Input, GameCallsFromEventsAreTimedFromTheEventsTimestamp) {
    const uint32_t *us = nullptr;
    ASSERT_EQ(rt_input_latencies(&us), 0);
    SDL_GetTicksNS(); // SDL's clock starts at its first use
    SDL_DelayNS(6000000);
    SDL_Event late = key(SDLK_LEFT, true);
    late.common.timestamp = SDL_GetTicksNS() - 5000000; // read from the system 5 ms ago
    feed({late, key(SDLK_K, true)});                    // the unbound key calls nothing
    ASSERT_EQ(rt_input_latencies(&us), 1);
    EXPECT_GE(us[0], 5000u);
    EXPECT_LT(us[0], 1000000u);
    // Calls the loop makes on its own (a finger's release) are not events' calls.
    rt_input_iteration(view);
    EXPECT_EQ(rt_input_latencies(&us), 1);
}

TEST_F(Input, BindingsFromTheSettingsFallBackWhenUnknown) {
    rt_settings st = rt_settings_defaults();
    st.hide_cursor = 0;
    snprintf(st.key[0], sizeof st.key[0], "NoSuchKey");
    snprintf(st.key2[0], sizeof st.key2[0], "J");
    snprintf(st.pad[4], sizeof st.pad[4], "bogus");
    memset(st.key[3], 'x', sizeof st.key[3] - 1); // as long as the settings keep: no such key
    st.key[3][sizeof st.key[3] - 1] = 0;
    st.key[1][0] = 0; // empty: right has only D now
    testing::internal::CaptureStderr();
    bind(st);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("settings: unknown key name \"NoSuchKey\" for left, using \"Left\""),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("settings: unknown gamepad button \"bogus\" for zoom, using \"y\""), std::string::npos)
        << log;
    EXPECT_NE(log.find("for back, using \"Escape\""), std::string::npos) << log;
    EXPECT_EQ(feed({key(SDLK_LEFT, true), key(SDLK_LEFT, false), key(SDLK_J, true), key(SDLK_J, false),
                    key(SDLK_RIGHT, true), key(SDLK_A, true)}),
              (calls{"key 21 down", "key 21 up", "key 21 down", "key 21 up"}));
    EXPECT_EQ(feed({key(SDLK_ESCAPE, true), key(SDLK_ESCAPE, false)}), (calls{"key 4 down", "key 4 up"}));
}

TEST_F(Input, TheMouseIsOneFingerThroughTheView) {
    // A 3840x1440 window: the view is 3456 wide from x 192; the game renders at 3456x1440.
    view.view_x = 192;
    view.view_w = 3456;
    view.game_w = 3456;
    view.game_h = 1440;
    EXPECT_EQ(feed({mouse(SDL_EVENT_MOUSE_MOTION, 50, 50), mouse(SDL_EVENT_MOUSE_BUTTON_DOWN, 100, 700),
                    mouse(SDL_EVENT_MOUSE_MOTION, 400, 710), mouse(SDL_EVENT_MOUSE_BUTTON_UP, 400, 710),
                    mouse(SDL_EVENT_MOUSE_BUTTON_UP, 400, 710)}),
              (calls{"cursor shown", "pointer down 0 -92.0,700.0", "cursor shown",
                     "pointer move 0 208.0,710.0", "pointer up 0 208.0,710.0"}));
    EXPECT_EQ(rt_input_mode(), 0);
    // Half the render scale and a pixel density of 2: event units are two window pixels.
    view = rt_input_view{2.0f, 0, 1280, 640, 360, false, false, 0, 1.0f / 60};
    EXPECT_EQ(feed({mouse(SDL_EVENT_MOUSE_BUTTON_DOWN, 320, 90)}), (calls{"pointer down 0 320.0,90.0"}));
    // During a video, a click skips it and reaches nothing else.
    view.video_playing = true;
    EXPECT_EQ(feed({mouse(SDL_EVENT_MOUSE_BUTTON_DOWN, 1, 1), key(SDLK_SPACE, true)}),
              (calls{"skip video", "skip video"}));
}

TEST_F(Input, TheMenuTakesInputAndRepeatsAHeldCommand) {
    int got, top, sel;
    const int32_t *order;
    const char(*dates)[24];
    auto selection = [&] {
        features_menu_state(&got, &top, &sel, &order, &dates);
        return sel;
    };
    // Left held in the game, then the achievements key opens the menu: the game's key is let go.
    feed({key(SDLK_LEFT, true), key(SDLK_TAB, true)});
    ASSERT_TRUE(rt_features_menu_open());
    g_calls.clear();
    view.now_ms = 1000;
    rt_input_iteration(view);
    EXPECT_EQ(g_calls, (calls{"key 21 up"}));

    // The D-pad held down moves at 0, 350, 410, 470 ms...
    EXPECT_EQ(feed({pad_button(7, SDL_GAMEPAD_BUTTON_DPAD_DOWN, true)}), calls{});
    EXPECT_EQ(selection(), 1);
    const struct {
        uint64_t at;
        int sel;
    } times[] = {{1100, 1}, {1349, 1}, {1350, 2}, {1409, 2}, {1410, 3}, {1469, 3}, {1470, 4}, {1530, 5}};
    for (const auto &t : times) {
        view.now_ms = t.at;
        rt_input_iteration(view);
        EXPECT_EQ(selection(), t.sel) << t.at;
    }
    // ... until released; keys go to the menu and never to the game.
    feed({pad_button(7, SDL_GAMEPAD_BUTTON_DPAD_DOWN, false)});
    view.now_ms = 2000;
    rt_input_iteration(view);
    EXPECT_EQ(selection(), 5);
    EXPECT_EQ(feed({key(SDLK_W, true), key(SDLK_W, false), key(SDLK_PAGEDOWN, true)}), calls{});
    EXPECT_EQ(selection(), 10);
    feed({key(SDLK_ESCAPE, true)});
    EXPECT_FALSE(rt_features_menu_open());

    // During a level the achievements key shows a toast instead.
    vmr_cpu s{};
    uint8_t path[24] = {16 << 1}; // a short guest string: its length times 2, then the text
    memcpy(path + 1, "levels/moor1.lvl", 16);
    s.x[1] = (uint64_t)path;
    vmr_hook_level_change(&s);
    ASSERT_STREQ(rt_features_level_name(), "World 1 - Misty Path");
    feed({key(SDLK_TAB, true)});
    EXPECT_FALSE(rt_features_menu_open());
    const rt_toast *toasts = nullptr;
    const int n = rt_features_toasts(&toasts);
    ASSERT_GE(n, 1);
    EXPECT_STREQ(toasts[n - 1].text, "Open Achievements from the menus, not during a level");
}

TEST_F(Input, GamepadMappingsFromTheDataFolder) {
    ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
    const fs::path db = dir / "gamecontrollerdb.txt";
    const struct {
        const char *what;
        std::string content; // empty: no file
        int added;
        const char *log;
    } rows[] = {
        {"no file", "", 0, ""},
        {"one mapping", "# a comment\n03000000123400005678000001000000,Test Pad,a:b0,b:b1,platform:Linux,\n",
         1, "gamepad mappings: 1 from "},
        {"garbage", std::string("\x01\x02 not a mapping\n\xff\xfe,,,\n", 24), 0, "gamepad mappings: "},
    };
    for (const auto &row : rows) {
        fs::remove(db);
        if (!row.content.empty()) std::ofstream(db, std::ios::binary) << row.content;
        testing::internal::CaptureStderr();
        EXPECT_EQ(rt_input_load_mappings(dir.c_str()), row.added) << row.what;
        const std::string log = testing::internal::GetCapturedStderr();
        if (row.log[0]) {
            EXPECT_NE(log.find(row.log), std::string::npos) << row.what << ": " << log;
        }
    }
    // A pipe in its place is not opened (it would block the start).
    fs::remove(db);
    ASSERT_EQ(mkfifo(db.c_str(), 0600), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(rt_input_load_mappings(dir.c_str()), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("is not a regular file"), std::string::npos);
    SDL_Quit();
}

// A virtual gamepad through SDL's own gamepad layer: its events are what a real pad sends.
TEST_F(Input, GamepadsPressKeysAndARemovedPadLetsGo) {
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
    ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
    desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    desc.name = "Test Pad";
    const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
    ASSERT_NE(id, 0u) << SDL_GetError();
    auto drain = [&] {
        g_calls.clear();
        SDL_UpdateJoysticks();
        SDL_Event e;
        while (SDL_PollEvent(&e))
            rt_input_event(e, view);
        return g_calls;
    };
    testing::internal::CaptureStderr();
    drain();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("controller connected: Test Pad (type "),
              std::string::npos);
    SDL_Joystick *stick = SDL_GetJoystickFromID(id);
    ASSERT_NE(stick, nullptr);
    // SDL takes an axis's first reading as its rest position: make that the centre, as a real
    // pad's is.
    for (int axis = 0; axis < SDL_GAMEPAD_AXIS_COUNT; axis++)
        SDL_SetJoystickVirtualAxis(stick, axis, 0);
    EXPECT_EQ(drain(), calls{});

    SDL_SetJoystickVirtualButton(stick, SDL_GAMEPAD_BUTTON_SOUTH, true);
    EXPECT_EQ(drain(), (calls{"key 96 down"}));
    SDL_SetJoystickVirtualButton(stick, SDL_GAMEPAD_BUTTON_SOUTH, false);
    EXPECT_EQ(drain(), (calls{"key 96 up"}));
    // The left stick is D-pad left from 16001 on and lets go at 7999; between, the key is kept.
    const struct {
        int16_t x;
        calls expected;
    } stick_rows[] = {
        {-16000, {}},           {-16001, {"key 21 down"}}, {-8000, {}},
        {-7999, {"key 21 up"}}, {16001, {"key 22 down"}},  {-16001, {"key 22 up", "key 21 down"}},
        {0, {"key 21 up"}}};
    for (const auto &row : stick_rows) {
        SDL_SetJoystickVirtualAxis(stick, SDL_GAMEPAD_AXIS_LEFTX, row.x);
        EXPECT_EQ(drain(), row.expected) << row.x;
    }
    // Unplugged while the D-pad is held: the held key is released.
    SDL_SetJoystickVirtualButton(stick, SDL_GAMEPAD_BUTTON_DPAD_RIGHT, true);
    EXPECT_EQ(drain(), (calls{"key 22 down"}));
    SDL_DetachVirtualJoystick(id);
    EXPECT_EQ(drain(), (calls{"key 22 up"}));
    SDL_Quit();
}

} // namespace
