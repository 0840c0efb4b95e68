#!/usr/bin/env bash
# Checks what korvane hands to its users: the release archive, the installed
# tree, and the packaged programs run where nothing else is.
#
# usage: release.sh unpack ARCHIVE DIR FILE=ORIGINAL...
#          unpacks ARCHIVE into DIR, which must then hold one folder named
#          as the archive, holding exactly these files, each identical to
#          its original
#        release.sh install BUILD DIR FILE=ORIGINAL...
#          the same for `cmake --install BUILD --prefix DIR`
#        release.sh alone READELF LEVELS PROGRAM...
#          each statically linked PROGRAM (korvane, korvane_detect) runs in
#          a root that holds nothing but that one program, with a complete
#          report for the kernels LEVELS predicts on this processor
#        release.sh wine LEVELS PROGRAM...
#          the same for Windows programs, run from where they lie under
#          Wine (the WINE environment variable: the command that runs one)
set -uo pipefail
here=$(dirname "$0")
. "$here/report.sh"
mode=$1
shift
fail() {
  echo "FAIL: $*"
  exit 1
}

# check NAME OUTPUT: the report of korvane or of korvane_detect.
check() {
  case $1 in
  korvane | korvane.exe)
    # shellcheck disable=SC2086
    check_report "$2" $expected
    ;;
  *)
    # shellcheck disable=SC2086
    check_detect "$2" $expected
    ;;
  esac
}

# same ROOT FILE=ORIGINAL...: ROOT holds exactly these files, as they are.
same() {
  local root=$1 pair file original expected
  shift
  for pair in "$@"; do
    file=${pair%%=*} original=${pair#*=}
    expected+="$file"$'\n'
    [ -f "$root/$file" ] || fail "$file is missing"
    cmp -s "$root/$file" "$original" || fail "$file differs from $original"
    echo "holds $file"
  done
  local found
  found=$(cd "$root" && find . ! -type d | sed 's|^\./||' | sort)
  [ "$found" = "$(sort <<<"${expected%$'\n'}")" ] ||
    fail "holds other files than expected:"$'\n'"$found"
}

case $mode in
unpack)
  archive=$1 dir=$2
  shift 2
  [ -f "$archive" ] || fail "no archive $archive: the workflow's package step makes it"
  rm -rf "$dir" && mkdir -p "$dir" || fail "cannot make $dir"
  (cd "$dir" && cmake -E tar xf "$archive") || fail "cannot unpack $archive"
  name=$(basename "$archive")
  name=${name%.tar.gz}
  name=${name%.zip}
  [ "$(ls -A "$dir")" = "$name" ] || fail "the archive holds more than $name/: $(ls -A "$dir")"
  same "$dir/$name" "$@"
  ;;
install)
  build=$1 dir=$2
  shift 2
  rm -rf "$dir"
  cmake --install "$build" --prefix "$dir" >/dev/null || fail "cmake --install failed"
  same "$dir" "$@"
  ;;
alone)
  readelf=$1 levels=$2
  shift 2
  expected=$(kernels_for_levels "$("$levels")") || fail "the levels program failed"
  root=$(mktemp -d)
  trap 'rm -rf "$root"' EXIT
  # Only root may chroot; anyone else becomes root of a user namespace.
  enter=(chroot)
  [ "$(id -u)" -eq 0 ] || enter=(unshare --user --map-root-user chroot)
  for program in "$@"; do
    name=$(basename "$program")
    "$readelf" -lW "$program" | grep -q 'Requesting program interpreter' &&
      fail "$name asks for a dynamic loader"
    "$readelf" -dW "$program" | grep -q NEEDED && fail "$name needs shared libraries"
    rm -rf "${root:?}"/*
    cp "$program" "$root/$name"
    out=$("${enter[@]}" "$root" "/$name" 2>&1)
    status=$?
    echo "$out"
    [ $status -eq 0 ] || fail "$name alone: exit status $status"
    check "$name" "$out"
    echo "$name runs alone in an empty root"
  done
  ;;
wine)
  levels=$1
  shift
  read -ra wine <<<"${WINE:?names the command that runs a Windows program}"
  native=$("${wine[@]}" "$levels" | tr -d '\r') || fail "the levels program failed"
  expected=$(kernels_for_levels "$native")
  for program in "$@"; do
    out=$(cd "$(dirname "$program")" && "${wine[@]}" "./$(basename "$program")" | tr -d '\r')
    status=$?
    echo "$out"
    [ $status -eq 0 ] || fail "$(basename "$program"): exit status $status"
    check "$(basename "$program")" "$out"
    echo "$(basename "$program") runs from the unpacked archive"
  done
  ;;
*) fail "unknown mode $mode" ;;
esac
