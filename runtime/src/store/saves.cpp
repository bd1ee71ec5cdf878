#include "store/store.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "core/core.h"
#include "os/os.h"

constexpr int MAX_BACKUPS = 256;
// Work folders inside "save-backups"; their leading dot keeps them out of every listing, so a
// backup or restore cut short never looks like a finished backup.
const char INCOMPLETE[] = ".incomplete"; // a backup being built
const char REPLACED[] = ".replaced";     // a same-named older backup on its way out
const char RESTORING[] = ".restoring";   // the save being restored
const char OLD_SAVE[] = ".old-save";     // the save being replaced by a restore

static void save_dir(char *buf) { rt_game_path(buf, RT_GAME_SAVE); }
static void backups_dir(char *buf, const char *name) {
    os_join(buf, OS_PATH_MAX, os_game_dir(), RT_GAME_BACKUPS, name, nullptr);
}

// ---- signature ----

struct signature_walk {
    const char *dir;
    uint64_t value;
};

static int add_to_signature(void *user, const char *name, bool is_dir) {
    signature_walk *w = static_cast<signature_walk *>(user);
    if (is_dir) return 0;
    char path[OS_PATH_MAX];
    os_join(path, sizeof path, w->dir, name, nullptr);
    uint64_t size = (uint64_t)os_file_size(path), mtime = (uint64_t)os_file_mtime(path);
    w->value = (size ^ mtime ^ w->value) * 0x100000001B3ull;
    return 0;
}

static uint64_t signature_of(const char *dir) {
    const uint64_t start = 0x14650FB0739D0383ull;
    signature_walk w = {dir, start};
    os_list_dir(dir, add_to_signature, &w);
    return w.value == start ? 0 : w.value;
}

uint64_t rt_saves_signature() {
    char dir[OS_PATH_MAX];
    save_dir(dir);
    return signature_of(dir);
}

// ---- listing ----

struct name_list {
    char (*names)[RT_SAVE_NAME_SIZE];
    int count, max;
    bool ours_only; // only the names backups are given, "YYYY-MM-DD hh.mm.ss"
};

// True for a name of the form the backups get; any other folder there is the user's own.
static bool is_backup_name(const char *name) {
    static const char form[] = "0000-00-00 00.00.00";
    for (size_t i = 0; i < sizeof form - 1; i++) {
        bool digit = name[i] >= '0' && name[i] <= '9';
        if (form[i] == '0' ? !digit : name[i] != form[i]) return false;
    }
    return name[sizeof form - 1] == 0;
}

static int add_name(void *user, const char *name, bool is_dir) {
    name_list *l = static_cast<name_list *>(user);
    // Longer names are not ours, and cut short they would name some other folder.
    if (!is_dir || name[0] == '.' || strlen(name) >= RT_SAVE_NAME_SIZE) return 0;
    if (l->ours_only && !is_backup_name(name)) return 0;
    if (l->count >= l->max) return 1;
    strcpy(l->names[l->count++], name);
    return 0;
}

static int cmp_desc(const void *a, const void *b) {
    return strcmp(static_cast<const char *>(b), static_cast<const char *>(a));
}

static int list_names(char (*names)[RT_SAVE_NAME_SIZE], int max, bool ours_only) {
    char dir[OS_PATH_MAX];
    backups_dir(dir, nullptr);
    name_list l = {names, 0, max, ours_only};
    if (max <= 0 || !os_list_dir(dir, add_name, &l)) return 0;
    qsort(names, (size_t)l.count, RT_SAVE_NAME_SIZE, cmp_desc);
    return l.count;
}

int rt_saves_list(char (*names)[RT_SAVE_NAME_SIZE], int max) { return list_names(names, max, false); }

// The backups this program made, newest first: the only ones it compares with or deletes.
static int list_backups(char (*names)[RT_SAVE_NAME_SIZE], int max) { return list_names(names, max, true); }

// ---- copying ----

struct copy_walk {
    const char *from, *to;
    int copied, failed;
    bool log_skipped; // log each file that cannot be copied
    char first_failure[OS_PATH_MAX];
};

// Why a file cannot be copied, for the log.
static const char *copy_failure(const char *path) {
    struct stat st;
    if (stat(path, &st) != 0) {
        if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) return "a link that leads nowhere";
        return strerror(errno);
    }
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    return strerror(errno ? errno : EIO);
}

static int copy_entry(void *user, const char *name, bool is_dir) {
    copy_walk *c = static_cast<copy_walk *>(user);
    if (is_dir || name[0] == '.') return 0;
    char from[OS_PATH_MAX], to[OS_PATH_MAX];
    os_join(from, sizeof from, c->from, name, nullptr);
    os_join(to, sizeof to, c->to, name, nullptr);
    errno = 0;
    if (os_copy_file(from, to)) {
        c->copied++;
        return 0;
    }
    int copy_errno = errno;
    os_remove(to); // no half copy stays behind
    if (c->failed++ == 0) snprintf(c->first_failure, sizeof c->first_failure, "%s", from);
    if (c->log_skipped) {
        errno = copy_errno;
        rt_log("saves: skipped %s: %s", from, copy_failure(from));
    }
    return 0;
}

// Copies the files directly inside `from` (not folders, not dot-files) into a fresh `to`.
// False when the folder could not be made or listed; the files that failed are counted.
static bool copy_files(const char *from, const char *to, copy_walk *c, bool log_skipped) {
    *c = copy_walk{from, to, 0, 0, log_skipped, {0}};
    os_remove_tree(to);
    if (!os_mkdir(to)) {
        snprintf(c->first_failure, sizeof c->first_failure, "%s", to);
        return false;
    }
    if (!os_list_dir(from, copy_entry, c)) {
        snprintf(c->first_failure, sizeof c->first_failure, "%s", from);
        return false;
    }
    return true;
}

