// Guest C library: the path shims, the guest's struct stat, struct statfs and struct dirent in
// bionic's arm64 layouts, and directory handles.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/core.h"
#include "libc/libc_internal.h"
#include "libc/libc_io_structs.h"
#include "os/os.h"

namespace {

// The handle the guest gets as its directory pointer, allocated by opendir and freed by closedir.
// `path` keeps the resolved host folder so that entries of unknown type can be checked with stat,
// and `entry` is the single record every readdir call overwrites.
struct guest_dir {
    DIR *host;
    char path[OS_PATH_MAX];
    rt_guest_dirent entry;
};

// Translates and checks the path in x[index]; on refusal reports the error with result -1.
bool path_arg(vmr_cpu *s, int index, char *host, rt_fs_mode mode) {
    int error = 0;
    if (rt_fs_resolve(rt_arg_str(s, index), host, mode, &error)) return true;
    rt_ret_fail(s, error);
    return false;
}

// Turns a host call's result into 0 or a failure carrying the host errno, so it must run straight
// after that call, before anything else can change errno.
void result(vmr_cpu *s, int r) {
    if (r != 0)
        rt_ret_fail(s, errno);
    else
        rt_ret_int(s, 0);
}

} // namespace

void rt_guest_stat_from_host(rt_guest_stat *out, const struct stat *st) {
    // Zeroing first leaves uid, gid, rdev, the nanosecond fields and the padding at 0.
    memset(out, 0, sizeof *out);
    out->st_dev = (uint64_t)(int64_t)st->st_dev;
    out->st_ino = (uint64_t)st->st_ino;
    // The file-type bits pass through, and 0644 is added, so every entry reads at least as owner
    // read-write and readable by all, whatever the host allows.
    out->st_mode = (uint32_t)st->st_mode | 0644;
    out->st_nlink = (uint32_t)st->st_nlink;
    out->st_size = (int64_t)st->st_size;
    out->st_blksize = 4096;
    // Counts 512-byte units, rounded up: a 1000-byte file gives (1000 + 511) / 512 = 2.
    out->st_blocks = ((int64_t)st->st_size + 511) / 512;
    out->st_atim_sec = (int64_t)st->st_atime;
    out->st_mtim_sec = (int64_t)st->st_mtime;
    out->st_ctim_sec = (int64_t)st->st_ctime;
}

void rt_guest_statfs_fill(rt_guest_statfs *out) {
    memset(out, 0, sizeof *out);
    out->f_bsize = 4096;
    // Fixed figures rather than the host's: 0x10000000 blocks of 4096 bytes shows 1 TiB, all of it
    // free.
    out->f_blocks = out->f_bfree = out->f_bavail = 0x10000000;
    out->f_files = out->f_ffree = 0x100000;
    out->f_namelen = 255;
    out->f_frsize = 4096;
}

static void stat_shim(vmr_cpu *s) {
    char host[OS_PATH_MAX];
    if (!path_arg(s, 0, host, RT_FS_FOLLOW)) return;
    struct stat st;
    if (stat(host, &st) != 0) return rt_ret_fail(s, errno);
    rt_guest_stat_from_host(rt_arg_ptr<rt_guest_stat>(s, 1), &st);
    rt_ret_int(s, 0);
}

// Both follow symbolic links, as the game expects of either.
RT_SHIM(stat) { stat_shim(s); }
RT_SHIM(lstat) { stat_shim(s); }

RT_SHIM(fstat) {
    struct stat st;
    if (fstat(rt_arg_i32(s, 0), &st) != 0) return rt_ret_fail(s, errno);
    rt_guest_stat_from_host(rt_arg_ptr<rt_guest_stat>(s, 1), &st);
    rt_ret_int(s, 0);
}

// The path is never resolved, so this succeeds even for a path outside the virtual filesystem.
RT_SHIM(statfs) {
    rt_guest_statfs_fill(rt_arg_ptr<rt_guest_statfs>(s, 1));
    rt_ret_int(s, 0);
}

