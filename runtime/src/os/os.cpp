// The host layer: folders, files, child processes, the desktop and the clock.
// Everything reports by its result; nothing here logs or stops the program.
#include "os/os.h"

#include <SDL3/SDL.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

static struct {
    char exe_dir[OS_PATH_MAX];
    char data_dir[OS_PATH_MAX];
    char game_dir[OS_PATH_MAX];
    char exe_path[OS_PATH_MAX];
} s_os = {".", ".", "./game", ""};

static void copy_path(char *dst, const char *src) { snprintf(dst, OS_PATH_MAX, "%s", src); }

// Strips trailing separators while more than one character remains ("/" stays "/").
static void strip_trailing(char *p) {
    size_t n = strlen(p);
    while (n > 1 && (p[n - 1] == '/' || p[n - 1] == '\\'))
        p[--n] = 0;
}

void os_paths_set(const char *exe_dir, const char *data_dir) {
    copy_path(s_os.exe_dir, exe_dir);
    strip_trailing(s_os.exe_dir);
    copy_path(s_os.data_dir, data_dir);
    strip_trailing(s_os.data_dir);
    os_join(s_os.game_dir, sizeof s_os.game_dir, s_os.data_dir, "game", nullptr);
}

void os_paths_init() {
    const char *base = SDL_GetBasePath();
    char exe[OS_PATH_MAX];
    copy_path(exe, base && *base ? base : ".");
    char data[OS_PATH_MAX];
    copy_path(data, exe);
    if (char *pref = SDL_GetPrefPath("", "VellumoorRecomp")) {
        copy_path(data, pref);
        SDL_free(pref);
    }
    os_paths_set(exe, data);
}

const char *os_exe_dir() { return s_os.exe_dir; }
const char *os_data_dir() { return s_os.data_dir; }
const char *os_game_dir() { return s_os.game_dir; }

const char *os_exe_path() {
    if (s_os.exe_path[0]) return s_os.exe_path;
    char buf[OS_PATH_MAX];
    bool ok = false;
#if defined(__APPLE__)
    uint32_t size = sizeof buf;
    ok = _NSGetExecutablePath(buf, &size) == 0;
#else
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
        buf[n] = 0;
        ok = true;
    }
#endif
    if (ok)
        copy_path(s_os.exe_path, buf);
    else
        os_join(s_os.exe_path, sizeof s_os.exe_path, s_os.exe_dir, "VellumoorRecomp", nullptr);
    return s_os.exe_path;
}

char *os_join(char *buf, size_t size, const char *first, ...) {
    if (size == 0) return buf;
    snprintf(buf, size, "%s", first ? first : "");
    size_t n = strlen(buf);
    va_list ap;
    va_start(ap, first);
    while (const char *part = va_arg(ap, const char *)) {
        bool sep = n > 0 && buf[n - 1] != '/' && buf[n - 1] != '\\';
        snprintf(buf + n, size - n, "%s%s", sep ? "/" : "", part);
        n = strlen(buf);
    }
    va_end(ap);
    return buf;
}

bool os_absolute(char *buf, size_t size, const char *path) {
    char cwd[OS_PATH_MAX];
    bool relative = path[0] != '/';
    if (relative && !getcwd(cwd, sizeof cwd)) return false;
    int n = snprintf(buf, size, "%s%s%s", relative ? cwd : "", relative && strcmp(cwd, "/") ? "/" : "", path);
    return n >= 0 && (size_t)n < size;
}

FILE *os_fopen(const char *path, const char *mode) { return fopen(path, mode); }

bool os_exists(const char *path) {
    struct stat st;
    return lstat(path, &st) == 0;
}

