// The overlay renderer on the real Mesa GL ES driver (SDL's offscreen video driver over EGL):
// it leaves the game's GL state as it found it, draws where and what it is told, and builds
// textures and off-screen targets.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>
// With prototypes turned off the header supplies only the PFN function-pointer types, so every GL
// entry point in this file is looked up at run time through proc and gl.
#define GL_GLES_PROTOTYPES 0
#include <GLES2/gl2.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gfx/gfx.h"
#include "gl_window.h"

namespace {

// Window size in pixels; pixels() and at() use W as the row stride, and every draw below fits
// inside this 64x48 area.
constexpr int W = 64, H = 48;

// Returns the current context's entry point for name as a plain pointer, or null when SDL cannot
// find it.
void *proc(const char *name) { return (void *)SDL_GL_GetProcAddress(name); }

// One window and context for the whole suite.
class Overlay : public testing::Test {
  protected:
    static SDL_Window *window;
    static SDL_GLContext context;

    // The hint has to be set before SDL_Init so that the offscreen video driver is picked; a
    // failure stops the suite's setup and shows SDL's error text.
    static void SetUpTestSuite() {
        SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
        ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
        ASSERT_TRUE(open_gl_window("overlay", W, H, &window, &context)) << SDL_GetError();
    }
    // Tears down in the reverse order of creation: context, then window, then SDL.
    static void TearDownTestSuite() {
        SDL_GL_DestroyContext(context);
        SDL_DestroyWindow(window);
        SDL_Quit();
    }

    // Casts a looked-up entry point to the requested PFN type; a missing name gives a null
    // function pointer that crashes when called.
    template <typename T> static T gl(const char *name) { return (T)proc(name); }

