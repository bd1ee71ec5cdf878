// Loading an image logs a line to the standard error as well; benchmarks that load images in a
// loop silence it for the scope of one of these, so that their output stays readable.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

struct quiet_stderr {
    int saved;
    quiet_stderr() : saved(dup(2)) {
        fflush(stderr);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(null);
    }
    ~quiet_stderr() {
        fflush(stderr);
        dup2(saved, 2);
        close(saved);
    }
};
