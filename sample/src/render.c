/* Drawing with GL ES 2.0: a sprite batch, text from a baked font atlas, and the scene drawn into
 * an off-screen framebuffer that is composited onto the screen with a vignette. */
#include "game.h"

/* The vertex buffer holds this many quads of 6 vertices each; quad4 flushes when the next quad
   would not fit. */
#define MAX_QUADS 2048

/* The order must match tex_files; TEX_WHITE is built in memory and TEX_FONT comes from the font
   path, so both have NULL names. */
enum { TEX_WHITE, TEX_HEATH, TEX_ROCK, TEX_WATER, TEX_LANTERN, TEX_LANTERN_LIT, TEX_GATE, TEX_GATE_OPEN, TEX_KEEPER,
       TEX_NODE, TEX_MOON, TEX_GLOW, TEX_TROPHY, TEX_ZOOM, TEX_FONT, TEX_COUNT };
static const char *const tex_files[TEX_COUNT] = {NULL, "heath", "rock", "water", "lantern", "lantern_lit", "gate", "gate_open",
                                                 "keeper", "node", "moon", "glow", "trophy", "zoom", NULL};

/* x0..y1 is the glyph's rectangle in atlas pixels; xoff, yoff and advance are at font_size and are
   scaled for each draw. */
struct glyph {
    float x0, y0, x1, y1, xoff, yoff, advance;
};

/* Shared GL state for this file; only the main thread touches it. */
static struct {
    int ready;           /* programs and the scene target exist */
    int textures_ready;  /* the decoded textures are uploaded */
    /* The vertex buffer is shared by the batch and the final composite quad. */
    GLuint sprite, composite, vbo, fbo, fbo_tex;
    GLint u_proj, u_tex, c_tex, c_res, c_fade, c_time;
    int fbo_w, fbo_h;
    GLuint tex[TEX_COUNT];
    int tex_w[TEX_COUNT], tex_h[TEX_COUNT];
    /* Each vertex is 8 floats: x, y, u, v, r, g, b, a, matching the attribute pointers set in
       flush. */
    float verts[MAX_QUADS * 6 * 8];
    int n_verts;
    /* The texture last bound through use_tex; a change flushes the batch first. */
    GLuint bound;
    /* One entry per code from 32 to 127; codes missing from the metrics stay zeroed, so they draw
       nothing and take no space. */
    struct glyph glyph[96];
    float font_size, font_ascent;
    int atlas_w, atlas_h;
} s_gl;

/* Multiplies the texture by the vertex colour, so the 1x1 white texture turns the same path into
   flat colour. */
static const char *const sprite_vs =
    "attribute vec2 a_pos;\nattribute vec2 a_uv;\nattribute vec4 a_col;\nuniform mat4 u_proj;\n"
    "varying vec2 v_uv;\nvarying vec4 v_col;\n"
    "void main() { v_uv = a_uv; v_col = a_col; gl_Position = u_proj * vec4(a_pos, 0.0, 1.0); }\n";
static const char *const sprite_fs =
    "precision mediump float;\nuniform sampler2D u_tex;\nvarying vec2 v_uv;\nvarying vec4 v_col;\n"
    "void main() { gl_FragColor = texture2D(u_tex, v_uv) * v_col; }\n";
static const char *const composite_vs =
    "attribute vec2 a_pos;\nattribute vec2 a_uv;\nvarying vec2 v_uv;\n"
    "void main() { v_uv = a_uv; gl_Position = vec4(a_pos, 0.0, 1.0); }\n";
/* The vignette distance is scaled by the aspect ratio so the darkening stays round on wide
   screens. */
static const char *const composite_fs =
    "precision mediump float;\nuniform sampler2D u_tex;\nuniform vec2 u_res;\nuniform float u_fade;\nuniform float u_time;\n"
    "varying vec2 v_uv;\n"
    "void main() {\n"
    "  vec3 c = texture2D(u_tex, v_uv).rgb;\n"
    "  vec2 d = (v_uv - 0.5) * vec2(u_res.x / u_res.y, 1.0);\n"
    "  float vignette = smoothstep(1.25, 0.35, length(d));\n"
    /* The grain's hash uses no sin(): drivers compute sin() of arguments in the thousands badly
     * (llvmpipe's draws black there, a wedge that grows with the time), while every value below
     * stays within half precision's range. */
    "  vec2 p = v_uv * u_res + u_time;\n"
    "  vec3 h = fract(vec3(p.x, p.y, p.x) * 0.1031);\n"
    "  h += dot(h, h.yzx + 33.33);\n"
    "  float grain = fract((h.x + h.y) * h.z) - 0.5;\n"
    "  c = c * mix(0.55, 1.0, vignette) + grain * 0.015;\n"
    "  gl_FragColor = vec4(c * u_fade, 1.0);\n"
    "}\n";

/* A failed compile is only logged; the shader object is still returned and used. */
static GLuint shader(GLenum type, const char *src) {
    GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &src, NULL);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) orin_log("GL: a %s shader did not compile", type == GL_VERTEX_SHADER ? "vertex" : "fragment");
    return s;
}

/* Attribute locations must be fixed before linking so they match the indices 0, 1 and 2 that flush
   enables. */
