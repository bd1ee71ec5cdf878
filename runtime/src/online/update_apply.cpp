// Applying an update archive to the program folder. All or nothing: the archive is unpacked and
// checked in a scratch folder first, then every file is switched in by renames, and a failure
// puts back what was already switched, so the old program stays runnable. Nothing lands outside
// the program folder, and the user's own files (the kept names) are never touched.
#include "online/online.h"
#include "online/online_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/core.h"
#include "os/os.h"

static const char *const KEPT_NAMES[] = {"game", "vmr_settings.ini", "screenshots", "logs", "update"};
static const char PROGRAM_NAME[] = "VellumoorRecomp";

// The user's data: a kept name, or anything under one. Archives from other systems may use "\".
static bool is_kept(const std::string &rel) {
    for (const char *name : KEPT_NAMES) {
        size_t n = strlen(name);
        if (rel.size() >= n && strncasecmp(rel.c_str(), name, n) == 0 &&
            (rel.size() == n || rel[n] == '/' || rel[n] == '\\'))
            return true;
    }
    return false;
}

// True when a relative path could leave the folder it is taken from: absolute, a drive letter, or
// a ".." among its parts (either slash separates them).
static bool leaves_folder(const std::string &path) {
    if (path.empty() || path[0] == '/' || path[0] == '\\') return true;
    if (path.size() >= 2 && path[1] == ':') return true;
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); i++) {
        if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
        if (path.compare(start, i - start, "..") == 0 && i - start == 2) return true;
        start = i + 1;
    }
    return false;
}

struct entry {
    std::string rel; // relative to the unpacked program, joined with "/"
    char kind;       // 'd' folder, 'f' file, 'l' link
};

// Lists a tree without following links, each folder's names sorted, parents before children.
// False (with `bad` naming the entry) on an entry that is neither file, folder nor safe link.
static bool walk(const std::string &root, const std::string &rel, std::vector<entry> &out, std::string &bad,
                 bool &link_out) {
    std::string dir = rel.empty() ? root : root + "/" + rel;
    DIR *d = opendir(dir.c_str());
    if (!d) {
        bad = rel;
        return false;
    }
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        std::string r = rel.empty() ? name : rel + "/" + name;
        std::string path = root + "/" + r;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            bad = r;
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            out.push_back({r, 'd'});
            if (!walk(root, r, out, bad, link_out)) return false;
        } else if (S_ISREG(st.st_mode) && st.st_nlink == 1) { // a hard link could share an outside file
            out.push_back({r, 'f'});
        } else if (S_ISLNK(st.st_mode)) {
            // A link may only lead further down: relative, without "..". Then no chain of links
            // can climb out of the program folder.
            char target[OS_PATH_MAX];
            ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
            if (n <= 0 || leaves_folder(std::string(target, (size_t)n))) {
                bad = r;
                link_out = true;
                return false;
            }
            out.push_back({r, 'l'});
        } else {
            bad = r;
            return false;
        }
    }
    return true;
}

static void list_line(void *user, const char *line) { ((std::vector<std::string> *)user)->push_back(line); }

// Sets the reason (a format with one %s) and gives up; `scratch`, when given, is deleted.
static bool fail(char *message, size_t size, const std::string &scratch, const char *fmt, const char *what = "") {
    char reason[512];
    snprintf(reason, sizeof reason, fmt, what);
    if (message && size) snprintf(message, size, "%s", reason);
    rt_log("update: not applied: %s", reason);
    if (!scratch.empty()) os_remove_tree(scratch.c_str());
    return false;
}

static std::string parent_of(const std::string &path) { return path.substr(0, path.rfind('/')); }

struct change {
    std::string target;
    std::string backup; // where the replaced file waits; empty when nothing was there
    bool made_folder;
};

// Puts back what the switch-over changed, last change first. False when something could not be
// put back (its old file then stays in the scratch folder).
static bool roll_back(std::vector<change> &changes) {
    bool ok = true;
    for (size_t i = changes.size(); i-- > 0;) {
        const change &c = changes[i];
        if (c.made_folder) {
            if (rmdir(c.target.c_str()) != 0) ok = false;
            continue;
        }
        unlink(c.target.c_str());
        if (!c.backup.empty() && rename(c.backup.c_str(), c.target.c_str()) != 0) {
            rt_log("update: could not put back %s: %s", c.target.c_str(), strerror(errno));
            ok = false;
        }
    }
    rt_log("update: put back %zu changes%s", changes.size(), ok ? "" : " (some failed)");
    return ok;
}

