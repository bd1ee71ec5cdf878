// Graphics: the game's GL ES 2.0 imports (shims forwarding to the host's functions, with stubs
// for runs without a GL context) and the program's own drawing over the game's frame.
#pragma once

#include <cstdint>

// The host framebuffer the game's framebuffer 0 stands for; kept current by the render target.
extern uint32_t rt_gl_default_fb;

typedef void *(*rt_gl_proc_fn)(const char *name);
// Loads every function the game uses; returns how many are missing (each is logged).
int rt_gl_load(rt_gl_proc_fn proc);
// Forgets the loaded functions, so the stubs answer again (tests).
void rt_gl_unload();

// Binds the render target the game's framebuffer 0 stands for, when there is one.
void rt_gl_bind_default_fb();

// The overlay renderer exists only with a window and a GL context; headless runs have none.
bool rt_overlay_ready();
