#!/usr/bin/env bash
# Builds everything (installing what is missing), installs the embedded sample game when it is not
# installed or the build has a newer one, and plays it. Extra arguments go to the game run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
app=$PWD/build/app
apk=$app/sample/vellumoor-sample.apk
game=${XDG_DATA_HOME:-$HOME/.local/share}/VellumoorRecomp/game
if [ ! -f "$game/install.json" ] || [ "$apk" -nt "$game/install.json" ]; then
  "$app/VellumoorRecomp" --install "$apk"
fi
# Until the game window lands, the game runs headless, paced at 60 logic steps per second.
exec "$app/VellumoorRecomp" --play --headless --max-rate 60 "$@"