bool os_is_dir(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool os_mkdir(const char *path) {
    char p[OS_PATH_MAX];
    copy_path(p, path);
    size_t n = strlen(p);
    if (n == 0) return false;
    for (size_t i = 1; i <= n; i++) {
        if (p[i] != '/' && p[i] != 0) continue;
        char c = p[i];
        p[i] = 0;
        if (mkdir(p, 0755) != 0 && errno != EEXIST) return false;
        p[i] = c;
    }
    return os_is_dir(path);
}

bool os_remove(const char *path) { return remove(path) == 0; }

bool os_copy_file(const char *from, const char *to) {
    // Only a regular file is copied: opening a pipe would wait for a writer, and a device such as
    // /dev/zero never ends. The open does not wait; the reads after the check are ordinary.
    int in = open(from, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st;
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(in);
        errno = EINVAL;
        return false;
    }
    fcntl(in, F_SETFL, fcntl(in, F_GETFL) & ~O_NONBLOCK);
    int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = out >= 0;
    static thread_local char chunk[65536];
    while (ok) {
        ssize_t r = read(in, chunk, sizeof chunk);
        if (r == 0) break;
        if (r < 0) {
            ok = errno == EINTR;
            continue;
        }
        for (ssize_t done = 0; ok && done < r;) {
            ssize_t w = write(out, chunk + done, (size_t)(r - done));
            if (w < 0 && errno == EINTR) continue;
            ok = w > 0;
            done += w;
        }
    }
    if (out >= 0) {
        ok = ok && fchmod(out, st.st_mode & 07777) == 0;
        ok = close(out) == 0 && ok;
    }
    close(in);
    return ok;
}

bool os_rename(const char *from, const char *to) {
    if (rename(from, to) == 0) return true;
    remove(to);
    return rename(from, to) == 0;
}

int64_t os_file_size(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 ? (int64_t)st.st_size : -1;
}

int64_t os_file_mtime(const char *path) {
    struct stat st;
    if (stat(path, &st) != 0) return 0;
#if defined(__APPLE__)
    return (int64_t)st.st_mtimespec.tv_sec * 1000000000 + st.st_mtimespec.tv_nsec;
#else
    return (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
#endif
}

char *os_read_file(const char *path, size_t *length) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    size_t cap = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? (size_t)st.st_size + 1 : 4096;
    size_t n = 0;
    char *buf = (char *)malloc(cap);
    while (buf) {
        if (n + 1 >= cap) { // the file grew or its size was unknown
            char *bigger = (char *)realloc(buf, cap * 2);
            if (!bigger) {
                free(buf);
                buf = nullptr;
                break;
            }
            buf = bigger;
            cap *= 2;
        }
        ssize_t r = read(fd, buf + n, cap - 1 - n);
        if (r == 0) break;
        if (r < 0) {
            if (errno == EINTR) continue;
            free(buf);
            buf = nullptr;
            break;
        }
        n += (size_t)r;
    }
    close(fd);
    if (!buf) return nullptr;
    buf[n] = 0;
    if (length) *length = n;
    return buf;
}

bool os_write_file(const char *path, const void *data, size_t length) {
    FILE *f = fopen(path, "wb");
    if (!f) return false;
    bool ok = fwrite(data, 1, length, f) == length;
    return fclose(f) == 0 && ok;
}

bool os_list_dir(const char *path, os_dir_fn fn, void *user) {
    DIR *d = opendir(path);
    if (!d) return false;
    while (struct dirent *e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        bool is_dir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st;
            is_dir = fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (fn(user, e->d_name, is_dir)) break;
    }
    closedir(d);
    return true;
}

static int remove_entry(void *user, const char *name, bool) {
    char p[OS_PATH_MAX];
    os_join(p, sizeof p, (const char *)user, name, nullptr);
    os_remove_tree(p);
    return 0;
}

bool os_remove_tree(const char *path) {
    struct stat st;
    if (lstat(path, &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) { // lstat: a link to a folder is removed as a link, never walked
        os_list_dir(path, remove_entry, (void *)path);
        return rmdir(path) == 0;
    }
    return unlink(path) == 0;
}

// ---- shared libraries ----

static uint64_t get_le(const unsigned char *p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; i--)
        v = v << 8 | p[i];
    return v;
}

// True when [offset, offset + length) lies inside a file of `size` bytes, without overflowing.
static bool inside_file(uint64_t offset, uint64_t length, uint64_t size) {
    return offset <= size && length <= size - offset;
}

#define LIB_FAIL(...) (snprintf(why, size, __VA_ARGS__), false)

// ELF64: the program header table and every loadable segment's file bytes.
static bool check_elf(const unsigned char *f, uint64_t n, char *why, size_t size) {
    if (n < 64) return LIB_FAIL("the file is cut short: %llu of at least 64 bytes", (unsigned long long)n);
    if (f[4] != 2 || f[5] != 1) return LIB_FAIL("not a 64-bit little-endian library");
    uint64_t phoff = get_le(f + 32, 8), phentsize = get_le(f + 54, 2), phnum = get_le(f + 56, 2);
    if (phnum == 0 || phentsize < 56) return LIB_FAIL("it has no usable program headers");
    if (!inside_file(phoff, phnum * phentsize, n))
        return LIB_FAIL("the file is cut short: its program headers end past its %llu bytes",
                        (unsigned long long)n);
    for (uint64_t i = 0; i < phnum; i++) {
        const unsigned char *ph = f + phoff + i * phentsize;
        if (get_le(ph, 4) != 1) continue; // only loadable segments are mapped from the file
        uint64_t offset = get_le(ph + 8, 8), filesz = get_le(ph + 32, 8);
        if (!inside_file(offset, filesz, n))
            return LIB_FAIL("the file is cut short: segment %llu ends at byte %llu, past its %llu bytes",
                            (unsigned long long)i, (unsigned long long)(offset + filesz),
                            (unsigned long long)n);
    }
    return true;
}

// Mach-O 64: the load commands and every segment's file bytes.
static bool check_macho(const unsigned char *f, uint64_t n, char *why, size_t size) {
    if (n < 32) return LIB_FAIL("the file is cut short: %llu of at least 32 bytes", (unsigned long long)n);
    uint64_t ncmds = get_le(f + 16, 4), cmds_size = get_le(f + 20, 4);
    if (!inside_file(32, cmds_size, n))
        return LIB_FAIL("the file is cut short: its load commands end past its %llu bytes",
                        (unsigned long long)n);
    uint64_t at = 32, end = 32 + cmds_size;
    for (uint64_t i = 0; i < ncmds; i++) {
        if (!inside_file(at, 8, end))
            return LIB_FAIL("load command %llu lies past the commands", (unsigned long long)i);
        uint64_t cmd = get_le(f + at, 4), cmdsize = get_le(f + at + 4, 4);
        if (cmdsize < 8 || !inside_file(at, cmdsize, end))
            return LIB_FAIL("load command %llu has a bad size", (unsigned long long)i);
        if (cmd == 0x19 && cmdsize >= 72) { // LC_SEGMENT_64
            uint64_t offset = get_le(f + at + 40, 8), filesz = get_le(f + at + 48, 8);
            if (!inside_file(offset, filesz, n))
                return LIB_FAIL("the file is cut short: segment %llu ends at byte %llu, past its %llu bytes",
                                (unsigned long long)i, (unsigned long long)(offset + filesz),
                                (unsigned long long)n);
        }
        at += cmdsize;
    }
    return true;
}

bool os_library_check(const char *path, char *why, size_t size) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return LIB_FAIL("%s", strerror(errno));
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return LIB_FAIL("not a regular file");
    }
    uint64_t n = (uint64_t)st.st_size;
    void *map = n ? mmap(nullptr, n, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    close(fd);
    if (n == 0) return LIB_FAIL("the file is empty");
    if (map == MAP_FAILED) return LIB_FAIL("%s", strerror(errno));
    const unsigned char *f = static_cast<const unsigned char *>(map);
    bool ok;
    if (n >= 4 && memcmp(f,
                         "\x7f"
                         "ELF",
                         4) == 0)
        ok = check_elf(f, n, why, size);
    else if (n >= 4 && get_le(f, 4) == 0xFEEDFACFu)
        ok = check_macho(f, n, why, size);
    else
        ok = LIB_FAIL("not a shared library of this system");
    munmap(map, n);
    return ok;
}

