// The frame loop: plays the game's Java activity. Everything here runs on the main thread.
#include "app/app_internal.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/core.h"
#include "extras/extras.h"
#include "gfx/gfx.h"
#include "jni/jni.h"
#include "libc/libc.h"
#include "os/os.h"
#include "store/store.h"
#include "video/video.h"

// rt_entry joins this prefix to a short name, so "NativeRender" is looked up as the full exported
// symbol name that follows the JNI naming pattern.
static const char ENTRY_PREFIX[] = "Java_com_orindale_android_NativeInterface_";

// Loop-wide state shared by the frame loop, the input sink callbacks and the statistics logged at
// exit; as a static it starts zeroed.
static struct {
    const rt_window_backend *window;
    const rt_run_options *options;
    bool screenshot_requested; // by the screenshot action; taken by the extras
    // Counts the iterations that produced a frame and swapped; it stays zero until the first one,
    // which render relies on to charge start-up time.
    uint64_t frames_shown;
    // Steps run through render in fixed-step or accumulator mode; video frames are not counted. It
    // also drives the max_rate pacing.
    uint64_t logic_steps;
    // The clamped dt of each video iteration, summed so that the steps-per-second figure at exit
    // leaves the films out.
    double video_seconds;
    uint64_t game_start_ns; // time in the game's own code until the first frame
    uint64_t game_ns;       // time in the game's logic steps
    uint64_t runtime_ns;    // the loop's own work per frame: events, callbacks, present, extras (no swap)
} s_loop;

// The name is built in a 256-byte buffer, and snprintf cuts a longer one short. A name that does
// not resolve is fatal, so callers never get address zero.
uint64_t rt_entry(const char *name) {
    char full[256];
    snprintf(full, sizeof full, "%s%s", ENTRY_PREFIX, name);
    uint64_t address = rt_symbol(full);
    if (!address) rt_fatal("entry point %s not found", full);
    return address;
}

// Sets x0..x2 as every entry point receives them: the environment, no class, the responder.
static vmr_cpu *entry_state() {
    // The caller fills the remaining slots before rt_call_cpu. Every entry call in this file uses
    // the calling thread's own state.
    vmr_cpu *s = rt_thread_current();
    s->x[0] = rt_jni_env();
    s->x[1] = 0;
    s->x[2] = rt_jni_responder();
    return s;
}

// One NativeRender call with the step length in seconds and the input mode, then the extras
// advance by the same step. The whole span counts as game time.
static void render(float step) {
    const uint64_t t0 = os_ticks_ns();
    vmr_cpu *s = entry_state();
    s->x[3] = (uint64_t)rt_input_mode();
    // The whole vector slot is cleared before the float goes into its lowest lane, so no stale
    // upper lanes reach the call.
    s->v[0] = vmr_v128{};
    s->v[0].f32[0] = step;
    rt_gl_bind_default_fb();
    rt_call_cpu(s, rt_entry("NativeRender"));
    rt_features_step(step);
    const uint64_t spent = os_ticks_ns() - t0;
    s_loop.game_ns += spent;
    // Until the first frame is shown, the game's own time counts towards its start-up share.
    if (!s_loop.frames_shown) s_loop.game_start_ns += spent;
}

// Shared by scripted taps and live input. The id is sign-extended to 64 bits. Every call passes x
// and y in the first two vector slots and 1.0f in the third.
static void pointer(const char *entry, int32_t id, float x, float y) {
    vmr_cpu *s = entry_state();
    s->x[3] = (uint64_t)(int64_t)id;
    for (int i = 0; i < 3; i++)
        s->v[i] = vmr_v128{};
    s->v[0].f32[0] = x;
    s->v[1].f32[0] = y;
    s->v[2].f32[0] = 1.0f;
    rt_call_cpu(s, rt_entry(entry));
}

