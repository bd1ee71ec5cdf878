// Runs a shell command for a test and captures what it prints.
#pragma once

#include <cstdio>
#include <string>
#include <sys/wait.h>

struct ShellRun {
    int status;  // the exit status, or -1 when the command did not exit normally
    std::string output;
};

inline ShellRun shell_run(const std::string &cmd) {
    ShellRun r{-1, ""};
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[65536];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.output.append(buf, n);
    int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}
