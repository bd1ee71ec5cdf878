// Shared by the files of extras/ and their tests; no other folder includes it.
#pragma once

#include <cstdint>

#include "store/store.h"

const rt_settings &features_settings();
void features_add_toast(const char *text, const char *sub, int row);
void features_menu_state(int *got, int *top, int *sel, const int32_t **order, const char (**dates)[24]);
void features_menu_set_panel(float x, float y, float w, float h);
void features_achievements_reset();
void features_levels_init(int timer_on);
void features_levels_reset();
// The mixer's sound listener: rumbles the active gamepad on the sounds that call for it.
void features_on_sound(const char *name);

// Drawing, between the frame routine's overlay begin and end; t is the scale (window height / 720,
// at least 0.6).
void features_draw_menu(int width, int height, float t);
void features_draw_timer(float t, uint64_t now_ns);
bool features_timer_on();
bool features_level_popup(uint64_t now_ns); // the "Level time" popup is due
// The overlay texture of a table row's icon (0: none), loaded on first use and never retried.
uint32_t features_achievement_texture(int row);
void features_menu_textures_reset();

// Screenshots are encoded and written by a worker thread; the frame routine turns finished ones
// into toasts, and shut-down waits for the pending ones.
void features_screenshot_results();
void features_screenshot_shutdown();
