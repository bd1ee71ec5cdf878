// A window with a GL ES 2 context on the driver SDL's video was initialised with (the real Mesa
// driver under the offscreen one), made current, and the overlay ready on it: what the in-process
// drawing tests share. False, with SDL's error set, when any step fails.
#pragma once

#include <SDL3/SDL.h>

#include "gfx/gfx.h"

inline bool open_gl_window(const char *title, int width, int height, SDL_Window **window,
                           SDL_GLContext *context) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    *window = SDL_CreateWindow(title, width, height, SDL_WINDOW_OPENGL);
    if (!*window) return false;
    *context = SDL_GL_CreateContext(*window);
    if (!*context || !SDL_GL_MakeCurrent(*window, *context)) return false;
    if (rt_overlay_init([](const char *name) { return (void *)SDL_GL_GetProcAddress(name); })) return true;
    SDL_SetError("the overlay found the GL ES driver incomplete");
    return false;
}
