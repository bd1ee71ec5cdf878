// The overlay renderer: the program's own GL ES 2.0 drawing over and around the game's frame. It
// shares the context with the game, so it saves the GL state it touches before any work and puts
// it back afterwards. It calls the host's functions through its own table, so the framebuffer 0
// it binds is the window's. Headless runs have no context and never initialise it.
#define GL_GLES_PROTOTYPES 0
#include <GLES2/gl2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/core.h"
#include "gfx/gfx_internal.h"

// The functions the overlay uses, in lookup order.
#define RT_OVERLAY_FUNCS(X)                                                                                  \
    X(glCreateShader, PFNGLCREATESHADERPROC)                                                                 \
    X(glShaderSource, PFNGLSHADERSOURCEPROC)                                                                 \
    X(glCompileShader, PFNGLCOMPILESHADERPROC)                                                               \
    X(glGetShaderiv, PFNGLGETSHADERIVPROC)                                                                   \
    X(glCreateProgram, PFNGLCREATEPROGRAMPROC)                                                               \
    X(glAttachShader, PFNGLATTACHSHADERPROC)                                                                 \
    X(glBindAttribLocation, PFNGLBINDATTRIBLOCATIONPROC)                                                     \
    X(glLinkProgram, PFNGLLINKPROGRAMPROC)                                                                   \
    X(glGetUniformLocation, PFNGLGETUNIFORMLOCATIONPROC)                                                     \
    X(glUseProgram, PFNGLUSEPROGRAMPROC)                                                                     \
    X(glUniform4f, PFNGLUNIFORM4FPROC)                                                                       \
    X(glUniform1i, PFNGLUNIFORM1IPROC)                                                                       \
    X(glGenTextures, PFNGLGENTEXTURESPROC)                                                                   \
    X(glDeleteTextures, PFNGLDELETETEXTURESPROC)                                                             \
    X(glBindTexture, PFNGLBINDTEXTUREPROC)                                                                   \
    X(glTexImage2D, PFNGLTEXIMAGE2DPROC)                                                                     \
    X(glTexSubImage2D, PFNGLTEXSUBIMAGE2DPROC)                                                               \
    X(glTexParameteri, PFNGLTEXPARAMETERIPROC)                                                               \
    X(glActiveTexture, PFNGLACTIVETEXTUREPROC)                                                               \
    X(glBindBuffer, PFNGLBINDBUFFERPROC)                                                                     \
    X(glVertexAttribPointer, PFNGLVERTEXATTRIBPOINTERPROC)                                                   \
    X(glEnableVertexAttribArray, PFNGLENABLEVERTEXATTRIBARRAYPROC)                                           \
    X(glDisableVertexAttribArray, PFNGLDISABLEVERTEXATTRIBARRAYPROC)                                         \
    X(glGetVertexAttribiv, PFNGLGETVERTEXATTRIBIVPROC)                                                       \
    X(glGetVertexAttribPointerv, PFNGLGETVERTEXATTRIBPOINTERVPROC)                                           \
    X(glDrawArrays, PFNGLDRAWARRAYSPROC)                                                                     \
    X(glViewport, PFNGLVIEWPORTPROC)                                                                         \
    X(glScissor, PFNGLSCISSORPROC)                                                                           \
    X(glEnable, PFNGLENABLEPROC)                                                                             \
    X(glDisable, PFNGLDISABLEPROC)                                                                           \
    X(glIsEnabled, PFNGLISENABLEDPROC)                                                                       \
    X(glBlendFuncSeparate, PFNGLBLENDFUNCSEPARATEPROC)                                                       \
    X(glGetIntegerv, PFNGLGETINTEGERVPROC)                                                                   \
    X(glGetBooleanv, PFNGLGETBOOLEANVPROC)                                                                   \
    X(glColorMask, PFNGLCOLORMASKPROC)                                                                       \
    X(glDepthMask, PFNGLDEPTHMASKPROC)                                                                       \
    X(glPixelStorei, PFNGLPIXELSTOREIPROC)                                                                   \
    X(glGenFramebuffers, PFNGLGENFRAMEBUFFERSPROC)                                                           \
    X(glBindFramebuffer, PFNGLBINDFRAMEBUFFERPROC)                                                           \
    X(glFramebufferTexture2D, PFNGLFRAMEBUFFERTEXTURE2DPROC)                                                 \
    X(glGenRenderbuffers, PFNGLGENRENDERBUFFERSPROC)                                                         \
    X(glBindRenderbuffer, PFNGLBINDRENDERBUFFERPROC)                                                         \
    X(glRenderbufferStorage, PFNGLRENDERBUFFERSTORAGEPROC)                                                   \
    X(glFramebufferRenderbuffer, PFNGLFRAMEBUFFERRENDERBUFFERPROC)                                           \
    X(glDeleteFramebuffers, PFNGLDELETEFRAMEBUFFERSPROC)                                                     \
    X(glDeleteRenderbuffers, PFNGLDELETERENDERBUFFERSPROC)                                                   \
    X(glCheckFramebufferStatus, PFNGLCHECKFRAMEBUFFERSTATUSPROC)                                             \
    X(glClear, PFNGLCLEARPROC)                                                                               \
    X(glClearColor, PFNGLCLEARCOLORPROC)                                                                     \
    X(glReadPixels, PFNGLREADPIXELSPROC)