#undef LIB_FAIL

// ---- processes ----

static bool make_pipe(int fds[2]) {
    if (pipe(fds) != 0) return false;
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return true;
}

// In a forked child: the forking thread's blocked signals are not the child's.
static void unblock_signals() {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// In a forked child: runs argv[0] in cwd with stdout and stderr on out_fd (when not -1); on
// failure, reports errno on report_fd and ends with 127. Only async-signal-safe calls.
[[noreturn]] static void exec_child(const char *const *argv, const char *cwd, int out_fd, int report_fd) {
    unblock_signals();
    if (out_fd >= 0) {
        dup2(out_fd, 1);
        dup2(out_fd, 2);
    }
    int err = 0;
    if (cwd && *cwd && chdir(cwd) != 0) err = errno;
    if (!err) {
        execvp(argv[0], (char *const *)argv);
        err = errno;
    }
    ssize_t ignored = write(report_fd, &err, sizeof err);
    (void)ignored;
    _exit(127);
}

#ifdef __linux__
// A child the program waits for ends with the program, and so does everything it starts: a guard
// process leads the child's process group and, when the program dies (even by SIGKILL, through the
// parent-death signal), kills the whole group. Otherwise it waits for the child and ends the way it
// ended, so the program sees the child's own status. Only async-signal-safe calls.
static void kill_own_group(int) { kill(0, SIGKILL); }

[[noreturn]] static void guard_child(const char *const *argv, const char *cwd, int out_fd, int report[2],
                                     pid_t program) {
    setpgid(0, 0);
    struct sigaction sa = {};
    sa.sa_handler = kill_own_group;
    sigaction(SIGHUP, &sa, nullptr);
    unblock_signals();
    prctl(PR_SET_PDEATHSIG, SIGHUP);
    if (getppid() != program) kill(0, SIGKILL); // the program died before the signal was set
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGHUP, SIG_DFL);
        exec_child(argv, cwd, out_fd, report[1]);
    }
    // The program reads the report pipe and the output until their last writer closes them.
    close(report[1]);
    if (out_fd >= 0) close(out_fd);
    if (child < 0) _exit(127);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
        signal(WTERMSIG(status), SIG_DFL);
        kill(getpid(), WTERMSIG(status));
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}
#endif

