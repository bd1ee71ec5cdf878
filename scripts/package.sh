#!/usr/bin/env bash
# Builds the release archive VellumoorRecomp-<version>-linux-<machine>.zip: one top folder
# VellumoorRecomp/ holding the program folder as a user receives it, plus lib/ with every shared
# library a plain Debian or Ubuntu desktop does not have, each with its licence in licenses/.
# The executable finds lib/ through its run path ($ORIGIN/lib), the bundled libraries find each
# other through theirs ($ORIGIN), so nothing from the builder's machine is needed.
#
#   bash scripts/package.sh [BUILD_DIR]      (default build-release; VMR_JOBS limits the jobs)
#
# Prints the archive's path last.
set -euo pipefail
cd "$(dirname "$0")/.."
SAY_AS=package
source scripts/lib.sh
source scripts/base_libs.sh
build_dir=${1:-build-release}

mapfile -t need < <(missing_packages patchelf zip)
apt_install "${need[@]}"

bash scripts/build.sh "$build_dir" -DCMAKE_BUILD_TYPE=Release -DVMR_BUILD_TESTS=OFF -DVMR_BUILD_BENCH=OFF \
  -DVMR_BUNDLED_LIBS=ON
grep -q '^VMR_BUNDLED_LIBS:BOOL=ON' "$build_dir/CMakeCache.txt" \
  || die "$build_dir was configured without -DVMR_BUNDLED_LIBS=ON; use a fresh build folder"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
[ -n "$version" ] || die "no project version in $build_dir/CMakeCache.txt"
sdl_prefix=$(sed -n 's/^CMAKE_PREFIX_PATH:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
name=VellumoorRecomp-$version-linux-$(uname -m)
archive=$PWD/$build_dir/$name.zip

stage=$build_dir/package
top=$stage/VellumoorRecomp
rm -rf "$stage"
mkdir -p "$stage"
cp -a "$build_dir/app" "$top"
mkdir -p "$top/lib"

# The closure of shared libraries the executables load, resolved as on the build machine (SDL3
# from its cache folder). A library on the base-system list stays the user's own.
programs=("$top/VellumoorRecomp" "$top/translator/vmr-translate")
resolve() {
  LD_LIBRARY_PATH="${sdl_prefix:+$sdl_prefix/lib}" ldd "$1" | awk '$2 == "=>" { print $1, $3 }'
}
owner_package() { # the Debian package holding a library file, or nothing
  local f=$1 alt
  case $f in /usr/*) alt=${f#/usr} ;; *) alt=/usr$f ;; esac
  for p in "$f" "$alt" "$(readlink -f "$f")"; do
    dpkg -S "$p" 2>/dev/null | head -n 1 | cut -d: -f1 && return 0
  done
  return 0
}
declare -A bundled=()
for program in "${programs[@]}"; do
  note_base_deps "$(LD_LIBRARY_PATH="${sdl_prefix:+$sdl_prefix/lib}" ldd "$program")"
done
for program in "${programs[@]}"; do
  while read -r soname path; do
    [ "$path" != "not" ] || die "$program needs $soname, which this machine does not have"
    is_base_lib "$soname" && continue
    [ -n "${bundled[$soname]:-}" ] && continue
    bundled[$soname]=$path
  done < <(resolve "$program")
done

for soname in $(printf '%s\n' "${!bundled[@]}" | sort); do
  path=${bundled[$soname]}
  cp -L "$path" "$top/lib/$soname"
  chmod 0644 "$top/lib/$soname"
  nice -n 19 patchelf --set-rpath '$ORIGIN' "$top/lib/$soname"
  pkg=$(owner_package "$path")
  if [ -n "$pkg" ]; then
    pkg=${pkg%%:*}
    [ -f "/usr/share/doc/$pkg/copyright" ] || die "no licence text for $soname ($pkg)"
    cp "/usr/share/doc/$pkg/copyright" "$top/licenses/$pkg.txt"
  elif [[ $soname == libSDL3.so.* ]]; then
    [ -f "$top/licenses/SDL3.txt" ] || die "no licence text for $soname"
  else
    die "$soname ($path) belongs to no Debian package, so its licence is unknown"
  fi
  printf '%s\t%s\n' "$soname" "${pkg:-SDL3}" >> "$stage/bundled.tsv"
done

# Every program must now resolve to the archive or the base system alone.
for f in "${programs[@]}" "$top"/lib/*.so*; do
  if env -u LD_LIBRARY_PATH ldd "$f" | grep -q 'not found'; then
    env -u LD_LIBRARY_PATH ldd "$f" >&2
    die "$f misses a library after bundling"
  fi
done

rm -f "$archive"
(cd "$stage" && nice -n 19 zip -q -r -X -y "$archive" VellumoorRecomp)
say "bundled $(wc -l < "$stage/bundled.tsv") libraries (list in $stage/bundled.tsv)"
say "$(du -h "$archive" | cut -f1) $archive"
echo "$archive"