namespace {

// Storage for the one renderbuffer that rt_overlay_target attaches as both depth and stencil.
constexpr GLenum DEPTH24_STENCIL8 = 0x88F0;

// Positions arrive already in clip space, computed on the CPU by draw_rect and put_quad.
const char VERTEX_SHADER[] = "attribute vec2 a_pos; attribute vec2 a_uv; varying vec2 v_uv;\n"
                             "void main() { v_uv = a_uv; gl_Position = vec4(a_pos, 0.0, 1.0); }\n";
// Used by rt_overlay_copy with blending off, so texels reach the framebuffer unchanged.
const char COPY_SHADER[] = "precision mediump float; uniform sampler2D u_tex; varying vec2 v_uv;\n"
                           "void main() { gl_FragColor = texture2D(u_tex, v_uv); }\n";
// Texture times u_color. With the 1x1 white texture, the quad is the flat colour.
const char FRAGMENT_SHADER[] =
    "precision mediump float; uniform sampler2D u_tex; uniform vec4 u_color; varying vec2 v_uv;\n"
    "void main() { gl_FragColor = texture2D(u_tex, v_uv) * u_color; }\n";

// One vertex attribute array's state as glGetVertexAttribiv and glGetVertexAttribPointerv report
// it.
struct gl_attrib {
    GLint enabled, size, type, normalized, stride, buffer;
    void *pointer;
};

// The part of the game's GL state the overlay changes.
struct gl_snapshot {
    // framebuffer is the game's current binding. texture0 is the binding of unit 0 only, the one
    // unit the overlay binds.
    GLint program, array_buffer, element_buffer, active_texture, texture0, framebuffer;
    GLint viewport[4], scissor[4];
    GLint blend[4]; // source RGB, destination RGB, source alpha, destination alpha
    GLint unpack_alignment, pack_alignment;
    // Same order as ENABLE_FLAGS, which save and restore walk by index.
    GLboolean enabled[5]; // blend, depth test, scissor test, cull face, stencil test
    GLboolean color_mask[4];
    GLboolean depth_mask;
    // Only attributes 0 and 1, the locations both programs bind a_pos and a_uv to.
    gl_attrib attrib[2];
};

// Exactly the capabilities rt_overlay_begin switches, saved and restored as a group.
constexpr GLenum ENABLE_FLAGS[5] = {GL_BLEND, GL_DEPTH_TEST, GL_SCISSOR_TEST, GL_CULL_FACE, GL_STENCIL_TEST};

// Holds the looked-up GL functions, the programs and textures made by rt_overlay_init, the atlas
// layout, the current target size and the game's saved state. Function slots stay null until
// rt_overlay_init fills them.
struct {
#define X(name, type) type name;
    RT_OVERLAY_FUNCS(X)
#undef X
    bool ready;
    GLuint program;
    GLint u_tex, u_color;
    GLuint copy_program; // texels as they are, for opaque pictures: no colour to multiply
    GLint copy_tex;
    GLuint white;
    GLuint font; // the text atlas; 0 until the glyphs are baked
    float glyph_adv[96];
    // Each glyph's inked texels inside its cell, widened by one texel for the linear filter's
    // reach (x0, y0, x1, y1; empty for blanks): only that part of the cell is drawn.
    uint8_t glyph_box[96][4];
    int cell_w, cell_h, font_w, font_h; // 0 without an atlas, which makes text quads empty
    // Target size in pixels, set by rt_overlay_begin. draw_rect and put_quad divide by it to reach
    // clip space.
    int vw, vh;
    // The game's state taken by rt_overlay_begin and put back by rt_overlay_end. A second begin
    // before end overwrites it.
    gl_snapshot saved;
} s_ov;

// Pairs each function's name with its slot, in the macro's order. rt_overlay_init walks it to fill
// the table.
const struct {
    const char *name;
    void **slot;
} s_ov_names[] = {
#define X(name, type) {#name, (void **)&s_ov.name},
    RT_OVERLAY_FUNCS(X)
#undef X
};

// The active unit is read before switching to unit 0 to read that unit's binding, so save leaves
// unit 0 active. restore sets the game's unit back.
void save(gl_snapshot *g) {
    s_ov.glGetIntegerv(GL_CURRENT_PROGRAM, &g->program);
    s_ov.glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &g->array_buffer);
    s_ov.glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &g->element_buffer);
    s_ov.glGetIntegerv(GL_ACTIVE_TEXTURE, &g->active_texture);
    s_ov.glActiveTexture(GL_TEXTURE0);
    s_ov.glGetIntegerv(GL_TEXTURE_BINDING_2D, &g->texture0);
    s_ov.glGetIntegerv(GL_FRAMEBUFFER_BINDING, &g->framebuffer);
    s_ov.glGetIntegerv(GL_VIEWPORT, g->viewport);
    s_ov.glGetIntegerv(GL_SCISSOR_BOX, g->scissor);
    s_ov.glGetIntegerv(GL_BLEND_SRC_RGB, &g->blend[0]);
    s_ov.glGetIntegerv(GL_BLEND_DST_RGB, &g->blend[1]);
    s_ov.glGetIntegerv(GL_BLEND_SRC_ALPHA, &g->blend[2]);
    s_ov.glGetIntegerv(GL_BLEND_DST_ALPHA, &g->blend[3]);
    s_ov.glGetIntegerv(GL_UNPACK_ALIGNMENT, &g->unpack_alignment);
    s_ov.glGetIntegerv(GL_PACK_ALIGNMENT, &g->pack_alignment);
    for (int i = 0; i < 5; i++)
        g->enabled[i] = s_ov.glIsEnabled(ENABLE_FLAGS[i]);
    s_ov.glGetBooleanv(GL_COLOR_WRITEMASK, g->color_mask);
    s_ov.glGetBooleanv(GL_DEPTH_WRITEMASK, &g->depth_mask);
    for (GLuint i = 0; i < 2; i++) {
        gl_attrib &a = g->attrib[i];
        s_ov.glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &a.enabled);
        s_ov.glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_SIZE, &a.size);
        s_ov.glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_TYPE, &a.type);
        s_ov.glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, &a.normalized);
        s_ov.glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &a.stride);
        s_ov.glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &a.buffer);
        s_ov.glGetVertexAttribPointerv(i, GL_VERTEX_ATTRIB_ARRAY_POINTER, &a.pointer);
    }
}

