#!/usr/bin/env bash
# Installs what is missing, then configures and builds everything into build/ (program folder:
# build/app). Another build folder and extra CMake settings for its first configuration may be
# given: build.sh build-sanitize -DCMAKE_BUILD_TYPE=Debug ... VMR_JOBS limits the parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
shift $(( $# > 0 ? 1 : 0 ))
sdl_prefix=$(bash scripts/setup.sh | tail -n 1)
prefix_args=()
if [ -n "$sdl_prefix" ] && [ -d "$sdl_prefix" ]; then
  export PKG_CONFIG_PATH="$sdl_prefix/lib/pkgconfig:${PKG_CONFIG_PATH:-}"
  export LD_LIBRARY_PATH="$sdl_prefix/lib:${LD_LIBRARY_PATH:-}"
  prefix_args=(-DCMAKE_PREFIX_PATH="$sdl_prefix" -DCMAKE_BUILD_RPATH="$sdl_prefix/lib" -DCMAKE_INSTALL_RPATH="$sdl_prefix/lib")
fi
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${prefix_args[@]}" "$@"
fi
cmake --build "$build_dir" -j "${VMR_JOBS:-$(nproc)}"