    // The window's pixels, rows top down, as RGBA bytes.
    static std::vector<uint8_t> pixels() {
        std::vector<uint8_t> bottom_up(W * H * 4), top_down(W * H * 4);
        rt_overlay_read_pixels(W, H, bottom_up.data());
        // Copies row H-1-y of the bottom-up read into row y, so for H = 48 read row 47 becomes top
        // row 0 and tests can use y growing downwards like the drawing calls.
        for (int y = 0; y < H; y++)
            memcpy(&top_down[y * W * 4], &bottom_up[(H - 1 - y) * W * 4], W * 4);
        return top_down;
    }
    // Packs the RGBA bytes at (x, y) as 0xRRGGBBAA, so opaque green reads 0x00FF00FF and opaque
    // black 0x000000FF.
    static uint32_t at(const std::vector<uint8_t> &p, int x, int y) {
        const uint8_t *q = &p[(y * W + x) * 4];
        return (uint32_t)q[0] << 24 | q[1] << 16 | q[2] << 8 | q[3];
    }
    // Clears the whole window to opaque black inside its own begin/end pair, giving each check a
    // known background.
    static void clear_window() {
        rt_overlay_begin(W, H);
        rt_overlay_clear(0, 0, 0);
        rt_overlay_end();
    }
};
SDL_Window *Overlay::window;
SDL_GLContext Overlay::context;

// Everything the overlay promises to leave as it found it.
struct state {
    // The snapshot fills all 32: 11 single queries, 4 viewport and 4 scissor values, the unit-0
    // texture, then 6 attribute queries for each of attributes 0 and 1.
    GLint ints[32];
    // Only the first 10 are written (5 enable flags, 4 colour-mask flags, the depth mask); the
    // rest stay zero from state s{}, so memcmp still finds them equal.
    GLboolean bools[16];
    // Attribute 0 holds a buffer offset, attribute 1 a real client address.
    void *pointers[2];
    bool operator==(const state &o) const {
        return !memcmp(ints, o.ints, sizeof ints) && !memcmp(bools, o.bools, sizeof bools) &&
               pointers[0] == o.pointers[0] && pointers[1] == o.pointers[1];
    }
};

TEST_F(Overlay, BeginAndEndLeaveTheGamesStateAsItWas) {
    auto GenBuffers = gl<PFNGLGENBUFFERSPROC>("glGenBuffers");
    auto BindBuffer = gl<PFNGLBINDBUFFERPROC>("glBindBuffer");
    auto GetIntegerv = gl<PFNGLGETINTEGERVPROC>("glGetIntegerv");
    auto GetBooleanv = gl<PFNGLGETBOOLEANVPROC>("glGetBooleanv");
    auto IsEnabled = gl<PFNGLISENABLEDPROC>("glIsEnabled");
    auto Enable = gl<PFNGLENABLEPROC>("glEnable");
    auto Viewport = gl<PFNGLVIEWPORTPROC>("glViewport");
    auto Scissor = gl<PFNGLSCISSORPROC>("glScissor");
    auto BlendFuncSeparate = gl<PFNGLBLENDFUNCSEPARATEPROC>("glBlendFuncSeparate");
    auto PixelStorei = gl<PFNGLPIXELSTOREIPROC>("glPixelStorei");
    auto ColorMask = gl<PFNGLCOLORMASKPROC>("glColorMask");
    auto DepthMask = gl<PFNGLDEPTHMASKPROC>("glDepthMask");
    auto ActiveTexture = gl<PFNGLACTIVETEXTUREPROC>("glActiveTexture");
    auto BindTexture = gl<PFNGLBINDTEXTUREPROC>("glBindTexture");
    auto VertexAttribPointer = gl<PFNGLVERTEXATTRIBPOINTERPROC>("glVertexAttribPointer");
    auto EnableVertexAttribArray = gl<PFNGLENABLEVERTEXATTRIBARRAYPROC>("glEnableVertexAttribArray");
    auto GetVertexAttribiv = gl<PFNGLGETVERTEXATTRIBIVPROC>("glGetVertexAttribiv");
    auto GetVertexAttribPointerv = gl<PFNGLGETVERTEXATTRIBPOINTERVPROC>("glGetVertexAttribPointerv");

    // A game's state, as unlike the overlay's own as possible.
    uint32_t fb, tex, rb;
    // A 16x16 target whose framebuffer becomes the game's bound framebuffer below; 1 means it came
    // out complete.
    ASSERT_EQ(rt_overlay_target(16, 16, &fb, &tex, &rb), 1);
    uint32_t texture = rt_overlay_texture(2, 2, nullptr, true);
    GLuint buffers[2];
    GenBuffers(2, buffers);
    BindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    // Attribute 0 reads buffers[0] with stride 20 and offset 8, values unlike anything the overlay
    // sets for itself.
    VertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, (const void *)8);
    EnableVertexAttribArray(0);
    // Attribute 1 is set while no array buffer is bound, so its pointer is client's address, which
    // the overlay must put back.
    static const float client[4] = {};
    BindBuffer(GL_ARRAY_BUFFER, 0);
    VertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, 0, client);
    // Rebinding buffers[0] leaves a non-zero array-buffer binding to restore, distinct from
    // attribute 1's zero binding.
    BindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    BindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    gl<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_FRAMEBUFFER, fb);
    Viewport(1, 2, 13, 11);
    Scissor(3, 4, 5, 6);
    BlendFuncSeparate(GL_ONE, GL_ZERO, GL_DST_COLOR, GL_SRC_ALPHA);
    Enable(GL_DEPTH_TEST);
    Enable(GL_SCISSOR_TEST);
    Enable(GL_CULL_FACE);
    Enable(GL_STENCIL_TEST);
    ColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
    DepthMask(GL_FALSE);
    PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    PixelStorei(GL_PACK_ALIGNMENT, 2);
    // The texture sits on unit 0 while unit 3 stays active, so the active unit and unit 0's
    // binding are checked separately.
    ActiveTexture(GL_TEXTURE0);
    BindTexture(GL_TEXTURE_2D, texture);
    ActiveTexture(GL_TEXTURE3);

    // The snapshot must itself leave state unchanged, since it runs both before and after the
    // overlay calls.
    auto snapshot = [&] {
        state s{};
        const GLenum ints[] = {GL_CURRENT_PROGRAM,  GL_ARRAY_BUFFER_BINDING, GL_ELEMENT_ARRAY_BUFFER_BINDING,
                               GL_ACTIVE_TEXTURE,   GL_FRAMEBUFFER_BINDING,  GL_BLEND_SRC_RGB,
                               GL_BLEND_DST_RGB,    GL_BLEND_SRC_ALPHA,      GL_BLEND_DST_ALPHA,
                               GL_UNPACK_ALIGNMENT, GL_PACK_ALIGNMENT};
        int n = 0;
        for (GLenum e : ints)
            GetIntegerv(e, &s.ints[n++]);
        GetIntegerv(GL_VIEWPORT, &s.ints[n]);
        GetIntegerv(GL_SCISSOR_BOX, &s.ints[n + 4]);
        n += 8;
        // Reading unit 0's binding needs a unit switch; s.ints[3] holds the active-texture query
        // from the list above, so the original unit is reselected at once.
        ActiveTexture(GL_TEXTURE0);
        GetIntegerv(GL_TEXTURE_BINDING_2D, &s.ints[n++]);
        ActiveTexture((GLenum)s.ints[3]);
        // Two attributes times six queries fill ints 20 to 31.
        for (GLuint a = 0; a < 2; a++)
            for (GLenum e : {GL_VERTEX_ATTRIB_ARRAY_ENABLED, GL_VERTEX_ATTRIB_ARRAY_SIZE,
                             GL_VERTEX_ATTRIB_ARRAY_TYPE, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED,
                             GL_VERTEX_ATTRIB_ARRAY_STRIDE, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING})
                GetVertexAttribiv(a, e, &s.ints[n++]);
        for (GLuint a = 0; a < 2; a++)
            GetVertexAttribPointerv(a, GL_VERTEX_ATTRIB_ARRAY_POINTER, &s.pointers[a]);
        int b = 0;
        for (GLenum e : {GL_BLEND, GL_DEPTH_TEST, GL_SCISSOR_TEST, GL_CULL_FACE, GL_STENCIL_TEST})
            s.bools[b++] = IsEnabled(e);
        // The colour mask lands in bools 5 to 8 and the depth mask in bool 9.
        GetBooleanv(GL_COLOR_WRITEMASK, &s.bools[b]);
        GetBooleanv(GL_DEPTH_WRITEMASK, &s.bools[b + 4]);
        return s;
    };
    const state before = snapshot();
    // One begin/end pass exercises rectangle, texture copy and text before the state is compared.
    rt_overlay_begin(W, H);
    rt_overlay_rect(1, 1, 10, 10, 1, 0, 0, 1);
    rt_overlay_copy(texture, 4, 4, 8, 8, 0, 1, 1, 0);
    rt_overlay_text("state", 2, 2, 0.5f, 1, 1, 1, 1);
    rt_overlay_end();
    EXPECT_TRUE(snapshot() == before);
    // The texture, filter, read-back and target calls keep the state as well.
    rt_overlay_texture_filter(texture, false);
    std::vector<uint8_t> back(16 * 16 * 4);
    rt_overlay_read_fb(fb, 16, 16, back.data());
    uint32_t fb2, tex2, rb2;
    rt_overlay_target(8, 8, &fb2, &tex2, &rb2);
    EXPECT_TRUE(snapshot() == before);

    // Back to a plain state for the other tests.
    gl<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_FRAMEBUFFER, 0);
    rt_overlay_target_free(fb2, tex2, rb2);
    rt_overlay_target_free(fb, tex, rb);
    rt_overlay_texture_free(texture);
    for (GLenum e : {GL_DEPTH_TEST, GL_SCISSOR_TEST, GL_CULL_FACE, GL_STENCIL_TEST})
        gl<PFNGLDISABLEPROC>("glDisable")(e);
    ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    DepthMask(GL_TRUE);
    Viewport(0, 0, W, H);
}

