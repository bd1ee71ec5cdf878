// Runs a shell command for a test and captures what it prints.
#pragma once

#include <cstdio>
#include <string>
#include <sys/wait.h>

struct ShellRun {
    int status; // the exit status, or -1 when the command did not exit normally
    std::string output;
};

// A file's whole contents; empty when it cannot be read.
inline std::string read_file(const std::string &path) {
    std::string out;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    fclose(f);
    return out;
}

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

// Empties (or makes) the data folder and puts the installed sample game into it: a copy of the
// game folder the build installed once with the program's own --install (VMR_SAMPLE_INSTALLED),
// or, where the build has none, an install of its own. The copy's or the installer's run is
// returned for the caller to check.
inline ShellRun install_sample(const std::string &data) {
    shell_run("rm -rf '" + data + "' && mkdir -p '" + data + "'");
#ifdef VMR_SAMPLE_INSTALLED
    return shell_run("cp -a '" VMR_SAMPLE_INSTALLED "/VellumoorRecomp' '" + data + "/' 2>&1");
#else
    return program_run(data, "--install '" VMR_APP_DIR "/sample/vellumoor-sample.apk'");
#endif
}
#endif
