// Guest C library: the virtual filesystem's roots and path translation, the guest's standard
// streams, the stream shims over host FILE pointers and the descriptor shims.
#include "libc/libc_internal.h"

#include <SDL3/SDL.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/core.h"
#include "os/os.h"

alignas(16) unsigned char rt_sF[3 * RT_GUEST_FILE_SIZE];
const char RT_NO_SUCH_PATH[] = "<<no such path>>";

namespace {

constexpr int kOutsideLogged = 20;

struct io_state {
    char apk[OS_PATH_MAX];  // host path of the game's APK, empty until rt_fs_init
    char save[OS_PATH_MAX]; // host save folder, empty until rt_fs_init
    std::atomic<int> outside{0};
    std::mutex random_lock;         // guards first use of the two random descriptors
    std::atomic<int> random_fd{-1}; // what the guest gets for /dev/urandom: a host /dev/null
    int random_src = -1;            // the host's /dev/urandom, opened on the first read
};
io_state s_io;

enum io_root { ROOT_NONE, ROOT_APK, ROOT_SAVE, ROOT_CWD };

// A root matches the path itself or the path continuing with '/'.
const char *after_root(const char *path, const char *root) {
    size_t n = strlen(root);
    if (strncmp(path, root, n) != 0 || (path[n] != 0 && path[n] != '/')) return nullptr;
    return path + n;
}

// True when the '/'-separated components of `rest` never climb above where they start.
bool stays_below(const char *rest) {
    long depth = 0;
    for (const char *p = rest; *p;) {
        while (*p == '/')
            p++;
        const char *end = p;
        while (*end && *end != '/')
            end++;
        size_t n = (size_t)(end - p);
        if (n == 2 && p[0] == '.' && p[1] == '.') {
            if (--depth < 0) return false;
        } else if (n > 0 && !(n == 1 && p[0] == '.')) {
            depth++;
        }
        p = end;
    }
    return true;
}

void copy_cut(char *out, const char *a, const char *b) { snprintf(out, OS_PATH_MAX, "%s%s", a, b); }

// Fills `out` and returns the root; *prefix is the length of the root's own part of `out`.
io_root translate(const char *guest, char *out, size_t *prefix_out) {
    const char *rest;
    io_root root = ROOT_NONE;
    size_t prefix = 0;
    if (after_root(guest, "/vmr/bundle.apk")) {
        if (s_io.apk[0]) {
            copy_cut(out, s_io.apk, "");
            return ROOT_APK;
        }
    } else if ((rest = after_root(guest, "/vmr/save"))) {
        // Without a save folder the remainder alone would be an absolute host path.
        if (s_io.save[0]) {
            copy_cut(out, s_io.save, rest);
            prefix = strlen(s_io.save);
            root = ROOT_SAVE;
        }
    } else if ((rest = after_root(guest, "/vmr/cwd"))) {
        copy_cut(out, ".", rest);
        prefix = 1;
        root = ROOT_CWD;
    } else if (guest[0] != '/') {
        copy_cut(out, "", guest);
        root = ROOT_CWD;
    }
    // The ".." rule looks at what is left after the cut, so a cut cannot turn a name such as
    // "..x" into a climb.
    if (root != ROOT_NONE && (prefix >= strlen(out) || stays_below(out + prefix))) {
        *prefix_out = prefix < strlen(out) ? prefix : strlen(out);
        return root;
    }
    int n = s_io.outside.fetch_add(1, std::memory_order_relaxed);
    if (n < kOutsideLogged) rt_log("path outside the virtual filesystem: %s", guest);
    copy_cut(out, RT_NO_SUCH_PATH, "");
    return ROOT_NONE;
}

bool inside(const char *real, const char *root) {
    size_t n = strlen(root);
    if (n == 1 && root[0] == '/') return true;
    return strncmp(real, root, n) == 0 && (real[n] == 0 || real[n] == '/');
}

// A resolved path that does not fit is refused rather than cut, since a cut path names another file.
bool emit(char *out, const char *path, int *error) {
    size_t n = strlen(path);
    if (n >= OS_PATH_MAX) return *error = ENAMETOOLONG, false;
    memcpy(out, path, n + 1);
    return true;
}

bool is_dot_name(const char *name) {
    return strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || name[0] == 0;
}

} // namespace

