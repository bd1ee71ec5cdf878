/*
 * Keeps the game's settings in an INI file and maps them to an rt_settings record through
 * rt_setting_rows, where each row gives a section, a key, a kind, a byte offset, a size, and a
 * default with an optional range or list of choices. Reads take the whole file through
 * read_settings_file, which accepts only a bounded regular file. rt_ini_find then finds a key in a
 * section, and load_from fills and clamps each field. Writes re-read the file, apply a list of
 * edits to its text in memory, and replace the file once through a flushed temporary file and a
 * rename, so lines and keys the table does not know keep their text. s_settings holds the file
 * path (set by rt_settings_path, or the data folder's default on first use), a flag that limits
 * the refusal log to once per path, and the record whose renderer string rt_settings_renderer
 * hands out.
 */
#include "store/store.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/core.h"
#include "os/os.h"

// clang-format off
const rt_action_binding rt_action_bindings[RT_ACTION_COUNT] = {
    {"left", "Left", "A", "dpleft"},
    {"right", "Right", "D", "dpright"},
    {"tap", "Space", "Return", "a"},
    {"back", "Escape", "Backspace", "b"},
    {"zoom", "Z", "", "y"},
    {"achievements", "Tab", "", "back"},
    {"fullscreen", "F11", "", ""},
    {"screenshot", "F12", "", ""},
    {"timer", "F3", "", ""},
    {"restart", "R", "", ""},
};
// Row of the screenshot action, whose old default pad binding migrates to "achievements".
constexpr int SCREENSHOT_ROW = 7;

// The null ends the list for the scan in load_from. strcmp is used, so a value that differs only
// in case falls back to the row's default.
static const char *const renderer_choices[] = {"native", "angle", nullptr};
// A minimum above the maximum means no range: load_from clamps only when min <= max.
constexpr int32_t NO_RANGE_MIN = 1, NO_RANGE_MAX = 0;

// The size 4 matches the int32_t fields. `saved` decides whether rt_settings_save writes the row;
// win_x and win_y pass false, so only rt_settings_save_window writes them.
#define INT_ROW(sec, name, def, saved) \
    {sec, #name, RT_SETTING_INT, saved, offsetof(rt_settings, name), 4, def, nullptr, NO_RANGE_MIN, NO_RANGE_MAX, \
     nullptr}
