// The game icon: taken from the user's APK the first time it is needed and kept as "icon.png"
// in the game folder, which later runs (and the launcher) reuse.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "gfx/gfx.h"
#include "media/media.h"
#include "os/os.h"
#include "store/store.h"

// The icon's entries in the APK, the sharpest first.
static const char *const ICON_ENTRIES[] = {"res/mipmap-xxxhdpi-v4/icon.png", "res/mipmap-xxhdpi-v4/icon.png"};

int rt_game_icon_extract() {
    char icon[OS_PATH_MAX], apk[OS_PATH_MAX];
    if (os_exists(rt_game_path(icon, RT_GAME_ICON))) return 1;
    if (!os_exists(rt_game_path(apk, RT_GAME_APK)) || !rt_apk_try_init(apk)) return 0;
    for (const char *entry : ICON_ENTRIES) {
        size_t size = 0;
        if (void *data = rt_apk_read(entry, &size)) {
            bool ok = os_write_file(icon, data, size);
            free(data);
            return ok ? 1 : 0;
        }
    }
    return 0;
}

rt_bitmap *rt_game_icon() {
    char icon[OS_PATH_MAX];
    if (!rt_game_icon_extract()) return nullptr;
    return rt_image_load(rt_game_path(icon, RT_GAME_ICON));
}

// ---- the menu entry ----

#if defined(__APPLE__)
int rt_make_shortcut(const char *, char *why, size_t size) {
    snprintf(why, size, "making a shortcut is not supported on this system");
    return 0;
}
#else
// A value of a desktop entry: a backslash is written as two, and a line break cannot be written.
static bool entry_escape(std::string &out, const std::string &value) {
    for (char c : value) {
        if (c == '\n' || c == '\r') return false;
        if (c == '\\') out += '\\';
        out += c;
    }
    return true;
}

// One argument of an Exec line: in double quotes, with '"', '`', '$' and '\' escaped inside them
// and '%' doubled (a field code otherwise), then escaped as any value.
static bool exec_argument(std::string &out, const std::string &arg) {
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return entry_escape(out, quoted);
}

static bool replace_marker(std::string &text, const char *marker, const std::string &with) {
    size_t at = text.find(marker);
    if (at == std::string::npos) return false;
    text.replace(at, strlen(marker), with);
    return true;
}

int rt_make_shortcut(const char *folder, char *why, size_t size) {
    char tmpl_path[OS_PATH_MAX], icon[OS_PATH_MAX], target[OS_PATH_MAX], partial[OS_PATH_MAX];
    os_join(tmpl_path, sizeof tmpl_path, os_exe_dir(), "share", "vellumoor-recomp.desktop", nullptr);
    os_join(icon, sizeof icon, os_exe_dir(), "share", "vellumoor-recomp.svg", nullptr);
    size_t length = 0;
    char *tmpl = os_read_file(tmpl_path, &length);
    if (!tmpl) {
        snprintf(why, size, "%s cannot be read", tmpl_path);
        return 0;
    }
    std::string text(tmpl, length);
    free(tmpl);
    std::string program, dir, icon_value;
    if (!exec_argument(program, os_exe_path()) || !entry_escape(dir, os_exe_dir()) ||
        !entry_escape(icon_value, icon)) {
        snprintf(why, size, "the program's folder has a line break in its path");
        return 0;
    }
    if (!replace_marker(text, "\"@PROGRAM@\"", program) || !replace_marker(text, "@FOLDER@", dir) ||
        !replace_marker(text, "Icon=vellumoor-recomp", "Icon=" + icon_value)) {
        snprintf(why, size, "%s is not the program's menu entry template", tmpl_path);
        return 0;
    }
    if (!os_is_dir(folder)) {
        snprintf(why, size, "%s is not a folder", folder);
        return 0;
    }
    os_join(target, sizeof target, folder, "vellumoor-recomp.desktop", nullptr);
    if ((size_t)snprintf(partial, sizeof partial, "%s.partial", target) >= sizeof partial) {
        snprintf(why, size, "the folder's path is too long");
        return 0;
    }
    // Written whole before it replaces an older entry; executable, as desktops want a launcher
    // they trust.
    if (!os_write_file(partial, text.data(), text.size()) || chmod(partial, 0755) != 0 || !os_rename(partial, target)) {
        os_remove(partial);
        snprintf(why, size, "%s cannot be written", target);
        return 0;
    }
    return 1;
}
#endif
