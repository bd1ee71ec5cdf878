// Runs a shell command for a test and captures what it prints.
#pragma once

#include <cstdio>
#include <string>
#include <sys/wait.h>

struct ShellRun {
    int status; // the exit status, or -1 when the command did not exit normally
    std::string output;
};

inline ShellRun shell_run(const std::string &cmd) {
    ShellRun r{-1, ""};
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[65536];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        r.output.append(buf, n);
    int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

#ifdef VMR_APP_DIR
// Runs the program folder's executable (or another copy of it) from "/" with its data folder in
// data (XDG_DATA_HOME) and SDL's dummy audio. video is SDL's video driver for the run, which may be
// followed by a command that wraps the program (xvfb-run ...).
inline ShellRun program_run(const std::string &data, const std::string &args,
                            const std::string &video = "dummy",
                            const std::string &exe = VMR_APP_DIR "/VellumoorRecomp") {
    return shell_run("cd / && XDG_DATA_HOME='" + data + "' SDL_AUDIO_DRIVER=dummy SDL_VIDEO_DRIVER=" + video +
                     " '" + exe + "' " + args + " 2>&1");
}
#endif