TEST_F(Overlay, RectanglesAndTexturedQuadsLandWhereTheyAreTold) {
    clear_window();
    rt_overlay_begin(W, H);
    rt_overlay_rect(8, 4, 16, 10, 0, 1, 0, 1); // green, x 8..23, y 4..13
    // A 1x2 texture, red on top and blue below, shown upside down (v from 1 to 0) at the right.
    const uint8_t texels[8] = {255, 0, 0, 255, 0, 0, 255, 255};
    // Texel rows are given top first: row 0 red, row 1 blue, four bytes each.
    uint32_t texture = rt_overlay_texture(1, 2, texels, true);
    // The quad covers x 40..55 and y 8..39 in white; the texture values 0, 1, 1, 0 run v from 1 to
    // 0, so (48, 10) near the top samples the blue row.
    rt_overlay_quad(texture, 40, 8, 16, 32, 0, 1, 1, 0, 1, 1, 1, 1);
    rt_overlay_end();
    std::vector<uint8_t> p = pixels();
    // Opposite corners are green while the pixels just left, right and below stay black, so the
    // rectangle covers exactly 16 by 10 pixels.
    EXPECT_EQ(at(p, 8, 4), 0x00FF00FFu);
    EXPECT_EQ(at(p, 23, 13), 0x00FF00FFu);
    EXPECT_EQ(at(p, 7, 4), 0x000000FFu);
    EXPECT_EQ(at(p, 24, 13), 0x000000FFu);
    EXPECT_EQ(at(p, 8, 14), 0x000000FFu);
    EXPECT_EQ(at(p, 48, 10), 0x0000FFFFu); // the blue texel on top
    EXPECT_EQ(at(p, 48, 37), 0xFF0000FFu); // the red one below
    // Colour multiplies the texels; half alpha blends over black.
    rt_overlay_begin(W, H);
    // Texture values 0, 0, 1, 1 now show it upright, and alpha 0.5 over black gives 255 x 0.5 =
    // 127.5, hence 128 within 2 for red at the top.
    rt_overlay_quad(texture, 40, 8, 16, 32, 0, 0, 1, 1, 1, 1, 1, 0.5f);
    rt_overlay_end();
    p = pixels();
    const uint32_t top = at(p, 48, 10);
    EXPECT_NEAR((double)(top >> 24), 128, 2); // red at half strength on top now
    // A copy shows the texels as they are, alpha ignored, and drawing blends again afterwards.
    const uint8_t clear_texel[4] = {10, 200, 30, 0};
    uint32_t transparent = rt_overlay_texture(1, 1, clear_texel, true);
    rt_overlay_begin(W, H);
    rt_overlay_copy(transparent, 0, 0, 8, 8, 0, 0, 1, 1);
    rt_overlay_rect(0, 0, 4, 4, 1, 1, 1, 0); // fully transparent: blending leaves the copy
    rt_overlay_end();
    p = pixels();
    // Shifting by 8 drops the alpha byte: 10, 200, 30 read as 0x0AC81E. (1, 1) lies under the
    // transparent rectangle, (6, 6) only under the copy.
    EXPECT_EQ(at(p, 1, 1) >> 8, 0x0AC81Eu);
    EXPECT_EQ(at(p, 6, 6) >> 8, 0x0AC81Eu);
    rt_overlay_texture_free(transparent);
    rt_overlay_texture_free(texture);
}

