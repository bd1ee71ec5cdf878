// Graphics: the game's GL ES 2.0 imports (shims forwarding to the host's functions, with stubs
// for runs without a GL context), the program's own drawing over the game's frame, and images.
#pragma once

#include <cstddef>
#include <cstdint>

struct SDL_Surface;

// The host framebuffer the game's framebuffer 0 stands for; kept current by the render target.
extern uint32_t rt_gl_default_fb;

typedef void *(*rt_gl_proc_fn)(const char *name);
// Loads every function the game uses; returns how many are missing (each is logged).
int rt_gl_load(rt_gl_proc_fn proc);
// Forgets the loaded functions, so the stubs answer again (tests).
void rt_gl_unload();

// Binds the render target the game's framebuffer 0 stands for, when there is one.
void rt_gl_bind_default_fb();

// ---- the overlay renderer: the program's own drawing over and around the game's frame ----
// Coordinates are window pixels, origin top left. It exists only with a window and a GL context;
// headless runs have none. Every call but rt_overlay_init and rt_overlay_ready needs it ready.

// Looks up its GL functions and builds its program and textures; false (with one log line
// naming the first missing function) leaves it not ready.
bool rt_overlay_init(rt_gl_proc_fn proc);
bool rt_overlay_ready();
// Drawing happens between begin and end, which save and restore the game's GL state; begin binds
// the window framebuffer and sets the viewport to width x height.
void rt_overlay_begin(int width, int height);
void rt_overlay_end();

// A textured rectangle (texture 0: plain colour); the corners get (u0, v0) top left to (u1, v1)
// bottom right, and the colour multiplies the texels.
void rt_overlay_quad(uint32_t texture, float x, float y, float w, float h, float u0, float v0, float u1,
                     float v1, float r, float g, float b, float a);
void rt_overlay_rect(float x, float y, float w, float h, float r, float g, float b, float a);
// An opaque picture (the game's frame) copied as it is: no colour, no blending, so it costs what
// any textured rectangle must.
void rt_overlay_copy(uint32_t texture, float x, float y, float w, float h, float u0, float v0, float u1, float v1);
// Single-byte text from the built-in atlas with a soft drop shadow; (x, y) is the top of the line.
float rt_overlay_text_width(const char *text, float scale);
void rt_overlay_text(const char *text, float x, float y, float scale, float r, float g, float b, float a);
// RGBA textures (rgba may be null for an uninitialised one); the GL state is kept.
uint32_t rt_overlay_texture(int width, int height, const void *rgba, bool nearest);
void rt_overlay_texture_update(uint32_t texture, int width, int height, const void *rgba);
void rt_overlay_texture_free(uint32_t texture);
void rt_overlay_texture_filter(uint32_t texture, bool nearest);
// An off-screen target: RGBA colour texture and depth-24/stencil-8 renderbuffer. Returns 1 when
// complete, else 0 (logged); the objects are returned either way so they can be freed.
int rt_overlay_target(int width, int height, uint32_t *framebuffer, uint32_t *texture,
                      uint32_t *renderbuffer);
void rt_overlay_target_free(uint32_t framebuffer, uint32_t texture, uint32_t renderbuffer);
void rt_overlay_clear(float r, float g, float b); // the bound framebuffer, opaque
// RGBA bytes of (0, 0, width, height), bottom row first as GL gives them, from the window or a
// framebuffer.
void rt_overlay_read_pixels(int width, int height, void *rgba);
void rt_overlay_read_fb(uint32_t framebuffer, int width, int height, void *rgba);
void rt_overlay_bind_fb(uint32_t framebuffer);
void rt_overlay_reset(); // forgets everything (tests), leaving it not ready

// ---- fonts and text ----
// The embedded Inter faces: weight 0 Regular, 1 SemiBold, 2 Bold (others: Regular).

struct rt_font_face;
// One glyph of a font: its coverage bitmap (width x height bytes, null without ink) placed
// relative to the pen on the baseline, y growing downwards.
struct rt_glyph {
    int32_t code_point; // 0: an empty slot
    int32_t width, height;
    int32_t x_offset, y_offset;
    float advance;
    uint8_t *bitmap;
};
constexpr int RT_FONT_FIRST_CAPACITY = 256;
// A face at one size; made once and never freed. Glyphs live in an open-addressing table kept
// at most half full.
struct rt_font {
    uint32_t weight;
    float size;                      // pixels per em
    float scale;                     // size / the face's units per em
    float ascent, descent, line_gap; // pixels, ascent and descent both positive
    const rt_font_face *face;        // null when the face could not be read: blank text
    rt_glyph *glyphs;
    int capacity, count;
};

// The font of that weight and size (within 0.01), made on first request. Thread-safe.
rt_font *rt_font_get(uint32_t weight, float size);
float rt_font_ascent(const rt_font *font);
float rt_font_line_height(const rt_font *font);
// Width in pixels of UTF-8 text, kerning included; length in bytes, negative: up to its 0.
float rt_font_text_width(rt_font *font, const char *text, int length);
// Composites UTF-8 text into XRGB pixels (buffer_w x buffer_h, no padding) in the colour's low
// three bytes, the pen starting at (pen_x, baseline_y); only pixels inside the clip change.
void rt_font_draw(rt_font *font, const char *text, int length, uint32_t *pixels, int buffer_w, int buffer_h,
                  uint32_t color, int clip_left, float pen_x, float baseline_y, float alpha, int clip_top,
                  int clip_right, int clip_bottom);
// A glyph's bitmap (null without ink) and metrics; rendered on first request.
const uint8_t *rt_font_glyph(rt_font *font, int32_t code_point, int *width, int *height, int *x_offset,
                             int *y_offset, float *advance);
// The next code point of UTF-8 text, advancing the pointer past it: malformed sequences give
// U+FFFD and consume only the bytes before the fault; a 0 gives 0 and does not move.
int32_t rt_utf8_next(const char **text);

// ---- images ----

// An image: width x height 32-bit pixels 0xAARRGGBB (straight alpha), row by row from the top,
// in the same allocation right after this header.
struct rt_bitmap {
    int32_t width;
    int32_t height;
    uint32_t *pixels;
};
// Limits on what is decoded or made: a side, the pixel count, and the size of a PNG file read.
constexpr int32_t RT_IMAGE_MAX_SIDE = 16384;
constexpr uint64_t RT_IMAGE_MAX_PIXELS = 64ull << 20;
constexpr int64_t RT_IMAGE_MAX_FILE = 256ll << 20;

rt_bitmap *rt_image_new(int32_t width, int32_t height); // transparent black; null past the limits
void rt_image_free(rt_bitmap *image);
// A PNG file or buffer decoded to ARGB; null (with one log line) when it cannot be read or is
// damaged, empty or past the limits.
rt_bitmap *rt_image_load(const char *path);
rt_bitmap *rt_image_load_mem(const void *data, size_t size);
// Writes ARGB pixels (stride width x 4) as a PNG file; 1 on success, 0 on failure (no file left).
int rt_image_save_png(const char *path, int32_t width, int32_t height, const uint32_t *pixels);
// A new ARGB8888 SDL surface with the image's pixels; null when SDL cannot make one.
SDL_Surface *rt_image_surface(const rt_bitmap *image);
// A new dw x dh image showing the source rectangle (source pixels): an area filter when it
// shrinks in either direction, else bilinear, colours weighted by alpha.
rt_bitmap *rt_image_resample(const rt_bitmap *src, int32_t dw, int32_t dh, float x, float y, float w,
                             float h);
