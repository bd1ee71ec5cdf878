// Run options: the record of what one run does, from the settings and then the command line.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/app_internal.h"

static void copy_text(char *dst, size_t size, const char *src) { snprintf(dst, size, "%s", src); }
#define COPY(field, value) copy_text(field, sizeof field, value)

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

static bool parse_tap(const char *text, rt_tap *t) {
    *t = rt_tap{};
    t->duration = 6;
    sscanf(text, "%d:%f,%f:%d", &t->frame, &t->x, &t->y, &t->duration);
    return true;
}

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
        p->button = (int32_t)SDL_GetGamepadButtonFromString(control);
    }
}

// Options that take a value word, and what they do with it.
enum opt_kind { OPT_FLAG, OPT_VALUE, OPT_TAP, OPT_PAD };
struct opt_row {
    const char *name;
    opt_kind kind; // taps and pad inputs take a value and accumulate up to RT_MAX_SCRIPTED
    void (*apply)(rt_run_options *o, const char *value);
};

static const opt_row s_options[] = {
    {"--play", OPT_FLAG, [](rt_run_options *o, const char *) { o->play = true; }},
    {"--dll", OPT_VALUE, [](rt_run_options *o, const char *v) { COPY(o->dll, v); }},
    {"--so", OPT_VALUE, [](rt_run_options *o, const char *v) { COPY(o->so, v); }},
    {"--apk", OPT_VALUE, [](rt_run_options *o, const char *v) { COPY(o->apk, v); }},
    {"--save", OPT_VALUE, [](rt_run_options *o, const char *v) { COPY(o->save, v); }},
    {"--renderer", OPT_VALUE, [](rt_run_options *o, const char *v) { COPY(o->renderer, v); }},
    {"--size", OPT_VALUE,
     [](rt_run_options *o, const char *v) {
         sscanf(v, "%dx%d", &o->width, &o->height);
         o->size_given = true;
     }},
    {"--scale", OPT_VALUE, [](rt_run_options *o, const char *v) { o->render_scale = atoi(v); }},
    {"--frames", OPT_VALUE, [](rt_run_options *o, const char *v) { o->frame_limit = atoi(v); }},
    {"--headless", OPT_FLAG, [](rt_run_options *o, const char *) { o->headless = true; }},
    {"--screenshot", OPT_VALUE, [](rt_run_options *o, const char *v) { COPY(o->screenshot, v); }},
    {"--tap", OPT_TAP, [](rt_run_options *o, const char *v) { parse_tap(v, &o->taps[o->tap_count++]); }},
    {"--pad", OPT_PAD, [](rt_run_options *o, const char *v) { parse_pad(v, &o->pads[o->pad_count++]); }},
    {"--novsync", OPT_FLAG, [](rt_run_options *o, const char *) { o->vsync = 0; }},
    {"--test-screenshot", OPT_VALUE, [](rt_run_options *o, const char *v) { o->test_screenshot = atoi(v); }},
    {"--test-achievements", OPT_VALUE,
     [](rt_run_options *o, const char *v) { o->test_achievements = atoi(v); }},
    {"--test-toast", OPT_VALUE, [](rt_run_options *o, const char *v) { o->test_toast = atoi(v); }},
    {"--test-save", OPT_VALUE, [](rt_run_options *o, const char *v) { COPY(o->test_save, v); }},
    {"--max-rate", OPT_VALUE, [](rt_run_options *o, const char *v) { o->max_rate = atoi(v); }},
    {"--step", OPT_VALUE, [](rt_run_options *o, const char *v) { o->step_rate = atoi(v); }},
    {"--grab-title", OPT_FLAG,
     [](rt_run_options *o, const char *) {
         o->play = true;
         o->width = 1920;
         o->height = 864;
         o->size_given = true;
         o->frame_limit = 7200;
         o->vsync = 0;
         o->title_grab = true;
     }},
    {"-v", OPT_FLAG, [](rt_run_options *o, const char *) { o->verbose = true; }},
};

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

void rt_options_derive(rt_run_options *o) {
    if (o->size_given || o->frame_limit > 0) o->fullscreen = false;
    if (o->render_scale < 25) o->render_scale = 25;
    if (o->render_scale > 200) o->render_scale = 200;
}

int32_t rt_options_frame_count(const rt_run_options *o) {
    return o->headless && o->frame_limit < 0 ? 600 : o->frame_limit;
}
