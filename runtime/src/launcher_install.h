// Installation of the game and the state of the installed build.
#pragma once

#include <cstddef>
#include <cstdio>

constexpr int RT_TRANSLATOR_VERSION = 6;  // the build stamp this program expects

bool rt_game_installed();
bool rt_game_needs_rebuild();
// Whether an install.json text asks for a rebuild (false for a null text: unreadable counts as current).
bool rt_build_stamp_needs_rebuild(const char *install_json);
// The game folder joined with `name`, into a 1024-byte buffer.
char *game_path(char *buf, const char *name);

// Finds a tool: the program folder joined with `relative` when that exists, else the value of the
// environment variable `env` followed by `suffix` when the variable is set (even to ""), else
// `fallback`. The result is at most 1023 bytes.
char *tool_path(char *buf, const char *relative, const char *env, const char *suffix, const char *fallback);

// One installation from the APK: runs the installer script and returns its status (0: success).
// `cli` prints progress on standard output; otherwise progress goes to the launcher's callback.
int install(const char *apk, bool cli);
// install(apk, true), printing "install failed: ..." on failure; the status of `--install`.
int rt_install_cli(const char *apk);

// What one run of the script reports, line by line, through `script_line`.
struct install_run {
    FILE *log;   // install.log, or null when it could not be created
    bool cli;    // progress on standard output instead of the launcher's callback
    int lines;   // output lines seen: a child that spoke was started, whatever its end
};
void script_line(void *context, const char *line);

// The message of the current or last failed run ("" when none). The launcher sets it at start
// from the stored failure of an earlier run.
const char *rt_install_last_error();
void rt_install_set_last_error(const char *text);
// Launcher mode: receives each progress line (percentage, text); the text is valid only during the call.
typedef void (*rt_install_progress_fn)(int pct, const char *text);
void rt_install_on_progress(rt_install_progress_fn fn);
