# What the release checks share: failing with a reason, checking a report
# (with report.sh), running a program in a root of its own, comparing a
# tree with its originals, a manual page's example, a release file's
# members. Sourced by files.sh, reproduce.sh and deb.sh.
. "$(dirname "${BASH_SOURCE[0]}")/../lib/report.sh"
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

# run_in ROOT PROGRAM: runs PROGRAM, a path inside ROOT, with ROOT as its
# root (only root may chroot; anyone else becomes root of a user
# namespace), and checks its report.
run_in() {
  local enter=(chroot) out status name
  [ "$(id -u)" -eq 0 ] || enter=(unshare --user --map-root-user chroot)
  name=$(basename "$2")
  out=$("${enter[@]}" "$1" "$2" 2>&1)
  status=$?
  echo "$out"
  [ $status -eq 0 ] || fail "$name in $1: exit status $status"
  check "$name" "$out"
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

# example PAGE: the first example block of PAGE's EXAMPLES section, as the
# reader sees it, with lines folded for the page (indented by two spaces)
# joined again.
example() {
  awk '/^\.SH EXAMPLES/ { on = 1 } on && /^\.EX/ { inside = 1; next }
       inside && /^\.EE/ { exit } inside { print }' "$1" |
    sed -e 's/\\&//g' -e 's/\\-/-/g' -e 's/\\e/\\/g' |
    awk 'NR > 1 && /^  / { sub(/^  /, " "); line = line $0; next }
         NR > 1 { print line } { line = $0 } END { print line }'
}

# members FILE DIR: each member of FILE (an archive or a Debian package,
# control part included) with its checksum, unpacked into DIR.
members() {
  local file
  file=$(realpath "$1")
  mkdir -p "$2"
  case $file in
  *.deb) dpkg-deb -R "$file" "$2" && ar tv "$file" ;;
  *) (cd "$2" && cmake -E tar xf "$file") ;;
  esac
  (cd "$2" && find . -type f -exec sha256sum {} + | sort -k 2)
}

