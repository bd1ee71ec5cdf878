// The game icon: taken from the user's APK the first time it is needed and kept as "icon.png"
// in the game folder, which later runs (and the launcher) reuse.
#include <cstdlib>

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

int rt_make_shortcut() { return 0; }