// Starts argv[0] with stdout and stderr on `out_fd` (or inherited when -1); returns the pid or -1.
// A detached child lives on by itself; any other child leads a process group, which os_run's
// cancel kills whole, and ends with the program where the system allows.
static pid_t start_child(const char *const *argv, const char *cwd, int out_fd, bool detach) {
    int report[2]; // carries errno from a failed exec back to the parent
    if (!make_pipe(report)) return -1;
#ifdef __linux__
    const pid_t program = getpid();
#endif
    pid_t pid = fork();
    if (pid == 0) {
        if (detach) {
            setsid();
            if (fork() != 0) _exit(0);
        } else {
#ifdef __linux__
            guard_child(argv, cwd, out_fd, report, program);
#else
            setpgid(0, 0);
#endif
        }
        exec_child(argv, cwd, out_fd, report[1]);
    }
    if (pid > 0 && !detach) setpgid(pid, pid); // as the child does: whichever runs first
    close(report[1]);
    int err = 0;
    ssize_t r = pid > 0 ? read(report[0], &err, sizeof err) : -1;
    close(report[0]);
    if (pid > 0 && detach) waitpid(pid, nullptr, 0); // the intermediate child exits at once
    if (pid < 0 || r > 0) {
        if (pid > 0 && !detach) waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

static int exit_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return -1;
}

int os_run(const char *const *argv, const char *cwd, os_line_fn fn, void *user, const volatile int *cancel) {
    int out[2];
    if (!make_pipe(out)) return -1;
    pid_t pid = start_child(argv, cwd, out[1], false);
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        return -1;
    }
    fcntl(out[0], F_SETFL, fcntl(out[0], F_GETFL) | O_NONBLOCK);
    char line[4096];
    size_t len = 0;
    char chunk[4096];
    bool ended = false;
    int status = 0;
    for (;;) {
        if (cancel && *cancel) {
            kill(-pid, SIGKILL); // the child's whole process group
            break;
        }
        ssize_t r = read(out[0], chunk, sizeof chunk);
        if (r > 0) {
            for (ssize_t i = 0; i < r; i++) {
                char c = chunk[i];
                if (c == '\r') continue;
                if (c != '\n' && len == sizeof line - 1) { // full: end the line, the byte starts the next
                    line[len] = 0;
                    if (fn) fn(user, line);
                    len = 0;
                }
                if (c == '\n') {
                    line[len] = 0;
                    if (fn) fn(user, line);
                    len = 0;
                } else {
                    line[len++] = c;
                }
            }
            continue;
        }
        if (r == 0 || (errno != EAGAIN && errno != EINTR)) break;
        if (ended) break;
        // Nothing to read yet: a grandchild may hold the pipe open, so also watch the child itself.
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) {
            ended = true;
            continue;
        }
        struct pollfd p = {out[0], POLLIN, 0};
        poll(&p, 1, 5);
    }
    if (len > 0) {
        line[len] = 0;
        if (fn) fn(user, line);
    }
    close(out[0]);
    if (!ended) {
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    return exit_code(status);
}

