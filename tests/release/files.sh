#!/usr/bin/env bash
# Checks the files korvane hands to its users: the release archive, the
# installed tree, and the packaged programs run where nothing else is.
#
# usage: files.sh unpack ARCHIVE DIR FILE=ORIGINAL...
#          unpacks ARCHIVE into DIR, which must then hold one folder named
#          as the archive, holding exactly these files, each identical to
#          its original
#        files.sh install BUILD DIR FILE=ORIGINAL...
#          the same for `cmake --install BUILD --prefix DIR`
#        files.sh alone READELF DETECT PROGRAM...
#          each statically linked PROGRAM (korvane, korvane_detect) runs in
#          a root that holds nothing but that one program, with a complete
#          report for the kernels the build's korvane_detect (DETECT) says
#          korvane runs on this processor
#        files.sh wine DETECT PROGRAM...
#          the same for Windows programs, run from where they lie under
#          Wine (the WINE environment variable: the command that runs one)
set -uo pipefail
. "$(dirname "$0")/common.sh"
mode=$1
shift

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
  readelf=$1 detect=$2
  shift 2
  expected=$(detect_fact "$("$detect")" "korvane runs") || fail "korvane_detect failed"
  root=$(mktemp -d)
  trap 'rm -rf "$root"' EXIT
  for program in "$@"; do
    name=$(basename "$program")
    "$readelf" -lW "$program" | grep -q 'Requesting program interpreter' &&
      fail "$name asks for a dynamic loader"
    "$readelf" -dW "$program" | grep -q NEEDED && fail "$name needs shared libraries"
    rm -rf "${root:?}"/*
    cp "$program" "$root/$name"
    run_in "$root" "/$name"
    echo "$name runs alone in an empty root"
  done
  ;;
wine)
  detect=$1
  shift
  read -ra wine <<<"${WINE:?names the command that runs a Windows program}"
  native=$("${wine[@]}" "$detect" | tr -d '\r') || fail "korvane_detect failed"
  expected=$(detect_fact "$native" "korvane runs")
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
