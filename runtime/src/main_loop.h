// The game's lifecycle: static constructors, the native entry points, and the frame loop.
#pragma once

#include <cstdint>

struct rt_run_options;

// The guest address of "Java_com_orindale_android_NativeInterface_<name>"; stops the run when missing.
uint64_t rt_entry(const char *name);

// Runs the constructors and the start-up entry points, then the loop; returns the exit status.
int rt_game_run(const rt_run_options &options, int game_width, int game_height);
