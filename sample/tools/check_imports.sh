#!/bin/sh
# Fails when the game library needs a dynamic symbol that the desktop host does not provide.
# Usage: check_imports.sh READELF LIB.so IMPORTS.txt STAMP
set -eu
readelf=$1 lib=$2 imports=$3 stamp=$4
needed=$("$readelf" --dyn-syms --wide "$lib" | awk '$7 == "UND" && $8 != "" { sub(/@.*/, "", $8); print $8 }' | sort -u)
missing=$(printf '%s\n' "$needed" | grep -vxF -f "$imports" | grep -vx '__sF' || true)
if [ -n "$missing" ]; then
  echo "libOrinGame.so needs symbols the host does not provide:" >&2
  printf '  %s\n' $missing >&2
  exit 1
fi
echo "$(printf '%s\n' "$needed" | wc -l) imports, all provided" > "$stamp"
