// The game's GL imports: stubs without a context, and forwarding to a (fake) driver.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "gfx/gfx_internal.h"
#include "shim_call.h"

namespace {

// Zeroes the state, then fills every x register with 0xAB bytes, so an argument register a test
// leaves unset is never zero by accident.
vmr_cpu fresh_state() {
    vmr_cpu s{};
    memset(s.x, 0xAB, sizeof s.x); // upper halves full of garbage, as real guest registers may be
    return s;
}

// The context is unloaded first so the stubs answer. Resetting them starts the object name counter
// again, and programs and textures draw from that one counter: the program gets 1, then the
// textures get 2, 3 and 4.
TEST(GlStubs, AnswerWithoutAContext) {
    rt_gl_unload();
    stub_reset();
    vmr_cpu s = fresh_state();
    struct {
        uint32_t name;
        const char *want;
    } strings[] = {{0x1F00, "Vellumoor Recomp"},
                   {0x1F01, "Stub renderer"},
                   {0x1F02, "OpenGL ES 2.0 stub"},
                   {0x8B8C, "OpenGL ES GLSL ES 1.00"},
                   {0x1F03, ""}};
    // The string comes back in x0 as a host pointer, and the last name, which is not recognised,
    // yields an empty string rather than null.
    for (auto &c : strings) {
        s.x[0] = c.name;
        imp_glGetString(&s, 0);
        EXPECT_STREQ((const char *)s.x[0], c.want);
    }

    imp_glCreateProgram(&s, 0);
    EXPECT_EQ(s.x[0], 1u);
    // The count goes in x0 and the host address of the output array in x1.
    uint32_t names[3] = {};
    s.x[0] = 3;
    s.x[1] = (uint64_t)names;
    imp_glGenTextures(&s, 0);
    EXPECT_EQ(names[0], 2u);
    EXPECT_EQ(names[1], 3u);
    EXPECT_EQ(names[2], 4u);

    struct {
        uint32_t name;
        std::vector<int32_t> want;
    } ints[] = {{0x0BA2, {0, 0, 1280, 720}},
                {0x0D33, {4096}},
                {0x8869, {16}},
                {0x8872, {16}},
                {0x8B4D, {16}},
                {0x1234, {0}}};
    // The values are preset to -1, so a query that writes fewer entries than expected fails the
    // test. Only the first want.size() entries are compared, and an unrecognised name writes 0.
    for (auto &c : ints) {
        int32_t values[4] = {-1, -1, -1, -1};
        s.x[0] = c.name;
        s.x[1] = (uint64_t)values;
        imp_glGetIntegerv(&s, 0);
        EXPECT_EQ(std::vector<int32_t>(values, values + c.want.size()), c.want) << c.name;
    }

    int32_t v = -1;
    // The shader goes in x0, the query in x1 and the output pointer in x2. The same v is reused,
    // so each query must overwrite the previous answer.
    s.x[0] = 5, s.x[1] = 0x8B81, s.x[2] = (uint64_t)&v;
    imp_glGetShaderiv(&s, 0);
    EXPECT_EQ(v, 1);
    s.x[1] = 0x8B84;
    imp_glGetShaderiv(&s, 0);
    EXPECT_EQ(v, 0);
    s.x[1] = 0x8B82;
    imp_glGetProgramiv(&s, 0);
    EXPECT_EQ(v, 1);

    imp_glGetError(&s, 0);
    EXPECT_EQ(s.x[0], 0u);
    s.x[0] = 0x8D40;
    imp_glCheckFramebufferStatus(&s, 0);
    EXPECT_EQ(s.x[0], 0x8CD5u);
    // x0 still holds the status from the line above and serves as the program argument; the stub
    // answers 1 whatever it is.
    imp_glGetUniformLocation(&s, 0);
    EXPECT_EQ(s.x[0], 1u);

    s.x[0] = 0x8D40, s.x[1] = 0;
    imp_glBindFramebuffer(&s, 0); // nothing to forward to: no crash, nothing happens
}

// A fake driver that records what reaches it.
struct Calls {
    // One string per driver call, in call order, compared whole at the end of the test.
    std::vector<std::string> log;
} g_calls;

void fake_bind_fb(uint32_t target, uint32_t fb) {
    g_calls.log.push_back("bind " + std::to_string(target) + " " + std::to_string(fb));
}
void fake_teximage(uint32_t target, int32_t level, int32_t ifmt, int32_t w, int32_t h, int32_t border,
                   uint32_t fmt, uint32_t type, const void *pixels) {
    char buf[200];
    snprintf(buf, sizeof buf, "tex %u %d %d %d %d %d %u %u %p", target, level, ifmt, w, h, border, fmt, type,
             pixels);
    g_calls.log.push_back(buf);
}
void fake_clear_color(float r, float g, float b, float a) {
    char buf[100];
    snprintf(buf, sizeof buf, "clear %g %g %g %g", r, g, b, a);
    g_calls.log.push_back(buf);
}
void fake_uniform4f(int32_t loc, float a, float b, float c, float d) {
    char buf[100];
    snprintf(buf, sizeof buf, "u4f %d %g %g %g %g", loc, a, b, c, d);
    g_calls.log.push_back(buf);
}
void fake_depth_mask(unsigned char flag) { g_calls.log.push_back("mask " + std::to_string(flag)); }
int32_t fake_uniform_location(uint32_t, const char *) { return -1; }
void fake_anything() {}

// The resolver handed to rt_gl_load. It returns null for one function to model a driver lacking
// it, and a do-nothing function for any name not listed.
void *fake_proc(const char *name) {
    if (!strcmp(name, "glBindFramebuffer")) return (void *)fake_bind_fb;
    if (!strcmp(name, "glTexImage2D")) return (void *)fake_teximage;
    if (!strcmp(name, "glClearColor")) return (void *)fake_clear_color;
    if (!strcmp(name, "glUniform4f")) return (void *)fake_uniform4f;
    if (!strcmp(name, "glDepthMask")) return (void *)fake_depth_mask;
    if (!strcmp(name, "glGetUniformLocation")) return (void *)fake_uniform_location;
    if (!strcmp(name, "glClearDepthf")) return nullptr; // a driver lacking one function
    return (void *)fake_anything;
}

TEST(GlForwarding, ArgumentsReachTheDriver) {
    g_calls = {};
    EXPECT_EQ(rt_gl_load(fake_proc), 1);
    vmr_cpu s = fresh_state();

    // With a default framebuffer set, binding 0 reaches the driver as 42, while a nonzero name
    // passes through unchanged; 36160 is 0x8D40 in decimal.
    rt_gl_default_fb = 42;
    s.x[0] = 0x8D40, s.x[1] = 0;
    imp_glBindFramebuffer(&s, 0);
    s.x[1] = 7;
    imp_glBindFramebuffer(&s, 0);

    // Nine arguments: the pixel pointer comes from the guest stack.
    uint64_t stack[2] = {0x1234, 0x5678};
    s.sp = (uint64_t)stack;
    // The upper halves are all ones and the low halves are 1..8. The driver sees plain 1..8, so
    // each 32-bit argument is cut to its low half. The ninth argument is stack[0], and stack[1] is
    // never read.
    for (int i = 0; i < 8; i++)
        s.x[i] = 0xFFFFFFFF00000000ull | (uint64_t)(i + 1);
    imp_glTexImage2D(&s, 0);

    // The floats sit in the low lanes of v0..v3. glUniform4f takes its location from x0 and the
    // same four floats from v0..v3.
    s.v[0].f32[0] = 0.25f, s.v[1].f32[0] = 0.5f, s.v[2].f32[0] = 1, s.v[3].f32[0] = -2;
    imp_glClearColor(&s, 0);
    s.x[0] = 3;
    imp_glUniform4f(&s, 0);
    s.x[0] = 0x101; // only the low byte is the boolean
    imp_glDepthMask(&s, 0);
    imp_glClearDepthf(&s, 0); // missing from the driver: a no-op

    s.x[0] = 1, s.x[1] = (uint64_t) "u";
    imp_glGetUniformLocation(&s, 0);
    EXPECT_EQ(s.x[0], 0xFFFFFFFFFFFFFFFFull); // -1 sign-extended

    EXPECT_EQ(g_calls.log, (std::vector<std::string>{
                               "bind 36160 42",
                               "bind 36160 7",
                               "tex 1 2 3 4 5 6 7 8 0x1234",
                               "clear 0.25 0.5 1 -2",
                               "u4f 3 0.25 0.5 1 -2",
                               "mask 1",
                           }));
    // Restores the stub state and removes the remap, so later tests start from the defaults.
    rt_gl_unload();
    rt_gl_default_fb = 0;
}

} // namespace