static GLuint program(const char *vs, const char *fs) {
    GLuint p = glCreateProgram();
    glAttachShader(p, shader(GL_VERTEX_SHADER, vs));
    glAttachShader(p, shader(GL_FRAGMENT_SHADER, fs));
    glBindAttribLocation(p, 0, "a_pos");
    glBindAttribLocation(p, 1, "a_uv");
    glBindAttribLocation(p, 2, "a_col");
    glLinkProgram(p);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) orin_log("GL: a program did not link");
    return p;
}

/* Leaves the new texture bound; a NULL rgba only allocates storage, as for the scene target. */
static GLuint upload(const uint8_t *rgba, int w, int h, GLint filter) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return t;
}

/* A missing asset returns NULL quietly; a decode failure logs the decoder's message. */
static uint8_t *load_png(struct game *g, const char *name, int *w, int *h) {
    size_t len = 0;
    uint8_t *data = asset_read(g, name, &len);
    if (!data) return NULL;
    char err[128];
    uint8_t *rgba = orin_png_decode(data, len, w, h, err, sizeof err);
    free(data);
    if (!rgba) orin_log("texture %s: %s", name, err);
    return rgba;
}

/* Reads the glyph table; the atlas image is decoded with the textures. */
static int load_font_metrics(struct game *g) {
    size_t len = 0;
    /* Each line is either "font size ascent atlas_w atlas_h" or "code x0 y0 x1 y1 xoff yoff
       advance". */
    char *text = (char *)asset_read(g, "font/inter.txt", &len);
    if (!text) return 0;
    int n = 0;
    float size = 0, ascent = 0;
    int aw = 0, ah = 0;
    /* Each newline is replaced by a terminator; the last line needs none, because next is then
       NULL and the loop ends. */
    for (char *line = text; line && *line;) {
        char *next = strstr(line, "\n");
        if (next) *next++ = 0;
        int code;
        struct glyph gl;
        /* The font line is consumed here and needs no further step. */
        if (sscanf(line, "font %f %f %d %d", &size, &ascent, &aw, &ah) == 4) {
        } else if (sscanf(line, "%d %f %f %f %f %f %f %f", &code, &gl.x0, &gl.y0, &gl.x1, &gl.y1, &gl.xoff, &gl.yoff, &gl.advance) == 8 &&
                   code >= 32 && code < 128) {
            s_gl.glyph[code - 32] = gl;
            n++;
        }
        line = next;
    }
    free(text);
    /* Without glyphs, a size, or atlas dimensions, text cannot be drawn; the 0 return also stops
       the worker from decoding the atlas. */
    if (!n || size <= 0 || aw <= 0 || ah <= 0) {
        orin_log("font: no glyphs in font/inter.txt");
        return 0;
    }
    s_gl.font_size = size;
    s_gl.font_ascent = ascent;
    s_gl.atlas_w = aw;
    s_gl.atlas_h = ah;
    orin_log("font: %d glyphs at %.0f px", n, size);
    return 1;
}

/* ---- texture decoding, off the main thread ----
 * PNG decoding is most of the start-up work, so a worker decodes every texture while the main
 * thread goes on; the first frame that finds the work done uploads it (GL stays on the main
 * thread). Frames before that show the empty scene. */
static struct {
    /* decode_main only publishes rgba, w, h and done under lock, after which the worker never
       touches them again. */
    pthread_t thread;
    pthread_mutex_t lock;
    struct game *g;
    /* Set before the thread starts from whether the metrics loaded, and only read after that. */
    int font;  /* decode the font atlas too */
    int threaded;
    int done;
    uint8_t *rgba[TEX_COUNT];
    int w[TEX_COUNT], h[TEX_COUNT];
} s_decode;

/* Decodes into locals and publishes everything in one locked copy, so the main thread never sees a
   half-filled table. */
static void *decode_main(void *arg) {
    (void)arg;
    uint8_t *rgba[TEX_COUNT] = {0};
    int w[TEX_COUNT] = {0}, h[TEX_COUNT] = {0};
    for (int i = 0; i < TEX_COUNT; i++) {
        char name[64];
        /* Slots with no file name are skipped, apart from the font when its metrics loaded, so
           TEX_WHITE is never decoded. */
        if (tex_files[i]) snprintf(name, sizeof name, "textures/%s.png", tex_files[i]);
        else if (i == TEX_FONT && s_decode.font) snprintf(name, sizeof name, "font/inter.png");
        else continue;
        rgba[i] = load_png(s_decode.g, name, &w[i], &h[i]);
    }
    /* The atlas is coverage in grey: white text whose alpha is the coverage. */
    uint8_t *font = rgba[TEX_FONT];
    /* The atlas's red channel becomes alpha and RGB is forced to white, so the vertex colour alone
       sets the text colour. */
    for (int i = 0; font && i < w[TEX_FONT] * h[TEX_FONT]; i++) {
        font[i * 4 + 3] = font[i * 4];
        font[i * 4] = font[i * 4 + 1] = font[i * 4 + 2] = 255;
    }
    pthread_mutex_lock(&s_decode.lock);
    memcpy(s_decode.rgba, rgba, sizeof rgba);
    memcpy(s_decode.w, w, sizeof w);
    memcpy(s_decode.h, h, sizeof h);
    s_decode.done = 1;
    pthread_mutex_unlock(&s_decode.lock);
    return NULL;
}

