// The game's GL ES 2.0 imports: shims forwarding to the host's functions, with stubs for runs
// without a GL context.
#pragma once

#include <cstdint>

// The host framebuffer the game's framebuffer 0 stands for; kept current by the render target.
extern uint32_t rt_gl_default_fb;

typedef void *(*rt_gl_proc_fn)(const char *name);
// Loads every function the game uses; returns how many are missing (each is logged).
int rt_gl_load(rt_gl_proc_fn proc);
// Forgets the loaded functions, so the stubs answer again (tests).
void rt_gl_unload();

// Stubs answering the game's queries when the host function is absent.
uint32_t stub_glGetError();
const uint8_t *stub_glGetString(uint32_t name);
void stub_glGetIntegerv(uint32_t name, int32_t *values);
void stub_glGenTextures(int32_t n, uint32_t *names);
void stub_glGenBuffers(int32_t n, uint32_t *names);
void stub_glGenFramebuffers(int32_t n, uint32_t *names);
uint32_t stub_glCreateShader(uint32_t type);
uint32_t stub_glCreateProgram();
void stub_glGetShaderiv(uint32_t shader, uint32_t name, int32_t *value);
void stub_glGetProgramiv(uint32_t program, uint32_t name, int32_t *value);
uint32_t stub_glCheckFramebufferStatus(uint32_t target);
int32_t stub_glGetUniformLocation(uint32_t program, const char *name);
void stub_reset();  // restarts the name counter (tests)

// Binds the render target the game's framebuffer 0 stands for, when there is one.
void rt_gl_bind_default_fb();