// Moves the finished folder `work` to `target`, replacing an existing folder of that name.
static bool put_in_place(const char *work, const char *target, const char *aside) {
    bool moved_aside = false;
    if (os_exists(target)) {
        os_remove_tree(aside);
        if (!os_rename(target, aside)) return false;
        moved_aside = true;
    }
    if (!os_rename(work, target)) {
        if (moved_aside) os_rename(aside, target);
        return false;
    }
    if (moved_aside) os_remove_tree(aside);
    return true;
}

// ---- backup and restore ----

static uint64_t read_signature(const char *backup) {
    char path[OS_PATH_MAX];
    os_join(path, sizeof path, backup, ".signature", nullptr);
    size_t n = 0;
    unsigned char *bytes = reinterpret_cast<unsigned char *>(os_read_file(path, &n));
    uint64_t v = 0;
    if (bytes && n >= 8)
        for (int i = 7; i >= 0; i--)
            v = v << 8 | bytes[i];
    free(bytes);
    return v;
}

static void prune(int keep) {
    static char names[MAX_BACKUPS][RT_SAVE_NAME_SIZE];
    int count = list_backups(names, MAX_BACKUPS);
    for (int i = keep; i < count; i++) {
        char path[OS_PATH_MAX];
        backups_dir(path, names[i]);
        os_remove_tree(path);
    }
}

bool rt_saves_backup(int keep) {
    char save[OS_PATH_MAX], backups[OS_PATH_MAX];
    save_dir(save);
    backups_dir(backups, nullptr);
    if (!os_is_dir(save)) return true;
    uint64_t signature = signature_of(save);
    if (signature == 0) return true;
    if (!os_mkdir(backups)) {
        rt_log("saves: cannot create %s", backups);
        return false;
    }
    if (keep != 0) {
        static char names[MAX_BACKUPS][RT_SAVE_NAME_SIZE];
        if (list_backups(names, MAX_BACKUPS) > 0) {
            char newest[OS_PATH_MAX];
            backups_dir(newest, names[0]);
            if (read_signature(newest) == signature) return true;
        }
    }

    int year, month, day, hour, minute, second;
    if (!os_local_time(&year, &month, &day, &hour, &minute, &second, nullptr)) {
        rt_log("saves: backup failed: no local time");
        return false;
    }
    char name[RT_SAVE_NAME_SIZE], work[OS_PATH_MAX], target[OS_PATH_MAX], aside[OS_PATH_MAX];
    snprintf(name, sizeof name, "%04d-%02d-%02d %02d.%02d.%02d", year, month, day, hour, minute, second);
    backups_dir(work, INCOMPLETE);
    backups_dir(target, name);
    backups_dir(aside, REPLACED);

    // Built under a dot-name and moved into place whole, so a backup cut short is never taken
    // for the newest one (which would also let pruning delete a good older one). A file that
    // cannot be copied (a link that leads nowhere, a pipe) is skipped with a log line: the rest
    // of the save is still worth keeping.
    copy_walk copy;
    bool ok = copy_files(save, work, &copy, true);
    if (ok && copy.copied > 0) {
        char path[OS_PATH_MAX];
        unsigned char bytes[8];
        for (int i = 0; i < 8; i++)
            bytes[i] = (unsigned char)(signature >> (8 * i));
        os_join(path, sizeof path, work, ".signature", nullptr);
        ok = os_write_file(path, bytes, sizeof bytes);
        if (!ok) snprintf(copy.first_failure, sizeof copy.first_failure, "%s", path);
    }
    if (ok) {
        ok = put_in_place(work, target, aside);
        if (!ok) snprintf(copy.first_failure, sizeof copy.first_failure, "%s", target);
    }
    if (!ok) {
        os_remove_tree(work);
        rt_log("saves: backup failed at %s", copy.first_failure);
        return false;
    }
    if (copy.copied > 0) rt_log("saves: backed up to %s", target);
    if (keep > 0) prune(keep);
    return true;
}

static bool is_plain_name(const char *name) {
    return name && name[0] && name[0] != '.' && !strchr(name, '/') && !strchr(name, '\\') &&
           strlen(name) < RT_SAVE_NAME_SIZE;
}

bool rt_saves_restore(const char *name) {
    if (!is_plain_name(name)) return false;
    char source[OS_PATH_MAX], staging[OS_PATH_MAX], save[OS_PATH_MAX], old[OS_PATH_MAX];
    backups_dir(source, name);
    if (!os_is_dir(source)) return false;
    backups_dir(staging, RESTORING);
    backups_dir(old, OLD_SAVE);
    save_dir(save);

    // Copy the backup out first: a backup of the current save made within the same second
    // would take the same name and overwrite it.
    copy_walk copy;
    if (!copy_files(source, staging, &copy, false) || copy.failed > 0 || copy.copied == 0) {
        os_remove_tree(staging);
        if (copy.failed || copy.first_failure[0])
            rt_log("saves: cannot restore %s: cannot copy %s", name, copy.first_failure);
        else
            rt_log("saves: cannot restore %s: it holds no files", name);
        return false;
    }
    if (!rt_saves_backup(0)) {
        os_remove_tree(staging);
        rt_log("saves: not restoring %s, since the current save could not be backed up", name);
        return false;
    }
    if (!put_in_place(staging, save, old)) {
        os_remove_tree(staging);
        rt_log("saves: cannot restore %s: cannot replace %s", name, save);
        return false;
    }
    rt_log("saves: restored %s", name);
    return true;
}
