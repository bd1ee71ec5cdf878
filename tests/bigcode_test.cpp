// Large real C programs through the whole pipeline, checked against qemu: the Lua 5.4
// interpreter running a workload (tests/bigcode), translated at every optimisation level.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <sstream>
#include <string>
#include <vector>

#include "differential.h"
#include "guest_programs.h"

namespace {

// Splits the whitespace-separated list VMR_BIGCODE_CONFIGS into one test parameter per
// configuration; an empty list instantiates no test.
std::vector<std::string> configs() {
    std::vector<std::string> out;
    std::istringstream in(VMR_BIGCODE_CONFIGS);
    for (std::string c; in >> c;)
        out.push_back(c);
    return out;
}

class Lua : public ::testing::TestWithParam<std::string> {};

// For one configuration: checks that every undefined dynamic symbol of the translated library is a
// runtime import, checks that translation left no instruction unhandled, then compares the
// translated run's output byte for byte with the oracle run under qemu.
TEST_P(Lua, WorkloadOutputEqualsQemu) {
#ifdef VMR_BIGCODE_MISSING
    FAIL() << "the Lua sources are missing from " VMR_BIGCODE_MISSING "; run scripts/setup.sh";
#endif
    std::string config = GetParam(), base = std::string(VMR_BIGCODE_OUT) + "/lua_" + config;
    // The library imports only what the runtime provides (at -O0 the compiler calls even abs).
    std::string imports = "\n" + read_file(VMR_SOURCE_DIR "/runtime/imports.txt");
    // readelf column 7 is the section index and column 8 the name; the awk filter keeps the named
    // symbols whose section is UND.
    std::string undefined = run_capture("/usr/lib/llvm-14/bin/llvm-readelf --dyn-syms " + base +
                                        ".so | awk '$7 == \"UND\" && $8 != \"\" {print $8}'");
    std::istringstream names_in(undefined);
    int count = 0;
    for (std::string name; names_in >> name; count++)
        EXPECT_NE(imports.find("\n" + name + "\n"), std::string::npos)
            << name << " is not an import of the runtime";
    // Requires more than ten undefined names, so an empty or failed readelf run cannot let the
    // loop above pass with nothing checked.
    EXPECT_GT(count, 10);
    std::string log = read_file(base + "_c/translate.log");
    EXPECT_NE(log.find("vmr-translate: 0 unhandled instructions"), std::string::npos) << log;
    EXPECT_NE(log.find("vmr-translate: 0 indirect branches left to the safety net"), std::string::npos)
        << log;

    std::string want =
        run_capture(std::string(VMR_QEMU_AARCH64) + " -cpu max " + VMR_BIGCODE_OUT + "/lua_oracle_" + config);
    // An oracle that did not reach the script's end stops the test here, before the translated run
    // is compared with it.
    ASSERT_NE(want.find("result: end"), std::string::npos) << want;
    std::string dir = base + "_run";
    mkdir(dir.c_str(), 0755);
    const char *const names[] = {"lua"};
    int status = run_guest_programs(base + "_module.so", base + ".so", dir, names, 1, "test_", [] {});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "translated Lua stopped with status " << status;
    std::string got = read_file(dir + "/lua.out");
    EXPECT_TRUE(want == got) << first_difference(want, got);
}

INSTANTIATE_TEST_SUITE_P(Levels, Lua, ::testing::ValuesIn(configs()),
                         [](const ::testing::TestParamInfo<std::string> &i) { return i.param; });

} // namespace
