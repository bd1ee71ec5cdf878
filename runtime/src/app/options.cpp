// Run options: the record of what one run does, from the settings and then the command line.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/app_internal.h"

// snprintf always terminates and cuts the text to size-1 characters. COPY works only on array
// fields, because sizeof of a pointer would give the pointer's size.
static void copy_text(char *dst, size_t size, const char *src) { snprintf(dst, size, "%s", src); }
#define COPY(field, value) copy_text(field, sizeof field, value)

// Must run before rt_options_parse, which only overwrites fields. A value of -1 marks the frame
// limit and the test frames as unset.
void rt_options_init(rt_run_options *o, const rt_option_defaults *d) {
    *o = rt_run_options{};
    COPY(o->save, "vmr_save");
    o->width = d->width;
    o->height = d->height;
    o->vsync = d->vsync;
    o->fullscreen = d->fullscreen;
    o->render_scale = d->render_scale;
    o->frame_limit = -1;
    o->test_screenshot = o->test_achievements = o->test_toast = -1;
    o->step_rate = 60;
}

// Fields that sscanf cannot read keep their defaults: frame and position 0, duration 6. Example:
// "120:0.5,0.25" gives frame 120 at 0.5,0.25 held for 6 frames. The result is always true.
static bool parse_tap(const char *text, rt_tap *t) {
    *t = rt_tap{};
    t->duration = 6;
    sscanf(text, "%d:%f,%f:%d", &t->frame, &t->x, &t->y, &t->duration);
    return true;
}

// The control name is read up to 31 characters and stops at ':'. Example: "40:leftx=-32768:10". An
// axis is stored as SDL's value plus one, so SDL's -1 for an unknown name becomes 0, meaning no
// axis.
static void parse_pad(const char *text, rt_pad_input *p) {
    *p = rt_pad_input{};
    char control[32] = "";
    p->duration = 6;
    sscanf(text, "%d:%31[^:]:%d", &p->frame, control, &p->duration);
    if (char *eq = strchr(control, '=')) {
        *eq = 0;
        p->axis = (int32_t)SDL_GetGamepadAxisFromString(control) + 1;
        p->axis_value = atoi(eq + 1);
        // An axis SDL does not know would otherwise read as a press of button 0.
        if (p->axis == 0) p->button = -1;
    } else {
        // An unknown button name gives SDL's invalid value, -1, and axis stays 0 from the reset
        // above.
        p->button = (int32_t)SDL_GetGamepadButtonFromString(control);
    }
}

// Options that take a value word, and what they do with it.
enum opt_kind { OPT_FLAG, OPT_VALUE, OPT_TAP, OPT_PAD };
// apply receives null for flags and the following command-line word for every other kind.
struct opt_row {
    const char *name;
    opt_kind kind;     // taps and pad inputs take a value and accumulate up to RT_MAX_SCRIPTED
    const char *value; // the value word as --help shows it
    const char *help;  // the line --help prints; null for the options the commands show
    void (*apply)(rt_run_options *o, const char *value);
};

