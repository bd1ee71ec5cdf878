// The log of a fuzz target: silenced so the fuzzer runs at full speed. Nothing a target calls may
// stop the program in an orderly way, so a fatal error is a finding: it aborts.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core/core.h"

void rt_log(const char *, ...) {}
void rt_fatal(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    abort();
}
