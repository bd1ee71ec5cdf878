// Shared by the files of launcher/ and their tests; no other folder includes it.
#pragma once

#include <cstdio>

#include "launcher/launcher.h"

// Finds a tool: the program folder joined with `relative` when that exists, else the value of the
// environment variable `env` followed by `suffix` when the variable is set (even to ""), else
// `fallback`. The result is at most 1023 bytes.
char *rt_tool_path(char *buf, const char *relative, const char *env, const char *suffix, const char *fallback);

// What one run of the script reports, line by line, through `rt_install_script_line`.
struct rt_install_run {
    FILE *log; // install.log, or null when it could not be created
    bool cli;  // progress on standard output instead of the launcher's callback
    int lines; // output lines seen: a child that spoke was started, whatever its end
};
void rt_install_script_line(void *context, const char *line);
