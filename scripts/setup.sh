#!/usr/bin/env bash
# Brings a Debian 12 machine to the point where the whole project builds and its tests run.
# Idempotent: when everything is present it only checks and returns within seconds.
# SDL3 is not packaged for Debian 12; when no SDL3 is found we build Debian's own source
# package from the next release into a cache folder outside the clone.
set -euo pipefail

SDL_VERSION=3.2.10+ds-1
SDL_SUITE=trixie
CACHE=${VMR_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vellumoor-recomp}
SDL_PREFIX=$CACHE/sdl3

say() { printf 'setup: %s\n' "$*" >&2; }
die() { printf 'setup: FAILED: %s\n' "$*" >&2; exit 1; }

SUDO=
if [ "$(id -u)" != 0 ]; then
  command -v sudo >/dev/null || die "not root and no sudo: cannot install packages"
  SUDO=sudo
fi

PACKAGES=(
  cmake ninja-build pkg-config g++ clang lld llvm python3 zip unzip
  libgtest-dev libgmock-dev libbenchmark-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libswscale-dev
  libstb-dev fonts-inter zlib1g-dev
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri xvfb xauth xdotool x11-utils openbox pulseaudio pulseaudio-utils
  qemu-user libc6-dev-arm64-cross libgcc-12-dev-arm64-cross libstdc++-12-dev-arm64-cross
  libarchive-tools glibc-source ffmpeg nlohmann-json3-dev
)
# What building SDL3 from source needs (video, GL ES, audio back ends).
SDL_BUILD_DEPS=(
  dpkg-dev libx11-dev libxext-dev libxrandr-dev libxcursor-dev libxi-dev libxss-dev
  libxfixes-dev libxtst-dev libxkbcommon-dev libwayland-dev wayland-protocols libdecor-0-dev
  libdrm-dev libgbm-dev libasound2-dev libpulse-dev libudev-dev libdbus-1-dev
)

missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || printf '%s\n' "$p"
  done
}

APT_UPDATED=0
apt_install() {
  [ $# -gt 0 ] || return 0
  if [ $APT_UPDATED = 0 ]; then
    say "updating the package lists"
    $SUDO apt-get update -qq || die "apt-get update failed (is the Debian archive reachable?)"
    APT_UPDATED=1
  fi
  say "installing: $*"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "$@" >/dev/null \
    || die "apt-get install failed for: $*"
}

mapfile -t need < <(missing_packages "${PACKAGES[@]}")
apt_install "${need[@]}"

# Downloads a Debian source package (name, or name=version) of the given suite and unpacks it
# into dest, through a private apt configuration in the work folder: the machine's own Debian
# archive, sources only, so the machine's apt state is left alone.
debian_source() {
  local work=$1 suite=$2 package=$3 dest=$4 src uri keyring
  rm -rf "$work"; mkdir -p "$work/sources" "$work/state/lists/partial" "$work/cache/archives/partial"
  : > "$work/empty.list"
  src=$(grep -l -E '^URIs:.*debian/?$' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -1 || true)
  if [ -n "$src" ]; then
    uri=$(awk '/^URIs:/{print $2; exit}' "$src")
    keyring=$(awk '/^Signed-By:/{print $2; exit}' "$src")
  else
    uri=$(awk '$1=="deb" && $0 !~ /security/ {for(i=2;i<=NF;i++) if($i ~ /^[a-z]+:\/\//){print $i; exit}}' /etc/apt/sources.list 2>/dev/null || true)
    keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  fi
  [ -n "$uri" ] || die "no Debian archive found in the machine's apt sources"
  printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: %s\n' \
    "$uri" "$suite" "${keyring:-/usr/share/keyrings/debian-archive-keyring.gpg}" > "$work/sources/deb-src.sources"
  local apt_opts=(-o Dir::Etc::SourceList="$work/empty.list" -o Dir::Etc::SourceParts="$work/sources"
                  -o Dir::State="$work/state" -o Dir::Cache="$work/cache" -o Debug::NoLocking=1)
  apt-get "${apt_opts[@]}" -qq -o APT::Sandbox::User=root update || die "cannot read the $suite source list from $uri"
  (cd "$work" && apt-get "${apt_opts[@]}" -qq -o APT::Sandbox::User=root source --download-only "$package") \
    || die "cannot download the $package source package"
  (cd "$work" && dpkg-source -x --no-check "${package%%=*}"_*.dsc "$dest" >/dev/null) \
    || die "cannot unpack the ${package%%=*} source"
}

sdl_ok() { PKG_CONFIG_PATH="$SDL_PREFIX/lib/pkgconfig:${PKG_CONFIG_PATH:-}" pkg-config --atleast-version=3.2.0 sdl3 2>/dev/null; }

if ! sdl_ok; then
  if apt-cache policy libsdl3-dev 2>/dev/null | grep -q 'Candidate: [0-9]'; then
    apt_install libsdl3-dev
  fi
fi

if ! sdl_ok; then
  mapfile -t need < <(missing_packages "${SDL_BUILD_DEPS[@]}")
  apt_install "${need[@]}"
  say "building SDL3 $SDL_VERSION from Debian's source package into $SDL_PREFIX (a few minutes, once)"
  work=$CACHE/sdl3-work
  debian_source "$work" "$SDL_SUITE" "libsdl3=$SDL_VERSION" "$work/sdl3-src"
  cmake -S "$work/sdl3-src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$SDL_PREFIX" -DCMAKE_INSTALL_LIBDIR=lib -DSDL_TESTS=OFF -DSDL_EXAMPLES=OFF \
    -DSDL_STATIC=OFF >"$work/configure.log" 2>&1 || die "SDL3 configure failed, see $work/configure.log"
  cmake --build "$work/build" >"$work/build.log" 2>&1 || die "SDL3 build failed, see $work/build.log"
  cmake --install "$work/build" >/dev/null || die "SDL3 install into $SDL_PREFIX failed"
  rm -rf "$work"
  sdl_ok || die "SDL3 was built but pkg-config still cannot find it"
fi

# Lua 5.4 from Debian's own source package (this release): a large real C program that the
# translator's differential tests build for AArch64. Sources only, unpacked once into the cache.
LUA_PACKAGE=lua5.4
LUA_SRC=$CACHE/lua5.4
if [ ! -f "$LUA_SRC/src/lvm.c" ]; then
  mapfile -t need < <(missing_packages dpkg-dev)
  apt_install "${need[@]}"
  say "downloading Debian's $LUA_PACKAGE source package into $LUA_SRC (once)"
  work=$CACHE/lua5.4-work
  rm -rf "$LUA_SRC"
  debian_source "$work" "$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")" "$LUA_PACKAGE" "$LUA_SRC"
  rm -rf "$work"
  [ -f "$LUA_SRC/src/lvm.c" ] || die "the $LUA_PACKAGE source has no src/lvm.c"
fi

# Tell the caller where SDL3 lives (the build passes this to CMake).
if [ -d "$SDL_PREFIX/lib/pkgconfig" ]; then
  echo "$SDL_PREFIX"
fi
say "all dependencies present"