// Attributes go first because glVertexAttribPointer records whichever buffer is bound to
// GL_ARRAY_BUFFER. Each attribute rebinds its own buffer before its pointer call, and the game's
// array buffer binding is set afterwards.
void restore(const gl_snapshot *g) {
    for (GLuint i = 0; i < 2; i++) {
        const gl_attrib &a = g->attrib[i];
        s_ov.glBindBuffer(GL_ARRAY_BUFFER, (GLuint)a.buffer);
        s_ov.glVertexAttribPointer(i, a.size, (GLenum)a.type, (GLboolean)a.normalized, a.stride, a.pointer);
        if (a.enabled)
            s_ov.glEnableVertexAttribArray(i);
        else
            s_ov.glDisableVertexAttribArray(i);
    }
    s_ov.glUseProgram((GLuint)g->program);
    s_ov.glBindBuffer(GL_ARRAY_BUFFER, (GLuint)g->array_buffer);
    s_ov.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, (GLuint)g->element_buffer);
    // Unit 0's texture is rebound while unit 0 is active, then the game's active unit is set.
    s_ov.glActiveTexture(GL_TEXTURE0);
    s_ov.glBindTexture(GL_TEXTURE_2D, (GLuint)g->texture0);
    s_ov.glActiveTexture((GLenum)g->active_texture);
    s_ov.glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)g->framebuffer);
    s_ov.glViewport(g->viewport[0], g->viewport[1], g->viewport[2], g->viewport[3]);
    s_ov.glScissor(g->scissor[0], g->scissor[1], g->scissor[2], g->scissor[3]);
    s_ov.glBlendFuncSeparate((GLenum)g->blend[0], (GLenum)g->blend[1], (GLenum)g->blend[2],
                             (GLenum)g->blend[3]);
    for (int i = 0; i < 5; i++)
        if (g->enabled[i])
            s_ov.glEnable(ENABLE_FLAGS[i]);
        else
            s_ov.glDisable(ENABLE_FLAGS[i]);
    s_ov.glColorMask(g->color_mask[0], g->color_mask[1], g->color_mask[2], g->color_mask[3]);
    s_ov.glDepthMask(g->depth_mask);
    s_ov.glPixelStorei(GL_UNPACK_ALIGNMENT, g->unpack_alignment);
    s_ov.glPixelStorei(GL_PACK_ALIGNMENT, g->pack_alignment);
}

