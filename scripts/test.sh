#!/usr/bin/env bash
# Builds everything (installing what is missing) and the release archive, and runs the whole test
# suite; then runs it once more built with AddressSanitizer and UndefinedBehaviorSanitizer, where
# any memory error or undefined behaviour in the runtime, the translator or the tests fails the
# test that caused it. Prints the minutes of each phase at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
SAY_AS=test
source scripts/lib.sh
phases_begin

phase "set-up (packages, SDL3, Lua)" bash scripts/setup.sh --tests
phase "build" env VMR_SETUP=--tests bash scripts/build.sh build -DVMR_BUILD_TESTS=ON -DVMR_BUILD_BENCH=ON \
  -DVMR_RELEASE_TESTS=ON
phase "release archive build" bash scripts/package.sh
# The archive's checks must be there to pass: a build folder configured without them would
# otherwise drop them silently.
release_tests=$(cd build && ctest -N -L '^release$' | sed -n 's/^Total Tests: //p')
[ "${release_tests:-0}" -ge 2 ] || die "build/ has no release archive checks (configure it with -DVMR_RELEASE_TESTS=ON)"
phase "tests" run_tests build

# The sanitizer pass leaves out what the first pass covers without finding memory faults: the
# game's long runs in a window (label windowed; the same runtime paths run headless and offscreen
# here), the fuzzers (built with AddressSanitizer in the first pass already) and the release
# archive's checks (its own Release build). The runtime keeps what the game allocated through it
# until exit, by design, so leaks are not reported.
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
phase "sanitizer build" env VMR_SETUP=--tests bash scripts/build.sh build-sanitize -DCMAKE_BUILD_TYPE=Debug \
  "-DCMAKE_CXX_FLAGS=$sanitize" "-DCMAKE_EXE_LINKER_FLAGS=$sanitize" -DVMR_BUILD_TESTS=ON -DVMR_BUILD_BENCH=OFF \
  -DVMR_BUILD_FUZZERS=OFF
export ASAN_OPTIONS=detect_leaks=0
phase "sanitizer tests" run_tests build-sanitize -LE 'windowed|fuzz|release'
