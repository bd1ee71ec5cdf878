# is_base_lib SONAME: whether the library is the base system's: on the list in
# scripts/base_libs.txt, or needed by a library on that list (libXdmcp brings libbsd, for one),
# which a system with the listed library has as well. note_base_deps LDD_OUTPUT records the
# latter from a program's ldd output. Sourced, not run.
mapfile -t BASE_LIBS < <(grep -v -e '^#' -e '^$' "$(dirname "${BASH_SOURCE[0]}")/base_libs.txt")
declare -A BASE_DEPS=()
is_listed_base_lib() {
  local pattern
  for pattern in "${BASE_LIBS[@]}"; do
    # shellcheck disable=SC2053 # the list holds patterns
    [[ $1 == $pattern ]] && return 0
  done
  return 1
}
is_base_lib() { is_listed_base_lib "$1" || [ -n "${BASE_DEPS[$1]:-}" ]; }
note_base_deps() {
  local soname arrow path dep darrow _
  while read -r soname arrow path _; do
    [ "$arrow" = "=>" ] && [ -f "$path" ] && is_listed_base_lib "$soname" || continue
    while read -r dep darrow _; do
      [ "$darrow" = "=>" ] && BASE_DEPS[$dep]=1
    done < <(env -u LD_LIBRARY_PATH ldd "$path" 2>/dev/null)
  done <<< "$1"
  return 0
}
