// Guest file I/O shims.
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "core.h"

// write: the guest's standard output and error go to the runtime log, one entry per call;
// other descriptors are host descriptors.
RT_SHIM(write) {
    int fd = (int)s->x[0];
    const char *buf = rt_ptr<const char>(s->x[1]);
    uint64_t n = s->x[2];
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
    if (r < 0) rt_set_errno(errno);
    rt_ret_u64(s, (uint64_t)(int64_t)r);
}
