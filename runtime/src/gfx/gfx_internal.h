// Shared by the files of gfx/ and their tests; no other folder includes it.
#pragma once

#include <cstdint>

#include "gfx/gfx.h"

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
void stub_reset(); // restarts the name counter (tests)
