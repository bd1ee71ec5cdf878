// Answers for the game's GL queries when there is no GL context (headless runs) or the driver
// lacks a function, so the game's set-up code succeeds and it runs on without a GPU.
#include "gfx/gfx_internal.h"

static struct {
    uint32_t next_name = 1; // shared by every stub that hands out object names
} s_stub;

void stub_reset() { s_stub.next_name = 1; }

uint32_t stub_glGetError() { return 0; }

const uint8_t *stub_glGetString(uint32_t name) {
    const char *text = "";
    switch (name) {
    case 0x1F00:
        text = "Vellumoor Recomp";
        break;
    case 0x1F01:
        text = "Stub renderer";
        break;
    case 0x1F02:
        text = "OpenGL ES 2.0 stub";
        break;
    case 0x8B8C:
        text = "OpenGL ES GLSL ES 1.00";
        break;
    }
    return (const uint8_t *)text;
}

void stub_glGetIntegerv(uint32_t name, int32_t *values) {
    switch (name) {
    case 0x0BA2: // viewport
        values[0] = 0;
        values[1] = 0;
        values[2] = 1280;
        values[3] = 720;
        break;
    case 0x0D33:
        values[0] = 4096;
        break;   // maximum texture size
    case 0x8869: // maximum vertex attributes
    case 0x8872: // texture image units
    case 0x8B4D:
        values[0] = 16;
        break; // combined texture image units
    default:
        values[0] = 0;
    }
}

static void gen_names(int32_t n, uint32_t *names) {
    for (int32_t i = 0; i < n; i++)
        names[i] = s_stub.next_name++;
}
void stub_glGenTextures(int32_t n, uint32_t *names) { gen_names(n, names); }
void stub_glGenBuffers(int32_t n, uint32_t *names) { gen_names(n, names); }
void stub_glGenFramebuffers(int32_t n, uint32_t *names) { gen_names(n, names); }
uint32_t stub_glCreateShader(uint32_t) { return s_stub.next_name++; }
uint32_t stub_glCreateProgram() { return s_stub.next_name++; }
void stub_glGetShaderiv(uint32_t, uint32_t name, int32_t *value) { *value = name == 0x8B81; }
void stub_glGetProgramiv(uint32_t, uint32_t name, int32_t *value) { *value = name == 0x8B82; }
uint32_t stub_glCheckFramebufferStatus(uint32_t) { return 0x8CD5; }
int32_t stub_glGetUniformLocation(uint32_t, const char *) { return 1; }
