// Start-up and installation of the sample game, from the program folder:
//  - time to the first frame of a headless run (the program logs it, measured from its start),
//    against the sum of the parts of that start measured here in the same run: reading the
//    game's files, dlopen of the translated module, loading the game image and the time the run
//    spent in the game's own start-up code (its constructors, NativeInit and first NativeRender,
//    as the program logs it), which the runtime cannot shorten (goal: <= 1.5x); the same without
//    the game's code, and the first visible frame of a windowed run beside it;
//  - install time of the sample APK, and how much of it is translation.
// The machine may be shared, so every figure is the fastest of several interleaved rounds.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/test_shell.h"
#include "core/core_internal.h"
#include "quiet_stderr.h"

namespace {

const std::string APP = VMR_APP_DIR;
std::string g_data, g_game;

double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct first_frame {
    double whole, game; // ms after the program started; ms of it in the game's code
};

// The program's own figures: "start-up: first frame X ms after the program started, Y ms of it
// in the game's code".
first_frame first_frame_ms(bool windowed = false) {
    ShellRun r = shell_run("XDG_DATA_HOME='" + g_data + "' SDL_VIDEO_DRIVER=offscreen SDL_AUDIO_DRIVER=dummy '" + APP +
                           (windowed ? "/VellumoorRecomp' --play --novsync --frames 1 2>&1"
                                     : "/VellumoorRecomp' --play --headless --frames 1 2>&1"));
    size_t at = r.output.find("start-up: first frame ");
    if (r.status != 0 || at == std::string::npos) {
        fprintf(stderr, "sample_bench: the %s run failed (status %d):\n%s\n", windowed ? "windowed" : "headless", r.status,
                r.output.c_str());
        exit(1);
    }
    const char *p = r.output.c_str() + at + strlen("start-up: first frame ");
    char *end = nullptr;
    first_frame f{strtod(p, &end), 0};
    const char *game = strstr(end, "started, ");
    if (!game) {
        fprintf(stderr, "sample_bench: no game time in the start-up line:\n%s\n", r.output.c_str());
        exit(1);
    }
    f.game = strtod(game + strlen("started, "), nullptr);
    return f;
}

size_t read_whole(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        fprintf(stderr, "sample_bench: cannot open %s\n", path.c_str());
        exit(1);
    }
    static std::vector<char> buf(1 << 20);
    size_t total = 0;
    for (ssize_t n; (n = read(fd, buf.data(), buf.size())) > 0;)
        total += (size_t)n;
    close(fd);
    return total;
}

double read_files_ms() {
    double t0 = now_ms();
    for (const char *name : {"vellumoor.apk", "libOrinGame.so", "vmr_game.dylib"})
        read_whole(g_game + "/" + name);
    return now_ms() - t0;
}

// dlopen as the loader does it; dlclose unloads it again, so every round maps it afresh.
double dlopen_ms() {
    double t0 = now_ms();
    void *h = dlopen((g_game + "/vmr_game.dylib").c_str(), RTLD_NOW | RTLD_LOCAL);
    double t = now_ms() - t0;
    if (!h) {
        fprintf(stderr, "sample_bench: dlopen: %s\n", dlerror());
        exit(1);
    }
    dlclose(h);
    return t;
}

double image_load_ms() {
    quiet_stderr q;
    double t0 = now_ms();
    rt_load_image((g_game + "/libOrinGame.so").c_str());
    double t = now_ms() - t0;
    core_image_unload();
    return t;
}

double install_s(const std::string &apk) {
    double t0 = now_ms();
    ShellRun r = shell_run("XDG_DATA_HOME='" + g_data + "' '" + APP + "/VellumoorRecomp' --install '" + apk +
                           "' 2>&1");
    if (r.status != 0) {
        fprintf(stderr, "sample_bench: install failed:\n%s\n", r.output.c_str());
        exit(1);
    }
    return (now_ms() - t0) / 1e3;
}

double translate_s() {
    std::string out = g_data + "/translated";
    double t0 = now_ms();
    ShellRun r = shell_run("rm -rf '" + out + "' && mkdir -p '" + out + "' && '" + APP +
                           "/translator/vmr-translate' --quiet --hooks '" + APP +
                           "/translator/tools/games/vellumoor-sample/hooks.txt' '" + g_game +
                           "/libOrinGame.so' '" + out + "' 2>&1");
    if (r.status != 0) {
        fprintf(stderr, "sample_bench: translation failed:\n%s\n", r.output.c_str());
        exit(1);
    }
    return (now_ms() - t0) / 1e3;
}

} // namespace

int main(int argc, char **argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 20;
    char tmpl[] = "/tmp/sample_bench.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    g_data = tmpl;
    g_game = g_data + "/VellumoorRecomp/game";
    rt_log_set_path((g_data + "/bench.log").c_str());

    // Installation: twice, the second time over the first as a reinstall does.
    std::string apk = APP + "/sample/vellumoor-sample.apk";
    double install = std::min(install_s(apk), install_s(apk));
    double translate = 1e300;
    for (int i = 0; i < 3; i++)
        translate = std::min(translate, translate_s());
    printf("install of the sample APK: %.2f s, of which translation %.3f s; compiling, linking and copying "
           "%.2f s\n",
           install, translate, install - translate);

    first_frame best{1e300, 0}, window{1e300, 0};
    double files = 1e300, open = 1e300, image = 1e300;
    for (int i = 0; i < rounds; i++) {
        first_frame f = first_frame_ms();
        if (f.whole < best.whole) best = f;
        if (i < 5) {
            first_frame w = first_frame_ms(true);
            if (w.whole < window.whole) window = w;
        }
        files = std::min(files, read_files_ms());
        open = std::min(open, dlopen_ms());
        image = std::min(image, image_load_ms());
    }
    double parts = files + open + image;
    printf("first frame of a headless run: %.2f ms after start; parts %.2f ms (reading the game's files %.2f, "
           "dlopen of the module %.2f, image load %.2f, the game's own start-up code %.2f): %.2fx the parts "
           "(goal <= 1.5x)\n",
           best.whole, parts + best.game, files, open, image, best.game, best.whole / (parts + best.game));
    printf("without the game's code: %.2fx the other parts; the runtime's own share of the start-up: %.2f ms\n",
           best.whole / parts, best.whole - best.game - parts);
    printf("first visible frame of a windowed run (offscreen driver, Mesa): %.2f ms after start, %.2f ms of it in "
           "the game's code\n",
           window.whole, window.game);
    shell_run("rm -rf '" + g_data + "'");
    return 0;
}
