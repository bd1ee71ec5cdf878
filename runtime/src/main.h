// The game process's entry: command line, start-up order and the hand-over to the frame loop.
#pragma once

#include <cstdint>

constexpr int RT_MAX_SCRIPTED = 32;

struct rt_tap {
    int32_t frame;     // iteration at which the finger goes down
    float x, y;        // game pixels
    int32_t duration;  // iterations until the finger goes up
};

struct rt_pad_input {
    int32_t frame;
    int32_t duration;
    int32_t axis;  // 0 for a button; else the SDL gamepad axis + 1
    int32_t axis_value;
    int32_t button;
};

// What one run does, from the settings and then the command line.
struct rt_run_options {
    char so[1024], dll[1024], apk[1024];
    char save[1024];
    bool play;
    char renderer[32];  // empty: the renderer setting applies
    int32_t width, height;
    bool size_given;
    int32_t vsync;
    bool fullscreen;
    int32_t frame_limit;  // -1: no limit
    bool headless;
    char screenshot[1024];
    rt_tap taps[RT_MAX_SCRIPTED];
    int tap_count;
    rt_pad_input pads[RT_MAX_SCRIPTED];
    int pad_count;
    int32_t test_screenshot, test_achievements, test_toast;  // -1: never
    char test_save[1024];
    int32_t max_rate;   // 0: unpaced
    int32_t step_rate;  // logic steps per second of fixed-step runs
    bool title_grab;
    int32_t render_scale;  // percent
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

extern bool rt_skip_videos;
extern uint64_t rt_start_ns;  // os_ticks_ns when the program started
extern int32_t rt_render_scale;  // percent, read by the render target
extern int32_t rt_pixel_filter;
// The settings the game run started with; the game host reads them for the whole run.
extern struct rt_settings rt_game_settings;

extern const char rt_usage_text[];

int rt_main(int argc, char **argv);