// A failed compile is logged and the shader name is still returned. Link status is not checked, so
// rt_overlay_init goes on either way.
GLuint compile(GLenum type, const char *source) {
    GLuint shader = s_ov.glCreateShader(type);
    s_ov.glShaderSource(shader, 1, &source, nullptr);
    s_ov.glCompileShader(shader);
    GLint ok = 0;
    s_ov.glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) rt_log("overlay: shader compile failed");
    return shader;
}

// Leaves the new texture bound on unit 0 with unpack alignment 4, so callers outside
// rt_overlay_init wrap it in save and restore. A null rgba allocates storage without contents, as
// rt_overlay_target needs. Clamped edges keep linear filtering from wrapping to the far side.
GLuint make_texture(int width, int height, const void *rgba, bool nearest) {
    GLuint texture = 0;
    s_ov.glGenTextures(1, &texture);
    s_ov.glActiveTexture(GL_TEXTURE0);
    s_ov.glBindTexture(GL_TEXTURE_2D, texture);
    s_ov.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    s_ov.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    const GLint filter = nearest ? GL_NEAREST : GL_LINEAR;
    s_ov.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    s_ov.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    s_ov.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    s_ov.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return texture;
}

// One rectangle in window pixels (origin top left) with texture coordinates per corner.
void draw_rect(GLuint texture, float x, float y, float w, float h, float u0, float v0, float u1, float v1,
               float r, float g, float b, float a) {
    // Converts window pixels to clip space with y flipped. For a 1280-wide target, x = 0 gives -1,
    // x = 640 gives 0 and x = 1280 gives 1, while y = 0 gives +1, the top.
    const float X0 = 2 * x / (float)s_ov.vw - 1, X1 = 2 * (x + w) / (float)s_ov.vw - 1;
    const float Y0 = 1 - 2 * y / (float)s_ov.vh, Y1 = 1 - 2 * (y + h) / (float)s_ov.vh;
    // Strip order is top left, top right, bottom left, bottom right: two triangles.
    const float pos[8] = {X0, Y0, X1, Y0, X0, Y1, X1, Y1};
    const float uv[8] = {u0, v0, u1, v0, u0, v1, u1, v1};
    // Texture 0 means a flat colour.
    s_ov.glBindTexture(GL_TEXTURE_2D, texture ? texture : s_ov.white);
    s_ov.glUniform4f(s_ov.u_color, r, g, b, a);
    // With array buffer 0 bound by rt_overlay_begin, these pointers are client memory on the
    // stack, read during glDrawArrays.
    s_ov.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, pos);
    s_ov.glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, uv);
    s_ov.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// The characters 32 to 127 of the bold face at 28 pixels per em, white with coverage as alpha,