// Runs once, before the loop: the image's static constructors, then NativeInit, NativeResized and
// NativeActivate in that order.
static void start_game(int game_width, int game_height) {
    const uint64_t t0 = os_ticks_ns();
    rt_log("running %llu static constructors", (unsigned long long)rt_img.init_count);
    const uint64_t *init = rt_ptr<const uint64_t>(rt_addr(rt_img.base) + rt_img.init_array);
    // Skipped entirely when init_array is zero. Entries equal to 0 or all-ones are passed over,
    // and each constructor gets three zero arguments.
    for (uint64_t i = 0; rt_img.init_array && i < rt_img.init_count; i++)
        if (init[i] != 0 && init[i] != ~0ull) rt_call(init[i], 3, (uint64_t)0, (uint64_t)0, (uint64_t)0);

    rt_log("NativeInit(%dx%d)", game_width, game_height);
    vmr_cpu *s = entry_state();
    // NativeInit takes eight register values: the three from entry_state, then the asset folder,
    // the save folder, the width, the height and "en".
    s->x[3] = rt_jni_new_string("/vmr/bundle.apk/assets");
    s->x[4] = rt_jni_new_string("/vmr/save/");
    s->x[5] = (uint64_t)(int64_t)game_width;
    s->x[6] = (uint64_t)(int64_t)game_height;
    s->x[7] = rt_jni_new_string("en");
    // Two further 8-byte words go below the stack pointer: the "Windows" string and a zero. The
    // same 16 bytes are given back after the call.
    s->sp -= 16;
    uint64_t *stack = rt_ptr<uint64_t>(s->sp);
    stack[0] = rt_jni_new_string("Windows");
    stack[1] = 0;
    rt_call_cpu(s, rt_entry("NativeInit"));
    s->sp += 16;

    // Activation at start matches s_attention, which begins with the game active, so the first
    // focus change that matters is a loss of focus.
    rt_call(rt_entry("NativeResized"), 5, rt_jni_env(), (uint64_t)0, rt_jni_responder(),
            (uint64_t)(int64_t)game_width, (uint64_t)(int64_t)game_height);
    rt_call(rt_entry("NativeActivate"), 3, rt_jni_env(), (uint64_t)0, rt_jni_responder());
    s_loop.game_start_ns += os_ticks_ns() - t0;
    rt_log("running");
}

// Each tap presses pointer 1 on its frame and releases it duration iterations later. Example:
// "30:100,200" with the default duration of 6 goes down at j=30 and up at j=36. A duration of 0
// sends down then up in the same iteration.
static void scripted_taps(const rt_run_options &o, int j) {
    for (int i = 0; i < o.tap_count; i++) {
        const rt_tap &t = o.taps[i];
        if (j == t.frame) pointer("NativePointerDown", 1, t.x, t.y);
        if (j == t.frame + t.duration) pointer("NativePointerUp", 1, t.x, t.y);
    }
}

// Each hook fires only on the iteration equal to its frame. The -1 defaults from rt_options_init
// never match, because j starts at 0.
static void test_hooks(const rt_run_options &o, int j) {
    if (j == o.test_screenshot) s_loop.screenshot_requested = true;
    rt_input_test_controller(o.pads, o.pad_count, j);
    if (j == o.test_achievements) rt_features_achievements_open();
    if (j == o.test_toast) {
        rt_features_test_toast(0);
        rt_features_test_toast(5);
    }
}

// Returns at once when the deadline has passed, so a late step is followed by the next one without
// any wait.
static void sleep_until(uint64_t deadline_ns) {
    uint64_t now = os_ticks_ns();
    if (deadline_ns > now) SDL_DelayNS(deadline_ns - now);
}

// The end-of-run screenshot: the window's pixels (GL gives rows bottom first) as a BMP file
// with rows top down.
static void end_of_run_screenshot(const char *path, int32_t width, int32_t height) {
    // The surface is made only when the overlay is ready, so the failure log can tell an SDL error
    // apart from a missing renderer.
    SDL_Surface *surface =
        rt_overlay_ready() ? SDL_CreateSurface(width, height, SDL_PIXELFORMAT_RGBA32) : nullptr;
    if (!surface) {
        rt_log("screenshot failed: %s", rt_overlay_ready() ? SDL_GetError() : "no renderer");
        return;
    }
    // Sizes are computed in size_t. Destination rows advance by the surface pitch and source rows
    // by width*4, reversed. Example: with height 720, surface row 0 takes read-back row 719.
    auto *rgba = static_cast<uint8_t *>(SDL_malloc((size_t)width * (size_t)height * 4));
    if (rgba) {
        rt_overlay_read_pixels(width, height, rgba);
        for (int32_t y = 0; y < height; y++)
            memcpy(static_cast<uint8_t *>(surface->pixels) + (size_t)y * (size_t)surface->pitch,
                   rgba + (size_t)(height - 1 - y) * (size_t)width * 4, (size_t)width * 4);
        SDL_free(rgba);
    }
    // When the buffer could not be allocated, nothing is saved and the failure is logged.
    if (rgba && SDL_SaveBMP(surface, path))
        rt_log("screenshot saved to %s", path);
    else
        rt_log("screenshot failed: %s", SDL_GetError());
    SDL_DestroySurface(surface);
}