// Always saved and clamped on load: a render_scale of 300 in the file loads as 200, and 10 loads
// as 25.
#define RANGE_ROW(sec, name, def, lo, hi) \
    {sec, #name, RT_SETTING_INT, true, offsetof(rt_settings, name), 4, def, nullptr, lo, hi, nullptr}
// The size comes from the field itself, so text_get_string cuts a longer value to size-1 bytes
// plus the terminator.
#define STRING_ROW(sec, name, def) \
    {sec, #name, RT_SETTING_STRING, true, offsetof(rt_settings, name), sizeof(rt_settings::name), 0, def, \
     NO_RANGE_MIN, NO_RANGE_MAX, nullptr}

// Row order is the order of loading and of the edits in rt_settings_save. The bindings row has no
// key of its own and stands for three keys per action.
const rt_setting_row rt_setting_rows[] = {
    INT_ROW("display", width, 1280, true),
    INT_ROW("display", height, 720, true),
    INT_ROW("display", fullscreen, 0, true),
    INT_ROW("display", fullscreen_exclusive, 0, true),
    INT_ROW("display", vsync, 1, true),
    INT_ROW("display", max_fps, 0, true),
    INT_ROW("display", msaa, 0, true),
    RANGE_ROW("display", render_scale, 100, 25, 200),
    INT_ROW("display", pixel_filter, 0, true),
    {"display", "remember_position", RT_SETTING_POSITION, false, offsetof(rt_settings, remember_position), 4, 1,
     nullptr, NO_RANGE_MIN, NO_RANGE_MAX, nullptr},
    INT_ROW("display", win_x, 0, false),
    INT_ROW("display", win_y, 0, false),
    {"display", "renderer", RT_SETTING_CHOICE, true, offsetof(rt_settings, renderer), sizeof(rt_settings::renderer),
     0, "auto", NO_RANGE_MIN, NO_RANGE_MAX, renderer_choices},
    RANGE_ROW("audio", volume, 100, 0, 100),
    INT_ROW("controls", rumble, 1, true),
    INT_ROW("controls", hide_cursor, 1, true),
    {"controls", nullptr, RT_SETTING_BINDINGS, true, offsetof(rt_settings, key), RT_BINDING_SIZE, 0, nullptr,
     NO_RANGE_MIN, NO_RANGE_MAX, nullptr},
    INT_ROW("extras", timer, 0, true),
    INT_ROW("extras", save_backups, 10, true),
    INT_ROW("extras", achievement_toasts, 1, true),
    STRING_ROW("extras", discord_client_id, ""),
};
// clang-format on
const int rt_setting_row_count = sizeof rt_setting_rows / sizeof rt_setting_rows[0];

// win_x holds this when no window position has been saved yet.
constexpr int32_t NO_POSITION = -100000;

// A settings file is a few kilobytes; anything far larger is not one, and is not read.
constexpr size_t SETTINGS_MAX_BYTES = 1 << 20;

static struct {
    char path[OS_PATH_MAX];
    // Owns the string rt_settings_renderer returns, so the pointer stays valid after that call,
    // until the next call.
    rt_settings renderer_copy;
    // Cleared by rt_settings_path, so a newly chosen file that is refused is logged again.
    bool refusal_logged; // the file was refused once already this run: say so only once
} s_settings;

// When set, it is called with the finished, flushed and closed temporary file, just before it is
// renamed over the settings file.
void (*rt_settings_before_replace)(const char *temp_path);

// ---------------------------------------------------------------------------------------------
// INI text

static bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Stops at the '\n' or at the terminator. A CR from a CRLF line end stays inside the line.
static const char *line_end(const char *p) {
    while (*p && *p != '\n')
        p++;
    return p;
}

// `a` is not terminated. Checking the length first keeps "width" from matching "width2"; the
// comparison ignores case.
static bool same_name(const char *a, size_t a_len, const char *b) {
    size_t b_len = strlen(b);
    return a_len == b_len && strncasecmp(a, b, a_len) == 0;
}

// Returns the value after '=' and its blanks, or null. line_start gets the matching line's start.
// section_end gets the start of the first header after the section's first appearance, or the
// text's end when the section runs to the end. It stays null when no such section exists, or when
// the key is found before that header. Example: for "[display]\nwidth = 800\n[audio]\n" and the
// key height, it returns null with section_end at "[audio]".
const char *rt_ini_find(const char *text, const char *section, const char *key, const char **line_start,
                     const char **section_end) {
    const char *sec_end = nullptr;
    bool inside = false;
    size_t sec_len = strlen(section);
    const char *line = text;
    for (;;) {
        const char *end = line_end(line);
        const char *p = line;
        while (p < end && is_blank(*p))
            p++;
        // A header ends any earlier section. The first header after the wanted section marks where
        // new keys get inserted.
        if (p < end && *p == '[') {
            if (inside && !sec_end) sec_end = line;
            const char *close = static_cast<const char *>(memchr(p, ']', end - p));
            // Matches only the exact name directly between the brackets, ignoring case; "[ display
            // ]" does not match "display".
            inside = close && close == p + 1 + sec_len && strncasecmp(p + 1, section, sec_len) == 0;
        } else if (inside) {
            // Lines without '=' are skipped. Within a section the first matching key wins, so a
            // later duplicate is never read.
            const char *eq = static_cast<const char *>(memchr(p, '=', end - p));
            if (eq) {
                const char *k = eq;
                while (k > p && is_blank(k[-1]))
                    k--;
                if (same_name(p, k - p, key)) {
                    if (line_start) *line_start = line;
                    if (section_end) *section_end = sec_end;
                    const char *v = eq + 1;
                    while (is_blank(*v))
                        v++;
                    return v;
                }
            }
        }
        if (!*end) break;
        line = end + 1;
    }
    // The wanted section was the last one, so it ends where the last line ends.
    if (inside && !sec_end) sec_end = line_end(line);
    if (section_end) *section_end = sec_end;
    return nullptr;
}

// The value at v: up to the line's end or its CR, trailing blanks removed.
static size_t value_length(const char *v) {
    // Stopping at '\r' keeps CRLF files from adding a CR to each value.
    size_t n = 0;
    while (v[n] && v[n] != '\r' && v[n] != '\n')
        n++;
    while (n > 0 && is_blank(v[n - 1]))
        n--;
    return n;
}

// Always terminates unless size is 0. src need not be terminated, which lets a value be copied
// straight out of the file's text.
static void copy_cut(char *buf, size_t size, const char *src, size_t len) {
    if (size == 0) return;
    if (len > size - 1) len = size - 1;
    memcpy(buf, src, len);
    buf[len] = 0;
}

static void text_get_string(const char *text, const char *section, const char *key, const char *def,
                            char *buf, size_t size) {
    // A null text (no file, or a refused one) gives the default. A key that is present but empty
    // gives an empty string, not the default.
    const char *v = text ? rt_ini_find(text, section, key, nullptr, nullptr) : nullptr;
    if (v)
        copy_cut(buf, size, v, value_length(v));
    else
        copy_cut(buf, size, def, strlen(def));
}

// A decimal prefix narrowed to 32 bits; def when the value does not start with a number.
static int32_t parse_int(const char *s, int32_t def) {
    const char *p = s;
    if (*p == '-' || *p == '+') p++;
    // "12abc" gives 12, while "abc", "" and "-" give def. strtoll reads the whole number, and the
    // cast then keeps 32 bits of it.
    if (*p < '0' || *p > '9') return def;
    return (int32_t)strtoll(s, nullptr, 10);
}

static int32_t text_get_int(const char *text, const char *section, const char *key, int32_t def) {
    // A missing key reads as "", which parse_int turns into def.
    char buf[32];
    text_get_string(text, section, key, "", buf, sizeof buf);
    return parse_int(buf, def);
}

static char *format_text(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static char *format_text(const char *fmt, ...) {
    va_list ap, ap2;
    va_start(ap, fmt);
    // The sizing pass uses up `ap`, so the printing pass needs its own copy.
    va_copy(ap2, ap);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    // Null on a formatting error or when malloc fails. The caller frees the result.
    char *out = n < 0 ? nullptr : static_cast<char *>(malloc((size_t)n + 1));
    if (out) vsnprintf(out, (size_t)n + 1, fmt, ap2);
    va_end(ap2);
    return out;
}

// Applies one set or removal to the text. Returns a new text, the text itself when nothing
// changes, or null when memory ran out.
static char *text_set_line(char *text, const char *section, const char *key, const char *value) {
    const char *line = nullptr, *sec_end = nullptr;
    const char *v = rt_ini_find(text, section, key, &line, &sec_end);
    size_t len = strlen(text);
    if (v) {
        // A line whose value stays the same keeps its spelling, spacing and line end.
        if (value && value_length(v) == strlen(value) && strncmp(v, value, strlen(value)) == 0) return text;
        // The replaced line is written as key=value with a plain '\n': the caller's spelling of
        // the key is used, and any CR is dropped.
        const char *after = line_end(v);
        if (*after) after++;
        if (value) return format_text("%.*s%s=%s\n%s", (int)(line - text), text, key, value, after);
        // A null value removes the whole line, its line end included.
        return format_text("%.*s%s", (int)(line - text), text, after);
    }
    if (!value) return text;
    bool needs_newline = len > 0 && text[len - 1] != '\n';
    // The section exists, so the key is inserted before the next header, or at the end. Example:
    // "[audio]\nvolume=50" with mute=1 becomes "[audio]\nvolume=50\nmute=1\n".
    if (sec_end) {
        const char *nl = sec_end == text + len && needs_newline ? "\n" : "";
        return format_text("%.*s%s%s=%s\n%s", (int)(sec_end - text), text, nl, key, value, sec_end);
    }
    // No such section: a new one is appended. A text without a final newline gets one first, so
    // the header starts on its own line.
    return format_text("%s%s[%s]\n%s=%s\n", text, needs_newline ? "\n" : "", section, key, value);
}

static char *text_set(char *text, const char *section, const char *key, const char *value) {
    if (!value || !strpbrk(value, "\r\n")) return text_set_line(text, section, key, value);
    // A line end inside a value would split its line and plant other keys in the file.
    char *clean = strdup(value);
    if (!clean) return nullptr;
    // Example: "a\nb" is stored as "a b".
    for (char *c = clean; *c; c++)
        if (*c == '\r' || *c == '\n') *c = ' ';
    char *out = text_set_line(text, section, key, clean);
    free(clean);
    return out;
}

// ---------------------------------------------------------------------------------------------
// The file

void rt_settings_path(const char *path) {
    // A null or empty path clears the choice, so rt_settings_file falls back to the default in the
    // data folder. A path longer than the buffer is cut.
    copy_cut(s_settings.path, sizeof s_settings.path, path ? path : "", path ? strlen(path) : 0);
    s_settings.refusal_logged = false;
}

const char *rt_settings_file() {
    // The default is built on the first call and kept for later calls.
    if (!s_settings.path[0])
        os_join(s_settings.path, sizeof s_settings.path, os_data_dir(), "vmr_settings.ini", nullptr);
    return s_settings.path;
}

// The file's whole text, or null. Only a regular file of at most SETTINGS_MAX_BYTES is read: a
// pipe would block the start for ever and a link to a device would fill memory without end.
static char *read_settings_file(const char *path, size_t *length) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC); // a pipe must not block the open either
    if (fd < 0) return nullptr;
    struct stat st;
    const char *refusal = nullptr;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        refusal = "is not a regular file";
    else if ((uint64_t)st.st_size > SETTINGS_MAX_BYTES)
        refusal = "is larger than 1 MB";
    char *text = nullptr;
    size_t n = 0;
    // Room for one byte more than the size, to catch growth, plus the terminator.
    if (!refusal && (text = static_cast<char *>(malloc((size_t)st.st_size + 2)))) {
        // One byte more than the size shows a file that grew while it was read.
        while (n <= (size_t)st.st_size) {
            ssize_t r = read(fd, text + n, (size_t)st.st_size + 1 - n);
            if (r < 0 && errno == EINTR) continue;
            // End of file, or an error, ends the loop. A file that shrank gives a shorter text.
            if (r <= 0) break;
            n += (size_t)r;
        }
        if (n > (size_t)st.st_size) {
            refusal = "grew while it was read";
            free(text);
            text = nullptr;
        } else {
            text[n] = 0;
        }
    }
    close(fd);
    // Logged only once per path, since every read and every edit opens the file again.
    if (refusal && !s_settings.refusal_logged) {
        s_settings.refusal_logged = true;
        rt_log("settings: %s %s; it is not used, and the defaults apply", path, refusal);
    }
    if (text && length) *length = n;
    return text;
}

