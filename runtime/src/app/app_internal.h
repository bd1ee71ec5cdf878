// Shared by the files of app/ and their tests; no other folder includes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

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
// Every command and option, one line each (--help).
void rt_options_help(FILE *out);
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
union SDL_Event;
struct rt_window_events {
    void (*resized)(int32_t game_width, int32_t game_height); // the game size changed
    void (*input)(const SDL_Event &event);                    // any event that is not the window's own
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
    void (*toggle_fullscreen)(); // switches once the event queue is drained
    // Window pixels per event coordinate unit and the game's view, for placing the mouse.
    void (*view)(float *density, int32_t *view_x, int32_t *view_w);
};
// The backend a run uses: the dummy for headless runs, else the SDL window.
const rt_window_backend *rt_window_backend_for(const rt_run_options &o);

// ---- input: keyboard, mouse and gamepads as the game's keys and fingers ----

enum { RT_POINTER_DOWN, RT_POINTER_UP, RT_POINTER_MOVE };
// Where input goes: the game's entry points and the program's own requests.
struct rt_input_sink {
    void (*key)(int32_t code, int down);                     // NativeKeyDownUp
    void (*pointer)(int kind, int32_t id, float x, float y); // NativePointerDown/Up/Move, game pixels
    void (*fullscreen)();                                    // a fullscreen toggle request
    void (*screenshot)();                                    // a screenshot request
    void (*skip_video)();
    void (*cursor)(bool shown);
};
// What input needs of the window and the loop at the moment of an event.
struct rt_input_view {
    float density;          // window pixels per event coordinate unit
    int32_t view_x, view_w; // the game's picture in window pixels
    int32_t game_w, game_h; // the size the game renders at
    bool video_playing;
    bool frame_limited; // a run with a frame limit: no connection toasts
    uint64_t now_ms;    // monotonic time
    float step_len;     // seconds the map pan moves for: the fixed step, or the iteration's time
};
// Bindings from the settings (an unknown name falls back to the default, logged); clears all state.
void rt_input_init(const rt_settings &settings, const rt_input_sink &sink);
void rt_input_event(const SDL_Event &event, const rt_input_view &view);
// Once per loop iteration: the menu's held command, pending finger releases.
void rt_input_iteration(const rt_input_view &view);
// Once per loop iteration, once its time is known: the map pan by the active gamepad's sticks,
// moved by view.step_len seconds' worth.
void rt_input_pan(const rt_input_view &view);
void rt_input_release_all(); // every held key up, the sticks centred
int rt_input_mode();         // 1 after key or pad input, 0 after a mouse press
// The first RT_INPUT_LATENCY_MAX game calls caused by events, each as the microseconds from the
// event's timestamp to the call.
constexpr int RT_INPUT_LATENCY_MAX = 4096;
int rt_input_latencies(const uint32_t **us);
// Adds the mappings of "gamecontrollerdb.txt" in the data folder, when the user put one there, to
// those SDL ships; returns how many were added (a bad file is logged and ignored).
int rt_input_load_mappings(const char *data_dir);
// The test controller: a virtual gamepad that plays the scripted pad input (--pad). Attached
// only with a window; to the rest of the program it is a connected gamepad like any other.
bool rt_input_test_controller_attach();
// Presses and releases what the scripted entries say for iteration j.
void rt_input_test_controller(const rt_pad_input *inputs, int count, int32_t j);
void rt_input_tap_summary(const rt_input_view &view);

// ---- the title grab ----

// Copies the user's save for the run (when it holds files), points the log at the cache and
// writes the copy's folder into save.
void rt_title_grab_prepare(char *save, size_t size);
// After each produced frame: whether the run ends now (a capture, or a level other than the
// menus reached first). width x height is the render target's size, framebuffer its name.
bool rt_title_grab_frame(int32_t j, int32_t width, int32_t height, uint32_t framebuffer);
int rt_title_grab_result(); // 0 captured, 3 another level first, 1 neither