// ---- input reaching the game ----

static void input_key(int32_t code, int down) {
    // The time spent in NativeKeyDownUp is added to game time, so the game's handling of input
    // shows in the per-frame game figure.
    if (rt_verbose) rt_log("input: key %d %s", code, down ? "down" : "up");
    const uint64_t t0 = os_ticks_ns();
    rt_call(rt_entry("NativeKeyDownUp"), 5, rt_jni_env(), (uint64_t)0, rt_jni_responder(), (uint64_t)code,
            (uint64_t)down);
    s_loop.game_ns += os_ticks_ns() - t0;
}

// kind picks the entry: 0 down, 1 up, 2 move.
static void input_pointer(int kind, int32_t id, float x, float y) {
    static const char *const entries[] = {"NativePointerDown", "NativePointerUp", "NativePointerMove"};
    if (rt_verbose) rt_log("input: %s %d at %.1f,%.1f", entries[kind], id, (double)x, (double)y);
    const uint64_t t0 = os_ticks_ns();
    pointer(entries[kind], id, x, y);
    s_loop.game_ns += os_ticks_ns() - t0;
}

// Positional initialisation follows the field order of rt_input_sink. The screenshot action only
// sets the flag; the next produced frame takes it.
static const rt_input_sink s_sink = {
    input_key,
    input_pointer,
    [] { s_loop.window->toggle_fullscreen(); },
    [] { s_loop.screenshot_requested = true; },
    [] { rt_video_stop(); },
    [](bool shown) {
        if (shown)
            SDL_ShowCursor();
        else
            SDL_HideCursor();
    },
};

// A fresh snapshot of window geometry, video state and clock for the input module. Only the pan
// call passes a step length; other callers leave it at 0.
static rt_input_view input_view(float step_len = 0) {
    rt_input_view v{};
    s_loop.window->view(&v.density, &v.view_x, &v.view_w);
    // The window size is read only because size() fills all four values; only the game size is
    // kept.
    int32_t window_w, window_h;
    s_loop.window->size(&window_w, &window_h, &v.game_w, &v.game_h);
    v.video_playing = rt_video_playing() != 0;
    v.frame_limited = s_loop.options->frame_limit > 0;
    v.now_ms = os_ticks_ns() / 1000000;
    v.step_len = step_len;
    return v;
}

// The activity is paused while the window has neither focus nor a visible picture: the game hears
// of each change once, as deactivate and activate (the game saves when it is deactivated).
static struct {
    bool focused = true; // the game was activated at its start
    bool minimized = false;
    bool active = true;
} s_attention;

// Only the four focus and minimise events change state; the game is called only when "focused and
// not minimised" flips. Example: focus lost deactivates, a later minimise changes nothing, restore
// while unfocused stays inactive, and focus gained activates.
static void attention_changed(const SDL_Event &e) {
    switch (e.type) {
    case SDL_EVENT_WINDOW_FOCUS_GAINED: s_attention.focused = true; break;
    case SDL_EVENT_WINDOW_FOCUS_LOST: s_attention.focused = false; break;
    case SDL_EVENT_WINDOW_MINIMIZED: s_attention.minimized = true; break;
    case SDL_EVENT_WINDOW_RESTORED: s_attention.minimized = false; break;
    default: return;
    }
    const bool active = s_attention.focused && !s_attention.minimized;
    if (active == s_attention.active) return;
    s_attention.active = active;
    const char *entry = active ? "NativeActivate" : "NativeDeactivate";
    rt_log("%s", entry);
    const uint64_t t0 = os_ticks_ns();
    rt_call(rt_entry(entry), 3, rt_jni_env(), (uint64_t)0, rt_jni_responder());
    s_loop.game_ns += os_ticks_ns() - t0;
}