RT_SHIM(access) {
    char host[OS_PATH_MAX];
    if (!path_arg(s, 0, host, RT_FS_FOLLOW)) return;
    // Execute checks are dropped, and a mode with neither read nor write becomes an existence
    // check: X_OK|R_OK tests R_OK alone, and X_OK alone tests F_OK.
    int mode = rt_arg_i32(s, 1) & (R_OK | W_OK);
    result(s, access(host, mode ? mode : F_OK));
}

RT_SHIM(mkdir) {
    char host[OS_PATH_MAX];
    // Not following means a link in the last component is acted on itself and never on whatever it
    // leads to.
    if (path_arg(s, 0, host, RT_FS_NOFOLLOW)) result(s, mkdir(host, 0755));
}

RT_SHIM(rmdir) {
    char host[OS_PATH_MAX];
    if (path_arg(s, 0, host, RT_FS_NOFOLLOW)) result(s, rmdir(host));
}

RT_SHIM(unlink) {
    char host[OS_PATH_MAX];
    if (path_arg(s, 0, host, RT_FS_NOFOLLOW)) result(s, unlink(host));
}

RT_SHIM(rename) {
    char from[OS_PATH_MAX], to[OS_PATH_MAX];
    // Both paths are resolved before anything changes, so a refusal of either leaves both files
    // untouched.
    if (!path_arg(s, 0, from, RT_FS_NOFOLLOW) || !path_arg(s, 1, to, RT_FS_NOFOLLOW)) return;
    // A save file the user linked elsewhere (the guest cannot make links) stays linked: the new
    // file replaces the one the link leads to, through a copy beside it, since that may lie on
    // another file system, and a rename there, so it is replaced whole.
    struct stat st;
    char target[OS_PATH_MAX];
    int error = 0;
    if (lstat(to, &st) == 0 && S_ISLNK(st.st_mode) &&
        rt_fs_resolve(rt_arg_str(s, 1), target, RT_FS_FOLLOW, &error) && strcmp(target, to) != 0) {
        char temp[OS_PATH_MAX + 16];
        snprintf(temp, sizeof temp, "%s.vmr-new", target);
        // Cleared so that a copy failure which sets no errno is reported as EIO.
        errno = 0;
        if (!os_copy_file(from, temp) || rename(temp, target) != 0) {
            int e = errno ? errno : EIO;
            unlink(temp);
            return rt_ret_fail(s, e);
        }
        // The source goes only after the target has been replaced, so a failed copy or rename
        // leaves the data where it was.
        unlink(from);
        return rt_ret_int(s, 0);
    }
    result(s, rename(from, to));
}