// Switches the unpacked files in. On failure everything is put back and `failed` names the entry.
static bool switch_over(const std::string &program, const std::string &source, const std::string &old_dir,
                        const std::vector<entry> &entries, int *replaced, std::string &failed, bool &restored) {
    std::vector<change> changes;
    restored = true;
    for (const entry &e : entries) {
        if (is_kept(e.rel)) continue;
        std::string target = program + "/" + e.rel, from = source + "/" + e.rel;
        struct stat st;
        bool exists = lstat(target.c_str(), &st) == 0;
        bool ok;
        if (e.kind == 'd') {
            if (exists && S_ISDIR(st.st_mode)) continue;
            ok = !exists && mkdir(target.c_str(), 0755) == 0;
            if (ok) changes.push_back({target, "", true});
        } else if (exists && S_ISDIR(st.st_mode)) {
            ok = false; // a folder where the update has a file
        } else {
            std::string backup = exists ? old_dir + "/" + e.rel : "";
            ok = !exists || (os_mkdir(parent_of(backup).c_str()) && rename(target.c_str(), backup.c_str()) == 0);
            if (ok && rename(from.c_str(), target.c_str()) != 0) {
                if (exists) rename(backup.c_str(), target.c_str());
                ok = false;
            }
            if (ok) {
                changes.push_back({target, backup, false});
                (*replaced)++;
            }
        }
        if (!ok) {
            rt_log("update: could not write %s", target.c_str());
            failed = e.rel;
            restored = roll_back(changes);
            return false;
        }
    }
    return true;
}

bool rt_update_apply_zip(const char *archive, char *message, size_t size) {
    const std::string program = os_exe_dir();
    const std::string scratch = program + "/update", unpacked = scratch + "/unpacked", old_dir = scratch + "/old";
    os_remove_tree(scratch.c_str());
    if (!os_mkdir(unpacked.c_str()) || !os_mkdir(old_dir.c_str()))
        return fail(message, size, scratch, "The update folder %s couldn't be made.", scratch.c_str());

    // Every name is checked before anything is unpacked.
    std::vector<std::string> names;
    const char *list[] = {UPDATE_PLATFORM.tar, "-tf", archive, nullptr};
    int status = os_run(list, nullptr, list_line, &names, nullptr);
    if (status < 0) return fail(message, size, scratch, "The %s program is missing, so the update can't be unpacked.",
                                UPDATE_PLATFORM.tar);
    if (status != 0) return fail(message, size, scratch, "The downloaded update couldn't be unpacked.");
    for (const std::string &name : names)
        if (leaves_folder(name))
            return fail(message, size, scratch, "The update has an entry outside the program folder (%s), so nothing was changed.",
                        name.c_str());
    const char *unpack[] = {UPDATE_PLATFORM.tar, "-xf", archive, "-C", unpacked.c_str(), nullptr};
    if (os_run(unpack, nullptr, nullptr, nullptr, nullptr) != 0)
        return fail(message, size, scratch, "The downloaded update couldn't be unpacked.");

    // The program at the archive's top, or in a folder named after it.
    std::string source;
    struct stat st;
    std::string nested = unpacked + "/" + PROGRAM_NAME;
    if (lstat((nested + "/" + PROGRAM_NAME).c_str(), &st) == 0 && S_ISREG(st.st_mode))
        source = nested;
    else if (lstat(nested.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        source = unpacked;
    if (source.empty()) return fail(message, size, scratch, "The downloaded update doesn't contain the program.");

    std::vector<entry> entries;
    std::string bad;
    bool link_out = false;
    if (!walk(source, "", entries, bad, link_out)) {
        return fail(message, size, scratch,
                    link_out ? "The update has a link pointing outside the program folder (%s), so nothing was changed."
                             : "The update has an entry that is not a plain file or folder (%s), so nothing was changed.",
                    bad.c_str());
    }

    int replaced = 0;
    std::string failed;
    bool restored;
    if (!switch_over(program, source, old_dir, entries, &replaced, failed, restored)) {
        if (!restored) // the old files wait in the scratch folder
            return fail(message, size, "",
                        "Some files couldn't be replaced or put back; the old ones are in %s. Install the app again.",
                        old_dir.c_str());
        return fail(message, size, scratch,
                    "%s couldn't be replaced, so nothing was changed. Close other copies of the game and try again.",
                    failed.c_str());
    }
    rt_log("update: %d files replaced", replaced);
    os_remove_tree(scratch.c_str());
    return true;
}

// Deletes the scratch folder and any "NAME.old" left beside the program's files.
static int remove_old(void *user, const char *name, bool is_dir) {
    size_t n = strlen(name);
    if (!is_dir && n >= 5 && !strcmp(name + n - 4, ".old")) {
        char path[OS_PATH_MAX];
        os_remove(os_join(path, sizeof path, (const char *)user, name, nullptr));
    }
    return 0;
}

void rt_update_cleanup() {
    char path[OS_PATH_MAX];
    os_remove_tree(os_join(path, sizeof path, os_exe_dir(), "update", nullptr));
    os_list_dir(os_exe_dir(), remove_old, (void *)os_exe_dir());
    for (const char *folder : {"sdk", "python", "toolchain"}) {
        os_join(path, sizeof path, os_exe_dir(), folder, nullptr);
        os_list_dir(path, remove_old, path);
    }
}
