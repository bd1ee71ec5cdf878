// The windowed game's costs, on the real Mesa GL ES driver (SDL's offscreen video driver):
//  - the loop's own work per frame at render scale 100 (events, callbacks, present, extras; the
//    swap excluded) against the game's own logic steps, as the program measures them in one run
//    of the installed sample game (goal: <= 5 %);
//  - presenting the render target at scale 50 and 200 (the overlay's state save, the quad, the
//    state restore) against a bare full-window textured quad drawn with a program of its own,
//    both finished with glFinish, interleaved in the same run (goal: <= 1.2x).
// The machine may be shared, so every figure is the fastest of several rounds.
#include <SDL3/SDL.h>
#define GL_GLES_PROTOTYPES 0
#include <GLES2/gl2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/test_shell.h"
#include "gfx/gfx.h"

namespace {

const std::string APP = VMR_APP_DIR;
constexpr int W = 1280, H = 720;

double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void *proc(const char *name) { return (void *)SDL_GL_GetProcAddress(name); }

// The program's own figures for one windowed run: game and loop time per frame shown.
bool frame_costs(const std::string &data, double *game, double *loop) {
    ShellRun r =
        shell_run("XDG_DATA_HOME='" + data + "' SDL_VIDEO_DRIVER=offscreen SDL_AUDIO_DRIVER=dummy '" + APP +
                  "/VellumoorRecomp' --play --frames 600 --novsync 2>&1");
    const char *line = strstr(r.output.c_str(), "frame time: ");
    if (r.status != 0 || !line) {
        fprintf(stderr, "window_bench: the windowed run failed (status %d):\n%s\n", r.status,
                r.output.c_str());
        return false;
    }
    return sscanf(line, "frame time: %lf ms in the game's logic steps, %lf ms", game, loop) == 2;
}

// A bare textured quad over the whole window: its own program, no state kept.
struct bare_draw {
    PFNGLUSEPROGRAMPROC UseProgram = (PFNGLUSEPROGRAMPROC)proc("glUseProgram");
    PFNGLBINDTEXTUREPROC BindTexture = (PFNGLBINDTEXTUREPROC)proc("glBindTexture");
    PFNGLVERTEXATTRIBPOINTERPROC VertexAttribPointer =
        (PFNGLVERTEXATTRIBPOINTERPROC)proc("glVertexAttribPointer");
    PFNGLENABLEVERTEXATTRIBARRAYPROC EnableVertexAttribArray =
        (PFNGLENABLEVERTEXATTRIBARRAYPROC)proc("glEnableVertexAttribArray");
    PFNGLDRAWARRAYSPROC DrawArrays = (PFNGLDRAWARRAYSPROC)proc("glDrawArrays");
    PFNGLBINDFRAMEBUFFERPROC BindFramebuffer = (PFNGLBINDFRAMEBUFFERPROC)proc("glBindFramebuffer");
    PFNGLVIEWPORTPROC Viewport = (PFNGLVIEWPORTPROC)proc("glViewport");
    GLuint program = 0;

    bare_draw() {
        auto CreateShader = (PFNGLCREATESHADERPROC)proc("glCreateShader");
        auto ShaderSource = (PFNGLSHADERSOURCEPROC)proc("glShaderSource");
        auto CompileShader = (PFNGLCOMPILESHADERPROC)proc("glCompileShader");
        auto CreateProgram = (PFNGLCREATEPROGRAMPROC)proc("glCreateProgram");
        auto AttachShader = (PFNGLATTACHSHADERPROC)proc("glAttachShader");
        auto BindAttribLocation = (PFNGLBINDATTRIBLOCATIONPROC)proc("glBindAttribLocation");
        auto LinkProgram = (PFNGLLINKPROGRAMPROC)proc("glLinkProgram");
        const char *vs = "attribute vec2 p; attribute vec2 t; varying vec2 v;\n"
                         "void main() { v = t; gl_Position = vec4(p, 0.0, 1.0); }\n";
        const char *fs = "precision mediump float; uniform sampler2D s; varying vec2 v;\n"
                         "void main() { gl_FragColor = texture2D(s, v); }\n";
        program = CreateProgram();
        for (auto [type, src] : {std::pair{GL_VERTEX_SHADER, vs}, std::pair{GL_FRAGMENT_SHADER, fs}}) {
            GLuint sh = CreateShader(type);
            ShaderSource(sh, 1, &src, nullptr);
            CompileShader(sh);
            AttachShader(program, sh);
        }
        BindAttribLocation(program, 0, "p");
        BindAttribLocation(program, 1, "t");
        LinkProgram(program);
    }
    void draw(GLuint texture) {
        static const float pos[8] = {-1, 1, 1, 1, -1, -1, 1, -1};
        static const float uv[8] = {0, 1, 1, 1, 0, 0, 1, 0};
        BindFramebuffer(GL_FRAMEBUFFER, 0);
        Viewport(0, 0, W, H);
        UseProgram(program);
        BindTexture(GL_TEXTURE_2D, texture);
        VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, pos);
        VertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, uv);
        EnableVertexAttribArray(0);
        EnableVertexAttribArray(1);
        DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
};

