// Installation through the outside installer script, and the installed game's build state.
#include "launcher/launcher_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "os/os.h"
#include "store/store.h"

static struct {
    char last_error[512];
    rt_install_progress_fn progress; // launcher mode
} s_install;

// The installer's switch-over: a complete new build waits in READY; its files are moved into the
// game folder one rename each, install.json last ("NAME.none" removes NAME instead).
static const char INSTALL_READY[] = ".install-ready", INSTALL_LOCK[] = ".install-lock";
static const char *const INSTALL_FILES[] = {RT_GAME_LIBRARY, RT_GAME_APK, RT_GAME_MODULE, RT_GAME_LEVELS,
                                            RT_GAME_STAMP};

void rt_game_finish_install() {
    char ready[OS_PATH_MAX], lock_path[OS_PATH_MAX];
    rt_game_path(ready, INSTALL_READY);
    if (!os_is_dir(ready)) return;
    // A running installation holds the lock and finishes the switch itself.
    int lock = open(rt_game_path(lock_path, INSTALL_LOCK), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) != 0) {
        if (lock >= 0) close(lock);
        return;
    }
    bool ok = true;
    for (const char *name : INSTALL_FILES) {
        char staged[OS_PATH_MAX], gone[OS_PATH_MAX + 8], target[OS_PATH_MAX];
        os_join(staged, sizeof staged, ready, name, nullptr);
        snprintf(gone, sizeof gone, "%s.none", staged);
        rt_game_path(target, name);
        if (os_exists(gone)) {
            if (os_exists(target) && !os_remove(target)) ok = false;
            if (ok) os_remove(gone);
        } else if (os_exists(staged) && !os_rename(staged, target)) {
            ok = false;
        }
        if (!ok) break;
    }
    if (ok) os_remove_tree(ready);
    close(lock);
    // Not the runtime log: this runs before the game run has chosen the log's place.
    fprintf(stderr, "install: %s moving in the build an interrupted installation left ready\n",
            ok ? "finished" : "cannot finish");
}

bool rt_game_installed() {
    char p[OS_PATH_MAX];
    return os_exists(rt_game_path(p, RT_GAME_STAMP)) && os_exists(rt_game_path(p, RT_GAME_MODULE));
}

// The translator version an install.json names: false when it names none (a number after the
// quoted key and its colon).
static bool stamp_version(const char *text, int *version) {
    const char *key = strstr(text, "\"translator_version\"");
    if (!key) return false;
    const char *colon = strchr(key, ':');
    if (!colon) return false;
    const char *value = colon + 1;
    while (*value == ' ' || *value == '\t' || *value == '\r' || *value == '\n')
        value++;
    if (*value == '+' || *value == '-') value++;
    if (*value < '0' || *value > '9') return false;
    *version = atoi(colon + 1);
    return true;
}

bool rt_build_stamp_needs_rebuild(const char *text) {
    int version = 0;
    return text && (!stamp_version(text, &version) || version != RT_TRANSLATOR_VERSION);
}

bool rt_build_stamp_damaged(const char *text) {
    int version = 0;
    return text && !stamp_version(text, &version);
}

// Asks `judge` about the installed game's install.json.
static bool judge_stamp(bool (*judge)(const char *)) {
    char p[OS_PATH_MAX];
    char *text = os_read_file(rt_game_path(p, RT_GAME_STAMP), nullptr);
    const bool verdict = judge(text);
    free(text);
    return verdict;
}

bool rt_game_needs_rebuild() { return judge_stamp(rt_build_stamp_needs_rebuild); }
bool rt_game_install_damaged() { return judge_stamp(rt_build_stamp_damaged); }

char *rt_tool_path(char *buf, const char *relative, const char *env, const char *suffix, const char *fallback) {
    os_join(buf, OS_PATH_MAX, os_exe_dir(), relative, nullptr);
    if (os_exists(buf)) return buf;
    if (const char *value = getenv(env)) {
        snprintf(buf, OS_PATH_MAX, "%s%s", value, suffix);
        return buf;
    }
    snprintf(buf, OS_PATH_MAX, "%s", fallback);
    return buf;
}

