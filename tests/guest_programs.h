// Runs programs of a translated guest library: in a child process, since the runtime keeps one
// game image per process, the module and the image are loaded, the image's constructors run, and
// each program is called with a file descriptor of <dir>/<name>.out to write its output to.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "core/core.h"

// `setup` runs in the child before loading (a log path, a filesystem); `prefix` goes before each
// name to form the program's symbol. Returns the child's wait status; 0 when all programs ran.
template <typename Setup>
int run_guest_programs(const std::string &module, const std::string &image, const std::string &dir,
                       const char *const *names, size_t count, const char *prefix, Setup setup) {
    pid_t pid = fork();
    if (pid == 0) {
        setup();
        rt_load_game_dll(module.c_str());
        rt_load_image(image.c_str());
        for (uint64_t i = 0; i < rt_img.init_count; i++) {
            uint64_t fn = *rt_ptr<uint64_t>(rt_addr(rt_img.base) + rt_img.init_array + 8 * i);
            if (fn && fn != ~0ull) rt_call(fn, 0);
        }
        for (size_t k = 0; k < count; k++) {
            int fd = open((dir + "/" + names[k] + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0) _exit(10);
            uint64_t entry = rt_symbol((std::string(prefix) + names[k]).c_str());
            if (!entry) _exit(11);
            rt_call(entry, 1, (uint64_t)fd);
            close(fd);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}
