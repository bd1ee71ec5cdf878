// Start-up of the program: one-shot commands, the launcher hand-over, and the game run.
#include "main.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "core.h"
#include "apk.h"
#include "features.h"
#include "jni.h"
#include "launcher_install.h"
#include "libc_io.h"
#include "main_loop.h"
#include "os.h"
#include "saves.h"
#include "settings.h"

// Set by rt_main only for runs with vsync off and a positive frame limit.
bool rt_skip_videos;
uint64_t rt_start_ns;
// Stays 100 until rt_main copies in the clamped --scale or settings value.
int32_t rt_render_scale = 100;
int32_t rt_pixel_filter;
rt_settings rt_game_settings;

const char rt_usage_text[] = "usage: VellumoorRecomp [--play | --install APK | --dll D --so S --apk A] [options]\n";

// snprintf cuts the copy to size - 1 bytes and still terminates it. COPY needs a real array as its
// field, because sizeof of a pointer would give the pointer's size.
static void copy_text(char *dst, size_t size, const char *src) { snprintf(dst, size, "%s", src); }
#define COPY(field, value) copy_text(field, sizeof field, value)

// Must run before rt_options_parse, which only overwrites what the command line names. Everything
// starts zeroed, so the -1 values (no frame limit, test triggers never) and the step rate of 60
// have to be set here.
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

// Reads "frame:x,y:duration". For example, "120:640,360:10" gives frame 120, x 640, y 360 and
// duration 10. Fields that do not parse keep zero, or 6 for the duration. The caller ignores the
// result.
static bool parse_tap(const char *text, rt_tap *t) {
    *t = rt_tap{};
    t->duration = 6;
    sscanf(text, "%d:%f,%f:%d", &t->frame, &t->x, &t->y, &t->duration);
    return true;
}

// Reads "frame:control:duration", with the control name cut at 31 bytes. A control of the form
// "name=value" is an axis, so "300:leftx=20000:30" sets an axis and a value of 20000. A name
// without '=' is a button.
static void parse_pad(const char *text, rt_pad_input *p) {
    *p = rt_pad_input{};
    char control[32] = "";
    p->duration = 6;
    sscanf(text, "%d:%31[^:]:%d", &p->frame, control, &p->duration);
    if (char *eq = strchr(control, '=')) {
        *eq = 0;
        // The +1 keeps axis 0 free to mean a button input.
        p->axis = (int32_t)SDL_GetGamepadAxisFromString(control) + 1;
        p->axis_value = atoi(eq + 1);
    } else {
        p->button = (int32_t)SDL_GetGamepadButtonFromString(control);
    }
}

