// The installed game's build state.
#include "launcher_install.h"

#include <cstdlib>
#include <cstring>

#include "os.h"

// Checks the game folder: the game counts as installed when install.json and the game library both
// exist, and needs a rebuild when install.json's translator_version differs from
// RT_TRANSLATOR_VERSION.
char *game_path(char *buf, const char *name) { return os_join(buf, OS_PATH_MAX, os_game_dir(), name, nullptr); }

bool rt_game_installed() {
    char p[OS_PATH_MAX];
    return os_exists(game_path(p, "install.json")) && os_exists(game_path(p, "vmr_game.dylib"));
}

bool rt_build_stamp_needs_rebuild(const char *text) {
    if (!text) return false;
    const char *key = strstr(text, "\"translator_version\"");
    if (!key) return true;
    const char *colon = strchr(key, ':');
    if (!colon) return true;
    // atoi skips blanks and stops at the first non-digit, so ": 6," reads 6.
    return atoi(colon + 1) != RT_TRANSLATOR_VERSION;
}

bool rt_game_needs_rebuild() {
    char p[OS_PATH_MAX];
    char *text = os_read_file(game_path(p, "install.json"), nullptr);
    bool rebuild = rt_build_stamp_needs_rebuild(text);
    free(text);
    return rebuild;
}
