// Media: entries of the user's APK (a ZIP archive, read whole into memory; stored entries
// only) and cut-scene video.
#pragma once

#include <cstddef>
#include <cstdint>

// Indexes the APK's central directory, replacing any earlier index. Stops the program when the
// file cannot be opened or holds no usable ZIP directory.
void rt_apk_init(const char *path);
// The same, but reports failure by its result with one log line, leaving no index behind.
bool rt_apk_try_init(const char *path);
// The entry named `path` (or, when `path` contains ".apk/", the part after it) in a new buffer
// of at least one byte that the caller frees; null when absent, compressed or unreadable.
// `size` is set only on success.
void *rt_apk_read(const char *path, size_t *size);
// The index, for tests and diagnostics: its size and the name of entry i (null past the end).
int rt_apk_entry_count();
const char *rt_apk_entry_name(int i);

// ---- cut-scene video ----

void rt_video_play(const char *path);
int rt_video_playing();
void rt_video_skip(); // a key, click or button skips the cut-scene

// ---- the game icon ----

struct rt_bitmap;
// 1 when the game folder's "icon.png" exists or could be taken from the game's APK, else 0.
int rt_game_icon_extract();
// The game icon (made first when missing); null when there is none.
rt_bitmap *rt_game_icon();
// Desktop shortcuts are not made on this platform: always 0, and callers say so.
int rt_make_shortcut();