/* Uploads the decoded textures once the worker has finished; true when they are in place. */
static int textures_uploaded(void) {
    /* Once the upload has happened this returns at once, every frame after. */
    if (s_gl.textures_ready) return 1;
    pthread_mutex_lock(&s_decode.lock);
    int done = s_decode.done;
    pthread_mutex_unlock(&s_decode.lock);
    if (!done) return 0;
    /* After the join, and with done already set, the decode arrays can be read without the lock. */
    if (s_decode.threaded) pthread_join(s_decode.thread, NULL);
    int loaded = 0;
    for (int i = 0; i < TEX_COUNT; i++) {
        if (i == TEX_WHITE) continue;
        if (!s_decode.rgba[i]) {
            /* A texture that failed to load keeps drawing as the white texture, tinted by its
               colour. */
            s_gl.tex[i] = s_gl.tex[TEX_WHITE];
            continue;
        }
        s_gl.tex[i] = upload(s_decode.rgba[i], s_decode.w[i], s_decode.h[i], GL_LINEAR);
        s_gl.tex_w[i] = s_decode.w[i];
        s_gl.tex_h[i] = s_decode.h[i];
        free(s_decode.rgba[i]);
        s_decode.rgba[i] = NULL;
        /* Only file textures are counted, not the font atlas. */
        loaded += tex_files[i] != NULL;
    }
    GLint max_tex = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_tex);
    orin_log("GL: %d textures decoded from PNG, font %s, max texture size %d", loaded,
             s_decode.font && s_gl.tex[TEX_FONT] != s_gl.tex[TEX_WHITE] ? "ready" : "missing", max_tex);
    /* The decoded pixels have all been freed by now, so this flag is the only record of the
       upload. */
    s_gl.textures_ready = 1;
    return 1;
}

typedef const GLubyte *(*GetString_t)(GLenum);
typedef void (*Discard_t)(GLenum, GLsizei, const GLenum *);

int render_init(struct game *g) {
    /* Ask the driver through the dynamic loader, as for an optional extension. */
    void *gles = dlopen("libGLESv2.so", RTLD_NOW);
    GetString_t get_string = (GetString_t)dlsym(gles, "glGetString");
    Discard_t discard = (Discard_t)dlsym(gles, "glDiscardFramebufferEXT");
    if (get_string) {
        const GLubyte *version = get_string(GL_VERSION), *renderer = get_string(GL_RENDERER);
        orin_log("GL: %s on %s", version ? (const char *)version : "?", renderer ? (const char *)renderer : "?");
    }
    orin_log("GL: framebuffer discard %s", discard ? "available" : "not available");
    if (gles) dlclose(gles);
    s_gl.sprite = program(sprite_vs, sprite_fs);
    s_gl.u_proj = glGetUniformLocation(s_gl.sprite, "u_proj");
    s_gl.u_tex = glGetUniformLocation(s_gl.sprite, "u_tex");
    s_gl.composite = program(composite_vs, composite_fs);
    s_gl.c_tex = glGetUniformLocation(s_gl.composite, "u_tex");
    s_gl.c_res = glGetUniformLocation(s_gl.composite, "u_res");
    s_gl.c_fade = glGetUniformLocation(s_gl.composite, "u_fade");
    s_gl.c_time = glGetUniformLocation(s_gl.composite, "u_time");
    glGenBuffers(1, &s_gl.vbo);
    /* Pixel rows are read tightly packed, with no padding at their ends. */
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);

    static const uint8_t white[4] = {255, 255, 255, 255};
    s_gl.tex[TEX_WHITE] = upload(white, 1, 1, GL_NEAREST);
    s_gl.tex_w[TEX_WHITE] = s_gl.tex_h[TEX_WHITE] = 1;
    /* Every slot starts as the white texture, so frames drawn before the upload bind a valid
       texture. */
    for (int i = 0; i < TEX_COUNT; i++) s_gl.tex[i] = s_gl.tex[TEX_WHITE];
    s_decode.g = g;
    /* The metrics load here on the main thread, before the worker starts, because the worker reads
       s_decode.font. */
    s_decode.font = load_font_metrics(g);
    /* The mutex must exist before the worker can lock it in decode_main. */
    pthread_mutex_init(&s_decode.lock, NULL);
    s_decode.threaded = pthread_create(&s_decode.thread, NULL, decode_main, NULL) == 0;
    if (!s_decode.threaded) {
        orin_log("GL: no texture thread; decoding now");
        /* The synchronous path also sets done, so the first frame uploads the textures as usual. */
        decode_main(NULL);
    }
    /* ready has to be set first, or render_resize would return without creating the scene target. */
    s_gl.ready = 1;
    render_resize(g);
    /* Success here only means the GL error flag was clear; compile, link and framebuffer problems
       are logged, not returned. */
    return glGetError() == 0;
}

void render_resize(struct game *g) {
    /* Runs after render_init and whenever the window size changes, skipping the work if the target
       already matches. */
    if (!s_gl.ready || (s_gl.fbo && s_gl.fbo_w == g->w && s_gl.fbo_h == g->h)) return;
    if (s_gl.fbo_tex) glDeleteTextures(1, &s_gl.fbo_tex);
    if (!s_gl.fbo) glGenFramebuffers(1, &s_gl.fbo);
    /* The colour texture is remade at the new size, while the framebuffer object is kept and
       reattached. */
    s_gl.fbo_tex = upload(NULL, g->w, g->h, GL_LINEAR);
    glBindFramebuffer(GL_FRAMEBUFFER, s_gl.fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_gl.fbo_tex, 0);
    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    /* An incomplete target is only logged; drawing goes on into it regardless. */
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    s_gl.fbo_w = g->w;
    s_gl.fbo_h = g->h;
    orin_log("GL: scene target %dx%d %s", g->w, g->h, status == GL_FRAMEBUFFER_COMPLETE ? "complete" : "incomplete");
}

