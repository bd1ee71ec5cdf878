// The APK's entry index and whole-entry reads. The archive is outside input: every offset and
// length read from it is checked against the file's size before anything is read or allocated.
#include "media/media.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/core.h"
#include "os/os.h"

namespace {

// Holds the central-directory fields that reads need. The name buffer is owned by the index and is
// released by free_index.
struct apk_entry {
    char *name;      // as stored, zero-terminated
    uint64_t offset; // of the local header
    uint64_t size;   // compressed size, the data size of a stored entry
    uint16_t method; // 0: stored
};

// Record signatures and fixed record sizes from the ZIP format. A variable-length name, extra
// field and comment follow each fixed part.
constexpr uint32_t SIG_END = 0x06054b50;
constexpr uint32_t SIG_CENTRAL = 0x02014b50;
constexpr size_t END_RECORD = 22;
constexpr size_t CENTRAL_RECORD = 46;
constexpr size_t LOCAL_RECORD = 30;
// The end record is 22 bytes and a comment is at most 65535, so 65557 bytes always cover both.
constexpr size_t TAIL_WINDOW = 66000; // the end record plus the longest archive comment

// One process-wide index. The mutex is created once and kept across rebuilds. The index itself is
// read without the lock.
struct {
    SDL_Mutex *apk_lock; // serialises entry reads
    char apk_path[OS_PATH_MAX];
    apk_entry *entries;
    int n_entries;
} s_apk;

uint16_t le16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Leaves the stream positioned at the end and returns -1 on failure, so callers seek again before
// reading.
int64_t file_length(FILE *f) {
    if (fseeko(f, 0, SEEK_END) != 0) return -1;
    return (int64_t)ftello(f);
}

bool read_at(FILE *f, uint64_t offset, void *buf, size_t n) {
    return fseeko(f, (off_t)offset, SEEK_SET) == 0 && fread(buf, 1, n, f) == n;
}

// With an empty index this frees only a null pointer. It is called before each rebuild and after
// each failed one.
void free_index() {
    for (int i = 0; i < s_apk.n_entries; i++)
        free(s_apk.entries[i].name);
    free(s_apk.entries);
    s_apk.entries = nullptr;
    s_apk.n_entries = 0;
}

// Walks the central directory, storing entries until the count is reached or a record is
// malformed or would reach past the directory's end.
void walk_directory(const uint8_t *dir, uint64_t dir_size, unsigned count) {
    uint64_t pos = 0;
    while (s_apk.n_entries < (int)count && pos + CENTRAL_RECORD <= dir_size) {
        const uint8_t *rec = dir + pos;
        if (le32(rec) != SIG_CENTRAL) break;
        uint16_t n = le16(rec + 28), e = le16(rec + 30), c = le16(rec + 32);
        if (pos + CENTRAL_RECORD + n > dir_size) break;
        char *name = (char *)malloc((size_t)n + 1);
        // A failed name allocation stops the walk but keeps the entries stored so far.
        if (!name) break;
        memcpy(name, rec + CENTRAL_RECORD, n);
        name[n] = 0;
        s_apk.entries[s_apk.n_entries++] = {name, le32(rec + 42), le32(rec + 20), le16(rec + 10)};
        pos += CENTRAL_RECORD + n + e + c;
    }
}

// Builds the index; on failure leaves none and returns the reason.
const char *build_index(const char *path) {
    if (!s_apk.apk_lock) s_apk.apk_lock = SDL_CreateMutex();
    free_index();
    snprintf(s_apk.apk_path, sizeof s_apk.apk_path, "%s", path);

    FILE *f = os_fopen(path, "rb");
    if (!f) return "cannot open the APK";
    const char *why = nullptr;
    uint8_t *tail = nullptr, *dir = nullptr;
    int64_t length = file_length(f);
    // The window is the file length or 66000, whichever is smaller. A failed length query gives 0,
    // and a file under 22 bytes cannot hold an end record.
    size_t window = length < 0 ? 0 : (size_t)(length < (int64_t)TAIL_WINDOW ? length : TAIL_WINDOW);
    int64_t found = -1;
    if (window >= END_RECORD && (tail = (uint8_t *)malloc(window)) &&
        read_at(f, (uint64_t)length - window, tail, window)) {
        // Scans backwards from the last offset where a whole end record fits, so the signature
        // nearest the file's end wins. In a 1000-byte file the scan starts at 978.
        for (int64_t i = (int64_t)(window - END_RECORD); i >= 0; i--) {
            if (le32(tail + i) == SIG_END) {
                found = i;
                break;
            }
        }
    }
    if (found < 0) {
        why = "APK: no zip directory found";
    } else {
        const uint8_t *end = tail + found;
        unsigned count = le16(end + 10);
        uint64_t dir_size = le32(end + 12), dir_offset = le32(end + 16);
        // Written as a subtraction so that offset plus size cannot overflow. For a 5000-byte file,
        // an offset of 4000 with a size of 2000 is rejected.
        if (dir_offset > (uint64_t)length || dir_size > (uint64_t)length - dir_offset) {
            why = "APK: the zip directory lies outside the file";
        } else if (!(dir = (uint8_t *)malloc(dir_size ? dir_size : 1)) ||
                   !read_at(f, dir_offset, dir, dir_size) ||
                   !(s_apk.entries = (apk_entry *)calloc(count ? count : 1, sizeof(apk_entry)))) {
            why = "APK: cannot read the zip directory";
        } else if (count > 0 && dir_size >= CENTRAL_RECORD) {
            walk_directory(dir, dir_size, count);
        }
    }
    free(dir);
    free(tail);
    fclose(f);
    if (why) {
        free_index();
        return why;
    }
    rt_log("APK: %d entries", s_apk.n_entries);
    return nullptr;
}

} // namespace

