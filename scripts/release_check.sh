#!/usr/bin/env bash
# Checks a release archive on a bare system before it is published: a minimal Debian 12 root
# (debootstrap, from the machine's own Debian archive) holding only Python 3, a C compiler, Xvfb
# and the client libraries every desktop has, none of the build's dependencies. There the unpacked
# archive installs the sample game from its APK, plays it headless, and opens the launcher under
# Xvfb. Needs root (debootstrap, chroot). Prints how long each step took.
#
#   bash scripts/release_check.sh [ARCHIVE] [ROOT]
#
# ARCHIVE defaults to the newest build-release/VellumoorRecomp-*.zip; ROOT, where the Debian root
# is made (and reused by the next run), to ~/.cache/vellumoor-recomp/release-root.
set -euo pipefail
cd "$(dirname "$0")/.."
SAY_AS=release-check
source scripts/lib.sh
archive=${1:-$(ls -t build-release/VellumoorRecomp-*-linux-*.zip 2>/dev/null | head -n 1 || true)}
root=${2:-$CACHE/release-root}
[ -f "$archive" ] || die "no release archive (run scripts/package.sh first, or name one)"
[ "$(id -u)" = 0 ] || die "run as root: the check makes a Debian root and works inside it with chroot"
archive=$(cd "$(dirname "$archive")" && pwd)/$(basename "$archive")
mapfile -t need < <(missing_packages debootstrap libarchive-tools)
apt_install "${need[@]}"

# What installing and playing needs (Python 3, a C compiler) and Xvfb, plus the desktop's own
# libraries that the archive leaves to the system (scripts/base_libs.txt): X11, Wayland, GL/EGL
# with Mesa's driver, audio clients.
ROOT_PACKAGES=python3,gcc,libc6-dev,xvfb,xauth
ROOT_PACKAGES+=,libx11-6,libx11-xcb1,libxcb1,libxcb-render0,libxcb-shm0,libxext6,libxrender1,libxfixes3
ROOT_PACKAGES+=,libxi6,libxrandr2,libxcursor1,libxss1,libxtst6,libxinerama1,libxkbcommon0,libxkbcommon-x11-0
ROOT_PACKAGES+=,libwayland-client0,libwayland-cursor0,libwayland-egl1,libdecor-0-0
ROOT_PACKAGES+=,libegl1,libgles2,libgl1,libgl1-mesa-dri,libgbm1,libdrm2,libasound2,libpulse0
step_start=0
step() { step_start=$(date +%s); say "$*"; }
took() { say "  took $(( $(date +%s) - step_start )) s"; }

if [ ! -f "$root/.vmr-root-ready" ] || [ "$(cat "$root/.vmr-root-ready")" != "$ROOT_PACKAGES" ]; then
  step "making a minimal Debian 12 root in $root with $ROOT_PACKAGES"
  rm -rf "$root"
  debian_archive
  debootstrap --variant=minbase --include="$ROOT_PACKAGES" --keyring="$DEBIAN_KEYRING" \
    bookworm "$root" "$DEBIAN_URI" > "$root.log" 2>&1 || die "debootstrap failed, see $root.log"
  echo "$ROOT_PACKAGES" > "$root/.vmr-root-ready"
  took
fi

mounted=()
cleanup() {
  local m
  for m in "${mounted[@]}"; do umount -l "$m" 2>/dev/null || true; done
}
trap cleanup EXIT
for m in proc dev; do
  mkdir -p "$root/$m"
  if [ $m = proc ]; then mount -t proc proc "$root/proc"; else mount --bind /dev "$root/dev"; fi
  mounted+=("$root/$m")
done

step "unpacking $(basename "$archive")"
rm -rf "$root/opt/vmr" "$root/home/player"
mkdir -p "$root/opt/vmr" "$root/home/player"
bsdtar -xf "$archive" -C "$root/opt/vmr"
took
app=/opt/vmr/VellumoorRecomp
in_root() {
  chroot "$root" /usr/bin/env -i HOME=/home/player PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 \
    XDG_DATA_HOME=/home/player/.local/share "$@"
}

step "installing the sample game from its APK"
in_root "$app/VellumoorRecomp" --install "$app/sample/vellumoor-sample.apk" > "$root/home/install.out" 2>&1 \
  || { cat "$root/home/install.out"; die "the installation failed"; }
tail -n 1 "$root/home/install.out"
took

step "playing it headless for 600 frames"
in_root "$app/VellumoorRecomp" --play --headless --frames 600 > "$root/home/play.out" 2>&1 \
  || { tail -n 20 "$root/home/play.out"; die "the headless run failed"; }
grep 'exiting after' "$root/home/play.out" || die "the headless run did not finish"
took

step "opening the launcher under Xvfb"
rm -f "$root/home/player/launcher.bmp"
in_root timeout 20 xvfb-run -a -s "-screen 0 1280x800x24" \
  env VMR_LAUNCHER_DUMP=/home/player/launcher.bmp "$app/VellumoorRecomp" > "$root/home/launcher.out" 2>&1 || true
[ -s "$root/home/player/launcher.bmp" ] || { cat "$root/home/launcher.out"; die "the launcher painted nothing"; }
cp "$root/home/player/launcher.bmp" "$(dirname "$archive")/release-check-launcher.bmp"
say "  the launcher's last frame: $(dirname "$archive")/release-check-launcher.bmp"
took
say "the archive installs, plays and opens its launcher on a bare Debian 12"
