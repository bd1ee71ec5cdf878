#!/usr/bin/env bash
# Installs what is missing, then configures and builds into a build folder (default build/, whose
# program folder is build/app):
#   build.sh [BUILD_DIR [CMAKE SETTINGS...]]
# The settings are applied at every call that gives them, not only the first configure. VMR_TARGETS
# names the targets to build (default: all of them), VMR_JOBS limits the parallel jobs, and
# VMR_SETUP=--tests makes the set-up install what the tests need too.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
build_dir=${1:-build}
shift $(( $# > 0 ? 1 : 0 ))
bash scripts/setup.sh ${VMR_SETUP:-}
sdl_prefix=$CACHE/sdl3
prefix_args=()
if [ -d "$sdl_prefix/lib/pkgconfig" ]; then
  export PKG_CONFIG_PATH="$sdl_prefix/lib/pkgconfig:${PKG_CONFIG_PATH:-}"
  export LD_LIBRARY_PATH="$sdl_prefix/lib:${LD_LIBRARY_PATH:-}"
  prefix_args=(-DCMAKE_PREFIX_PATH="$sdl_prefix" -DCMAKE_BUILD_RPATH="$sdl_prefix/lib" -DCMAKE_INSTALL_RPATH="$sdl_prefix/lib")
fi
if [ ! -f "$build_dir/CMakeCache.txt" ] || [ $# -gt 0 ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${prefix_args[@]}" "$@"
fi
targets=()
for t in ${VMR_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build_dir" -j "${VMR_JOBS:-$(nproc)}" "${targets[@]}"
