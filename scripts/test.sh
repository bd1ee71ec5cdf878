#!/usr/bin/env bash
# Builds everything (installing what is missing) and the release archive, and runs the whole test
# suite, then runs it once more built with AddressSanitizer and UndefinedBehaviorSanitizer, where
# any memory error or undefined behaviour in the runtime, the translator or the tests fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh build -DVMR_RELEASE_TESTS=ON
bash scripts/package.sh
(cd build && ctest --output-on-failure -j "$(nproc)" --timeout 900)

sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
bash scripts/build.sh build-sanitize -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS=$sanitize" \
  "-DCMAKE_EXE_LINKER_FLAGS=$sanitize"
# The runtime keeps what the game allocated through it until exit, by design, so leaks are not
# reported; the fuzzers run with AddressSanitizer in the first pass already, and the release
# archive's checks (its own Release build) need no second run.
cd build-sanitize
ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j "$(nproc)" --timeout 900 -E '_fuzz$|^release_archive_'