// Matching stops at the first row with the same name. Table order is also the order --help prints.
// Rows with null help are left out of that list.
static const opt_row s_options[] = {
    {"--play", OPT_FLAG, nullptr, nullptr, [](rt_run_options *o, const char *) { o->play = true; }},
    {"--dll", OPT_VALUE, nullptr, nullptr, [](rt_run_options *o, const char *v) { COPY(o->dll, v); }},
    {"--so", OPT_VALUE, nullptr, nullptr, [](rt_run_options *o, const char *v) { COPY(o->so, v); }},
    {"--apk", OPT_VALUE, nullptr, nullptr, [](rt_run_options *o, const char *v) { COPY(o->apk, v); }},
    {"--save", OPT_VALUE, "FOLDER", "host folder behind the guest's save folder (default vmr_save)",
     [](rt_run_options *o, const char *v) { COPY(o->save, v); }},
    {"--renderer", OPT_VALUE, "NAME", "GL ES implementation for this run: auto, native or angle",
     [](rt_run_options *o, const char *v) { COPY(o->renderer, v); }},
    {"--size", OPT_VALUE, "WxH", "window size",
     [](rt_run_options *o, const char *v) {
         // Parts that sscanf cannot read leave the width and height as they were, yet the size
         // still counts as given.
         sscanf(v, "%dx%d", &o->width, &o->height);
         o->size_given = true;
     }},
    {"--scale", OPT_VALUE, "N", "render scale in percent (25 to 200)",
     [](rt_run_options *o, const char *v) { o->render_scale = atoi(v); }},
    {"--frames", OPT_VALUE, "N", "stop after N frames",
     [](rt_run_options *o, const char *v) { o->frame_limit = atoi(v); }},
    {"--headless", OPT_FLAG, "", "no window and no audio; 600 frames unless --frames says otherwise",
     [](rt_run_options *o, const char *) { o->headless = true; }},
    {"--screenshot", OPT_VALUE, "PATH", "write the last frame of a limited run as BMP",
     [](rt_run_options *o, const char *v) { COPY(o->screenshot, v); }},
    {"--tap", OPT_TAP, "F:X,Y[:D]", "scripted tap at frame F, held for D frames (up to 32)",
     [](rt_run_options *o, const char *v) { parse_tap(v, &o->taps[o->tap_count++]); }},
    {"--pad", OPT_PAD, "F:CONTROL[:D]", "scripted gamepad button or axis=value (up to 32)",
     [](rt_run_options *o, const char *v) { parse_pad(v, &o->pads[o->pad_count++]); }},
    {"--novsync", OPT_FLAG, "", "no vsync; with --frames, cut-scene films are skipped",
     [](rt_run_options *o, const char *) { o->vsync = 0; }},
    {"--test-screenshot", OPT_VALUE, "N", "take a screenshot at frame N",
     [](rt_run_options *o, const char *v) { o->test_screenshot = atoi(v); }},
    {"--test-achievements", OPT_VALUE, "N", "open the achievements menu at frame N",
     [](rt_run_options *o, const char *v) { o->test_achievements = atoi(v); }},
    {"--test-toast", OPT_VALUE, "N", "show an achievement toast at frame N",
     [](rt_run_options *o, const char *v) { o->test_toast = atoi(v); }},
    {"--test-save", OPT_VALUE, "FOLDER", "save folder of a --play run",
     [](rt_run_options *o, const char *v) { COPY(o->test_save, v); }},
    {"--max-rate", OPT_VALUE, "N", "pace headless runs to N steps per second",
     [](rt_run_options *o, const char *v) { o->max_rate = atoi(v); }},
    {"--step", OPT_VALUE, "N", "logic steps per second of fixed-step runs",
     [](rt_run_options *o, const char *v) { o->step_rate = atoi(v); }},
    {"--grab-title", OPT_FLAG, "", "capture the title banner art",
     [](rt_run_options *o, const char *) {
         // A forced size and frame limit make rt_options_derive turn fullscreen off, and vsync 0
         // with a frame limit makes the main loop run fixed-step.
         o->play = true;
         o->width = 1920;
         o->height = 864;
         o->size_given = true;
         o->frame_limit = 7200;
         o->vsync = 0;
         o->title_grab = true;
     }},
    {"-v", OPT_FLAG, "", "extra diagnostics in the log",
     [](rt_run_options *o, const char *) { o->verbose = true; }},
};

// Words that match no row are skipped. A value option given as the last word is dropped. A value
// word is taken even when it starts with "--".
void rt_options_parse(rt_run_options *o, int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        for (const opt_row &row : s_options) {
            if (strcmp(argv[i], row.name) != 0) continue;
            // A full list of taps or pad inputs ignores the option; its value word is examined on its own.
            if ((row.kind == OPT_TAP && o->tap_count >= RT_MAX_SCRIPTED) ||
                (row.kind == OPT_PAD && o->pad_count >= RT_MAX_SCRIPTED))
                break;
            if (row.kind == OPT_FLAG) {
                row.apply(o, nullptr);
            } else if (i + 1 < argc) {
                row.apply(o, argv[++i]);
            }
            break;
        }
    }
}

// Runs after parsing: an explicit size or frame limit forces a window. The scale is clamped to
// 25..200; for example, --scale 300 gives 200 and a non-number, read by atoi as 0, gives 25.
void rt_options_derive(rt_run_options *o) {
    if (o->size_given || o->frame_limit > 0) o->fullscreen = false;
    if (o->render_scale < 25) o->render_scale = 25;
    if (o->render_scale > 200) o->render_scale = 200;
}

// Headless runs without --frames get 600 iterations. Otherwise the frame limit stands: -1 is
// unlimited and 0 runs no iteration.
int32_t rt_options_frame_count(const rt_run_options *o) {
    return o->headless && o->frame_limit < 0 ? 600 : o->frame_limit;
}

void rt_options_help(FILE *out) {
    fputs("usage: VellumoorRecomp [command | options]\n\n"
          "Commands:\n"
          "  (none)                    the launcher (Play starts a new --play process)\n"
          "  --install APK             install the game from an APK\n"
          "  --apply-update ZIP        apply an update archive\n"
          "  --make-shortcut DIR       write a menu entry vellumoor-recomp.desktop into DIR\n"
          "  --play [options]          play the installed game\n"
          "  --dll D --so S --apk A [options]\n"
          "                            run a game from explicit files\n"
          "  --help                    this text\n\n"
          "Options of a game run:\n",
          out);
    for (const opt_row &row : s_options) {
        if (!row.help) continue;
        char word[64];
        // Every row with help text has a value word. An empty one, as for flags, leaves out the
        // separating space.
        snprintf(word, sizeof word, "%s%s%s", row.name, row.value[0] ? " " : "", row.value);
        fprintf(out, "  %-24s  %s\n", word, row.help);
    }
}