bool os_spawn(const char *const *argv, const char *cwd) { return start_child(argv, cwd, -1, true) >= 0; }

// ---- desktop ----

void os_file_url(char *buf, size_t size, const char *path) {
    const size_t limit = 1036;
    size_t n = (size_t)snprintf(buf, size, path[0] == '/' ? "file://" : "file:///");
    for (const char *p = path; *p && n < limit && n + 4 < size; p++) {
        char c = *p == '\\' ? '/' : *p;
        if (c == ' ' || c == '#' || c == '%')
            n += (size_t)snprintf(buf + n, size - n, "%%%02X", (unsigned char)c);
        else
            buf[n++] = c;
    }
    buf[n] = 0;
}

bool os_open_folder(const char *path) {
    os_mkdir(path);
    char url[1100];
    os_file_url(url, sizeof url, path);
    return SDL_OpenURL(url);
}

bool os_open_file(const char *path) {
    char url[1100];
    os_file_url(url, sizeof url, path);
    return SDL_OpenURL(url);
}

bool os_local_time(int *year, int *month, int *day, int *hour, int *minute, int *second, int *ms) {
    struct timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return false;
    struct tm tm;
    if (!localtime_r(&ts.tv_sec, &tm)) return false;
    if (year) *year = tm.tm_year + 1900;
    if (month) *month = tm.tm_mon + 1;
    if (day) *day = tm.tm_mday;
    if (hour) *hour = tm.tm_hour;
    if (minute) *minute = tm.tm_min;
    if (second) *second = tm.tm_sec;
    if (ms) *ms = (int)(ts.tv_nsec / 1000000);
    return true;
}

void *os_alloc_pages(size_t length) {
    void *p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

// Large blocks are whole, aligned multiples of 2 MB so the system can back all of them with large
// pages: in a virtual machine each small-page fault costs microseconds.
static constexpr size_t LARGE_PAGE = 2u << 20;
static size_t large_length(size_t length) { return (length + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1); }

void *os_alloc_pages_large(size_t length) {
    size_t len = large_length(length);
    if (len < length || len + LARGE_PAGE < len) return nullptr;
    void *raw = mmap(nullptr, len + LARGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    uintptr_t start = ((uintptr_t)raw + LARGE_PAGE - 1) & ~(uintptr_t)(LARGE_PAGE - 1);
    size_t head = start - (uintptr_t)raw;
    if (head) munmap(raw, head);
    if (LARGE_PAGE - head) munmap((void *)(start + len), LARGE_PAGE - head);
#if defined(MADV_HUGEPAGE)
    madvise((void *)start, len, MADV_HUGEPAGE); // advice only: small pages still work
#endif
    return (void *)start;
}

void os_free_pages_large(void *pages, size_t length) {
    if (pages) munmap(pages, large_length(length));
}

void os_free_pages(void *pages, size_t length) {
    if (pages) munmap(pages, length);
}

void os_window_dark_titlebar(void *) {}

uint64_t os_ticks_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}