RT_SHIM(truncate) {
    char host[OS_PATH_MAX];
    if (!path_arg(s, 0, host, RT_FS_FOLLOW)) return;
    // The path was resolved following links, so a link found now in the last component was planted
    // after the check and is refused.
    int fd = open(host, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return rt_ret_fail(s, errno);
    int r = ftruncate(fd, (off_t)rt_arg_i64(s, 1));
    close(fd);
    rt_ret_int(s, r);
}

RT_SHIM(chdir) {
    rt_log("chdir(%s) ignored", rt_arg_str(s, 0));
    rt_ret_int(s, 0);
}

RT_SHIM(getcwd) {
    static const char kCwd[] = "/vmr/cwd";
    // "/vmr/cwd" needs 9 bytes with its terminator, so an 8-byte buffer gets ERANGE and a null
    // result.
    if (rt_arg_u64(s, 1) < sizeof kCwd) {
        s->guest_errno = RT_GUEST_ERANGE;
        rt_ret_u64(s, 0);
        return;
    }
    memcpy(rt_arg_ptr<char>(s, 0), kCwd, sizeof kCwd);
    rt_ret_u64(s, rt_arg_u64(s, 0));
}

// These succeed with no effect, and umask always reports 022 without storing the new mask.
RT_SHIM(chmod) { rt_ret_int(s, 0); }
RT_SHIM(utime) { rt_ret_int(s, 0); }
RT_SHIM(utimes) { rt_ret_int(s, 0); }
RT_SHIM(umask) { rt_ret_int(s, 022); }

// Refusing links keeps path resolution sound, since it treats any link it meets as made by the
// user rather than the guest.
RT_SHIM(link) {
    s->guest_errno = RT_GUEST_EPERM;
    rt_ret_int(s, -1);
}
RT_SHIM(symlink) {
    s->guest_errno = RT_GUEST_EPERM;
    rt_ret_int(s, -1);
}
RT_SHIM(readlink) {
    s->guest_errno = RT_GUEST_EINVAL;
    rt_ret_int(s, -1);
}

// ---- directories ----

RT_SHIM(opendir) {
    char host[OS_PATH_MAX];
    int error = 0;
    DIR *d = nullptr;
    // Every failure, whether a refused path, the host opendir or the allocation, reaches the guest
    // as ENOENT with a null handle.
    if (rt_fs_resolve(rt_arg_str(s, 0), host, RT_FS_FOLLOW, &error)) d = opendir(host);
    guest_dir *g = d ? static_cast<guest_dir *>(calloc(1, sizeof(guest_dir))) : nullptr;
    if (!g) {
        if (d) closedir(d);
        s->guest_errno = RT_GUEST_ENOENT;
        rt_ret_u64(s, 0);
        return;
    }
    g->host = d;
    snprintf(g->path, sizeof g->path, "%s", host);
    rt_ret_ptr(s, g);
}

static rt_guest_dirent *next_entry(guest_dir *g) {
    struct dirent *e = readdir(g->host);
    if (!e) return nullptr;
    bool is_dir;
    // Only when the host's directory record gives no type does it cost a stat, and that stat
    // follows links.
    if (e->d_type != DT_UNKNOWN) {
        is_dir = e->d_type == DT_DIR;
    } else {
        char full[OS_PATH_MAX + 256];
        struct stat st;
        snprintf(full, sizeof full, "%s/%s", g->path, e->d_name);
        is_dir = stat(full, &st) == 0 && S_ISDIR(st.st_mode);
    }
    rt_guest_dirent *out = &g->entry;
    memset(out, 0, sizeof *out);
    out->d_reclen = sizeof *out;
    // Directories become type 4 and everything else 8, the regular-file value, including links and
    // devices.
    out->d_type = is_dir ? 4 : 8;
    snprintf(out->d_name, sizeof out->d_name, "%s", e->d_name);
    return out;
}

RT_SHIM(readdir) {
    guest_dir *g = rt_arg_ptr<guest_dir>(s, 0);
    rt_ret_ptr(s, g ? next_entry(g) : nullptr);
}

RT_SHIM(readdir_r) {
    guest_dir *g = rt_arg_ptr<guest_dir>(s, 0);
    rt_guest_dirent *e = g ? next_entry(g) : nullptr;
    uint64_t stored = 0;
    if (e) {
        // Copies up to the end of d_name, 19 + 256 = 275 bytes, and leaves the tail padding of the
        // guest's record alone.
        memcpy(rt_arg_ptr<void>(s, 1), e, offsetof(rt_guest_dirent, d_name) + sizeof e->d_name);
        stored = rt_arg_u64(s, 1);
    }
    if (rt_arg_u64(s, 2)) *rt_arg_ptr<uint64_t>(s, 2) = stored;
    // Always 0: the end of the directory shows only as a null stored in the result pointer.
    rt_ret_int(s, 0);
}

RT_SHIM(closedir) {
    guest_dir *g = rt_arg_ptr<guest_dir>(s, 0);
    if (!g) {
        s->guest_errno = RT_GUEST_EINVAL;
        rt_ret_int(s, -1);
        return;
    }
    closedir(g->host);
    free(g);
    rt_ret_int(s, 0);
}