/* ---- the sprite batch ---- */

static void flush(void) {
    /* Skips empty batches, which happen when nothing was queued since the last texture change. */
    if (!s_gl.n_verts) return;
    glBindBuffer(GL_ARRAY_BUFFER, s_gl.vbo);
    /* All queued vertices go out in one buffer upload and one draw call. */
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(s_gl.n_verts * 8 * sizeof(float)), s_gl.verts, GL_STREAM_DRAW);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glEnableVertexAttribArray(2);
    /* 32-byte stride: position at offset 0, uv at 8 and colour at 16, matching the layout vert
       writes. */
    glVertexAttribPointer(0, 2, GL_FLOAT, 0, 32, (const void *)0);
    glVertexAttribPointer(1, 2, GL_FLOAT, 0, 32, (const void *)8);
    glVertexAttribPointer(2, 4, GL_FLOAT, 0, 32, (const void *)16);
    glDrawArrays(GL_TRIANGLES, 0, s_gl.n_verts);
    s_gl.n_verts = 0;
}

static void use_tex(int t) {
    /* Sprites drawn in a row with the same texture share a draw; switching textures flushes the
       earlier ones first so they keep their texture. */
    if (s_gl.bound != s_gl.tex[t]) {
        flush();
        s_gl.bound = s_gl.tex[t];
        glBindTexture(GL_TEXTURE_2D, s_gl.bound);
    }
}

struct rgba {
    float r, g, b, a;
};
static struct rgba C(float r, float g, float b, float a) {
    struct rgba c = {r, g, b, a};
    return c;
}

static void vert(float x, float y, float u, float v, struct rgba c) {
    /* Unchecked here; quad4's capacity check keeps n_verts within the array. */
    float *p = s_gl.verts + s_gl.n_verts++ * 8;
    p[0] = x, p[1] = y, p[2] = u, p[3] = v, p[4] = c.r, p[5] = c.g, p[6] = c.b, p[7] = c.a;
}

/* A quad with its four corners given (top-left, top-right, bottom-right, bottom-left). */
static void quad4(int t, const float *xy, float u0, float v0, float u1, float v1, struct rgba top, struct rgba bottom) {
    /* The texture switch comes first, since its flush may empty the batch before the room check. */
    use_tex(t);
    if (s_gl.n_verts + 6 > MAX_QUADS * 6) flush();
    /* Two triangles, corners 0-1-2 and 0-2-3; the first two corners take the top colour and the
       last two the bottom. */
    vert(xy[0], xy[1], u0, v0, top);
    vert(xy[2], xy[3], u1, v0, top);
    vert(xy[4], xy[5], u1, v1, bottom);
    vert(xy[0], xy[1], u0, v0, top);
    vert(xy[4], xy[5], u1, v1, bottom);
    vert(xy[6], xy[7], u0, v1, bottom);
}

/* Passing u0 > u1 mirrors the image horizontally, as the keeper facing 3 uses. */
static void sprite_uv(int t, float x, float y, float w, float h, float u0, float v0, float u1, float v1, struct rgba c) {
    float xy[8] = {x, y, x + w, y, x + w, y + h, x, y + h};
    quad4(t, xy, u0, v0, u1, v1, c, c);
}

static void sprite(int t, float x, float y, float w, float h, struct rgba c) { sprite_uv(t, x, y, w, h, 0, 0, 1, 1, c); }

static void rect(float x, float y, float w, float h, struct rgba c) { sprite(TEX_WHITE, x, y, w, h, c); }

static void gradient(float x, float y, float w, float h, struct rgba top, struct rgba bottom) {
    float xy[8] = {x, y, x + w, y, x + w, y + h, x, y + h};
    quad4(TEX_WHITE, xy, 0, 0, 1, 1, top, bottom);
}

static void line(float x0, float y0, float x1, float y1, float width, struct rgba c) {
    /* The quad is widened along the unit normal (-dy, dx) by half the width each side; a
       horizontal line from (0,0) to (10,0) at width 4 spans y from -2 to 2. Zero-length lines draw
       nothing. */
    float dx = x1 - x0, dy = y1 - y0, len = orin_sqrtf(dx * dx + dy * dy);
    if (len <= 0) return;
    float nx = -dy / len * width * 0.5f, ny = dx / len * width * 0.5f;
    float xy[8] = {x0 + nx, y0 + ny, x1 + nx, y1 + ny, x1 - nx, y1 - ny, x0 - nx, y0 - ny};
    quad4(TEX_WHITE, xy, 0, 0, 1, 1, c, c);
}

static float text_width(const char *s, float px) {
    /* Advances are at font_size, so k rescales them to px; characters outside 32..126 add nothing,
       as in text. */
    float k = px / s_gl.font_size, w = 0;
    for (; *s; s++)
        if (*s >= 32 && *s < 127) w += s_gl.glyph[*s - 32].advance * k;
    return w;
}