void rt_fs_init(const char *apk_path, const char *save_dir) {
    snprintf(s_io.apk, sizeof s_io.apk, "%s", apk_path ? apk_path : "");
    snprintf(s_io.save, sizeof s_io.save, "%s", save_dir ? save_dir : "");
}

void rt_stdio_init() {}

char *rt_fs_host_path(const char *guest, char *out) {
    size_t prefix;
    translate(guest, out, &prefix);
    return out;
}

bool rt_fs_resolve(const char *guest, char *out, rt_fs_mode mode, int *error) {
    char host[OS_PATH_MAX];
    size_t prefix = 0;
    io_root root = translate(guest, host, &prefix);
    if (root == ROOT_NONE) return *error = ENOENT, false;
    if (root == ROOT_APK) {
        memcpy(out, host, sizeof host);
        return true;
    }
    char root_real[PATH_MAX];
    if (!realpath(root == ROOT_SAVE ? s_io.save : ".", root_real)) return *error = errno, false;

    // The root itself, or a name of "." or "..", is a folder that realpath settles whole.
    bool whole = host[prefix + strspn(host + prefix, "/")] == 0;

    // Split into the folder and the last component.
    size_t len = strlen(host);
    size_t trail = 0;
    while (len - trail > 1 && host[len - trail - 1] == '/')
        trail++;
    host[len - trail] = 0;
    char *slash = strrchr(host, '/');
    const char *name = slash ? slash + 1 : host;
    char dir[OS_PATH_MAX];
    if (!slash)
        snprintf(dir, sizeof dir, ".");
    else if (slash == host)
        snprintf(dir, sizeof dir, "/");
    else
        snprintf(dir, sizeof dir, "%.*s", (int)(slash - host), host);

    char real[PATH_MAX];
    if (whole || is_dot_name(name)) {
        if (!realpath(host, real)) return *error = errno, false;
        if (!inside(real, root_real)) return *error = ENOENT, false;
        return emit(out, real, error);
    }
    if (!realpath(dir, real)) return *error = errno, false;
    if (!inside(real, root_real)) return *error = ENOENT, false;
    char candidate[PATH_MAX + OS_PATH_MAX];
    snprintf(candidate, sizeof candidate, "%s/%s", strcmp(real, "/") ? real : "", name);

    struct stat st;
    if (mode == RT_FS_FOLLOW && lstat(candidate, &st) == 0 && S_ISLNK(st.st_mode)) {
        // A dangling link is refused, since creating through it would make a file wherever it
        // points. The guest cannot make links (the link shims refuse), so a link leading out of
        // the root is the user's own: a save file kept in a synced folder. It is followed when it
        // leads to a file; a folder behind it would open the rest of that tree to the guest.
        if (!realpath(candidate, real)) return *error = ENOENT, false;
        if (!inside(real, root_real) && (stat(real, &st) != 0 || !S_ISREG(st.st_mode)))
            return *error = ENOENT, false;
        return emit(out, real, error);
    }
    // A trailing slash would make the host follow a link in the last component, so it is kept
    // only where links are followed anyway (after the check above found none).
    if (trail && mode == RT_FS_FOLLOW) strcat(candidate, "/");
    return emit(out, candidate, error);
}

void rt_fs_reset() {
    std::lock_guard<std::mutex> lock(s_io.random_lock);
    s_io.apk[0] = s_io.save[0] = 0;
    s_io.outside.store(0);
    if (s_io.random_fd >= 0) close(s_io.random_fd);
    if (s_io.random_src >= 0) close(s_io.random_src);
    s_io.random_fd = -1;
    s_io.random_src = -1;
}

int rt_fs_outside_count() { return s_io.outside.load(); }

// ---- streams ----

static FILE *io_stream(uint64_t guest) {
    uint64_t off = guest - rt_addr(rt_sF);
    if (off < sizeof rt_sF) {
        uint64_t index = off / RT_GUEST_FILE_SIZE;
        return index == 0 ? stdin : index == 1 ? stdout : stderr;
    }
    return rt_ptr<FILE>(guest);
}

