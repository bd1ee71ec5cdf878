// Installation of the game and the state of the installed build.
#pragma once

#include <cstddef>

constexpr int RT_TRANSLATOR_VERSION = 6;  // the build stamp this program expects

bool rt_game_installed();
bool rt_game_needs_rebuild();
// Whether an install.json text asks for a rebuild (false for a null text: unreadable counts as current).
bool rt_build_stamp_needs_rebuild(const char *install_json);
// The game folder joined with `name`, into a 1024-byte buffer.
char *game_path(char *buf, const char *name);
