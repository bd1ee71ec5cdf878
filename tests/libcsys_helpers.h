// Helpers of the file, time and process shim tests: captured output streams and a clean guest
// CPU state of the calling thread.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/core.h"

// Sends a host descriptor (1 or 2) into a temporary file while alive; text() returns what
// arrived so far.
class fd_capture {
  public:
    explicit fd_capture(int fd) : fd_(fd) {
        fflush(fd == 1 ? stdout : stderr);
        snprintf(path_, sizeof path_, "/tmp/vmr_capture_XXXXXX");
        int tmp = mkstemp(path_);
        saved_ = dup(fd);
        dup2(tmp, fd);
        close(tmp);
    }
    ~fd_capture() {
        restore();
        unlink(path_);
    }
    std::string text() {
        fflush(fd_ == 1 ? stdout : stderr);
        std::string out;
        if (FILE *f = fopen(path_, "rb")) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, f)) > 0)
                out.append(buf, n);
            fclose(f);
        }
        return out;
    }
    void restore() {
        if (saved_ < 0) return;
        fflush(fd_ == 1 ? stdout : stderr);
        dup2(saved_, fd_);
        close(saved_);
        saved_ = -1;
    }

  private:
    int fd_;
    int saved_ = -1;
    char path_[64];
};

// The calling thread's own guest CPU state with argument registers and errno cleared, so that
// shims which report through the thread's errno are seen by the test.
inline vmr_cpu *fresh_cpu() {
    vmr_cpu *s = rt_thread_current();
    for (int i = 0; i < 8; i++)
        s->x[i] = 0;
    for (int i = 0; i < 8; i++)
        s->v[i] = vmr_v128{};
    s->guest_errno = 0;
    return s;
}

inline int32_t ret_int(const vmr_cpu *s) { return (int32_t)s->x[0]; }