// The file's text for an edit; an empty text when it does not exist; null when it exists but
// cannot be read, or holds a NUL byte (the text after it would be lost on rewriting).
static char *read_text() {
    const char *path = rt_settings_file();
    size_t length = 0;
    char *text = read_settings_file(path, &length);
    // A missing file reads as an empty text, so an edit creates the file. A file that exists but
    // was refused gives null, and then no edit overwrites it.
    if (!text) return os_exists(path) ? nullptr : static_cast<char *>(calloc(1, 1));
    // strlen stops at the first NUL byte, so a shorter length means the file holds one.
    if (strlen(text) != length) {
        free(text);
        return nullptr;
    }
    return text;
}

static bool write_all(int fd, const char *data, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 counts as failure, so the loop cannot spin for ever.
        if (n <= 0) return false;
        data += n;
        length -= (size_t)n;
    }
    return true;
}

static bool flush_to_disk(int fd) {
#ifdef F_FULLFSYNC
    // Where F_FULLFSYNC exists, it also asks the drive to empty its own cache. If it fails, fsync
    // is still tried.
    if (fcntl(fd, F_FULLFSYNC) == 0) return true;
#endif
    return fsync(fd) == 0;
}

// Replaces the file as a whole: the new text goes to a temporary file in the same folder,
// reaches the disk, and is renamed over the old file, so a crash or a full disk at any moment
// leaves either the old or the new text.
struct stale_temps {
    const char *dir, *base; // the settings file's folder and name
};

