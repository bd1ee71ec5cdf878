#!/usr/bin/env bash
# Builds the program folder (installing what is missing), installs the embedded sample game when it
# is not installed or the build has a newer one, and plays it. Extra arguments go to the game run.
# The tests and benchmarks are left to scripts/test.sh: a first build here configures without them.
set -euo pipefail
cd "$(dirname "$0")/.."
settings=()
[ -f build/CMakeCache.txt ] || settings=(-DVMR_BUILD_TESTS=OFF -DVMR_BUILD_BENCH=OFF)
VMR_TARGETS=vmr_program bash scripts/build.sh build "${settings[@]}"
app=$PWD/build/app
apk=$app/sample/vellumoor-sample.apk
game=${XDG_DATA_HOME:-$HOME/.local/share}/VellumoorRecomp/game
if [ ! -f "$game/install.json" ] || [ "$apk" -nt "$game/install.json" ]; then
  "$app/VellumoorRecomp" --install "$apk"
fi
# With a display the game plays in its window; without one it runs headless, paced at 60 logic
# steps per second, and prints its log.
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$app/VellumoorRecomp" --play "$@"
fi
echo "play: no display (DISPLAY and WAYLAND_DISPLAY are unset): running the game headless for 600 frames" >&2
exec "$app/VellumoorRecomp" --play --headless --max-rate 60 "$@"