// Options that take a value word, and what they do with it.
enum opt_kind { OPT_FLAG, OPT_VALUE, OPT_TAP, OPT_PAD };
// Rows are matched against a whole argument word, so prefixes and "--opt=value" forms never match.
struct opt_row {
    const char *name;
    opt_kind kind;  // taps and pad inputs take a value and accumulate up to RT_MAX_SCRIPTED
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
         // Expects "WxH", for example "1280x720". size_given is set even when parsing fails, and
         // that alone makes rt_options_derive turn fullscreen off.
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
    {"--test-achievements", OPT_VALUE, [](rt_run_options *o, const char *v) { o->test_achievements = atoi(v); }},
    {"--test-toast", OPT_VALUE, [](rt_run_options *o, const char *v) { o->test_toast = atoi(v); }},
    {"--test-save", OPT_VALUE, [](rt_run_options *o, const char *v) { COPY(o->test_save, v); }},
    {"--max-rate", OPT_VALUE, [](rt_run_options *o, const char *v) { o->max_rate = atoi(v); }},
    {"--step", OPT_VALUE, [](rt_run_options *o, const char *v) { o->step_rate = atoi(v); }},
    {"--grab-title", OPT_FLAG,
     [](rt_run_options *o, const char *) {
         // A positive frame limit with vsync 0 also makes rt_main set rt_skip_videos, and
         // size_given makes derive drop fullscreen.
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

// Words that match no row are skipped silently, and so is a value option given as the last word.
void rt_options_parse(rt_run_options *o, int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        for (const opt_row &row : s_options) {
            // The first row whose name matches wins, and the break after it stops the row search.
            if (strcmp(argv[i], row.name) != 0) continue;
            // A full list of taps or pad inputs ignores the option; its value word is examined on its own.
            if ((row.kind == OPT_TAP && o->tap_count >= RT_MAX_SCRIPTED) ||
                (row.kind == OPT_PAD && o->pad_count >= RT_MAX_SCRIPTED))
                break;
            if (row.kind == OPT_FLAG) {
                row.apply(o, nullptr);
            } else if (i + 1 < argc) {
                // Consuming the value word here keeps it from being matched as an option on the
                // next pass, even when it looks like one.
                row.apply(o, argv[++i]);
            }
            break;
        }
    }
}

// Clamps the render scale, so 10 becomes 25 and 300 becomes 200. Fullscreen is dropped for an
// explicit size or any positive frame limit.
void rt_options_derive(rt_run_options *o) {
    if (o->size_given || o->frame_limit > 0) o->fullscreen = false;
    if (o->render_scale < 25) o->render_scale = 25;
    if (o->render_scale > 200) o->render_scale = 200;
}

int32_t rt_options_frame_count(const rt_run_options *o) {
    // Only the default -1 becomes 600. A frame limit of 0 is returned as 0.
    return o->headless && o->frame_limit < 0 ? 600 : o->frame_limit;
}

static void info_box(const char *text) {
    fprintf(stderr, "%s\n", text);
    // The message also goes to stderr, so runs without a display still show it. The box has no
    // parent window.
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, "Vellumoor Recomp", text, nullptr);
}

// Only the three words accepted by is_one_shot reach here. Every path except --install returns 1.
static int run_one_shot(const char *command, const char *arg) {
    if (!strcmp(command, "--install")) return rt_install_cli(arg);
    if (!strcmp(command, "--apply-update")) {
        char message[256] = {0};
        snprintf(message, sizeof message, "applying updates is not available yet in this build");
        printf("%s\n", message);
        return 1;
    }
    // --make-shortcut: this platform has no shortcut maker.
    return 1;
}

static bool is_one_shot(const char *word) {
    return !strcmp(word, "--install") || !strcmp(word, "--apply-update") || !strcmp(word, "--make-shortcut");
}

// Makes a path absolute against the current folder and turns backslashes into slashes.
static bool make_absolute(char *path, size_t size) {
    if (path[0] != '/') {
        char cwd[1024];
        if (!getcwd(cwd, sizeof cwd)) return false;
        char joined[2048];
        snprintf(joined, sizeof joined, "%s/%s", cwd, path);
        if (strlen(joined) >= size) return false;
        memcpy(path, joined, strlen(joined) + 1);
    }
    for (char *p = path; *p; p++)
        if (*p == '\\') *p = '/';
    return true;
}

// The order matters. Settings give the defaults, the command line overrides them, and derive
// clamps the result before the globals copy it. Paths are checked and made absolute before the
// image, JNI, stdio, filesystem, APK and features start up, and only then does the game run.
int rt_main(int argc, char **argv) {
    rt_start_ns = os_ticks_ns();
    os_paths_init();

    // One-shot commands are taken only with exactly one argument after them. Any other argument
    // count falls through to a normal run.
    if (argc == 3 && is_one_shot(argv[1])) return run_one_shot(argv[1], argv[2]);
    if (argc == 1) {
        fprintf(stderr, "The launcher is not available yet in this build: use --play, or --install APK.\n");
        return 1;
    }

    rt_game_settings = rt_settings_load();
    const rt_settings &st = rt_game_settings;
    // The settings' fullscreen integer becomes a bool here.
    rt_option_defaults defaults = {st.width, st.height, st.vsync, st.render_scale, st.fullscreen != 0};
    rt_pixel_filter = st.pixel_filter;
    rt_run_options o;
    rt_options_init(&o, &defaults);
    rt_options_parse(&o, argc, argv);
    rt_options_derive(&o);
    rt_verbose = o.verbose;
    rt_render_scale = o.render_scale;
    rt_skip_videos = o.vsync == 0 && o.frame_limit > 0;

    if (o.play) {
        if (!rt_game_installed()) {
            info_box("Vellumoor is not installed yet. Start the launcher and choose your APK.");
            return 1;
        }
        if (rt_game_needs_rebuild()) {
            info_box("This version of Vellumoor Recomp needs to rebuild the game. Start the launcher and click Rebuild.");
            return 1;
        }
        // In play mode, any --so, --apk or --dll value is replaced by the installed game's files.
        // --test-save replaces only the save folder.
        game_path(o.so, "libOrinGame.so");
        game_path(o.apk, "vellumoor.apk");
        game_path(o.dll, "vmr_game.dylib");
        if (o.test_save[0])
            COPY(o.save, o.test_save);
        else
            game_path(o.save, "save");
        char log_path[1024];
        rt_log_set_path(game_path(log_path, "vmr_runtime.log"));
        // A run with no positive frame limit is interactive. Only such runs make the configured
        // number of save backups, and only when that number is at least 1.
        rt_interactive = o.frame_limit < 1;
        if (o.frame_limit < 1 && st.save_backups >= 1) rt_saves_backup(st.save_backups);
    } else if (!os_exists(o.so) || !os_exists(o.dll) || !os_exists(o.apk)) {
        fputs(rt_usage_text, stderr);
        return 2;
    }

    // The save folder is created from the path as given, before it is made absolute.
    os_mkdir(o.save);
    if (!make_absolute(o.apk, sizeof o.apk) || !make_absolute(o.save, sizeof o.save)) rt_fatal("bad path");
    size_t n = strlen(o.save);
    // Adds a trailing slash when there is room, so "/home/u/save" becomes "/home/u/save/". A path
    // that already fills the buffer is left without one.
    if (n + 1 < sizeof o.save && (n == 0 || o.save[n - 1] != '/')) strcat(o.save, "/");

    // The game library is loaded and the crash handler installed before the headless check, so a
    // run without --headless still loads the library before exiting with status 2.
    rt_load_game_dll(o.dll);
    rt_install_crash_handler();

    if (!o.headless) {
        fputs("This build runs the game headless only: add --headless.\n", stderr);
        return 2;
    }
    int game_width = o.width, game_height = o.height;

    rt_load_image(o.so);
    rt_jni_init();
    rt_stdio_init();
    // The filesystem receives the absolute APK path and the slash-terminated save folder prepared
    // above.
    rt_fs_init(o.apk, o.save);
    rt_apk_init(o.apk);
    rt_features_init(rt_game_settings);
    return rt_game_run(o, game_width, game_height);
}
