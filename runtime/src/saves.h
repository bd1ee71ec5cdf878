// Save backups: time-stamped copies of the game folder's "save" under "save-backups".
#pragma once

#include <cstdint>

constexpr int RT_SAVE_NAME_SIZE = 64;  // a backup name, NUL included

// The save folder's change signature: 0 when it holds no files, so nothing needs backing up.
uint64_t rt_saves_signature();
// Names of the backups (folders of "save-backups" not starting with "."), newest first; at most
// max of them. 0 when there are none.
int rt_saves_list(char (*names)[RT_SAVE_NAME_SIZE], int max);
// Backs up the save folder. keep > 0: only when the save changed since the newest backup, and
// then deletes all but the newest `keep`; keep = 0: always, deleting nothing. The game host
// calls it at the start of an interactive run with the save_backups setting when that is >= 1.
// True when the backup was made or none was needed; false when it failed (nothing is pruned and
// no partial backup is left behind).
bool rt_saves_backup(int keep);
// Replaces the save with the backup `name`, after backing up the current save. On failure the
// save is left as it was.
bool rt_saves_restore(const char *name);