/* Text with its top at y; align -1 left, 0 centre, 1 right of x. */
static void text(float x, float y, float px, int align, struct rgba c, const char *s) {
    /* font_size stays 0 when the metrics failed to load, so no text is drawn at all. */
    if (!s_gl.font_size) return;
    float k = px / s_gl.font_size;
    if (align == 0) x -= text_width(s, px) * 0.5f;
    else if (align > 0) x -= text_width(s, px);
    /* The baseline sits one scaled ascent below the requested top, and glyph offsets are measured
       from it. */
    float base = y + s_gl.font_ascent * k;
    for (; *s; s++) {
        if (*s < 32 || *s >= 127) continue;
        const struct glyph *gl = &s_gl.glyph[*s - 32];
        /* Glyphs with an empty rectangle, such as space, only move the pen. */
        if (gl->x1 > gl->x0)
            sprite_uv(TEX_FONT, x + gl->xoff * k, base + gl->yoff * k, (gl->x1 - gl->x0) * k, (gl->y1 - gl->y0) * k,
                      gl->x0 / s_gl.atlas_w, gl->y0 / s_gl.atlas_h, gl->x1 / s_gl.atlas_w, gl->y1 / s_gl.atlas_h, c);
        x += gl->advance * k;
    }
}

static void shadow_text(float x, float y, float px, int align, struct rgba c, const char *s) {
    /* The shadow is drawn first and offset down-right by a fraction of the size, with 60% of the
       text's alpha. */
    text(x + px * 0.05f, y + px * 0.06f, px, align, C(0, 0, 0, c.a * 0.6f), s);
    text(x, y, px, align, c, s);
}

/* ---- layout shared with the input code ---- */

void level_layout(const struct game *g, float *cell, float *ox, float *oy) {
    /* u scales the layout from a 720-pixel-high reference screen. */
    float u = (float)g->h / 720.0f;
    float aw = (float)g->w - 80 * u, ah = (float)g->h - 120 * u;
    /* The cell is the largest whole size that fits the grid, and never below 1. At 1280x720 with a
       16x10 level: aw 1200, ah 600, sizes 75 and 60, so cell 60, ox 160 and oy 80. */
    float c = orin_floorf(aw / g->lv.w < ah / g->lv.h ? aw / g->lv.w : ah / g->lv.h);
    *cell = c > 1 ? c : 1;
    *ox = orin_floorf(((float)g->w - *cell * g->lv.w) / 2);
    *oy = orin_floorf(80 * u + (ah - *cell * g->lv.h) / 2);
}

void map_node_pos(const struct game *g, int i, float *x, float *y) {
    const struct map_camera *c = &g->cam;
    /* Node positions are fractions of the screen; the camera offsets them from the screen centre,
       scales them, and puts them back around the centre. */
    float px = g->map.node[i].x * g->w, py = g->map.node[i].y * g->h;
    *x = (px - g->w * 0.5f - c->x) * c->scale + g->w * 0.5f;
    *y = (py - g->h * 0.5f - c->y) * c->scale + g->h * 0.5f;
}

/* ---- scenes ---- */

static float clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

static void draw_hills(const struct game *g, float base, float amp, float freq, float phase, struct rgba c) {
    /* Each of the 48 strips is a quad from two points on a sine ridge down to the screen's bottom
       edge. */
    int strips = 48;
    float sw = (float)g->w / strips;
    for (int i = 0; i < strips; i++) {
        float x0 = i * sw, x1 = x0 + sw;
        float y0 = base - amp * (0.5f + 0.5f * sinf(x0 * freq + phase)), y1 = base - amp * (0.5f + 0.5f * sinf(x1 * freq + phase));
        float xy[8] = {x0, y0, x1, y1, x1, (float)g->h, x0, (float)g->h};
        quad4(TEX_WHITE, xy, 0, 0, 1, 1, c, c);
    }
}

