#!/usr/bin/env bash
# Unpacks a release archive and checks with ldd that every executable and bundled library
# resolves each library it needs either inside the archive or from the base system's list
# (scripts/base_libs.txt), and that none is missing.
#   libs_check.sh ARCHIVE WORK_DIR
set -euo pipefail
archive=$1 work=$2
source "$(dirname "$0")/../../scripts/base_libs.sh"
rm -rf "$work"
mkdir -p "$work"
bsdtar -xf "$archive" -C "$work"
top=$(cd "$work/VellumoorRecomp" && pwd)
[ -x "$top/VellumoorRecomp" ] || { echo "the archive has no VellumoorRecomp/VellumoorRecomp"; exit 1; }

checked=0 failures=0
while IFS= read -r -d '' f; do
  [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  deps=$(env -u LD_LIBRARY_PATH ldd "$f" 2>&1) || continue # not a dynamic program or library
  checked=$((checked + 1))
  note_base_deps "$deps"
  while read -r soname arrow path _; do
    [ "$arrow" = "=>" ] || continue
    if [ "$path" = "not" ]; then
      echo "${f#"$top"/}: $soname not found"
      failures=$((failures + 1))
    elif [[ $path != "$top"/* ]] && ! is_base_lib "$soname"; then
      echo "${f#"$top"/}: $soname comes from outside the archive ($path)"
      failures=$((failures + 1))
    elif [[ $path == "$top"/* ]] && is_base_lib "$soname"; then
      echo "${f#"$top"/}: $soname is the base system's, yet the archive carries it ($path)"
      failures=$((failures + 1))
    fi
  done <<< "$deps"
done < <(find "$top" -type f -print0)

echo "$checked programs and libraries checked, $failures problems"
[ "$checked" -ge 2 ] || { echo "too few programs found"; exit 1; }
[ "$failures" -eq 0 ]
