#!/usr/bin/env bash
# Applies a release archive with --apply-update over an older unpacked copy of the program, in
# which the game is installed and played (data folder with the game, saves and settings; the
# user's entries kept in the program folder too), and checks that every program file is the
# archive's afterwards, that the user's data is byte for byte what it was, and that the game
# still plays.
#   update_check.sh ARCHIVE WORK_DIR
set -euo pipefail
archive=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$2
fail() { echo "FAILED: $*"; exit 1; }
rm -rf "$work"
mkdir -p "$work/old" "$work/new" "$work/data"
work=$(cd "$work" && pwd)
bsdtar -xf "$archive" -C "$work/old"
bsdtar -xf "$archive" -C "$work/new"
old=$work/old/VellumoorRecomp
export XDG_DATA_HOME=$work/data
unset LD_LIBRARY_PATH

# The older copy: a file this release changed, and one it added.
echo "/* an older release */" >> "$old/sdk/vmr_abi.h"
rm "$old/share/vellumoor-recomp.desktop"

# The user's game, saves and settings in the data folder, and the entries an update never
# touches in the program folder itself.
"$old/VellumoorRecomp" --install "$old/sample/vellumoor-sample.apk" > "$work/install.out" 2>&1 \
  || { cat "$work/install.out"; fail "the sample game did not install"; }
"$old/VellumoorRecomp" --play --headless --frames 60 > "$work/play1.out" 2>&1 \
  || { cat "$work/play1.out"; fail "the sample game did not play before the update"; }
printf '[video]\nrender_scale = 50\n' > "$work/data/VellumoorRecomp/vmr_settings.ini"
mkdir -p "$old/game/save" "$old/screenshots" "$old/logs"
printf 'portable save\n' > "$old/game/save/slot1.sav"
printf '[video]\nrender_scale = 75\n' > "$old/vmr_settings.ini"
printf 'shot\n' > "$old/screenshots/a.png"
printf 'log\n' > "$old/logs/run.log"
# The one-shot commands' own log in the data folder is not the user's data.
user_data() {
  (cd "$work/data" && find . -type f ! -path ./VellumoorRecomp/vmr_runtime.log -print0 | sort -z | xargs -0 sha256sum)
  (cd "$old" && find game vmr_settings.ini screenshots logs -type f -print0 | sort -z | xargs -0 sha256sum)
}
before=$(user_data)
[ -n "$(cd "$work/data" && find . -path '*/game/vmr_game.dylib')" ] || fail "no installed game to keep"

"$old/VellumoorRecomp" --apply-update "$archive" > "$work/update.out" 2>&1 \
  || { cat "$work/update.out"; fail "--apply-update failed"; }
grep -qx 'update applied' "$work/update.out" || { cat "$work/update.out"; fail "no 'update applied'"; }

# Every file of the archive is now the program's.
(cd "$work/new/VellumoorRecomp" && find . -type f -print0) | while IFS= read -r -d '' f; do
  cmp -s "$work/new/VellumoorRecomp/$f" "$old/$f" || fail "$f is not the archive's after the update"
done
[ -x "$old/VellumoorRecomp" ] || fail "the executable lost its execute permission"
[ "$(user_data)" = "$before" ] || { diff <(echo "$before") <(user_data) || true; fail "the user's data changed"; }

"$old/VellumoorRecomp" --play --headless --frames 60 > "$work/play2.out" 2>&1 \
  || { cat "$work/play2.out"; fail "the sample game did not play after the update"; }
grep -q 'exiting after' "$work/play2.out" || { cat "$work/play2.out"; fail "the run did not finish"; }
echo "update applied over the older copy; the user's data is unchanged and the game plays"
