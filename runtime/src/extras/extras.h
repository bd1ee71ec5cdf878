// The play extras: achievements, level tracking and the speedrun timer, toasts, screenshots
// and rumble.
#pragma once

#include <cstdint>

struct rt_settings;

struct rt_achievement {
    const char *id;
    const char *title;
    const char *description;
};
constexpr int RT_ACHIEVEMENT_COUNT = 31;
const rt_achievement *rt_achievements(int *count);
const char *rt_achievement_title(const char *id);
void rt_record_achievement(const char *id);

void rt_features_init(const rt_settings &settings);
void rt_features_shutdown();
void rt_features_frame(int width, int height);
void rt_features_toast(const char *text);
void rt_features_test_toast(int row);
// Reads the window's back buffer (width x height) and saves it as a PNG in the data folder's
// "screenshots"; the file is written by a worker thread and announced by a toast when done.
void rt_features_screenshot(int width, int height);
// The gamepad that input treats as active (SDL joystick id, 0: none): it rumbles on game sounds
// and names the menu's buttons.
void rt_features_set_pad(uint32_t id);
uint32_t rt_features_pad();
int rt_pad_is_playstation(int type); // SDL gamepad types PS3, PS4 and PS5

// Level tracking and the game clock.
void rt_features_step(float dt);
const char *rt_features_level_name();
int rt_features_level_complete();
int rt_features_map_zoomed_out();
void rt_features_toggle_timer();
double rt_features_game_clock();

// The achievements menu.
void rt_features_achievements_open();
void rt_features_menu_input(int code);
int rt_features_menu_inside(float x, float y);
int rt_features_menu_open();
// An achievement's icon file, looked for in the game folder's "achievement-icons" and then the
// program folder's: 1 with its path in buf, else 0. rt_achievement_icon loads it (caller frees).
int rt_achievement_icon_path(const char *id, char *buf, int size);
struct rt_bitmap;
rt_bitmap *rt_achievement_icon(const char *id);

// Reads a guest libc++ string object (24 bytes) into buf, at most size - 1 bytes.
void rt_guest_string(uint64_t address, char *buf, int size);

// Internal state for tests.
struct rt_toast {
    char text[160];
    char sub[160];
    uint64_t time;
    int32_t row;
};
int rt_features_toasts(const rt_toast **toasts);
void rt_features_reset();
