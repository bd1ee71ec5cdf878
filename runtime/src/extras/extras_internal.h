// Shared by the files of extras/ and their tests; no other folder includes it.
#pragma once

#include <cstdint>

#include "store/store.h"

const rt_settings &features_settings();
void features_add_toast(const char *text, const char *sub, int row);
void features_menu_state(int *got, int *top, int *sel, const int32_t **order, const char (**dates)[24]);
void features_achievements_reset();
void features_levels_init(int timer_on);
void features_levels_reset();
