// Media: entries of the user's APK (a ZIP archive, read whole into memory; stored entries
// only) and decoding of the sounds, music and films they hold.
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

// ---- decoding ----

// A decoder over one file held in memory. Audio comes out as interleaved stereo float frames at
// the file's own rate, video as RGBA frames of the stream's coded size with their times.
struct media;
constexpr int MEDIA_AUDIO = 0;
constexpr int MEDIA_VIDEO = 1;
// Files outside these limits are refused, so that a hostile header cannot make a caller
// allocate without bound: sample rates up to MEDIA_MAX_RATE, pictures up to MEDIA_MAX_SIDE a side.
constexpr int MEDIA_MAX_RATE = 384000;
constexpr int MEDIA_MAX_SIDE = 4096;
// The largest single block FFmpeg may allocate while reading media.
constexpr size_t MEDIA_MAX_ALLOC = 128u << 20;

// Opens the best audio stream (kind MEDIA_AUDIO) or video stream (any other kind) of the file;
// null when there is none or it cannot be decoded. The data is borrowed until media_close.
media *media_open(const void *data, int64_t size, int kind);
void media_close(media *m);
int media_rate(const media *m);
// The expected length in frames at media_rate, 0 when the file does not say.
int64_t media_duration_frames(const media *m);
int media_width(const media *m);
int media_height(const media *m);
// Receives `count` interleaved stereo frames, valid only during the call.
typedef void (*media_sink)(void *user, const float *frames, int count);
// Decodes the next block of audio into `sink`; 1 while more may follow, 0 at the end (after the
// last buffered frames) or on a decoding error, and 0 on every later call.
int media_audio_next(media *m, media_sink sink, void *user);
// Decodes the next picture into `rgba` (width x height x 4 bytes) and its time in seconds into
// `time`; 1 when a picture came, 0 at the end or on a decoding error.
int media_video_next(media *m, uint8_t *rgba, double *time);
// Whether the input broke off or failed to decode before its end. Audio plays on past damage;
// video ends before the first damaged picture, so its end comes with this set.
bool media_damaged(const media *m);
// Whether the file's own index places packets past the end of the data (a file cut short).
bool media_truncated(const media *m);

// ---- the game icon ----

struct rt_bitmap;
// 1 when the game folder's "icon.png" exists or could be taken from the game's APK, else 0.
int rt_game_icon_extract();
// The game icon (made first when missing); null when there is none.
rt_bitmap *rt_game_icon();
// Writes a menu entry for this program into FOLDER (~/.local/share/applications puts it in the
// applications menu; ~/Desktop on the desktop) from the program folder's share/ template, naming
// the executable and the icon by absolute path. 1 on success; otherwise 0 with the reason in why.
// On macOS no shortcut is made: always 0.
int rt_make_shortcut(const char *folder, char *why, size_t size);