// The render target's present, as the window does it.
void present(uint32_t texture) {
    rt_overlay_begin(W, H);
    rt_overlay_copy(texture, 0, 0, W, H, 0, 1, 1, 0);
    rt_overlay_end();
}

} // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 5;
    char tmpl[] = "/tmp/window_bench.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string data = tmpl;
    ShellRun install = install_sample(data);
    if (install.status != 0) {
        fprintf(stderr, "window_bench: install failed:\n%s\n", install.output.c_str());
        return 1;
    }

    // On a fresh install's first run the title costs the game a few microseconds a frame, which
    // would measure the loop against next to nothing; after one run, with the save a returning
    // player has, it draws whole frames.
    double warm_game, warm_loop;
    if (!frame_costs(data, &warm_game, &warm_loop)) return 1;
    double game = 1e300, loop = 1e300;
    for (int i = 0; i < std::max(1, rounds / 2); i++) {
        double g, l;
        if (!frame_costs(data, &g, &l)) return 1;
        if (l < loop) game = g, loop = l;
    }
    printf("windowed frame at scale 100: the loop's own work %.3f ms against the game's %.3f ms: %.1f %% "
           "(goal <= "
           "5 %%)\n",
           loop, game, 100 * loop / game);
    shell_run("rm -rf '" + data + "'");

    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
    if (!SDL_Init(SDL_INIT_VIDEO)) return fprintf(stderr, "SDL_Init: %s\n", SDL_GetError()), 1;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_Window *window = SDL_CreateWindow("bench", W, H, SDL_WINDOW_OPENGL);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context || !rt_overlay_init(proc))
        return fprintf(stderr, "no GL ES context: %s\n", SDL_GetError()), 1;
    auto Finish = (PFNGLFINISHPROC)proc("glFinish");
    bare_draw bare;
    for (int scale : {50, 200}) {
        const int tw = W * scale / 100, th = H * scale / 100;
        std::vector<uint8_t> pixels((size_t)tw * th * 4);
        for (size_t i = 0; i < pixels.size(); i++)
            pixels[i] = (uint8_t)(i * 131);
        uint32_t texture = rt_overlay_texture(tw, th, pixels.data(), false);
        double best_present = 1e300, best_bare = 1e300;
        const int n = 100;
        for (int r = 0; r < rounds * 4; r++) {
            double t0 = now_ms();
            for (int i = 0; i < n; i++)
                present(texture), Finish();
            double t1 = now_ms();
            for (int i = 0; i < n; i++)
                bare.draw(texture), Finish();
            double t2 = now_ms();
            best_present = std::min(best_present, (t1 - t0) / n);
            best_bare = std::min(best_bare, (t2 - t1) / n);
        }
        printf("present at scale %d (%dx%d target): %.3f ms against a bare full-window quad %.3f ms: %.2fx "
               "(goal <= "
               "1.2x)\n",
               scale, tw, th, best_present, best_bare, best_present / best_bare);
        rt_overlay_texture_free(texture);
    }
    // The floor of any windowed frame: asking the system for events when there are none.
    double best_drain = 1e300;
    for (int r = 0; r < rounds * 4; r++) {
        const int n = 10000;
        double t0 = now_ms();
        for (int i = 0; i < n; i++) {
            SDL_Event e;
            while (SDL_PollEvent(&e)) {
            }
        }
        best_drain = std::min(best_drain, (now_ms() - t0) / n);
    }
    printf("floor: draining an empty event queue costs %.4f ms per frame, %.1f %% of the game's frame\n",
           best_drain, 100 * best_drain / game);
    SDL_GL_DestroyContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
