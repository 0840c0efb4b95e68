#!/usr/bin/env bash
# Checks the Debian package korvane and the manual pages: its files and
# fields, an install and removal in an empty root, lintian, and the pages.
#
# usage: deb.sh deb DETECT DEB ARCH
#          DEB holds exactly korvane's files and fields, installs with
#          dpkg --root into an empty folder, runs there, and leaves nothing
#          once removed
#        deb.sh lintian LINTIAN DEB
#          lintian reports no error and no warning
#        deb.sh man MANDOC GROFF KORVANE_PAGE DETECT_PAGE
#          both pages lint-clean, and the example report of each has the
#          form its program prints
set -uo pipefail
. "$(dirname "$0")/common.sh"
mode=$1
shift

case $mode in
deb)
  detect=$1 deb=$2 arch=$3
  expected=$(detect_fact "$("$detect")" "korvane runs") || fail "korvane_detect failed"
  [ -f "$deb" ] || fail "no package $deb: the workflow's package step makes it"
  files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
  wanted=$(printf '%s\n' ./usr/bin/korvane ./usr/bin/korvane_detect \
    ./usr/share/doc/korvane/changelog.Debian.gz \
    ./usr/share/doc/korvane/copyright ./usr/share/lintian/overrides/korvane \
    ./usr/share/man/man1/korvane.1.gz ./usr/share/man/man1/korvane_detect.1.gz |
    sort)
  [ "$files" = "$wanted" ] || fail "the package holds other files:"$'\n'"$files"
  field() { dpkg-deb -f "$deb" "$1"; }
  [ "$(field Package)" = korvane ] || fail "Package: $(field Package)"
  [ "$(field Version)" = 1.00-1 ] || fail "Version: $(field Version)"
  [ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
  [ "$(field Section)" = utils ] || fail "Section: $(field Section)"
  [ -n "$(field Maintainer)" ] || fail "no Maintainer"
  [ "$(field Description | wc -l)" -ge 2 ] || fail "no long description"
  for relation in Depends Pre-Depends Recommends; do
    [ -z "$(field "$relation")" ] || fail "$relation: $(field "$relation")"
  done
  echo "the package holds exactly korvane's files, with its fields"

  root=$(mktemp -d)
  trap 'rm -rf "$root"' EXIT
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  : >"$root/var/lib/dpkg/status"
  dpkg=(dpkg --root="$root" --log=/dev/null)
  # A 32-bit package on a 64-bit system, as on a machine with i386 added.
  [ "$arch" = "$(dpkg --print-architecture)" ] ||
    "${dpkg[@]}" --add-architecture "$arch" || fail "cannot add $arch"
  "${dpkg[@]}" --install "$deb" || fail "dpkg --root cannot install $deb"
  for program in korvane korvane_detect; do
    run_in "$root" "/usr/bin/$program"
    echo "the installed $program runs in a root that holds only the package"
  done
  "${dpkg[@]}" --remove korvane || fail "dpkg --root cannot remove korvane"
  left=$(cd "$root" && find . -mindepth 1 ! -path ./var ! -path ./var/lib \
    ! -path ./var/lib/dpkg ! -path './var/lib/dpkg/*' -print)
  [ -z "$left" ] || fail "removing the package leaves:"$'\n'"$left"
  left=$(ls "$root/var/lib/dpkg/info" | grep '^korvane\.')
  [ -z "$left" ] || fail "removing the package leaves in dpkg's records: $left"
  grep -A 1 '^Package: korvane$' "$root/var/lib/dpkg/status" | grep -q 'ok installed' &&
    fail "dpkg still lists korvane as installed"
  echo "removing the package leaves nothing of it behind"
  ;;
lintian)
  lintian=$1 deb=$2
  out=$("$lintian" --fail-on error,warning "$deb" 2>&1)
  status=$?
  echo "$out"
  [ $status -eq 0 ] || fail "lintian: exit status $status"
  grep -E '^[EW]: ' <<<"$out" && fail "lintian reports errors or warnings"
  echo "lintian: no error, no warning"
  ;;
man)
  mandoc=$1 groff=$2 korvane_page=$3 detect_page=$4
  for page in "$korvane_page" "$detect_page"; do
    out=$("$mandoc" -T lint "$page" 2>&1) || fail "mandoc -T lint $page: $out"
    [ -z "$out" ] || fail "mandoc -T lint $page: $out"
    out=$("$groff" -man -ww -z "$page" 2>&1) || fail "groff $page: $out"
    [ -z "$out" ] || fail "groff -man -ww -z $page: $out"
    echo "$(basename "$page"): lint-clean"
  done
  out=$(example "$korvane_page")
  echo "$out"
  check_report "$out" korvane_base korvane_sse korvane_sse_4loop korvane_avx \
    korvane_avx_4loop
  echo "korvane(1)'s example is a report of korvane's form"
  out=$(example "$detect_page")
  echo "$out"
  check_detect "$out" korvane_base korvane_sse korvane_sse_4loop
  echo "korvane_detect(1)'s example is a report of korvane_detect's form"
  ;;
*) fail "unknown mode $mode" ;;
esac