// in 16 x 6 cells with a 6-pixel margin so the glyphs' edges never bleed into their neighbours.
void build_atlas() {
    // W = 16 * 44 = 704 and H = 6 * 52 = 312 pixels.
    constexpr int COLS = 16, ROWS = 6, CELL_W = 44, CELL_H = 52, MARGIN = 6;
    constexpr int W = COLS * CELL_W, H = ROWS * CELL_H;
    std::vector<uint8_t> rgba((size_t)W * H * 4, 0);
    rt_font *font = rt_font_get(2, 28);
    // Each cell's baseline sits MARGIN + ascent pixels below its top.
    const int ascent = (int)std::lround(rt_font_ascent(font));
    for (int c = 32; c < 128; c++) {
        int gw = 0, gh = 0, gx = 0, gy = 0;
        const uint8_t *bitmap = rt_font_glyph(font, c, &gw, &gh, &gx, &gy, &s_ov.glyph_adv[c - 32]);
        // A glyph without a bitmap leaves its box unwritten, zero in a fresh or reset table, so
        // rt_overlay_text never draws it but still moves the pen by its advance.
        if (!bitmap) continue;
        const int cell_x = (c - 32) % COLS * CELL_W, cell_y = (c - 32) / COLS * CELL_H;
        // gx and gy place the bitmap relative to the pen on the baseline, so top is the baseline
        // row plus gy.
        const int left = cell_x + MARGIN + gx, top = cell_y + MARGIN + ascent + gy;
        uint8_t *box = s_ov.glyph_box[c - 32];
        box[0] = (uint8_t)std::clamp(left - 1 - cell_x, 0, CELL_W);
        box[1] = (uint8_t)std::clamp(top - 1 - cell_y, 0, CELL_H);
        box[2] = (uint8_t)std::clamp(left + gw + 1 - cell_x, 0, CELL_W);
        box[3] = (uint8_t)std::clamp(top + gh + 1 - cell_y, 0, CELL_H);
        // The copy is clipped to the cell, so an oversized glyph loses its overflow instead of
        // writing into a neighbour.
        for (int y = std::max(top, cell_y); y < std::min(top + gh, cell_y + CELL_H); y++)
            for (int x = std::max(left, cell_x); x < std::min(left + gw, cell_x + CELL_W); x++) {
                uint8_t *px = &rgba[((size_t)y * W + (size_t)x) * 4];
                px[0] = px[1] = px[2] = 0xFF;
                // Coverage becomes alpha over white, so u_color sets the text colour.
                px[3] = bitmap[(size_t)(y - top) * (size_t)gw + (size_t)(x - left)];
            }
    }
    s_ov.font = make_texture(W, H, rgba.data(), false);
    // These are set only here, so text stays off until the atlas exists.
    s_ov.cell_w = CELL_W;
    s_ov.cell_h = CELL_H;
    s_ov.font_w = W;
    s_ov.font_h = H;
}

} // namespace

