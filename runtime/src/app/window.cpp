// The game's window, behind a backend table: the SDL window with its GL ES 2.0 context (the
// system's driver or ANGLE) and the off-screen render target that gives the render scale and
// pillarboxing; and the dummy backend of headless runs (no window, frames never shown).
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>

#include "app/app_internal.h"
#include "core/core.h"
#include "gfx/gfx.h"
#include "media/media.h"
#include "os/os.h"
#include "store/store.h"

namespace {

constexpr double WIDEST_ASPECT = 2.4; // wider windows show the game in a centred 2.4:1 view

// The display state; main thread only.
struct {
    SDL_Window *window;
    SDL_GLContext context;
    int32_t window_w, window_h; // pixels, not points
    int32_t view_x, view_w;     // the part of the window showing the game; always full height
    int32_t game_w, game_h;     // what the game renders at and is told about
    int32_t scale;              // render scale, percent
    int32_t pixel_filter;       // 1 nearest, 0 linear
    bool force_target;          // a target even at scale 100 (the title grab reads it back)
    uint32_t target_fb, target_tex, target_rb;
    bool fullscreen;
    bool toggle_fullscreen; // requested while draining events; done once the queue is empty
} s_win;

void *gl_proc(const char *name) { return (void *)SDL_GL_GetProcAddress(name); }

// Recomputes the view and the game size from the window size and scale, and rebuilds the target.
void update_render_target() {
    const int32_t h = s_win.window_h > 1 ? s_win.window_h : 1;
    s_win.view_w = s_win.window_w;
    if ((double)s_win.window_w / h > WIDEST_ASPECT) s_win.view_w = (int32_t)(s_win.window_h * WIDEST_ASPECT);
    s_win.view_x = (s_win.window_w - s_win.view_w) / 2;
    const int32_t gw = s_win.view_w * s_win.scale, gh = s_win.window_h * s_win.scale;
    s_win.game_w = gw <= 99 ? 1 : gw / 100;
    s_win.game_h = gh <= 99 ? 1 : gh / 100;
    if (s_win.target_fb || s_win.target_tex || s_win.target_rb) {
        rt_overlay_target_free(s_win.target_fb, s_win.target_tex, s_win.target_rb);
        s_win.target_fb = s_win.target_tex = s_win.target_rb = 0;
    }
    rt_gl_default_fb = 0;
    if (s_win.scale == 100 && s_win.view_w == s_win.window_w && !s_win.force_target) return;
    if (!rt_overlay_ready()) return;
    if (rt_overlay_target(s_win.game_w, s_win.game_h, &s_win.target_fb, &s_win.target_tex,
                          &s_win.target_rb)) {
        rt_overlay_texture_filter(s_win.target_tex, s_win.pixel_filter == 1);
        rt_gl_default_fb = s_win.target_fb;
    } else {
        // Rendering falls back to the window at full size.
        rt_overlay_target_free(s_win.target_fb, s_win.target_tex, s_win.target_rb);
        s_win.target_fb = s_win.target_tex = s_win.target_rb = 0;
        s_win.game_w = s_win.window_w;
        s_win.game_h = s_win.window_h;
        s_win.view_x = 0;
        s_win.view_w = s_win.window_w;
    }
}

void set_window_icon(SDL_Window *window) {
    rt_bitmap *icon = rt_game_icon();
    if (!icon) return;
    if (SDL_Surface *surface = SDL_CreateSurfaceFrom(icon->width, icon->height, SDL_PIXELFORMAT_ARGB8888,
                                                     icon->pixels, icon->width * 4)) {
        SDL_SetWindowIcon(window, surface);
        SDL_DestroySurface(surface);
    }
    rt_image_free(icon);
}

// Whether a saved position may be used: the point 40 pixels inside it lies on some display.
bool position_on_a_display(int32_t x, int32_t y) {
    int count = 0;
    SDL_DisplayID *displays = SDL_GetDisplays(&count);
    bool found = false;
    for (int i = 0; displays && i < count && !found; i++) {
        SDL_Rect r;
        if (SDL_GetDisplayBounds(displays[i], &r))
            found = x + 40 >= r.x && x + 40 < r.x + r.w && y + 40 >= r.y && y + 40 < r.y + r.h;
    }
    SDL_free(displays);
    return found;
}

void set_angle_hints() {
    char dir[OS_PATH_MAX], egl[OS_PATH_MAX], gles[OS_PATH_MAX];
    snprintf(dir, sizeof dir, "%s", os_exe_path());
    if (char *slash = strrchr(dir, '/')) *slash = 0;
    SDL_SetHint(SDL_HINT_OPENGL_ES_DRIVER, "1");
    SDL_SetHint(SDL_HINT_EGL_LIBRARY, os_join(egl, sizeof egl, dir, OS_ANGLE_EGL, nullptr));
    SDL_SetHint(SDL_HINT_OPENGL_LIBRARY, os_join(gles, sizeof gles, dir, OS_ANGLE_GLES, nullptr));
}

// Up to four attempts: the driver's library (or ANGLE for "angle"), then ANGLE, each with the
// samples first when anti-aliasing is asked for.
bool create_context(const rt_run_options &o, const rt_settings &st, const char *renderer, int samples) {
    const bool angle_name = !strcmp(renderer, "angle"), native_name = !strcmp(renderer, "native");
    for (int k = 0; k < 4; k++) {
        const bool angle = k >= 2 || angle_name;
        if (k >= 2 && native_name) break;
        const bool msaa = samples > 0 && k % 2 == 0;
        if (samples > 0 && k == 1) rt_log("GL: retrying without anti-aliasing");
        if (angle && !os_renderer_available("angle")) {
            rt_log("GL: ANGLE OpenGL ES context%s failed: %s or %s not found beside the program",
                   msaa ? " with MSAA" : "", OS_ANGLE_EGL, OS_ANGLE_GLES);
            if (!msaa) break;
            continue;
        }
        if (angle) set_angle_hints();
        SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, msaa ? 1 : 0);
        SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, msaa ? samples : 0);