TEST_F(Overlay, TexturesTakeTheirFilterAndTargetsReportIncompleteness) {
    auto BindTexture = gl<PFNGLBINDTEXTUREPROC>("glBindTexture");
    auto GetTexParameteriv = gl<PFNGLGETTEXPARAMETERIVPROC>("glGetTexParameteriv");
    for (bool nearest : {true, false}) {
        // An empty 4x4 texture; both its min and mag filters are expected to follow the nearest
        // flag.
        uint32_t t = rt_overlay_texture(4, 4, nullptr, nearest);
        BindTexture(GL_TEXTURE_2D, t);
        GLint min = 0, mag = 0;
        GetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min);
        GetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag);
        EXPECT_EQ(min, nearest ? 0x2600 : 0x2601);
        EXPECT_EQ(mag, nearest ? 0x2600 : 0x2601);
        // Flipping the flag on the still-bound texture must move its mag filter to the other
        // value.
        rt_overlay_texture_filter(t, !nearest);
        GetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag);
        EXPECT_EQ(mag, nearest ? 0x2601 : 0x2600);
        BindTexture(GL_TEXTURE_2D, 0);
        rt_overlay_texture_free(t);
    }

    uint32_t fb = 0, tex = 0, rb = 0;
    EXPECT_EQ(rt_overlay_target(32, 16, &fb, &tex, &rb), 1);
    EXPECT_NE(fb, 0u);
    // A target drawn into and read back.
    rt_overlay_bind_fb(fb);
    rt_overlay_clear(1, 0, 1);
    rt_overlay_bind_fb(0);
    std::vector<uint8_t> back(32 * 16 * 4);
    rt_overlay_read_fb(fb, 32, 16, back.data());
    EXPECT_EQ(back[0], 255);
    EXPECT_EQ(back[1], 0);
    EXPECT_EQ(back[2], 255);
    rt_overlay_target_free(fb, tex, rb);

    // A size the driver refuses leaves the target incomplete, logged with the status.
    testing::internal::CaptureStderr();
    // A width of 1 << 20 (1048576 pixels); 0 signals an incomplete target, and the log must carry
    // the status in hex.
    EXPECT_EQ(rt_overlay_target(1 << 20, 4, &fb, &tex, &rb), 0);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("overlay: offscreen target incomplete (0x"), std::string::npos) << log;
    // The objects are freed even though the target failed.
    rt_overlay_target_free(fb, tex, rb);
}