// Returns false, with ready still false, as soon as proc lacks any function. Slots found before
// that stay filled. Otherwise it builds both programs, the white texture and the atlas between
// save and restore, because making them changes the game's bindings.
bool rt_overlay_init(rt_gl_proc_fn proc) {
    s_ov.ready = false;
    for (const auto &row : s_ov_names) {
        *row.slot = proc(row.name);
        if (!*row.slot) {
            rt_log("overlay: %s missing", row.name);
            return false;
        }
    }
    gl_snapshot state;
    save(&state);
    // vs is shared by both programs.
    GLuint vs = compile(GL_VERTEX_SHADER, VERTEX_SHADER), fs = compile(GL_FRAGMENT_SHADER, FRAGMENT_SHADER);
    s_ov.program = s_ov.glCreateProgram();
    s_ov.glAttachShader(s_ov.program, vs);
    s_ov.glAttachShader(s_ov.program, fs);
    // Locations are bound before linking so that attributes 0 and 1 match draw_rect,
    // draw_triangles and the snapshot's two attributes.
    s_ov.glBindAttribLocation(s_ov.program, 0, "a_pos");
    s_ov.glBindAttribLocation(s_ov.program, 1, "a_uv");
    s_ov.glLinkProgram(s_ov.program);
    // Uniform locations are read after the link, because they only exist for a linked program.
    s_ov.u_tex = s_ov.glGetUniformLocation(s_ov.program, "u_tex");
    s_ov.u_color = s_ov.glGetUniformLocation(s_ov.program, "u_color");
    s_ov.copy_program = s_ov.glCreateProgram();
    s_ov.glAttachShader(s_ov.copy_program, vs);
    s_ov.glAttachShader(s_ov.copy_program, compile(GL_FRAGMENT_SHADER, COPY_SHADER));
    s_ov.glBindAttribLocation(s_ov.copy_program, 0, "a_pos");
    s_ov.glBindAttribLocation(s_ov.copy_program, 1, "a_uv");
    s_ov.glLinkProgram(s_ov.copy_program);
    s_ov.copy_tex = s_ov.glGetUniformLocation(s_ov.copy_program, "u_tex");
    const uint8_t white[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    s_ov.white = make_texture(1, 1, white, true);
    build_atlas();
    restore(&state);
    s_ov.ready = true;
    return true;
}

bool rt_overlay_ready() { return s_ov.ready; }

// Saves the game's state, then sets up drawing to the window at width by height pixels. Every
// other drawing call here assumes this state until rt_overlay_end.
void rt_overlay_begin(int width, int height) {
    save(&s_ov.saved);
    s_ov.vw = width;
    s_ov.vh = height;
    s_ov.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    s_ov.glViewport(0, 0, width, height);
    s_ov.glDisable(GL_DEPTH_TEST);
    s_ov.glDisable(GL_SCISSOR_TEST);
    s_ov.glDisable(GL_CULL_FACE);
    s_ov.glDisable(GL_STENCIL_TEST);
    s_ov.glEnable(GL_BLEND);
    // Colour blends by source alpha, while destination alpha accumulates as src alpha + dst alpha
    // * (1 - src alpha).
    s_ov.glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    s_ov.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    s_ov.glUseProgram(s_ov.program);
    // The sampler reads unit 0, the only unit the overlay binds.
    s_ov.glUniform1i(s_ov.u_tex, 0);
    s_ov.glActiveTexture(GL_TEXTURE0);
    // Unbinding the array buffer turns the attribute pointers in draw_rect and draw_triangles into
    // client memory.
    s_ov.glBindBuffer(GL_ARRAY_BUFFER, 0);
    s_ov.glEnableVertexAttribArray(0);
    s_ov.glEnableVertexAttribArray(1);
}

// Must follow rt_overlay_begin, whose snapshot it restores.
void rt_overlay_end() { restore(&s_ov.saved); }

// Draws with blending off, so the texture's alpha is written as is. Afterwards it returns to the
// blending and main program that rt_overlay_begin set.
void rt_overlay_copy(uint32_t texture, float x, float y, float w, float h, float u0, float v0, float u1,
                     float v1) {
    s_ov.glUseProgram(s_ov.copy_program);
    s_ov.glUniform1i(s_ov.copy_tex, 0);
    s_ov.glDisable(GL_BLEND);
    draw_rect(texture, x, y, w, h, u0, v0, u1, v1, 1, 1, 1, 1);
    s_ov.glEnable(GL_BLEND);
    s_ov.glUseProgram(s_ov.program);
}

void rt_overlay_quad(uint32_t texture, float x, float y, float w, float h, float u0, float v0, float u1,
                     float v1, float r, float g, float b, float a) {
    draw_rect(texture, x, y, w, h, u0, v0, u1, v1, r, g, b, a);
}

void rt_overlay_rect(float x, float y, float w, float h, float r, float g, float b, float a) {
    draw_rect(0, x, y, w, h, 0, 0, 1, 1, r, g, b, a);
}

// Sums scaled advances, counting a byte outside 32 to 127 as character 32. Before the atlas is
// built, every advance is 0.
float rt_overlay_text_width(const char *text, float scale) {
    float width = 0;
    for (const unsigned char *p = (const unsigned char *)text; *p; p++)
        width += s_ov.glyph_adv[*p >= 32 && *p <= 127 ? *p - 32 : 0] * scale;
    return width;
}

namespace {

// A rectangle as two triangles (six vertices) in clip space, appended to xy.
void put_quad(float *xy, float x, float y, float w, float h) {
    const float X0 = 2 * x / (float)s_ov.vw - 1, X1 = 2 * (x + w) / (float)s_ov.vw - 1;
    const float Y0 = 1 - 2 * y / (float)s_ov.vh, Y1 = 1 - 2 * (y + h) / (float)s_ov.vh;
    const float v[12] = {X0, Y0, X1, Y0, X0, Y1, X0, Y1, X1, Y0, X1, Y1};
    memcpy(xy, v, sizeof v);
}

// Unlike draw_rect, texture 0 is bound as given and not replaced by the white texture.
void draw_triangles(GLuint texture, const float *pos, const float *uv, int vertices, float r, float g,
                    float b, float a) {
    s_ov.glBindTexture(GL_TEXTURE_2D, texture);
    s_ov.glUniform4f(s_ov.u_color, r, g, b, a);
    s_ov.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, pos);
    s_ov.glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, uv);
    s_ov.glDrawArrays(GL_TRIANGLES, 0, vertices);
}

} // namespace

