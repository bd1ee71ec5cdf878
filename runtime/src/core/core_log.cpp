// The runtime log and the one orderly stop.
#include <SDL3/SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include "core/core.h"

bool rt_verbose;
bool rt_interactive;

static struct {
    std::mutex lock; // guards opening the file; writes are single calls
    char path[1024] = "vmr_runtime.log";
    int fd = -1;
    std::atomic<bool> used; // a message was logged: the path is fixed from now on
} s_log;

void rt_log_set_path(const char *path) {
    std::lock_guard<std::mutex> guard(s_log.lock);
    if (s_log.used.load()) return;
    snprintf(s_log.path, sizeof s_log.path, "%s", path);
}

static void write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w <= 0) return;
        p += w;
        n -= (size_t)w;
    }
}

static void log_line(char *msg, size_t len) {
    // The message and its line end go to each stream in one write so lines never interleave.
    msg[len] = '\n';
    int fd;
    {
        std::lock_guard<std::mutex> guard(s_log.lock);
        s_log.used = true;
        if (s_log.fd < 0) s_log.fd = open(s_log.path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        fd = s_log.fd;
    }
    write_all(2, msg, len + 1);
    if (fd >= 0) write_all(fd, msg, len + 1);
}

void rt_log_raw(const char *text, size_t len) {
    // No lock and no stdio: the crash handler calls this. A file not yet open is opened here.
    int fd = __atomic_load_n(&s_log.fd, __ATOMIC_ACQUIRE);
    if (fd < 0) fd = open(s_log.path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    write_all(2, text, len);
    if (fd >= 0) write_all(fd, text, len);
}

static size_t format_message(char *buf, size_t size, const char *fmt, va_list ap) {
    int n = vsnprintf(buf, size - 1, fmt, ap);
    if (n < 0) n = 0;
    if ((size_t)n > size - 2) n = (int)(size - 2);
    return (size_t)n;
}

void rt_log(const char *fmt, ...) {
    char buf[4097]; // 4095 characters, the line end and the terminator
    va_list ap;
    va_start(ap, fmt);
    size_t n = format_message(buf, sizeof buf, fmt, ap);
    va_end(ap);
    log_line(buf, n);
}

void rt_fatal(const char *fmt, ...) {
    char msg[4097];
    va_list ap;
    va_start(ap, fmt);
    size_t n = format_message(msg, sizeof msg, fmt, ap);
    va_end(ap);
    msg[n] = 0;
    rt_log("FATAL: %s", msg);
    if (rt_interactive) {
        char text[4300];
        snprintf(text, sizeof text,
                 "Vellumoor stopped because of an error:\n\n%s\n\nDetails are in game/vmr_runtime.log.", msg);
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Vellumoor Recomp", text, nullptr);
    }
    _exit(3);
}