RT_SHIM(fopen) {
    const char *path = rt_arg_str(s, 0);
    const char *mode = rt_arg_str(s, 1);
    char host[OS_PATH_MAX];
    int error = 0;
    FILE *f = nullptr;
    if (rt_fs_resolve(path, host, RT_FS_FOLLOW, &error)) {
        char host_mode[16];
        snprintf(host_mode, sizeof host_mode, "%.12s%s", mode, strchr(mode, 'b') ? "" : "b");
        f = os_fopen(host, host_mode);
        if (!f) error = errno;
    }
    if (!f) rt_set_errno(error);
    if (rt_verbose) rt_log("fopen(%s, %s) -> %p", path, mode, (void *)f);
    rt_ret_ptr(s, f);
}

RT_SHIM(fclose) { rt_ret_int(s, fclose(io_stream(rt_arg_u64(s, 0)))); }
RT_SHIM(fflush) { rt_ret_int(s, fflush(rt_arg_u64(s, 0) ? io_stream(rt_arg_u64(s, 0)) : nullptr)); }
RT_SHIM(feof) { rt_ret_int(s, feof(io_stream(rt_arg_u64(s, 0)))); }
RT_SHIM(ferror) { rt_ret_int(s, ferror(io_stream(rt_arg_u64(s, 0)))); }
RT_SHIM(fgetc) { rt_ret_int(s, fgetc(io_stream(rt_arg_u64(s, 0)))); }
RT_SHIM(getc) { rt_ret_int(s, getc(io_stream(rt_arg_u64(s, 0)))); }
RT_SHIM(ungetc) { rt_ret_int(s, ungetc(rt_arg_i32(s, 0), io_stream(rt_arg_u64(s, 1)))); }
RT_SHIM(fputc) { rt_ret_int(s, fputc(rt_arg_i32(s, 0), io_stream(rt_arg_u64(s, 1)))); }

RT_SHIM(fread) {
    rt_ret_u64(
        s, fread(rt_arg_ptr<void>(s, 0), rt_arg_u64(s, 1), rt_arg_u64(s, 2), io_stream(rt_arg_u64(s, 3))));
}
RT_SHIM(fwrite) {
    rt_ret_u64(s, fwrite(rt_arg_ptr<const void>(s, 0), rt_arg_u64(s, 1), rt_arg_u64(s, 2),
                         io_stream(rt_arg_u64(s, 3))));
}
RT_SHIM(fseek) {
    rt_ret_int(s, fseeko(io_stream(rt_arg_u64(s, 0)), (off_t)rt_arg_i64(s, 1), rt_arg_i32(s, 2)));
}
RT_SHIM(ftell) { rt_ret_u64(s, (uint64_t)(int64_t)ftello(io_stream(rt_arg_u64(s, 0)))); }

namespace {

// Formats a guest printf call into `text` (8192 bytes) and returns the full length.
uint64_t format_valist(vmr_cpu *s, char *text, uint64_t format, uint64_t va_list) {
    rt_args args;
    rt_args_valist(&args, s, va_list);
    return rt_vformat(text, 8192, rt_ptr<const char>(format), &args);
}

} // namespace

RT_SHIM(vfprintf) {
    char text[8192];
    uint64_t n = format_valist(s, text, rt_arg_u64(s, 1), rt_arg_u64(s, 2));
    FILE *f = io_stream(rt_arg_u64(s, 0));
    if (f == stdout || f == stderr)
        rt_log("[guest %s] %s", f == stdout ? "stdout" : "stderr", text);
    else
        fwrite(text, 1, n < 8191 ? n : 8191, f);
    rt_ret_int(s, (int32_t)n);
}

RT_SHIM(vprintf) {
    char text[8192];
    uint64_t n = format_valist(s, text, rt_arg_u64(s, 0), rt_arg_u64(s, 1));
    rt_log("[guest stdout] %s", text);
    rt_ret_int(s, (int32_t)n);
}

// ---- descriptors ----

namespace {

bool is_random_device(const char *path) {
    return strcmp(path, "/dev/urandom") == 0 || strcmp(path, "/dev/random") == 0;
}

int host_open_flags(uint64_t guest) {
    int flags = O_CLOEXEC;
    switch (guest & 3) {
    case 0:
        flags |= O_RDONLY;
        break;
    case 1:
        flags |= O_WRONLY;
        break;
    default:
        flags |= O_RDWR;
        break;
    }
    if (guest & 0x40) flags |= O_CREAT;
    if (guest & 0x80) flags |= O_EXCL;
    if (guest & 0x200) flags |= O_TRUNC;
    if (guest & 0x400) flags |= O_APPEND;
    return flags;
}

} // namespace