static void draw_title(struct game *g) {
    float w = (float)g->w, h = (float)g->h, u = h / 720.0f, t = g->scene_time;
    gradient(0, 0, w, h * 0.72f, C(0.18f, 0.16f, 0.38f, 1), C(0.93f, 0.58f, 0.42f, 1));
    gradient(0, h * 0.72f, w, h * 0.28f, C(0.93f, 0.58f, 0.42f, 1), C(0.55f, 0.36f, 0.40f, 1));
    /* The fixed seed repeats the same linear congruential sequence every frame, so the stars stay
       still and only their brightness changes. */
    uint32_t seed = 1234567;
    for (int i = 0; i < 70; i++) {
        seed = seed * 1103515245u + 12345u;
        /* Sixteen bits of the state give a fraction from 0 to 1; stars fall in the top 45% of the
           screen. */
        float sx = (float)(seed >> 8 & 0xffff) / 65535.0f * w;
        seed = seed * 1103515245u + 12345u;
        float sy = (float)(seed >> 8 & 0xffff) / 65535.0f * h * 0.45f;
        float tw = 0.5f + 0.5f * sinf(t * 2.0f + i);
        rect(sx, sy, 2 * u, 2 * u, C(1, 1, 0.9f, 0.3f + 0.5f * tw));
    }
    /* Quadratic ease-out over 6 seconds, taking the moon from 0.78 to 0.28 of the screen height. */
    float rise = clamp01(t / 6.0f), ease = 1 - (1 - rise) * (1 - rise);
    float my = h * (0.78f - 0.5f * ease), ms = 150 * u;
    sprite(TEX_GLOW, w * 0.74f - ms, my - ms, ms * 2, ms * 2, C(1, 0.95f, 0.8f, 0.35f));
    sprite(TEX_MOON, w * 0.74f - ms * 0.5f, my - ms * 0.5f, ms, ms, C(1, 1, 0.95f, 1));
    draw_hills(g, h * 0.78f, 60 * u, 0.006f / u, 0.5f, C(0.32f, 0.25f, 0.36f, 1));
    draw_hills(g, h * 0.88f, 50 * u, 0.011f / u, 2.0f, C(0.17f, 0.14f, 0.22f, 1));
    /* The glow pulses twice per unit of music time, plus a slow drift from the scene time. */
    float beat = 0.5f + 0.5f * sinf(music_time(g) * 6.2831853f * 2.0f + t * 1.5f);
    float lx = w * 0.22f, ly = h * 0.84f;
    sprite(TEX_GLOW, lx - 90 * u, ly - 90 * u, 180 * u, 180 * u, C(1, 0.8f, 0.4f, 0.35f + 0.25f * beat));
    sprite(TEX_LANTERN_LIT, lx - 32 * u, ly - 40 * u, 64 * u, 64 * u, C(1, 1, 1, 1));
    shadow_text(w / 2, h * 0.22f, 132 * u, 0, C(1, 0.97f, 0.88f, 1), "Vellumoor");
    shadow_text(w / 2, h * 0.22f + 150 * u, 30 * u, 0, C(1, 0.93f, 0.85f, 0.9f),
                g->title.subtitle[0] ? g->title.subtitle : "A lantern-keeper's crossing");
    float blink = 0.55f + 0.45f * sinf(t * 3.0f);
    /* The prompt stays hidden for the first half second of the scene. */
    shadow_text(w / 2, h * 0.62f, 34 * u, 0, C(1, 1, 1, g->scene_time >= 0.5f ? blink : 0), "Tap or press Enter to begin");
    if (g->save_loaded) {
        char line[96];
        snprintf(line, sizeof line, "Welcome back, keeper: %d lanterns lit so far", g->save.lanterns);
        text(w / 2, h * 0.62f + 48 * u, 22 * u, 0, C(1, 1, 1, 0.75f), line);
    }
}

static void draw_button(const struct game *g, int tex, float cx, float cy, float u) {
    sprite(TEX_GLOW, cx - 60 * u, cy - 60 * u, 120 * u, 120 * u, C(0.4f, 0.7f, 0.6f, 0.25f));
    sprite(TEX_NODE, cx - 44 * u, cy - 44 * u, 88 * u, 88 * u, C(0.25f, 0.32f, 0.36f, 0.95f));
    sprite(tex, cx - 28 * u, cy - 28 * u, 56 * u, 56 * u, C(1, 1, 1, 1));
}

static void draw_map(struct game *g) {
    float w = (float)g->w, h = (float)g->h, u = h / 720.0f, s = g->cam.scale;
    gradient(0, 0, w, h, C(0.10f, 0.20f, 0.22f, 1), C(0.20f, 0.30f, 0.20f, 1));
    /* moor texture under the map, moving with the camera */
    for (int y = -2; y < 8; y++)
        for (int x = -2; x < 12; x++) {
            /* The heath tiles use the same camera transform as map_node_pos, so the ground moves
               with the nodes. */
            float px = (x * 160.0f * u - w * 0.5f - g->cam.x) * s + w * 0.5f, py = (y * 160.0f * u - h * 0.5f - g->cam.y) * s + h * 0.5f;
            sprite(TEX_HEATH, px, py, 160 * u * s, 160 * u * s, C(0.55f, 0.7f, 0.6f, 0.35f));
        }
    /* Paths join consecutive entries of node_order, and each is lit when the node it starts from
       has its bit set in completed. */
    for (int i = 0; i + 1 < g->map.n_nodes; i++) {
        float x0, y0, x1, y1;
        map_node_pos(g, g->node_order[i], &x0, &y0);
        map_node_pos(g, g->node_order[i + 1], &x1, &y1);
        int open = g->save.completed >> g->node_order[i] & 1;
        line(x0, y0, x1, y1, 10 * u * s, open ? C(0.95f, 0.8f, 0.45f, 0.9f) : C(0.75f, 0.7f, 0.6f, 0.5f));
    }
    for (int i = 0; i < g->map.n_nodes; i++) {
        float x, y;
        map_node_pos(g, i, &x, &y);
        int done = g->save.completed >> i & 1, sel = i == g->sel;
        float r = 52 * u * s, pulse = sel ? 0.5f + 0.5f * sinf(g->scene_time * 4) : 0;
        sprite(TEX_GLOW, x - r * 2, y - r * 2, r * 4, r * 4, done ? C(1, 0.8f, 0.4f, 0.45f + 0.3f * pulse) : C(0.6f, 0.8f, 1, 0.2f + 0.3f * pulse));
        sprite(TEX_NODE, x - r, y - r, r * 2, r * 2, done ? C(1, 0.85f, 0.55f, 1) : C(0.7f, 0.78f, 0.85f, 1));
        sprite(done ? TEX_LANTERN_LIT : TEX_LANTERN, x - r * 0.6f, y - r * 0.7f, r * 1.2f, r * 1.2f, C(1, 1, 1, 1));
        shadow_text(x, y + r + 8 * u, 26 * u * s, 0, C(1, 1, 1, sel ? 1 : 0.8f), g->map.node[i].title);
        if (g->save.best_ms[i]) {
            char best[32];
            /* Milliseconds shown as seconds with hundredths: 12345 prints "best 12.34 s". */
            snprintf(best, sizeof best, "best %d.%02d s", g->save.best_ms[i] / 1000, g->save.best_ms[i] % 1000 / 10);
            text(x, y + r + 40 * u * s, 18 * u * s, 0, C(1, 0.9f, 0.7f, 0.8f), best);
        }
    }
    shadow_text(40 * u, 30 * u, 44 * u, -1, C(1, 0.97f, 0.88f, 1), g->map.title[0] ? g->map.title : "The Moor");
    text(40 * u, h - 50 * u, 20 * u, -1, C(1, 1, 1, 0.7f), "Tap a lantern post or press Enter.  Z / R1: zoom.  X: trophies.  Back: title.");
    draw_button(g, TEX_TROPHY, w - 80 * u, 80 * u, u);
    draw_button(g, TEX_ZOOM, w - 80 * u, h - 80 * u, u);
}