        SDL_PropertiesID props = SDL_CreateProperties();
        SDL_SetStringProperty(props, SDL_PROP_WINDOW_CREATE_TITLE_STRING, "Vellumoor");
        SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_WIDTH_NUMBER, o.width);
        SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_HEIGHT_NUMBER, o.height);
        if (st.remember_position && o.frame_limit <= 0 && position_on_a_display(st.win_x, st.win_y)) {
            SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_X_NUMBER, st.win_x);
            SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_Y_NUMBER, st.win_y);
        }
        SDL_SetBooleanProperty(props, SDL_PROP_WINDOW_CREATE_OPENGL_BOOLEAN, true);
        SDL_SetBooleanProperty(props, SDL_PROP_WINDOW_CREATE_HIDDEN_BOOLEAN, o.title_grab);
        SDL_SetBooleanProperty(props, SDL_PROP_WINDOW_CREATE_RESIZABLE_BOOLEAN, true);
        SDL_SetBooleanProperty(props, SDL_PROP_WINDOW_CREATE_HIGH_PIXEL_DENSITY_BOOLEAN, true);
        s_win.window = SDL_CreateWindowWithProperties(props);
        SDL_DestroyProperties(props);
        if (!s_win.window) rt_fatal("SDL_CreateWindow: %s", SDL_GetError());

        s_win.context = SDL_GL_CreateContext(s_win.window);
        if (s_win.context) {
            rt_log("GL: using %s OpenGL ES%s", angle ? "ANGLE" : "the driver's", msaa ? " with MSAA" : "");
            return true;
        }
        rt_log("GL: %s OpenGL ES context%s failed: %s", angle ? "ANGLE" : "native", msaa ? " with MSAA" : "",
               SDL_GetError());
        SDL_DestroyWindow(s_win.window);
        s_win.window = nullptr;
        if (angle && !msaa) break; // a failed ANGLE attempt without anti-aliasing is the last
    }
    return false;
}

void go_fullscreen(const rt_run_options &o, const rt_settings &st) {
    if (st.fullscreen_exclusive) {
        SDL_DisplayMode mode;
        if (SDL_GetClosestFullscreenDisplayMode(SDL_GetDisplayForWindow(s_win.window), o.width, o.height,
                                                0.0f, true, &mode))
            SDL_SetWindowFullscreenMode(s_win.window, &mode);
    }
    SDL_SetWindowFullscreen(s_win.window, true);
    SDL_SyncWindow(s_win.window);
}