// Fatal on any failure, whereas rt_apk_try_init only logs the reason with the path and returns
// false.
void rt_apk_init(const char *path) {
    if (const char *why = build_index(path)) rt_fatal("%s", why);
}

bool rt_apk_try_init(const char *path) {
    const char *why = build_index(path);
    if (why) rt_log("%s (%s)", why, path);
    return !why;
}

int rt_apk_entry_count() { return s_apk.n_entries; }

const char *rt_apk_entry_name(int i) {
    return i >= 0 && i < s_apk.n_entries ? s_apk.entries[i].name : nullptr;
}

// A path containing ".apk/" is looked up by the part after it, so "/vmr/bundle.apk/assets/a.bin"
// finds "assets/a.bin". Any other path is looked up whole. The first matching entry is used. Only
// stored entries can be read. The result is a malloc'd buffer that the caller owns, and *size is
// written only when the result is not null.
void *rt_apk_read(const char *path, size_t *size) {
    const char *inside = strstr(path, ".apk/");
    const char *name = inside ? inside + 5 : path;
    const apk_entry *entry = nullptr;
    for (int i = 0; i < s_apk.n_entries && !entry; i++)
        if (!strcmp(s_apk.entries[i].name, name)) entry = &s_apk.entries[i];
    if (!entry) {
        rt_log("APK: %s not found", name);
        return nullptr;
    }
    if (entry->method != 0) {
        rt_log("APK: %s is compressed; not supported here", name);
        return nullptr;
    }

    void *data = nullptr;
    bool outside = false;
    SDL_LockMutex(s_apk.apk_lock);
    // The archive is reopened on every read, and the lock serialises these opens and reads.
    if (FILE *f = os_fopen(s_apk.apk_path, "rb")) {
        int64_t length = file_length(f);
        uint8_t local[LOCAL_RECORD];
        if (length >= 0 && entry->offset + LOCAL_RECORD > (uint64_t)length) {
            outside = true;
        } else if (length >= 0 && read_at(f, entry->offset, local, sizeof local)) {
            // The data follows the local header's own name and extra fields, which can differ from
            // the central copy. An entry at offset 100 with lengths 12 and 4 starts at 146.
            uint64_t start = entry->offset + LOCAL_RECORD + le16(local + 26) + le16(local + 28);
            // The sizes are the archive's claims: never allocate or read beyond the file.
            outside = start > (uint64_t)length || entry->size > (uint64_t)length - start;
            // An empty entry still allocates one byte, so success returns a non-null buffer with a
            // size of 0.
            if (!outside && (data = malloc(entry->size ? entry->size : 1)) &&
                !read_at(f, start, data, entry->size)) {
                free(data);
                data = nullptr;
            }
        }
        fclose(f);
    }
    SDL_UnlockMutex(s_apk.apk_lock);
    if (outside) rt_log("APK: %s lies outside the archive", name);
    if (data) *size = entry->size;
    return data;
}
