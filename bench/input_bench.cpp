// Input latency inside the program: from an SDL event's timestamp to the game's entry call, for
// real key presses (xdotool's XTEST events) sent at random moments to the windowed sample game
// under Xvfb, as the program measures them in one run. The baseline is one logic step (1/60 s):
// every press should reach the game within it, the median well under it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../tests/test_shell.h"

namespace {

const std::string APP = VMR_APP_DIR;

} // namespace

int main(int argc, char **argv) {
    const int presses = argc > 1 ? atoi(argv[1]) : 150;
    if (system("(command -v xvfb-run && command -v xdotool) >/dev/null 2>&1") != 0) {
        fprintf(stderr, "input_bench: needs xvfb-run and xdotool\n");
        return 1;
    }
    char tmpl[] = "/tmp/input_bench.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string data = tmpl, log = data + "/VellumoorRecomp/game/vmr_runtime.log";
    ShellRun install = install_sample(data);
    if (install.status != 0) {
        fprintf(stderr, "input_bench: install failed:\n%s\n", install.output.c_str());
        return 1;
    }
    // Left and Right arrows (always bound, so every press is a game call), each press and release
    // at a random moment within 0 to 99 ms of the last.
    const std::string script = "\"$0\" --play --size 640x360 & pid=$!; "
                               "for i in $(seq 600); do grep -q \"first frame rendered\" \"$1\" 2>/dev/null "
                               "&& break; sleep 0.1; done; "
                               "xdotool search --sync --onlyvisible --pid $pid --name . windowfocus --sync; "
                               "for i in $(seq " +
                               std::to_string(presses) +
                               "); do "
                               "k=Left; [ $((RANDOM % 2)) = 1 ] && k=Right; "
                               "xdotool keydown $k; sleep 0.0$((RANDOM % 10))$((RANDOM % 10)); "
                               "xdotool keyup $k; sleep 0.0$((RANDOM % 10))$((RANDOM % 10)); done; "
                               "kill -TERM $pid; wait $pid";
    ShellRun run =
        shell_run("cd / && XDG_DATA_HOME='" + data +
                  "' SDL_AUDIO_DRIVER=dummy SDL_VIDEO_DRIVER=x11 xvfb-run -a -s '-screen 0 1280x720x24' "
                  "bash -c '" +
                  script + "' '" + APP + "/VellumoorRecomp' '" + log + "' 2>&1");
    const std::string text = read_file(log);
    shell_run("rm -rf '" + data + "'");
    const size_t at = text.find("input latency: ");
    int calls = 0;
    double median = 0, p95 = 0, max = 0;
    if (at == std::string::npos ||
        sscanf(text.c_str() + at,
               "input latency: %d game calls from events, median %lf ms, 95th percentile %lf ms, max %lf ms",
               &calls, &median, &p95, &max) != 4) {
        fprintf(stderr, "input_bench: the run reported no latency (status %d):\n%s\n%s\n", run.status,
                run.output.c_str(), text.c_str());
        return 1;
    }
    const double step = 1000.0 / 60;
    printf("input latency, %d key presses and releases from the X server reaching the game: median %.2f ms, "
           "95th percentile %.2f ms, max %.2f ms\n",
           calls, median, p95, max);
    printf("/ one logic step (%.1f ms): median %.2f, 95th percentile %.2f, max %.2f (goal: max <= 1)\n", step,
           median / step, p95 / step, max / step);
    return 0;
}
