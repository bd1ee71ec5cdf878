// Shared by the differential tests of the translator (the corpus, the large code bases): reading
// outputs and showing where the translated run and the qemu oracle part.
#pragma once

#include <cstdio>
#include <string>

#include "test_shell.h"

inline std::string run_capture(const std::string &cmd) { return shell_run(cmd).output; }

// The first line where two outputs differ, for a readable failure.
inline std::string first_difference(const std::string &want, const std::string &got) {
    size_t i = 0;
    while (i < want.size() && i < got.size() && want[i] == got[i])
        i++;
    size_t ls = want.rfind('\n', i == 0 ? 0 : i - 1);
    ls = ls == std::string::npos ? 0 : ls + 1;
    auto line_at = [&](const std::string &s) {
        size_t e = s.find('\n', ls);
        return ls < s.size() ? s.substr(ls, e == std::string::npos ? std::string::npos : e - ls)
                             : std::string("<end>");
    };
    return "qemu:       " + line_at(want) + "\ntranslated: " + line_at(got);
}