static void draw_level(struct game *g) {
    float w = (float)g->w, h = (float)g->h, u = h / 720.0f, cell, ox, oy;
    const struct level *lv = &g->lv;
    float hue = lv->hue;
    /* hue shifts the background and tiles between warmer and cooler colours. */
    gradient(0, 0, w, h, C(0.08f + 0.1f * hue, 0.12f, 0.16f + 0.1f * (1 - hue), 1), C(0.05f, 0.08f, 0.07f, 1));
    level_layout(g, &cell, &ox, &oy);
    struct rgba tint = C(0.75f + 0.25f * hue, 0.9f, 0.75f + 0.25f * (1 - hue), 1);
    for (int y = 0; y < lv->h; y++)
        for (int x = 0; x < lv->w; x++) {
            char c = lv->cell[y][x];
            float px = ox + x * cell, py = oy + y * cell;
            if (c == CELL_ROCK) {
                sprite(TEX_ROCK, px, py, cell, cell, tint);
            } else if (c == CELL_WATER) {
                float shimmer = 0.85f + 0.15f * sinf(g->clock * 2 + x * 0.7f + y * 1.3f);
                sprite(TEX_WATER, px, py, cell, cell, C(shimmer, shimmer, 1, 1));
            } else {
                sprite(TEX_HEATH, px, py, cell, cell, tint);
            }
        }
    int all_lit = g->lit_count == lv->lanterns;
    float gx = ox + lv->gate_x * cell, gy = oy + lv->gate_y * cell;
    if (all_lit) sprite(TEX_GLOW, gx - cell * 0.5f, gy - cell * 0.5f, cell * 2, cell * 2, C(0.6f, 1, 0.7f, 0.5f));
    /* A positive flash tints the gate red, paired with the message drawn at the end. */
    sprite(all_lit ? TEX_GATE_OPEN : TEX_GATE, gx, gy, cell, cell, g->flash > 0 ? C(1, 0.5f, 0.5f, 1) : C(1, 1, 1, 1));
    for (int y = 0; y < lv->h; y++)
        for (int x = 0; x < lv->w; x++) {
            if (lv->cell[y][x] != CELL_LANTERN) continue;
            float px = ox + x * cell, py = oy + y * cell;
            if (g->lit[y][x]) {
                float flicker = 0.8f + 0.2f * sinf(g->clock * 9 + x * 3.1f);
                sprite(TEX_GLOW, px - cell, py - cell, cell * 3, cell * 3, C(1, 0.8f, 0.4f, 0.45f * flicker));
            }
            sprite(g->lit[y][x] ? TEX_LANTERN_LIT : TEX_LANTERN, px, py, cell, cell, C(1, 1, 1, 1));
        }
    /* walk is clamped to 1, so the keeper rests exactly on (kx, ky) once the step ends. */
    float k = g->walk < 1 ? g->walk : 1;
    float kx = ox + (g->fx + (g->kx - g->fx) * k) * cell, ky = oy + (g->fy + (g->ky - g->fy) * k) * cell;
    /* The bob lifts the keeper during a step, at most 8% of a cell at the midpoint. */
    float bob = g->walk < 1 ? -orin_fabsf(sinf(k * 3.14159f)) * cell * 0.08f : 0;
    sprite(TEX_GLOW, kx - cell * 0.6f, ky - cell * 0.6f, cell * 2.2f, cell * 2.2f, C(1, 0.85f, 0.5f, 0.3f));
    if (g->facing == 3) sprite_uv(TEX_KEEPER, kx, ky + bob, cell, cell, 1, 0, 0, 1, C(1, 1, 1, 1));
    else sprite(TEX_KEEPER, kx, ky + bob, cell, cell, C(1, 1, 1, 1));

    rect(0, 0, w, 64 * u, C(0, 0, 0, 0.35f));
    char hud[96];
    snprintf(hud, sizeof hud, "%s", lv->title);
    shadow_text(30 * u, 12 * u, 36 * u, -1, C(1, 0.97f, 0.88f, 1), hud);
    /* %04.1f pads the seconds, so 65.3 s shows as 1:05.3. */
    snprintf(hud, sizeof hud, "Lanterns %d/%d    Steps %d    %d:%04.1f", g->lit_count, lv->lanterns, g->steps, (int)(g->level_time / 60),
             fmodf(g->level_time, 60.0f));
    text(w - 30 * u, 20 * u, 26 * u, 1, C(1, 1, 1, 0.9f), hud);
    if (g->show_tips)
        text(w / 2, h - 36 * u, 22 * u, 0, C(1, 1, 0.85f, 0.85f), "Tip: tap a cell to walk there. Light every lantern, then reach the gate.");
    if (g->flash > 0) shadow_text(w / 2, h * 0.5f - 20 * u, 32 * u, 0, C(1, 0.7f, 0.6f, clamp01(g->flash * 2)), "The gate stays shut until every lantern burns");
}