const char *rt_install_last_error() { return s_install.last_error; }
void rt_install_set_last_error(const char *text) {
    snprintf(s_install.last_error, sizeof s_install.last_error, "%s", text);
}
void rt_install_on_progress(rt_install_progress_fn fn) { s_install.progress = fn; }

void rt_install_script_line(void *context, const char *line) {
    rt_install_run *run = (rt_install_run *)context;
    run->lines++;
    if (run->log) {
        fprintf(run->log, "%s\n", line);
        fflush(run->log);
    }
    if (!strncmp(line, "@@error ", 8)) {
        rt_install_set_last_error(line + 8);
    } else if (!strncmp(line, "@@ ", 3)) {
        // A percentage, one separator character, then the text.
        char *end;
        int pct = (int)strtol(line + 3, &end, 10);
        const char *text = *end ? end + 1 : end;
        if (run->cli) {
            printf("%3d%% %s\n", pct, text);
            fflush(stdout);
        } else if (s_install.progress) {
            s_install.progress(pct, text);
        }
    }
}

int rt_install(const char *apk_given, bool cli) {
    // The child runs in the program folder: a relative path names a file in the caller's working
    // folder, so it is made absolute before the child starts.
    char apk[OS_PATH_MAX];
    if (!os_absolute(apk, sizeof apk, apk_given)) {
        snprintf(s_install.last_error, sizeof s_install.last_error,
                 "The APK path is too long, or the current folder cannot be read: %s", apk_given);
        return 1;
    }
    char toolchain[OS_PATH_MAX], sdk[OS_PATH_MAX], python[OS_PATH_MAX], script[OS_PATH_MAX],
        relative[OS_PATH_MAX];
    rt_tool_path(toolchain, "toolchain", "VMR_TOOLCHAIN", "", "");
    os_join(sdk, sizeof sdk, os_exe_dir(), "sdk", nullptr);
    rt_tool_path(python, "python/bin/python3", "VMR_PYTHON", "", "python3");
    os_join(relative, sizeof relative, "translator", "tools", "install_game.py", nullptr);
    rt_tool_path(script, relative, "VMR_TRANSLATOR", "/tools/install_game.py", relative);

    os_mkdir(os_game_dir());
    const char *argv[] = {python,        "-I",          "-B",      "-u",    script, apk,    "--game",
                          os_game_dir(), "--toolchain", toolchain, "--sdk", sdk,    nullptr};
    char p[OS_PATH_MAX];
    rt_install_run run = {os_fopen(rt_game_path(p, RT_GAME_INSTALL_LOG), "w"), cli, 0};
    if (run.log) {
        for (int i = 0; argv[i]; i++)
            fprintf(run.log, i ? " %s" : "%s", argv[i]);
        fputc('\n', run.log);
        fflush(run.log);
    }
    s_install.last_error[0] = 0;

    int status = os_run(argv, os_exe_dir(), rt_install_script_line, &run, nullptr);
    // -1 also means a child that ran and was killed: only a silent one counts as not started.
    if (status < 0 && run.lines == 0) {
        rt_install_set_last_error(OS_NO_PYTHON);
        status = 1;
    } else if (status != 0) {
        if (status < 0) status = 1;
        if (!s_install.last_error[0])
            snprintf(s_install.last_error, sizeof s_install.last_error,
                     "The script stopped with an error (see game/%s).", RT_GAME_INSTALL_LOG);
    } else {
        os_remove(rt_game_path(p, RT_GAME_ICON)); // a new APK may bring a new icon
    }
    if (run.log) fclose(run.log);
    return status;
}

int rt_install_cli(const char *apk) {
    int status = rt_install(apk, true);
    if (status != 0) {
        printf("install failed: %s\n", s_install.last_error);
        fflush(stdout);
    }
    return status;
}