// The window pump sends here every event that is not a quit, close or pixel-size change. Attention
// is updated before the input module sees the event.
static void input_event(const SDL_Event &e) {
    attention_changed(e);
    rt_input_event(e, input_view());
}

// Values are in microseconds and are sorted in a copy. Example: with n=10 the median is index 5,
// the 95th percentile is index 950/100=9 and the max is index 9.
static void log_input_latency() {
    const uint32_t *us = nullptr;
    const int n = rt_input_latencies(&us);
    if (n == 0) return;
    std::vector<uint32_t> sorted(us, us + n);
    std::sort(sorted.begin(), sorted.end());
    rt_log("input latency: %d game calls from events, median %.2f ms, 95th percentile %.2f ms, max %.2f ms", n,
           sorted[(size_t)n / 2] / 1000.0, sorted[(size_t)n * 95 / 100] / 1000.0, sorted[(size_t)n - 1] / 1000.0);
}

// The window pump calls this after rebuilding its render target, with the new game size. Unlike
// input calls, it is not counted as game time.
static void resized(int32_t game_width, int32_t game_height) {
    rt_log("NativeResized(%dx%d)", game_width, game_height);
    rt_call(rt_entry("NativeResized"), 5, rt_jni_env(), (uint64_t)0, rt_jni_responder(),
            (uint64_t)(int64_t)game_width, (uint64_t)(int64_t)game_height);
}