void rt_overlay_text(const char *text, float x, float y, float scale, float r, float g, float b, float a) {
    // Nothing is drawn for empty text or before the atlas exists.
    if (!text[0] || !s_ov.font_w) return;
    const float s = scale;
    // Glyphs go to the driver in batches, the shadows of a batch first and its glyphs over them:
    // two draws instead of two per character.
    constexpr int BATCH = 64;
    // Each batch slot holds one glyph's six vertices, 12 floats, in each array. The shadow shares
    // the glyph's texture coordinates.
    float pos[BATCH * 12], shadow[BATCH * 12], uv[BATCH * 12];
    int n = 0;
    auto flush = [&] {
        if (!n) return;
        // Shadows are black at 70% of the text's alpha.
        draw_triangles(s_ov.font, shadow, uv, n * 6, 0, 0, 0, 0.7f * a);
        draw_triangles(s_ov.font, pos, uv, n * 6, r, g, b, a);
        n = 0;
    };
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        // Bytes outside 32 to 127 are drawn as '?'.
        const int c = *p < 32 || *p > 127 ? '?' : *p;
        const uint8_t *box = s_ov.glyph_box[c - 32];
        // Empty boxes, such as a space's, add no quad but still move the pen.
        if (box[2] > box[0] && box[3] > box[1]) {
            // The inked part of the glyph's cell; the cell's top left is 6 atlas pixels up and
            // left of the pen.
            const int cell_x = (c - 32) % 16 * s_ov.cell_w, cell_y = (c - 32) / 16 * s_ov.cell_h;
            const float u0 = (float)(cell_x + box[0]) / (float)s_ov.font_w;
            const float v0 = (float)(cell_y + box[1]) / (float)s_ov.font_h;
            const float u1 = (float)(cell_x + box[2]) / (float)s_ov.font_w;
            const float v1 = (float)(cell_y + box[3]) / (float)s_ov.font_h;
            // The box is in cell coordinates, and the pen maps to cell offset 6, the margin. At
            // scale 1, a box starting at column 5 puts the quad one pixel left of x. y is the
            // cell's margin line, so it is the top of the text, not its baseline.
            const float qx = x + ((float)box[0] - 6) * s, qy = y + ((float)box[1] - 6) * s;
            const float w = (float)(box[2] - box[0]) * s, h = (float)(box[3] - box[1]) * s;
            put_quad(pos + n * 12, qx, qy, w, h);
            // The shadow sits 1.5 pixels right and down at scale 1, scaled with the text.
            put_quad(shadow + n * 12, qx + 1.5f * s, qy + 1.5f * s, w, h);
            const float t[12] = {u0, v0, u1, v0, u0, v1, u0, v1, u1, v0, u1, v1};
            memcpy(uv + n * 12, t, sizeof t);
            // A full batch is drawn at once so the arrays can be reused.
            if (++n == BATCH) flush();
        }
        x += s_ov.glyph_adv[c - 32] * s;
    }
    // Draws what is left of the last batch.
    flush();
}

// Can be called outside rt_overlay_begin and rt_overlay_end, because the game's bindings are put
// back before returning. Returns the GL texture name.
uint32_t rt_overlay_texture(int width, int height, const void *rgba, bool nearest) {
    gl_snapshot state;
    save(&state);
    GLuint texture = make_texture(width, height, rgba, nearest);
    restore(&state);
    return texture;
}