bool sdl_open(const rt_run_options &o, const rt_settings &st) {
    SDL_SetHint("SDL_WINDOWS_INTRESOURCE_ICON", "1");
    SDL_SetHint("SDL_WINDOWS_INTRESOURCE_ICON_SMALL", "1");
    if (o.frame_limit > 0 && o.pad_count > 0) SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD | SDL_INIT_EVENTS))
        rt_fatal("SDL_Init: %s", SDL_GetError());
    rt_input_load_mappings(os_data_dir());
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);

    s_win.scale = o.render_scale;
    s_win.pixel_filter = st.pixel_filter;
    s_win.force_target = o.title_grab;
    const char *renderer = o.renderer[0] ? o.renderer : st.renderer;
    // A renderer this system does not offer (a settings file from another system, a typing
    // error) plays on the driver's OpenGL ES rather than failing the run.
    if (strcmp(renderer, "auto") != 0 && !os_renderer_available(renderer)) {
        rt_log("GL: renderer \"%s\" is not available here; using the driver's OpenGL ES", renderer);
        renderer = "native";
    }
    const int samples = o.render_scale == 100 ? st.msaa : 0;
    if (!create_context(o, st, renderer, samples))
        rt_fatal("could not create an OpenGL ES 2.0 context (tried: %s). Update your graphics driver.",
                 renderer);

    SDL_GL_MakeCurrent(s_win.window, s_win.context);
    SDL_GL_SetSwapInterval(o.vsync);
    if (!o.title_grab) set_window_icon(s_win.window);
    if (o.fullscreen) go_fullscreen(o, st);
    s_win.fullscreen = o.fullscreen;

    int missing = rt_gl_load(gl_proc);
    if (missing) rt_log("GL: %d functions missing", missing);
    rt_overlay_init(gl_proc);

    SDL_GetWindowSizeInPixels(s_win.window, &s_win.window_w, &s_win.window_h);
    auto text = [](uint32_t name) {
        auto get = (const uint8_t *(*)(uint32_t))SDL_GL_GetProcAddress("glGetString");
        const uint8_t *s = get ? get(name) : nullptr;
        return s ? (const char *)s : "?";
    };
    rt_log("GL: %s | %s | %s", text(0x1F00), text(0x1F01), text(0x1F02));
    update_render_target();
    if (s_win.scale != 100)
        rt_log("render scale %d%%: game renders at %dx%d", s_win.scale, s_win.game_w, s_win.game_h);
    return true;
}

bool sdl_pump(const rt_window_events &events) {
    bool running = true;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
        case SDL_EVENT_QUIT:
        case SDL_EVENT_WINDOW_CLOSE_REQUESTED:
            running = false;
            break;
        case SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED:
            s_win.window_w = e.window.data1;
            s_win.window_h = e.window.data2;
            update_render_target();
            if (events.resized) events.resized(s_win.game_w, s_win.game_h);
            break;
        default:
            if (events.input) events.input(e);
            break;
        }
    }
    if (s_win.toggle_fullscreen) {
        s_win.toggle_fullscreen = false;
        s_win.fullscreen = !s_win.fullscreen;
        SDL_SetWindowFullscreen(s_win.window, s_win.fullscreen);
    }
    return running;
}

void sdl_present(bool video_playing) {
    if (!s_win.target_tex || video_playing) return;
    rt_overlay_begin(s_win.window_w, s_win.window_h);
    if (s_win.view_w < s_win.window_w) rt_overlay_clear(0, 0, 0);
    // The game's frame is shown as it is: a phone's screen ignores the alpha the game leaves.
    rt_overlay_copy(s_win.target_tex, (float)s_win.view_x, 0, (float)s_win.view_w, (float)s_win.window_h, 0,
                    1, 1, 0);
    rt_overlay_end();
}

void sdl_swap() { SDL_GL_SwapWindow(s_win.window); }

void sdl_close(const rt_run_options &o) {
    if (!s_win.fullscreen && o.frame_limit <= 0) {
        int x = 0, y = 0;
        if (SDL_GetWindowPosition(s_win.window, &x, &y)) rt_settings_save_window(x, y);
    }
    SDL_Quit();
}

void sdl_size(int32_t *window_w, int32_t *window_h, int32_t *game_w, int32_t *game_h) {
    *window_w = s_win.window_w;
    *window_h = s_win.window_h;
    *game_w = s_win.game_w;
    *game_h = s_win.game_h;
}

uint32_t sdl_target() { return s_win.target_fb; }

void sdl_view(float *density, int32_t *view_x, int32_t *view_w) {
    const float d = SDL_GetWindowPixelDensity(s_win.window);
    *density = d > 0 ? d : 1.0f;
    *view_x = s_win.view_x;
    *view_w = s_win.view_w;
}

const rt_window_backend s_sdl = {
    "sdl",    true,       sdl_open,
    sdl_pump, sdl_present, sdl_swap,
    sdl_close, sdl_size,  sdl_target,
    [] { s_win.toggle_fullscreen = true; },
    sdl_view,
};

// Headless: the run's own size for window and game, nothing shown.
struct {
    int32_t width, height;
} s_dummy_size;

const rt_window_backend s_dummy = {
    "dummy",
    false,
    [](const rt_run_options &o, const rt_settings &) {
        s_dummy_size.width = o.width;
        s_dummy_size.height = o.height;
        return true;
    },
    [](const rt_window_events &) { return true; },
    [](bool) {},
    [] {},
    [](const rt_run_options &) {},
    [](int32_t *window_w, int32_t *window_h, int32_t *game_w, int32_t *game_h) {
        *window_w = *game_w = s_dummy_size.width;
        *window_h = *game_h = s_dummy_size.height;
    },
    [] { return (uint32_t)0; },
    [] {},
    [](float *density, int32_t *view_x, int32_t *view_w) {
        *density = 1;
        *view_x = 0;
        *view_w = s_dummy_size.width;
    },
};

} // namespace

const rt_window_backend *rt_window_backend_for(const rt_run_options &o) {
    return o.headless ? &s_dummy : &s_sdl;
}