TEST_F(Overlay, TextComesFromTheBoldAtlasWithADropShadow) {
    rt_font *bold = rt_font_get(2, 28);
    // Returns only the glyph's horizontal advance and ignores its other outputs.
    auto advance = [&](int c) {
        int w, h, x, y;
        float a = 0;
        rt_font_glyph(bold, c, &w, &h, &x, &y, &a);
        return a;
    };
    // Width scales with the size argument: "AB" at 2 measures twice the sum of both advances.
    EXPECT_FLOAT_EQ(rt_overlay_text_width("AB", 2), 2 * (advance('A') + advance('B')));
    // Byte 0xC8 lies outside 32..127 and is measured like a space, though below it is drawn as
    // '?'.
    EXPECT_FLOAT_EQ(rt_overlay_text_width("\xC8", 1), advance(' ')); // measured as a blank

    // An 'I' at (10, 2) on grey: its stem is white where the glyph covers fully, and the shadow
    // darkens the grey just right of the stem.
    int gw, gh, gx, gy;
    float unused;
    const uint8_t *bitmap = rt_font_glyph(bold, 'I', &gw, &gh, &gx, &gy, &unused);
    ASSERT_NE(bitmap, nullptr);
    // full_x/full_y is the first texel with coverage 255, scanning rows top down; last_x is the
    // rightmost covered texel of the middle row, the stem's right edge.
    int full_x = -1, full_y = -1, last_x = -1;
    for (int y = 0; y < gh && full_x < 0; y++)
        for (int x = 0; x < gw; x++)
            if (bitmap[y * gw + x] == 255) {
                full_x = x, full_y = y;
                break;
            }
    for (int x = gw - 1; x >= 0 && last_x < 0; x--)
        if (bitmap[(gh / 2) * gw + x]) last_x = x;
    ASSERT_GE(full_x, 0);
    // Maps glyph coordinates to window pixels: pen x 10 plus the glyph's x offset, and pen y 2
    // plus the rounded ascent plus the glyph's y offset.
    const int left = 10 + gx, top = 2 + (int)std::lround(rt_font_ascent(bold)) + gy;
    rt_overlay_begin(W, H);
    rt_overlay_clear(0.5f, 0.5f, 0.5f);
    rt_overlay_text("I", 10, 2, 1, 1, 1, 1, 1);
    rt_overlay_end();
    std::vector<uint8_t> p = pixels();
    // A fully covered texel must come out exactly white, with no grey mixed in.
    EXPECT_EQ(at(p, left + full_x, top + full_y), 0xFFFFFFFFu);
    // Two pixels right of the stem on the middle row must be darker than the grey read at (60,
    // 46), a corner nothing touches.
    const uint32_t shadowed = at(p, left + last_x + 2, top + gh / 2), grey = at(p, 60, 46);
    EXPECT_LT(shadowed >> 24, grey >> 24);
    EXPECT_EQ(at(p, 3, 46), grey); // left of everything drawn

    // A byte outside 32..127 is drawn as '?'; an empty text draws nothing.
    std::vector<uint8_t> shown[2];
    // shown[0] draws a literal '?', shown[1] the byte 0xC8; each pass also draws an empty red text
    // that must change nothing.
    const char *texts[2] = {"?", "\xC8"};
    for (int i = 0; i < 2; i++) {
        clear_window();
        rt_overlay_begin(W, H);
        rt_overlay_text(texts[i], 4, 4, 1, 1, 1, 1, 1);
        rt_overlay_text("", 0, 0, 1, 1, 0, 0, 1);
        rt_overlay_end();
        shown[i] = pixels();
    }
    EXPECT_EQ(shown[0], shown[1]);
    clear_window();
    rt_overlay_begin(W, H);
    rt_overlay_text("", 0, 0, 1, 1, 1, 1, 1);
    rt_overlay_end();
    p = pixels();
    // After only an empty text the window must still be opaque black, checked pixel by pixel.
    for (int i = 0; i < W * H; i++)
        ASSERT_EQ(at(p, i % W, i / W), 0x000000FFu) << i;
    EXPECT_NE(shown[0], p); // and the '?' did draw
}

TEST(OverlayWithoutDriver, AMissingFunctionLeavesItNotReady) {
    // Clears earlier setup so init runs from scratch against the loader below.
    rt_overlay_reset();
    testing::internal::CaptureStderr();
    // The captureless lambda converts to a plain function pointer; it returns null only for
    // glGetVertexAttribPointerv and a non-null address for any other name, so exactly that lookup
    // fails.
    EXPECT_FALSE(rt_overlay_init([](const char *name) -> void * {
        if (!strcmp(name, "glGetVertexAttribPointerv")) return nullptr;
        static int dummy;
        return &dummy;
    }));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "overlay: glGetVertexAttribPointerv missing\n");
    EXPECT_FALSE(rt_overlay_ready());
}

} // namespace