RT_SHIM(open) {
    const char *path = rt_arg_str(s, 0);
    if (is_random_device(path)) {
        std::lock_guard<std::mutex> lock(s_io.random_lock);
        if (s_io.random_fd < 0) s_io.random_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        rt_ret_int(s, s_io.random_fd.load());
        return;
    }
    char host[OS_PATH_MAX];
    int error = 0;
    if (!rt_fs_resolve(path, host, RT_FS_FOLLOW, &error)) {
        rt_set_errno(error);
        rt_ret_int(s, -1);
        return;
    }
    if (os_is_dir(host)) {
        rt_ret_int(s, ::open("/dev/null", O_RDONLY | O_CLOEXEC));
        return;
    }
    int flags = host_open_flags(rt_arg_u64(s, 1));
    // The last component has been checked; a link planted there since is not followed.
    int fd = ::open(host, flags | O_NOFOLLOW, 0644);
    if (fd < 0) rt_set_errno(errno);
    if (rt_verbose) rt_log("open(%s) -> %d", path, fd);
    rt_ret_int(s, fd);
}

RT_SHIM(close) {
    int fd = rt_arg_i32(s, 0);
    if (fd >= 0 && fd == s_io.random_fd) {
        rt_ret_int(s, 0);
        return;
    }
    rt_ret_int(s, ::close(fd));
}

RT_SHIM(read) {
    int fd = rt_arg_i32(s, 0);
    uint8_t *buf = rt_arg_ptr<uint8_t>(s, 1);
    uint64_t n = rt_arg_u64(s, 2);
    if (fd < 0 || fd != s_io.random_fd) {
        ssize_t r = ::read(fd, buf, n);
        rt_ret_sys(s, r);
        return;
    }
    int src;
    {
        std::lock_guard<std::mutex> lock(s_io.random_lock);
        if (s_io.random_src < 0) s_io.random_src = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        src = s_io.random_src;
    }
    uint64_t got = 0;
    while (src >= 0 && got < n) {
        ssize_t r = ::read(src, buf + got, n - got);
        if (r <= 0) break;
        got += (uint64_t)r;
    }
    for (; got < n; got++)
        buf[got] = (uint8_t)SDL_rand(256);
    rt_ret_u64(s, n);
}

// write: the guest's standard output and error go to the runtime log, one entry per call;
// other descriptors are host descriptors.
RT_SHIM(write) {
    int fd = rt_arg_i32(s, 0);
    const char *buf = rt_arg_str(s, 1);
    uint64_t n = rt_arg_u64(s, 2);
    if (fd == 1 || fd == 2) {
        char text[4096];
        size_t k = n < sizeof text - 1 ? (size_t)n : sizeof text - 1;
        memcpy(text, buf, k);
        text[k] = 0;
        rt_log("[guest fd %d] %s", fd, text);
        rt_ret_u64(s, n);
        return;
    }
    ssize_t r = ::write(fd, buf, (size_t)n);
    rt_ret_sys(s, r);
}

RT_SHIM(lseek) {
    off_t r = ::lseek(rt_arg_i32(s, 0), (off_t)rt_arg_i64(s, 1), rt_arg_i32(s, 2));
    rt_ret_sys(s, r);
}

RT_SHIM(fsync) { rt_ret_int(s, ::fsync(rt_arg_i32(s, 0))); }
RT_SHIM(ftruncate) { rt_ret_int(s, ::ftruncate(rt_arg_i32(s, 0), (off_t)rt_arg_i64(s, 1))); }

RT_SHIM(fcntl) {
    constexpr int kGetLock = 5;
    constexpr uint16_t kUnlocked = 2;
    if (rt_arg_i32(s, 1) == kGetLock && rt_arg_u64(s, 2)) memcpy(rt_arg_ptr<void>(s, 2), &kUnlocked, 2);
    if (rt_verbose)
        rt_log("fcntl(%d, %d, %#llx) lr %s", rt_arg_i32(s, 0), rt_arg_i32(s, 1),
               (unsigned long long)rt_arg_u64(s, 2), rt_symbol_name(s->x[30]));
    rt_ret_int(s, 0);
}

RT_SHIM(fchown) { rt_ret_int(s, 0); }
