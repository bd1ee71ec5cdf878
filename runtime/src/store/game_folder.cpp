// The game folder's files by name.
#include "os/os.h"
#include "store/store.h"

char *rt_game_path(char *buf, const char *name) {
    return os_join(buf, OS_PATH_MAX, os_game_dir(), name, nullptr);
}
