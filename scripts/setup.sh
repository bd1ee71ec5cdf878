#!/usr/bin/env bash
# Brings a Debian 12 machine to the point where the program folder builds (setup.sh), or the
# whole project with its tests and benchmarks (setup.sh --tests).
# Idempotent: when everything is present it only checks and returns within seconds.
# SDL3 is not packaged for Debian 12; when no SDL3 is found we build Debian's own source
# package from the next release into a cache folder outside the clone ($CACHE/sdl3, where
# scripts/build.sh looks for it).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
SDL_PREFIX=$CACHE/sdl3
tests=0
[ "${1:-}" = --tests ] && tests=1

# The program, the translator and installer, and the sample game (built with clang for AArch64
# Android, with Debian's arm64 C++ runtime, its films made by ffmpeg).
PACKAGES=(
  cmake ninja-build pkg-config g++ clang lld llvm python3 zip unzip
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libswscale-dev
  libstb-dev fonts-inter zlib1g-dev libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri
  libgcc-12-dev-arm64-cross libstdc++-12-dev-arm64-cross libarchive-tools ffmpeg nlohmann-json3-dev
)
# The tests and benchmarks: GoogleTest, an X server with input and a window manager, a sound
# server, qemu and the AArch64 C library for the translator's oracle, glibc's own test vectors,
# ccache for the installer test that compiles the same game again and again.
TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth xdotool x11-utils openbox pulseaudio
  pulseaudio-utils qemu-user libc6-dev-arm64-cross glibc-source desktop-file-utils ccache
)
[ $tests = 1 ] && PACKAGES+=("${TEST_PACKAGES[@]}")
# What building SDL3 from source needs (video, GL ES, audio back ends).
SDL_BUILD_DEPS=(
  dpkg-dev libx11-dev libxext-dev libxrandr-dev libxcursor-dev libxi-dev libxss-dev
  libxfixes-dev libxtst-dev libxkbcommon-dev libwayland-dev wayland-protocols libdecor-0-dev
  libdrm-dev libgbm-dev libasound2-dev libpulse-dev libudev-dev libdbus-1-dev
)

mapfile -t need < <(missing_packages "${PACKAGES[@]}")
apt_install "${need[@]}"

sdl_ok() { PKG_CONFIG_PATH="$SDL_PREFIX/lib/pkgconfig:${PKG_CONFIG_PATH:-}" pkg-config --atleast-version=3.2.0 sdl3 2>/dev/null; }

if ! sdl_ok; then
  if apt-cache policy libsdl3-dev 2>/dev/null | grep -q 'Candidate: [0-9]'; then
    apt_install libsdl3-dev
  fi
fi

if ! sdl_ok; then
  mapfile -t need < <(missing_packages "${SDL_BUILD_DEPS[@]}")
  apt_install "${need[@]}"
  build_sdl3 "$SDL_PREFIX"
  sdl_ok || die "SDL3 was built but pkg-config still cannot find it"
fi

# Lua 5.4 from Debian's own source package (this release): a large real C program that the
# translator's differential tests build for AArch64. Sources only, unpacked once into the cache.
LUA_PACKAGE=lua5.4
LUA_SRC=$CACHE/lua5.4
if [ $tests = 1 ] && [ ! -f "$LUA_SRC/src/lvm.c" ]; then
  mapfile -t need < <(missing_packages dpkg-dev)
  apt_install "${need[@]}"
  say "downloading Debian's $LUA_PACKAGE source package into $LUA_SRC (once)"
  work=$CACHE/lua5.4-work
  rm -rf "$LUA_SRC"
  debian_source "$work" "$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")" "$LUA_PACKAGE" "$LUA_SRC"
  rm -rf "$work"
  [ -f "$LUA_SRC/src/lvm.c" ] || die "the $LUA_PACKAGE source has no src/lvm.c"
fi

say "all dependencies present"