static void draw_done(struct game *g) {
    float w = (float)g->w, h = (float)g->h, u = h / 720.0f;
    draw_level(g);
    /* The overlay and panel fade in over the first third of a second, above the level drawn
       underneath. */
    float a = clamp01(g->scene_time * 3);
    rect(0, 0, w, h, C(0.02f, 0.03f, 0.06f, 0.6f * a));
    float pw = 620 * u, ph = 340 * u, px = (w - pw) / 2, py = (h - ph) / 2;
    rect(px, py, pw, ph, C(0.12f, 0.13f, 0.16f, 0.95f * a));
    rect(px, py, pw, 5 * u, C(0.95f, 0.75f, 0.35f, a));
    shadow_text(w / 2, py + 30 * u, 54 * u, 0, C(1, 0.95f, 0.8f, a), "Gate reached");
    char line[96];
    snprintf(line, sizeof line, "%s: %d lanterns, %d steps, %d.%02d s", g->lv.title, g->lit_count, g->steps, g->done_ms / 1000,
             g->done_ms % 1000 / 10);
    text(w / 2, py + 120 * u, 26 * u, 0, C(1, 1, 1, 0.9f * a), line);
    if (g->done_perfect) text(w / 2, py + 165 * u, 28 * u, 0, C(0.6f, 1, 0.6f, a), "A perfect path!");
    else {
        snprintf(line, sizeof line, "The shortest crossing takes %d steps", g->lv.par);
        text(w / 2, py + 165 * u, 24 * u, 0, C(0.85f, 0.85f, 0.9f, a), line);
    }
    if (g->scene_time >= 1.0f) text(w / 2, py + ph - 70 * u, 26 * u, 0, C(1, 1, 1, 0.6f + 0.4f * sinf(g->scene_time * 3)), "Tap or press Enter to continue");
}

void render_frame(struct game *g) {
    if (!s_gl.ready) return;
    /* Until the worker's textures are uploaded, each frame only clears the screen to black. */
    if (!textures_uploaded()) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, g->w, g->h);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        return;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, s_gl.fbo);
    glViewport(0, 0, g->w, g->h);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glClearColor(0.02f, 0.02f, 0.04f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(s_gl.sprite);
    /* Maps pixel coordinates to clip space with y pointing down: x from 0 to w goes to -1..1, and
       y from 0 to h goes to 1..-1. */
    float proj[16] = {2.0f / g->w, 0, 0, 0, 0, -2.0f / g->h, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
    glUniformMatrix4fv(s_gl.u_proj, 1, 0, proj);
    glUniform1i(s_gl.u_tex, 0);
    glActiveTexture(GL_TEXTURE0);
    /* Reset so the first use_tex of the frame always binds and never relies on a stale binding. */
    s_gl.bound = 0;
    glBindTexture(GL_TEXTURE_2D, 0);
    switch (g->scene) {
    case SCENE_TITLE: draw_title(g); break;
    case SCENE_MAP: draw_map(g); break;
    case SCENE_LEVEL: draw_level(g); break;
    case SCENE_DONE: draw_done(g); break;
    default: break;
    }
    /* Draws whatever the scene left queued before the target is read. */
    flush();

    /* Composite onto the screen's framebuffer. */
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, g->w, g->h);
    glDisable(GL_BLEND);
    glUseProgram(s_gl.composite);
    glUniform1i(s_gl.c_tex, 0);
    float res[2] = {(float)g->w, (float)g->h};
    glUniform2fv(s_gl.c_res, 1, res);
    /* Scenes fade in from black over 0.3 s; the done scene stays at full brightness because it
       fades its own overlay. */
    glUniform1f(s_gl.c_fade, g->scene == SCENE_DONE ? 1 : clamp01(g->scene_time / 0.3f));
    /* Wrapping the clock at 100 keeps the grain hash inputs small, as the shader's comment
       requires. */
    glUniform1f(s_gl.c_time, fmodf(g->clock, 100.0f));
    glBindTexture(GL_TEXTURE_2D, s_gl.fbo_tex);
    /* Recorded so the next frame's use_tex sees the bound texture as it really is. */
    s_gl.bound = s_gl.fbo_tex;
    float full[8] = {-1, 1, 1, 1, 1, -1, -1, -1};
    s_gl.n_verts = 0;
    float *p = s_gl.verts;
    /* v runs from 1 at the top because the scene's top row, drawn at clip y = 1, sits at v = 1 in
       the target texture. */
    static const float uv[8] = {0, 1, 1, 1, 1, 0, 0, 0};
    static const int order[6] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; i++, p += 8) {
        int v = order[i];
        p[0] = full[v * 2], p[1] = full[v * 2 + 1], p[2] = uv[v * 2], p[3] = uv[v * 2 + 1];
        /* Colour is set to 1 only to fill the vertex layout; the composite shader reads just
           position and uv. */
        p[4] = p[5] = p[6] = p[7] = 1;
    }
    s_gl.n_verts = 6;
    flush();
}