// Removes "NAME.PID.tmp" when no process PID runs any more: a write killed before its rename.
static int remove_stale_temp(void *user, const char *name, bool is_dir) {
    // Example: for "vmr_settings.ini", the file "vmr_settings.ini.4120.tmp" is checked against
    // process 4120.
    const stale_temps *t = static_cast<const stale_temps *>(user);
    size_t n = strlen(t->base);
    if (is_dir || strncmp(name, t->base, n) != 0 || name[n] != '.') return 0;
    const char *digits = name + n + 1;
    char *end = nullptr;
    long pid = strtol(digits, &end, 10);
    // strtol would accept leading blanks and a sign, so the first character is checked to be a
    // digit as well.
    if (end == digits || *digits < '0' || *digits > '9' || strcmp(end, ".tmp") != 0 || pid <= 0) return 0;
    // Signal 0 only tests whether the process exists. This process's own leftovers are always
    // removed, since its new temporary file is made only after this scan.
    if (pid != (long)getpid() && kill((pid_t)pid, 0) == 0) return 0; // another process is writing
    // Any error other than "no such process", such as a process owned by another user, keeps the
    // file.
    if (pid != (long)getpid() && errno != ESRCH) return 0;
    char p[OS_PATH_MAX];
    os_join(p, sizeof p, t->dir, name, nullptr);
    if (unlink(p) == 0) rt_log("settings: removed %s, left by an interrupted write", p);
    return 0;
}