// s_loop.window must be set before rt_input_init and start_game, because the sink lambdas and
// input_view read it.
int rt_game_run(const rt_run_options &o, const rt_settings &st, const rt_window_backend &window,
                uint64_t start_ns) {
    int32_t window_w, window_h, game_w, game_h;
    window.size(&window_w, &window_h, &game_w, &game_h);
    s_loop.window = &window;
    s_loop.options = &o;
    rt_input_init(st, s_sink);
    if (window.shown && o.pad_count > 0) rt_input_test_controller_attach();
    start_game(game_w, game_h);
    // The cursor is hidden from the start only in unlimited windowed runs whose settings ask for
    // it.
    if (window.shown && o.frame_limit <= 0 && st.hide_cursor) SDL_HideCursor();

    const rt_window_events events = {resized, input_event};
    const int32_t frame_count = rt_options_frame_count(&o);
    // Fixed-step runs take exactly one step of fixed_len per iteration, whatever the real time. A
    // step rate of 0 or below falls back to 60. The accumulator path always steps 1/60 s.
    const bool fixed_step = o.headless || (o.vsync == 0 && o.frame_limit > 0);
    const float fixed_len = 1.0f / (float)(o.step_rate > 0 ? o.step_rate : 60);
    const float logic_len = 1.0f / 60;
    float accumulator = 0;
    const uint64_t loop_start = os_ticks_ns();
    uint64_t previous = loop_start;

    // A negative frame_count runs until running turns false. A frame count of 0 runs no iteration
    // at all.
    for (int32_t j = 0; frame_count < 0 || j < frame_count; j++) {
        // Test hooks run before the events, and scripted taps after them, so a tap at frame F
        // reaches the step of iteration F.
        test_hooks(o, j);
        const uint64_t t_events = os_ticks_ns();
        bool running = window.pump(events);
        rt_input_iteration(input_view());
        rt_platform_frame(rt_entry);
        if (rt_platform_quit_requested()) running = false;
        scripted_taps(o, j);

        // The loop's own time covers events, platform work and scripted taps up to here;
        // presenting is added later.
        uint64_t now = os_ticks_ns();
        s_loop.runtime_ns += now - t_events;
        float dt = (float)(now - previous) / 1e9f;
        // dt is capped at 0.25 s, so a long stall adds at most that much to the accumulator.
        if (dt > 0.25f) dt = 0.25f;
        previous = now;
        rt_input_pan(input_view(fixed_step ? fixed_len : dt));

        bool produced = false;
        const bool video = rt_video_playing();
        // While a video plays the game is not stepped. The video frame is drawn at window size,
        // and the iteration always counts as produced.
        if (video) {
            window.size(&window_w, &window_h, &game_w, &game_h);
            rt_video_frame(window_w, window_h);
            s_loop.video_seconds += dt;
            produced = true;
        } else if (fixed_step) {
            render(fixed_len);
            s_loop.logic_steps++;
            // The deadline is measured from loop start, not from the previous step. Example: at
            // max_rate 30, step 90 ends no earlier than 3 s after loop_start.
            if (o.max_rate > 0)
                sleep_until(loop_start + s_loop.logic_steps * 1000000000ull / (uint64_t)o.max_rate);
            produced = true;
        } else {
            // At most four steps per iteration. Example: dt 0.1 s from an empty accumulator runs
            // four steps, leaving about 0.033 s, which is over one step and is dropped. dt 0.02 s
            // runs one step and keeps about 0.0033 s.
            accumulator += dt;
            int steps = 0;
            for (; accumulator >= logic_len && steps < 4; steps++) {
                render(logic_len);
                accumulator -= logic_len;
            }
            s_loop.logic_steps += (uint64_t)steps;
            if (accumulator > logic_len) accumulator = 0; // the backlog is dropped
            produced = steps > 0;
        }

        if (produced) {
            // The size is read again because the pump may have resized the window. The title grab
            // reads the target framebuffer before present.
            window.size(&window_w, &window_h, &game_w, &game_h);
            const uint64_t t_present = os_ticks_ns();
            if (o.title_grab && rt_title_grab_frame(j, game_w, game_h, window.target())) running = false;
            window.present(video);
            if (window.shown) rt_features_frame(window_w, window_h);
            if (window.shown && s_loop.screenshot_requested) rt_features_screenshot(window_w, window_h);
            // Cleared on every produced frame, so a request made while no window is shown is
            // dropped rather than kept.
            s_loop.screenshot_requested = false;
            if (s_loop.frames_shown == 0) {  // the first produced frame, whichever iteration made it
                rt_log("first frame rendered");
                // The game's own share (its constructors and entry points, with the services they
                // call) tells the runtime's start-up cost apart from the game's.
                rt_log("start-up: first frame %.2f ms after the program started, %.2f ms of it in the game's "
                       "code",
                       (double)(os_ticks_ns() - start_ns) / 1e6, (double)s_loop.game_start_ns / 1e6);
            }
            // Only the last iteration of a limited windowed run that names a path gets this shot.
            // It is taken before the swap.
            if (window.shown && o.screenshot[0] && o.frame_limit > 0 && j == frame_count - 1)
                end_of_run_screenshot(o.screenshot, window_w, window_h);
            s_loop.runtime_ns += os_ticks_ns() - t_present;
            window.swap();
            s_loop.frames_shown++;
        } else {
            // Reached only when the accumulator holds less than one step, so the delay is
            // positive. Example: an accumulator of 0.01 s sleeps about 6.7 ms.
            SDL_DelayNS((uint64_t)((logic_len - accumulator) * 1e9f));
        }
        // Checked after the frame, so the iteration that asked to stop still shows its frame.
        if (!running) break;
    }

    double seconds = (double)(os_ticks_ns() - loop_start) / 1e9;
    // When videos filled the whole run, the rate is reported as 0 rather than divided by a
    // non-positive time.
    double outside = seconds - s_loop.video_seconds;
    rt_log("exiting after %.1f s (%llu frames shown, %llu logic steps = %.1f/s outside videos)", seconds,
           (unsigned long long)s_loop.frames_shown, (unsigned long long)s_loop.logic_steps,
           outside > 0 ? (double)s_loop.logic_steps / outside : 0.0);
    // Averages are logged only when at least one frame was shown, which avoids dividing by zero.
    if (s_loop.frames_shown)
        rt_log("frame time: %.3f ms in the game's logic steps, %.3f ms in the loop's own work (swap excluded) per "
               "frame shown",
               (double)s_loop.game_ns / 1e6 / (double)s_loop.frames_shown,
               (double)s_loop.runtime_ns / 1e6 / (double)s_loop.frames_shown);
    log_input_latency();
    rt_video_shutdown();
    rt_features_shutdown();
    // The game's own workers are usually still waiting for work: they end with the process.
    const int running_threads = rt_threads_release();
    if (running_threads && rt_verbose) rt_log("%d game threads end with the run", running_threads);
    window.close(o);
    // A title-grab run returns the grab's status; any other run returns 0.
    return o.title_grab ? rt_title_grab_result() : 0;
}
