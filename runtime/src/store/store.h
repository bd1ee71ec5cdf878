// What the program stores in its data and game folders: the settings file "vmr_settings.ini"
// (a line-preserving INI engine and the settings record), the game folder's file names and the
// save backups.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int RT_ACTION_COUNT = 10;
constexpr int RT_BINDING_SIZE = 32; // one key or button name, NUL included

// What the settings file needs of the bindable actions: the name that forms the keys
// "<name>_key", "<name>_key2", "<name>_pad", and the default bindings ("" is unbound).
struct rt_action_binding {
    const char *name;
    const char *key;
    const char *key2;
    const char *pad;
};
extern const rt_action_binding rt_action_bindings[RT_ACTION_COUNT];

// One field per key of the file; strings are NUL-terminated and zero-filled after the NUL.
struct rt_settings {
    int32_t width;
    int32_t height;
    int32_t fullscreen;
    int32_t fullscreen_exclusive;
    int32_t vsync;
    int32_t max_fps;
    int32_t msaa;
    int32_t render_scale; // percent, 25..200
    int32_t pixel_filter;
    int32_t remember_position; // derived: on only once a window position has been saved
    int32_t win_x;
    int32_t win_y;
    char renderer[16]; // "auto", "native" or "angle"
    int32_t volume;    // percent, 0..100
    int32_t rumble;
    int32_t hide_cursor;
    char key[RT_ACTION_COUNT][RT_BINDING_SIZE];
    char key2[RT_ACTION_COUNT][RT_BINDING_SIZE];
    char pad[RT_ACTION_COUNT][RT_BINDING_SIZE];
    int32_t timer;
    int32_t save_backups;
    int32_t achievement_toasts;
    char discord_client_id[32];
};

// The record's layout as data: every key with its section, default and range, in record order.
// The loader, the saver and the tests all walk this table.
enum rt_setting_kind : uint8_t {
    RT_SETTING_INT,      // clamped to min..max when min <= max
    RT_SETTING_STRING,   // `size` bytes at `offset`
    RT_SETTING_CHOICE,   // a string that must equal one of `choices`, else the default
    RT_SETTING_POSITION, // remember_position, derived from itself and win_x
    RT_SETTING_BINDINGS, // the three per-action arrays (key, key2, pad)
};
struct rt_setting_row {
    const char *section;
    const char *key; // null for the bindings row
    rt_setting_kind kind;
    bool saved; // written by rt_settings_save
    size_t offset;
    size_t size;
    int32_t def_int;
    const char *def_str;
    int32_t min, max;
    const char *const *choices; // null-terminated list for RT_SETTING_CHOICE
};
extern const rt_setting_row rt_setting_rows[];
extern const int rt_setting_row_count;

// Sets the file's path (at most 1023 bytes used); an empty or null path goes back to the
// data folder's "vmr_settings.ini" on the next use.
void rt_settings_path(const char *path);
const char *rt_settings_file(); // the path in use

void rt_settings_get_string(const char *section, const char *key, const char *def, char *buf, size_t size);
int32_t rt_settings_get_int(const char *section, const char *key, int32_t def);
// Sets a key, or removes its line when value is null. The file is replaced as a whole through
// a temporary file beside it, so it is always either the old or the new text. False when the
// file could not be read or written; the old file is then untouched.
bool rt_settings_set_string(const char *section, const char *key, const char *value);
bool rt_settings_set_int(const char *section, const char *key, int32_t value);

rt_settings rt_settings_defaults();
rt_settings rt_settings_load();
bool rt_settings_save(const rt_settings &settings);
bool rt_settings_save_window(int32_t x, int32_t y);
bool rt_settings_save_timer(int32_t on);
// Loads the record into a process-wide copy and returns its renderer; valid until the next call.
const char *rt_settings_renderer();

// The key search: over NUL-terminated text, the position of the key's value (after "=" and
// its following blanks), or null. line_start receives the key line's start; section_end
// where a missing key of the section's first occurrence would be appended (null when the
// section is absent). Either slot may be null.
const char *rt_ini_find(const char *text, const char *section, const char *key, const char **line_start,
                     const char **section_end);

// For tests: called after the temporary file is complete and flushed, before it replaces the file.
extern void (*rt_settings_before_replace)(const char *temp_path);

// ---- the game folder ----

// The names of the game folder's files: an interface shared with the installer, the same on
// every platform.
constexpr char RT_GAME_STAMP[] = "install.json";
constexpr char RT_GAME_INSTALL_LOG[] = "install.log";
constexpr char RT_GAME_MODULE[] = "vmr_game.dylib";
constexpr char RT_GAME_LIBRARY[] = "libOrinGame.so";
constexpr char RT_GAME_APK[] = "vellumoor.apk";
constexpr char RT_GAME_ICON[] = "icon.png";
constexpr char RT_GAME_SAVE[] = "save";
constexpr char RT_GAME_BACKUPS[] = "save-backups";
constexpr char RT_GAME_ACHIEVEMENTS[] = "achievements.txt";
constexpr char RT_GAME_LEVELS[] = "levels.tsv";
constexpr char RT_GAME_LOG[] = "vmr_runtime.log";

// The game folder joined with `name`, into a 1024-byte buffer; returns buf.
char *rt_game_path(char *buf, const char *name);

// ---- save backups: time-stamped copies of the game folder's "save" under "save-backups" ----

constexpr int RT_SAVE_NAME_SIZE = 64; // a backup name, NUL included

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