static bool replace_file(const char *path, const char *text) {
    {
        char dir[OS_PATH_MAX];
        snprintf(dir, sizeof dir, "%s", path);
        char *slash = strrchr(dir, '/');
        const char *base = slash ? slash + 1 : path;
        // "/home/u/x.ini" gives "/home/u", "/x.ini" keeps "/" as its folder, and "x.ini" gives
        // ".".
        if (slash)
            *(slash == dir ? slash + 1 : slash) = 0;
        else
            strcpy(dir, ".");
        stale_temps t = {dir, base};
        os_list_dir(dir, remove_stale_temp, &t);
    }
    char temp[OS_PATH_MAX + 32];
    // The temporary file sits in the same folder, so the rename stays on one file system. Its name
    // has the form remove_stale_temp looks for.
    snprintf(temp, sizeof temp, "%s.%ld.tmp", path, (long)getpid());
    int fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    struct stat old;
    // Copies the old file's permission bits, so replacing the file does not change them.
    if (stat(path, &old) == 0) fchmod(fd, old.st_mode & 07777);
    bool ok = write_all(fd, text, strlen(text)) && flush_to_disk(fd);
    // A failing close can report a failed earlier write, so it also counts.
    if (close(fd) != 0) ok = false;
    if (ok && rt_settings_before_replace) rt_settings_before_replace(temp);
    if (ok) ok = rename(temp, path) == 0;
    if (!ok) {
        // On any failure the old file is untouched and the temporary file is removed.
        unlink(temp);
        return false;
    }
    // Make the rename itself durable.
    char dir[OS_PATH_MAX];
    copy_cut(dir, sizeof dir, path, strlen(path));
    char *slash = strrchr(dir, '/');
    if (slash)
        *(slash == dir ? slash + 1 : slash) = 0;
    else
        strcpy(dir, ".");
    // Syncing the folder makes the new directory entry durable. Its failure is ignored, since the
    // new text is already in place.
    int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

// Reads the file, applies the edits, and replaces the file once if the text changed.
struct setting_edit {
    const char *section, *key, *value;
};

// Each text_set result either is the current text or is a new buffer. The original is freed only
// at the end, and each intermediate buffer is freed once the next replaces it.
static bool apply_edits(const setting_edit *edits, int count) {
    char *original = read_text();
    // An unreadable or refused file is never overwritten: nothing is written, and false is
    // returned.
    if (!original) {
        rt_log("settings: cannot read %s, so it was not changed", rt_settings_file());
        return false;
    }
    char *text = original;
    for (int i = 0; i < count; i++) {
        char *next = text_set(text, edits[i].section, edits[i].key, edits[i].value);
        // Out of memory: no edit is written.
        if (!next) {
            if (text != original) free(text);
            free(original);
            return false;
        }
        if (next != text && text != original) free(text);
        text = next;
    }
    bool ok = true;
    // A final text equal to the original, even after edits that cancel out, leaves the file
    // untouched.
    if (text != original && strcmp(text, original) != 0) {
        ok = replace_file(rt_settings_file(), text);
        if (!ok) rt_log("settings: cannot write %s: %s", rt_settings_file(), strerror(errno));
    }
    if (text != original) free(text);
    free(original);
    return ok;
}

void rt_settings_get_string(const char *section, const char *key, const char *def, char *buf, size_t size) {
    // Reads the whole file on each call. A missing or refused file gives def.
    char *text = read_settings_file(rt_settings_file(), nullptr);
    text_get_string(text, section, key, def, buf, size);
    free(text);
}

int32_t rt_settings_get_int(const char *section, const char *key, int32_t def) {
    char *text = read_settings_file(rt_settings_file(), nullptr);
    int32_t v = text_get_int(text, section, key, def);
    free(text);
    return v;
}

bool rt_settings_set_string(const char *section, const char *key, const char *value) {
    setting_edit edit = {section, key, value};
    return apply_edits(&edit, 1);
}

bool rt_settings_set_int(const char *section, const char *key, int32_t value) {
    char buf[16];
    // 16 bytes hold any int32_t in decimal, "-2147483648" included.
    snprintf(buf, sizeof buf, "%d", value);
    return rt_settings_set_string(section, key, buf);
}

bool rt_settings_save_window(int32_t x, int32_t y) {
    char xs[16], ys[16];
    snprintf(xs, sizeof xs, "%d", x);
    snprintf(ys, sizeof ys, "%d", y);
    // Both coordinates go in one read-and-replace, so the file never holds just one of them
    // updated.
    setting_edit edits[] = {{"display", "win_x", xs}, {"display", "win_y", ys}};
    return apply_edits(edits, 2);
}

// Stored under extras/timer, the key the table's timer row reads.
bool rt_settings_save_timer(int32_t on) { return rt_settings_set_int("extras", "timer", on); }

// ---------------------------------------------------------------------------------------------
// The record

static int32_t *int_field(rt_settings *s, const rt_setting_row &row) {
    return reinterpret_cast<int32_t *>(reinterpret_cast<char *>(s) + row.offset);
}
static char *string_field(rt_settings *s, const rt_setting_row &row) {
    return reinterpret_cast<char *>(s) + row.offset;
}

// Example: action "left" with which 0, 1 and 2 gives left_key, left_key2 and left_pad.
static void binding_key(char *buf, size_t size, int action, int which) {
    static const char *const suffixes[] = {"key", "key2", "pad"};
    snprintf(buf, size, "%s_%s", rt_action_bindings[action].name, suffixes[which]);
}

static char *binding_field(rt_settings *s, int action, int which) {
    // Index 0, 1 and 2 pick the same arrays as the suffixes in binding_key and as binding_default.
    char(*arrays[])[RT_BINDING_SIZE] = {s->key, s->key2, s->pad};
    return arrays[which][action];
}

static const char *binding_default(int action, int which) {
    const rt_action_binding &b = rt_action_bindings[action];
    return which == 0 ? b.key : which == 1 ? b.key2 : b.pad;
}

// Fills the record from the text (null reads as an empty file).
static rt_settings load_from(const char *text) {
    rt_settings s;
    // Zeroing first leaves the bytes after each string's terminator at 0.
    memset(&s, 0, sizeof s);
    for (int r = 0; r < rt_setting_row_count; r++) {
        const rt_setting_row &row = rt_setting_rows[r];
        switch (row.kind) {
        case RT_SETTING_INT: {
            int32_t v = text_get_int(text, row.section, row.key, row.def_int);
            // Example: with the range 0 to 100, a volume of -5 loads as 0.
            if (row.min <= row.max) v = v < row.min ? row.min : v > row.max ? row.max : v;
            *int_field(&s, row) = v;
            break;
        }
        case RT_SETTING_STRING:
            text_get_string(text, row.section, row.key, row.def_str, string_field(&s, row), row.size);
            break;
        case RT_SETTING_CHOICE: {
            char *field = string_field(&s, row);
            text_get_string(text, row.section, row.key, row.def_str, field, row.size);
            bool allowed = false;
            for (const char *const *c = row.choices; *c; c++)
                allowed = allowed || strcmp(field, *c) == 0;
            if (!allowed) {
                // A value outside the list is wiped and replaced by the row's default.
                memset(field, 0, row.size);
                copy_cut(field, row.size, row.def_str, strlen(row.def_str));
            }
            break;
        }
        // Example: remember_position=1 in a file without win_x loads as 0. A missing win_x reads
        // as NO_POSITION.
        case RT_SETTING_POSITION:
            // Remembered by default, but only once a position has been saved.
            *int_field(&s, row) = text_get_int(text, row.section, row.key, row.def_int) != 0 &&
                                  text_get_int(text, row.section, "win_x", NO_POSITION) != NO_POSITION;
            break;
        case RT_SETTING_BINDINGS: {
            char key[64];
            for (int a = 0; a < RT_ACTION_COUNT; a++)
                for (int w = 0; w < 3; w++) {
                    binding_key(key, sizeof key, a, w);
                    // A binding key that is present but empty stays empty, so a file can unbind a
                    // default.
                    text_get_string(text, row.section, key, binding_default(a, w), binding_field(&s, a, w),
                                    RT_BINDING_SIZE);
                }
            // A file from before the achievements action gave the pad's back button to the
            // screenshot; it now belongs to achievements, whose default it is.
            char marker[2];
            // The default tells a missing key apart from an empty one. Once rt_settings_save has
            // written achievements_pad, this migration never runs again.
            text_get_string(text, row.section, "achievements_pad", "\x01", marker, sizeof marker);
            if (strcmp(marker, "\x01") == 0 && strcmp(s.pad[SCREENSHOT_ROW], "back") == 0)
                memset(s.pad[SCREENSHOT_ROW], 0, RT_BINDING_SIZE);
            break;
        }
        }
    }
    return s;
}

// With no text, every row takes its default. remember_position becomes 0 there, since no win_x
// exists.
rt_settings rt_settings_defaults() { return load_from(nullptr); }

rt_settings rt_settings_load() {
    // A missing or refused file loads the defaults.
    char *text = read_settings_file(rt_settings_file(), nullptr);
    rt_settings s = load_from(text);
    free(text);
    return s;
}

bool rt_settings_save(const rt_settings &settings) {
    rt_settings s = settings;
    for (int r = 0; r < rt_setting_row_count; r++) {
        const rt_setting_row &row = rt_setting_rows[r];
        // Forces a terminator into the last byte of each string field, so a full buffer without
        // one is not read past.
        if (row.kind == RT_SETTING_STRING || row.kind == RT_SETTING_CHOICE)
            string_field(&s, row)[row.size - 1] = 0;
    }
    for (int a = 0; a < RT_ACTION_COUNT; a++)
        for (int w = 0; w < 3; w++)
            binding_field(&s, a, w)[RT_BINDING_SIZE - 1] = 0;
    // The rows give 17 single edits plus three per action; `numbers` and `keys` hold the text
    // these edits point to until apply_edits has run.
    constexpr int MAX_EDITS = 64;
    setting_edit edits[MAX_EDITS];
    char numbers[MAX_EDITS][16];
    char keys[RT_ACTION_COUNT * 3][64];
    int n = 0;
    for (int r = 0; r < rt_setting_row_count; r++) {
        const rt_setting_row &row = rt_setting_rows[r];
        // Unsaved rows (remember_position, win_x, win_y) keep whatever the file holds.
        if (!row.saved) continue;
        switch (row.kind) {
        case RT_SETTING_INT:
        case RT_SETTING_POSITION:
            snprintf(numbers[n], sizeof numbers[n], "%d", *int_field(&s, row));
            edits[n] = {row.section, row.key, numbers[n]};
            n++;
            break;
        case RT_SETTING_STRING:
        case RT_SETTING_CHOICE:
            edits[n++] = {row.section, row.key, string_field(&s, row)};
            break;
        case RT_SETTING_BINDINGS:
            for (int a = 0; a < RT_ACTION_COUNT; a++)
                for (int w = 0; w < 3; w++) {
                    char *key = keys[a * 3 + w];
                    binding_key(key, sizeof keys[0], a, w);
                    edits[n++] = {row.section, key, binding_field(&s, a, w)};
                }
            break;
        }
    }
    return apply_edits(edits, n);
}

const char *rt_settings_renderer() {
    // Reloads the file on every call. The returned string changes at the next call, and it is
    // always one of renderer_choices or the default "auto".
    s_settings.renderer_copy = rt_settings_load();
    return s_settings.renderer_copy.renderer;
}
