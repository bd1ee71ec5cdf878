# What the set-up scripts share: messages, package installation, Debian source packages, and
# the SDL3 build from Debian's source package. Sourced, not run.
SDL_VERSION=3.2.10+ds-1
SDL_SUITE=trixie
CACHE=${VMR_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vellumoor-recomp}

say() { printf '%s: %s\n' "${SAY_AS:-setup}" "$*" >&2; }
die() { printf '%s: FAILED: %s\n' "${SAY_AS:-setup}" "$*" >&2; exit 1; }

SUDO=
if [ "$(id -u)" != 0 ]; then
  command -v sudo >/dev/null || die "not root and no sudo: cannot install packages"
  SUDO=sudo
fi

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

# Sets DEBIAN_URI and DEBIAN_KEYRING to the Debian archive the machine's apt sources use (never
# the security archive).
debian_archive() {
  local src
  src=$(grep -l -E '^URIs:.*debian/?$' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -1 || true)
  if [ -n "$src" ]; then
    DEBIAN_URI=$(awk '/^URIs:/{print $2; exit}' "$src")
    DEBIAN_KEYRING=$(awk '/^Signed-By:/{print $2; exit}' "$src")
  else
    DEBIAN_URI=$(awk '$1=="deb" && $0 !~ /security/ {for(i=2;i<=NF;i++) if($i ~ /^[a-z]+:\/\//){print $i; exit}}' /etc/apt/sources.list 2>/dev/null || true)
    DEBIAN_KEYRING=
  fi
  DEBIAN_KEYRING=${DEBIAN_KEYRING:-/usr/share/keyrings/debian-archive-keyring.gpg}
  [ -n "$DEBIAN_URI" ] || die "no Debian archive found in the machine's apt sources"
}

# Downloads a Debian source package (name, or name=version) of the given suite and unpacks it
# into dest, through a private apt configuration in the work folder: the machine's own Debian
# archive, sources only, so the machine's apt state is left alone.
debian_source() {
  local work=$1 suite=$2 package=$3 dest=$4 uri keyring
  rm -rf "$work"; mkdir -p "$work/sources" "$work/state/lists/partial" "$work/cache/archives/partial"
  : > "$work/empty.list"
  debian_archive
  uri=$DEBIAN_URI keyring=$DEBIAN_KEYRING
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

# Builds SDL3 from Debian's source package into the prefix. Further arguments go to CMake's
# configure step (a toolchain file and the drivers of a cross build).
build_sdl3() {
  local prefix=$1 work
  shift
  work=$prefix-work
  say "building SDL3 $SDL_VERSION from Debian's source package into $prefix (a few minutes, once)"
  debian_source "$work" "$SDL_SUITE" "libsdl3=$SDL_VERSION" "$work/sdl3-src"
  cmake -S "$work/sdl3-src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib -DSDL_TESTS=OFF -DSDL_EXAMPLES=OFF \
    -DSDL_STATIC=OFF "$@" >"$work/configure.log" 2>&1 || die "SDL3 configure failed, see $work/configure.log"
  cmake --build "$work/build" >"$work/build.log" 2>&1 || die "SDL3 build failed, see $work/build.log"
  cmake --install "$work/build" >/dev/null || die "SDL3 install into $prefix failed"
  rm -rf "$work"
}

# The phases of a run and their minutes: `phase NAME COMMAND...` runs the command and notes its
# name and duration in $VMR_PHASE_LOG; the outermost script that calls phases_begin owns that file
# and prints the table when it exits, whether the run passed or not (a phase that stopped the run
# shows as failed).
phases_begin() {
  [ -z "${VMR_PHASE_LOG:-}" ] || return 0
  VMR_PHASE_LOG=$(mktemp "${TMPDIR:-/tmp}/vmr-phases.XXXXXX")
  export VMR_PHASE_LOG
  VMR_PHASE_START=$(date +%s)
  trap 'phase_table; rm -f "$VMR_PHASE_LOG" "$VMR_PHASE_LOG".*' EXIT
}
phase() {
  local name=$1 start
  shift
  start=$(date +%s)
  say "phase: $name"
  [ -z "${VMR_PHASE_LOG:-}" ] || printf '%s\t%s\n' "$name" "$start" > "$VMR_PHASE_LOG.current"
  "$@"
  [ -z "${VMR_PHASE_LOG:-}" ] || printf '%s\t%s\tok\n' "$name" "$(( $(date +%s) - start ))" >> "$VMR_PHASE_LOG"
  rm -f "${VMR_PHASE_LOG:-/nonexistent}.current"
}
phase_table() {
  local now
  now=$(date +%s)
  if [ -s "$VMR_PHASE_LOG.current" ]; then
    awk -F '\t' -v now="$now" '{ printf "%s\t%d\tFAILED\n", $1, now - $2 }' "$VMR_PHASE_LOG.current" >> "$VMR_PHASE_LOG"
  fi
  [ -s "$VMR_PHASE_LOG" ] || return 0
  printf '\n%-34s %8s  %s\n' "phase" "minutes" "result" >&2
  awk -F '\t' -v total="$(( now - VMR_PHASE_START ))" '
    { printf "%-34s %8.1f  %s\n", $1, $2 / 60, $3 }
    END { printf "%-34s %8.1f\n", "whole run", total / 60 }' "$VMR_PHASE_LOG" >&2
  # The closing line: the tests of every pass together.
  [ -s "$VMR_PHASE_LOG.counts" ] && awk '{ failed += $1; all += $2 }
    END { printf "%d passed, %d failed\n", all - failed, failed }' "$VMR_PHASE_LOG.counts"
  return 0
}

# run_tests BUILD_DIR [CTEST OPTIONS...]: runs that build folder's tests on every core, and adds
# their counts to the run's closing line.
run_tests() {
  local dir=$1 out rc=0
  shift
  out=$(mktemp "${TMPDIR:-/tmp}/vmr-ctest.XXXXXX")
  (cd "$dir" && ctest --output-on-failure -j "$(nproc)" --timeout 900 "$@") 2>&1 | tee "$out" || rc=$?
  if [ -n "${VMR_PHASE_LOG:-}" ]; then
    sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\).*/\1 \2/p' "$out" \
      >> "$VMR_PHASE_LOG.counts"
  fi
  rm -f "$out"
  return $rc
}
