// The launcher: installation of the game and the state of the installed build.
#pragma once

constexpr int RT_TRANSLATOR_VERSION = 6; // the build stamp this program expects

// Finishes the switch to a new build that an installation killed while moving its files in left
// ready in the game folder, unless an installation is running now. Called before the game
// folder is judged or used.
void rt_game_finish_install();
bool rt_game_installed();
bool rt_game_needs_rebuild();
// The installed build's record is not one this or any version wrote (a rebuild mends it too).
bool rt_game_install_damaged();
// Whether an install.json text asks for a rebuild (false for a null text: unreadable counts as current).
bool rt_build_stamp_needs_rebuild(const char *install_json);
// Whether an install.json text has no translator version at all: damaged rather than outdated.
bool rt_build_stamp_damaged(const char *install_json);

// One installation from the APK: runs the installer script and returns its status (0: success).
// `cli` prints progress on standard output; otherwise progress goes to the launcher's callback.
int rt_install(const char *apk, bool cli);
// rt_install(apk, true), printing "install failed: ..." on failure; the status of `--install`.
int rt_install_cli(const char *apk);

// The message of the current or last failed run ("" when none). The launcher sets it at start
// from the stored failure of an earlier run.
const char *rt_install_last_error();
void rt_install_set_last_error(const char *text);
// Launcher mode: receives each progress line (percentage, text); the text is valid only during the call.
typedef void (*rt_install_progress_fn)(int pct, const char *text);
void rt_install_on_progress(rt_install_progress_fn fn);

// Opens the launcher window and runs it until the user quits or presses Play: 1 when the game is
// to be started (in a new process), 0 when the user quit or the window could not be made.
int rt_launcher_run();
