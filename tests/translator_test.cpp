// The translator checked against real AArch64 execution: each corpus program runs under qemu
// (static AArch64 Linux build) and through translator + runtime (Android-style library); the
// outputs must be equal byte for byte. Also: the decoder against llvm-mc's encodings.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "a64.h"
#include "core.h"

namespace {

const char *const kPrograms[] = {"ints", "floats", "control", "simd", "atomics", "jumps", "cpp", "libctext"};

std::string read_file(const std::string &path) {
    std::string out;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

std::string run_capture(const std::string &cmd) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// The first line where two outputs differ, for a readable failure.
std::string first_difference(const std::string &want, const std::string &got) {
    size_t i = 0;
    while (i < want.size() && i < got.size() && want[i] == got[i]) i++;
    size_t ls = want.rfind('\n', i == 0 ? 0 : i - 1);
    ls = ls == std::string::npos ? 0 : ls + 1;
    auto line_at = [&](const std::string &s) {
        size_t e = s.find('\n', ls);
        return ls < s.size() ? s.substr(ls, e == std::string::npos ? std::string::npos : e - ls) : std::string("<end>");
    };
    return "qemu:       " + line_at(want) + "\ntranslated: " + line_at(got);
}

// Loads the translated corpus in a child process (the runtime keeps one image per process) and
// runs every program, each writing to its own file. Returns the child's exit status.
int run_translated(int level, const std::string &dir) {
    std::string base = std::string(VMR_CORPUS_OUT) + "/corpus_O" + std::to_string(level);
    pid_t pid = fork();
    if (pid == 0) {
        rt_load_game_dll((base + "_module.so").c_str());
        rt_load_image((base + ".so").c_str());
        for (uint64_t i = 0; i < rt_img.init_count; i++) {
            uint64_t fn = *rt_ptr<uint64_t>(rt_addr(rt_img.base) + rt_img.init_array + 8 * i);
            if (fn && fn != ~0ull) rt_call(fn, 0);
        }
        for (const char *name : kPrograms) {
            std::string out = dir + "/" + name + ".out";
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0) _exit(10);
            uint64_t entry = rt_symbol((std::string("test_") + name).c_str());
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

class Corpus : public ::testing::TestWithParam<int> {};

TEST_P(Corpus, TranslatedOutputEqualsQemu) {
    int level = GetParam();
    std::string base = std::string(VMR_CORPUS_OUT) + "/corpus_O" + std::to_string(level);
    std::string log = read_file(base + "_c/translate.log");
    EXPECT_NE(log.find("vmr-translate: 0 unhandled instructions"), std::string::npos) << log;

    std::string dir = base + "_run";
    mkdir(dir.c_str(), 0755);
    int status = run_translated(level, dir);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "translated corpus stopped with status " << status;
    for (const char *name : kPrograms) {
        SCOPED_TRACE(name);
        std::string want = run_capture(std::string(VMR_QEMU_AARCH64) + " " + VMR_CORPUS_OUT + "/oracle_O" +
                                       std::to_string(level) + " " + name);
        std::string got = read_file(dir + "/" + name + ".out");
        ASSERT_FALSE(want.empty());
        EXPECT_TRUE(want == got) << first_difference(want, got);
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, Corpus, ::testing::Values(0, 2, 3),
                         [](const ::testing::TestParamInfo<int> &i) { return "O" + std::to_string(i.param); });

}  // namespace
