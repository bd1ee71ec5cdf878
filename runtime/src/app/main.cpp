// Start-up of the program: one-shot commands, the launcher hand-over, and the game run.
#include "app/app.h"

#include <SDL3/SDL.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "app/app_internal.h"
#include "audio/audio.h"
#include "core/core.h"
#include "extras/extras.h"
#include "gfx/gfx.h"
#include "jni/jni.h"
#include "launcher/launcher.h"
#include "libc/libc.h"
#include "media/media.h"
#include "online/online.h"
#include "os/os.h"
#include "store/store.h"
#include "video/video.h"

const char rt_usage_text[] =
    "usage: VellumoorRecomp [--play | --install APK | --dll D --so S --apk A] [options]\n";

#define COPY(field, value) snprintf(field, sizeof field, "%s", value)

static void info_box(const char *text) {
    fprintf(stderr, "%s\n", text);
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, "Vellumoor Recomp", text, nullptr);
}

static int run_one_shot(const char *command, const char *arg) {
    if (!strcmp(command, "--install")) return rt_install_cli(arg);
    if (!strcmp(command, "--apply-update")) {
        // A path the user typed names a file in their working folder, wherever the work happens.
        char path[OS_PATH_MAX];
        if (!os_absolute(path, sizeof path, arg)) {
            printf("%s: the path is too long, or the current folder cannot be read\n", arg);
            return 1;
        }
        char message[256] = {0};
        const bool applied = rt_update_apply_zip(path, message, sizeof message);
        printf("%s\n", applied ? "update applied" : message);
        return applied ? 0 : 1;
    }
    // --make-shortcut FOLDER: a menu entry in that folder.
    char folder[OS_PATH_MAX], why[OS_PATH_MAX + 64];
    if (!os_absolute(folder, sizeof folder, arg)) {
        printf("%s: the path is too long, or the current folder cannot be read\n", arg);
        return 1;
    }
    if (!rt_make_shortcut(folder, why, sizeof why)) {
        printf("no shortcut made: %s\n", why);
        return 1;
    }
    printf("shortcut made: %s/vellumoor-recomp.desktop\n", folder);
    return 0;
}

static bool is_one_shot(const char *word) {
    return !strcmp(word, "--install") || !strcmp(word, "--apply-update") || !strcmp(word, "--make-shortcut");
}

// Makes a path absolute against the current folder and turns backslashes into slashes.
static bool make_absolute(char *path, size_t size) {
    char joined[OS_PATH_MAX];
    if (!os_absolute(joined, sizeof joined, path) || strlen(joined) >= size) return false;
    memcpy(path, joined, strlen(joined) + 1);
    for (char *p = path; *p; p++)
        if (*p == '\\') *p = '/';
    return true;
}

int rt_main(int argc, char **argv) {
    const uint64_t start_ns = os_ticks_ns();
#ifdef SIGXFSZ
    // Past a file-size limit a write fails (EFBIG) and takes its normal failure path, instead of
    // the signal ending the program with a partial file.
    signal(SIGXFSZ, SIG_IGN);
#endif
    os_paths_init();

    if (argc == 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
        rt_options_help(stdout);
        return 0;
    }
    // The launcher and the one-shot commands log into the data folder, a game run into the game
    // folder (below), never into whatever folder the program was started from.
    char log_path[OS_PATH_MAX];
    if (argc == 1 || (argc == 3 && is_one_shot(argv[1])))
        rt_log_set_path(os_join(log_path, sizeof log_path, os_data_dir(), RT_GAME_LOG, nullptr));
    if (argc == 3 && is_one_shot(argv[1])) return run_one_shot(argv[1], argv[2]);
    if (argc == 1) {
        // The game never runs inside the launcher: Play starts the program again on its own.
        if (!rt_launcher_run()) return 0;
        const char *play[] = {os_exe_path(), "--play", nullptr};
        return os_spawn(play, os_exe_dir()) ? 0 : 1;
    }

    // The settings the run started with; the game host reads them for the whole run.
    const rt_settings st = rt_settings_load();
    rt_option_defaults defaults = {st.width, st.height, st.vsync, st.render_scale, st.fullscreen != 0};
    rt_run_options o;
    rt_options_init(&o, &defaults);
    rt_options_parse(&o, argc, argv);
    rt_options_derive(&o);
    rt_verbose = o.verbose;

    if (o.play) {
        rt_game_finish_install();
        if (!rt_game_installed()) {
            info_box("Vellumoor is not installed yet. Start the launcher and choose your APK.");
            return 1;
        }
        if (rt_game_needs_rebuild()) {
            info_box(rt_game_install_damaged()
                         ? "The installed game is damaged. Start the launcher and click Rebuild."
                         : "This version of Vellumoor Recomp needs to rebuild the game. Start the launcher and "
                           "click Rebuild.");
            return 1;
        }
        rt_game_path(o.so, RT_GAME_LIBRARY);
        rt_game_path(o.apk, RT_GAME_APK);
        rt_game_path(o.dll, RT_GAME_MODULE);
        if (o.test_save[0])
            COPY(o.save, o.test_save);
        else
            rt_game_path(o.save, RT_GAME_SAVE);
        rt_log_set_path(rt_game_path(log_path, RT_GAME_LOG));
        if (o.title_grab) rt_title_grab_prepare(o.save, sizeof o.save);
        rt_interactive = o.frame_limit < 1;
        if (o.frame_limit < 1 && st.save_backups >= 1) rt_saves_backup(st.save_backups);
    } else if (!os_exists(o.so) || !os_exists(o.dll) || !os_exists(o.apk)) {
        fputs(rt_usage_text, stderr);
        return 2;
    } else if (!make_absolute(o.so, sizeof o.so) || !make_absolute(o.dll, sizeof o.dll)) {
        // A bare module name would otherwise send the system loader down its search path.
        rt_fatal("bad path");
    }

    os_mkdir(o.save);
    if (!make_absolute(o.apk, sizeof o.apk) || !make_absolute(o.save, sizeof o.save)) rt_fatal("bad path");
    size_t n = strlen(o.save);
    if (n + 1 < sizeof o.save && (n == 0 || o.save[n - 1] != '/')) strcat(o.save, "/");

    // The handler is in place before the module loads, so that a fault in the system loader is
    // reported too; installed again after, it names the module's functions.
    rt_install_crash_handler();
    rt_load_game_dll(o.dll);
    rt_install_crash_handler();

    const rt_window_backend *window = rt_window_backend_for(o);
    window->open(o, st);

    rt_load_image(o.so);
    rt_jni_init();
    rt_stdio_init();
    rt_fs_init(o.apk, o.save);
    rt_apk_init(o.apk);
    // Headless runs stay on the silent backend; a run whose device cannot open plays on silently.
    if (!o.headless) rt_audio_init();
    if (rt_overlay_ready()) rt_video_init();
    rt_platform_init(o.vsync == 0 && o.frame_limit > 0);
    rt_features_init(st);
    if (o.title_grab) rt_audio_master_volume(0);
    return rt_game_run(o, st, *window, start_ns);
}
