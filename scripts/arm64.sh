#!/usr/bin/env bash
# The 64-bit Arm host: sets this machine up for it (once), cross-builds the program, the
# translator and the tests of what can differ on an Arm host into build-arm64/ with clang and
# Debian's multiarch arm64 libraries, and runs them there under qemu-aarch64 (registered with the
# kernel's binfmt_misc, so that AArch64 programs the tests start, the translator and the game
# among them, run too).
#   arm64.sh          set up, build and test
#   arm64.sh build    set up and build only
# A machine that cannot run AArch64 programs (no binfmt_misc) is reported and skipped with
# status 0 when VMR_ARM64_OPTIONAL=1 (CI), and fails otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
SAY_AS=arm64
source scripts/lib.sh
SDL_ARM64_PREFIX=$CACHE/sdl3-arm64
build_dir=build-arm64
phases_begin

skip_or_die() {
  if [ "${VMR_ARM64_OPTIONAL:-0}" = 1 ]; then
    say "skipped: $*"
    [ -z "${VMR_PHASE_LOG:-}" ] || { rm -f "$VMR_PHASE_LOG.current"; printf 'Arm pass\t0\tskipped\n' >> "$VMR_PHASE_LOG"; }
    exit 0
  fi
  die "$*"
}

arm64_setup() {
  # The native set-up first: compilers, qemu-user, and the host tools the build runs.
  bash scripts/setup.sh --tests

  # AArch64 programs run through qemu-aarch64 when the kernel hands them to it.
  local binfmt=/proc/sys/fs/binfmt_misc magic mask
  if [ ! -e "$binfmt/qemu-aarch64" ]; then
    [ -e "$binfmt/register" ] || $SUDO mount -t binfmt_misc binfmt_misc "$binfmt" 2>/dev/null || true
    [ -e "$binfmt/register" ] || skip_or_die "this machine has no binfmt_misc to run AArch64 programs with"
    magic='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
    mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    printf ':qemu-aarch64:M::%s:%s:%s:F\n' "$magic" "$mask" "$(command -v qemu-aarch64)" \
      | $SUDO tee "$binfmt/register" >/dev/null 2>&1 || skip_or_die "cannot register qemu-aarch64 with binfmt_misc"
  fi

  # Debian's arm64 libraries beside the host's (multiarch).
  local packages=(
    libc6-dev libstdc++-12-dev libgcc-12-dev zlib1g-dev libgtest-dev libgmock-dev
    libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libswscale-dev
    libegl-dev libgles-dev
  )
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    say "adding the arm64 architecture to dpkg"
    $SUDO dpkg --add-architecture arm64
    APT_UPDATED=0
  fi
  mapfile -t need < <(missing_packages "${packages[@]/%/:arm64}")
  apt_install "${need[@]}"

  # SDL3 from the same Debian source package as the native build; the drivers a run without a
  # display needs (offscreen video, dummy and disk audio) are enough here.
  if [ ! -f "$SDL_ARM64_PREFIX/lib/pkgconfig/sdl3.pc" ]; then
    build_sdl3 "$SDL_ARM64_PREFIX" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" \
      -DSDL_UNIX_CONSOLE_BUILD=ON -DSDL_X11=OFF -DSDL_WAYLAND=OFF -DSDL_KMSDRM=OFF -DSDL_ALSA=OFF \
      -DSDL_PULSEAUDIO=OFF -DSDL_PIPEWIRE=OFF -DSDL_JACK=OFF -DSDL_SNDIO=OFF -DSDL_DBUS=OFF -DSDL_IBUS=OFF \
      -DSDL_LIBUDEV=OFF -DSDL_HIDAPI_LIBUSB=OFF -DSDL_VULKAN=OFF -DSDL_OPENGL=OFF -DSDL_OFFSCREEN=ON \
      -DSDL_DUMMYAUDIO=ON -DSDL_DISKAUDIO=ON
  fi
}

# The program folder and the tests labelled arch: the translator's output, the runtime's ABI,
# threads, the C library, set-jump and unwinding, the installer and the end-to-end sample run.
# What draws through a GL ES driver or opens an X11 window stays on the x86-64 pass: this pass has
# no arm64 Mesa (llvmpipe under qemu would take hours) and its SDL has no X11 driver.
arm64_build() {
  PKG_CONFIG_PATH="$SDL_ARM64_PREFIX/lib/pkgconfig" cmake -S . -B "$build_dir" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_PREFIX_PATH="$SDL_ARM64_PREFIX" -DCMAKE_BUILD_RPATH="$SDL_ARM64_PREFIX/lib" \
    -DCMAKE_INSTALL_RPATH="$SDL_ARM64_PREFIX/lib" -DVMR_BUILD_TESTS=ON -DVMR_BUILD_BENCH=OFF
  cmake --build "$build_dir" -j "$(nproc)" --target vmr_program vmr_tests_arch
}

phase "Arm set-up" arm64_setup
phase "Arm build" arm64_build
[ "${1:-}" = build ] && exit 0

export VMR_TOOLCHAIN=$PWD/$build_dir/cross-toolchain
phase "Arm tests (qemu)" run_tests "$build_dir" -L arch
