// Shared by the files of app/ and their tests; no other folder includes it.
#pragma once

#include <cstddef>
#include <cstdint>

struct rt_settings;

// ---- run options ----

constexpr int RT_MAX_SCRIPTED = 32;

struct rt_tap {
    int32_t frame;    // iteration at which the finger goes down
    float x, y;       // game pixels
    int32_t duration; // iterations until the finger goes up
};

struct rt_pad_input {
    int32_t frame;
    int32_t duration;
    int32_t axis; // 0 for a button; else the SDL gamepad axis + 1
    int32_t axis_value;
    int32_t button;
};

// What one run does, from the settings and then the command line.
struct rt_run_options {
    char so[1024], dll[1024], apk[1024];
    char save[1024];
    bool play;
    char renderer[32]; // empty: the renderer setting applies
    int32_t width, height;
    bool size_given;
    int32_t vsync;
    bool fullscreen;
    int32_t frame_limit; // -1: no limit
    bool headless;
    char screenshot[1024];
    rt_tap taps[RT_MAX_SCRIPTED];
    int tap_count;
    rt_pad_input pads[RT_MAX_SCRIPTED];
    int pad_count;
    int32_t test_screenshot, test_achievements, test_toast; // -1: never
    char test_save[1024];
    int32_t max_rate;  // 0: unpaced
    int32_t step_rate; // logic steps per second of fixed-step runs
    bool title_grab;
    int32_t render_scale; // percent
    bool verbose;
};

// Settings the command line starts from.
struct rt_option_defaults {
    int32_t width, height, vsync, render_scale;
    bool fullscreen;
};

void rt_options_init(rt_run_options *o, const rt_option_defaults *d);
void rt_options_parse(rt_run_options *o, int argc, char **argv);
// Derivations after parsing: fullscreen, render-scale clamping.
void rt_options_derive(rt_run_options *o);
// Frames the run lasts: 600 for a headless run without a limit, else the limit (-1: none).
int32_t rt_options_frame_count(const rt_run_options *o);

// ---- the game's lifecycle: static constructors, the native entry points, and the frame loop ----

// The guest address of "Java_com_orindale_android_NativeInterface_<name>"; stops the run when missing.
uint64_t rt_entry(const char *name);

struct rt_window_backend;
// Runs the constructors and the start-up entry points, then the loop; returns the exit status.
// start_ns is the monotonic time at which the program started.
int rt_game_run(const rt_run_options &options, const rt_settings &settings, const rt_window_backend &window,
                uint64_t start_ns);

// ---- the window ----

// What the window tells the game host while draining its events.
struct rt_window_events {
    void (*resized)(int32_t game_width, int32_t game_height); // the game size changed
};

struct rt_window_backend {
    const char *name;
    bool shown; // frames reach a screen (and the extras are drawn over them)
    // The window, GL ES context, GL functions, overlay and render target; stops the run on failure.
    bool (*open)(const rt_run_options &o, const rt_settings &settings);
    bool (*pump)(const rt_window_events &events); // drains the events; false once the user quits
    void (*present)(bool video_playing);          // draws the render target into the window
    void (*swap)();
    void (*close)(const rt_run_options &o); // stores the window position when that is wanted
    // The window's size in pixels and the size the game renders at.
    void (*size)(int32_t *window_w, int32_t *window_h, int32_t *game_w, int32_t *game_h);
    uint32_t (*target)(); // the off-screen target's framebuffer, 0 when the game draws to the window
};
// The backend a run uses: the dummy for headless runs, else the SDL window.
const rt_window_backend *rt_window_backend_for(const rt_run_options &o);

// ---- the title grab ----

// Copies the user's save for the run (when it holds files), points the log at the cache and
// writes the copy's folder into save.
void rt_title_grab_prepare(char *save, size_t size);
// After each produced frame: whether the run ends now (a capture, or a level other than the
// menus reached first). width x height is the render target's size, framebuffer its name.
bool rt_title_grab_frame(int32_t j, int32_t width, int32_t height, uint32_t framebuffer);
int rt_title_grab_result(); // 0 captured, 3 another level first, 1 neither