// Replaces pixels from the origin, so width and height must fit inside the texture as created.
void rt_overlay_texture_update(uint32_t texture, int width, int height, const void *rgba) {
    gl_snapshot state;
    save(&state);
    s_ov.glActiveTexture(GL_TEXTURE0);
    s_ov.glBindTexture(GL_TEXTURE_2D, texture);
    s_ov.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    s_ov.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    restore(&state);
}

void rt_overlay_texture_free(uint32_t texture) {
    GLuint name = texture;
    s_ov.glDeleteTextures(1, &name);
}

void rt_overlay_texture_filter(uint32_t texture, bool nearest) {
    gl_snapshot state;
    save(&state);
    const GLint filter = nearest ? GL_NEAREST : GL_LINEAR;
    s_ov.glActiveTexture(GL_TEXTURE0);
    s_ov.glBindTexture(GL_TEXTURE_2D, texture);
    s_ov.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    s_ov.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    restore(&state);
}

// Makes a colour texture and one packed depth-stencil renderbuffer, attached at both the depth and
// stencil points of a new framebuffer. Status is read before restore, while the new framebuffer is
// still bound. All three names are written even when the target is incomplete, so the caller can
// release them with rt_overlay_target_free either way. Returns 1 when complete, else 0.
int rt_overlay_target(int width, int height, uint32_t *framebuffer, uint32_t *texture,
                      uint32_t *renderbuffer) {
    gl_snapshot state;
    save(&state);
    GLuint tex = make_texture(width, height, nullptr, false), rb = 0, fb = 0;
    s_ov.glGenRenderbuffers(1, &rb);
    s_ov.glBindRenderbuffer(GL_RENDERBUFFER, rb);
    s_ov.glRenderbufferStorage(GL_RENDERBUFFER, DEPTH24_STENCIL8, width, height);
    s_ov.glGenFramebuffers(1, &fb);
    s_ov.glBindFramebuffer(GL_FRAMEBUFFER, fb);
    s_ov.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    s_ov.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, rb);
    s_ov.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, rb);
    GLenum status = s_ov.glCheckFramebufferStatus(GL_FRAMEBUFFER);
    restore(&state);
    *framebuffer = fb;
    *texture = tex;
    *renderbuffer = rb;
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        rt_log("overlay: offscreen target incomplete (%#x)", status);
        return 0;
    }
    return 1;
}

// Releases the three names rt_overlay_target wrote, whatever its result.
void rt_overlay_target_free(uint32_t framebuffer, uint32_t texture, uint32_t renderbuffer) {
    GLuint fb = framebuffer, tex = texture, rb = renderbuffer;
    s_ov.glDeleteFramebuffers(1, &fb);
    s_ov.glDeleteTextures(1, &tex);
    s_ov.glDeleteRenderbuffers(1, &rb);
}

// Clears whatever framebuffer is bound to an opaque colour. Inside rt_overlay_begin, the colour
// mask is all on and scissor is off, so the whole target is cleared.
void rt_overlay_clear(float r, float g, float b) {
    s_ov.glClearColor(r, g, b, 1.0f);
    s_ov.glClear(GL_COLOR_BUFFER_BIT);
}

// GL returns rows bottom first. rgba needs width * height * 4 bytes, and pack alignment 4 keeps
// RGBA rows free of padding.
void rt_overlay_read_fb(uint32_t framebuffer, int width, int height, void *rgba) {
    gl_snapshot state;
    save(&state);
    s_ov.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    s_ov.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    s_ov.glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    restore(&state);
}

// Reads the window, framebuffer 0.
void rt_overlay_read_pixels(int width, int height, void *rgba) { rt_overlay_read_fb(0, width, height, rgba); }

// Binds without saving state. The binding lasts until another bind or until rt_overlay_end
// restores the game's.
void rt_overlay_bind_fb(uint32_t framebuffer) { s_ov.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer); }

// Zeroes everything, function slots and ready included, so rt_overlay_init must run again before
// any other call.
void rt_overlay_reset() { memset(&s_ov, 0, sizeof s_ov); }
