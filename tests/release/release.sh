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
#        release.sh alone READELF DETECT PROGRAM...
#          each statically linked PROGRAM (korvane, korvane_detect) runs in
#          a root that holds nothing but that one program, with a complete
#          report for the kernels the build's korvane_detect (DETECT) says
#          korvane runs on this processor
#        release.sh wine DETECT PROGRAM...
#          the same for Windows programs, run from where they lie under
#          Wine (the WINE environment variable: the command that runs one)
#        release.sh checksums FILE...
#          FILE.sha256 checks FILE with `sha256sum -c`, and fails on a
#          changed byte
#        release.sh reproduce SOURCE BUILD FILE...
#          SOURCE, exported to another path, built again as BUILD was
#          under another umask, file system, time zone and time, with git
#          hidden, packs each FILE byte for byte the same
#        release.sh rebuild NAMESPACE SOURCE BUILD FILE...
#          reproduce's rebuild itself, run inside its mount namespace
#          (NAMESPACE yes) or without one (no)
#        release.sh deb DETECT DEB ARCH
#          DEB holds exactly korvane's files and fields, installs with
#          dpkg --root into an empty folder, runs there, and leaves nothing
#          once removed
#        release.sh lintian LINTIAN DEB
#          lintian reports no error and no warning
#        release.sh man MANDOC GROFF KORVANE_PAGE DETECT_PAGE
#          both pages lint-clean, and the example report of each has the
#          form its program prints
set -uo pipefail
here=$(dirname "$0")
. "$here/../lib/report.sh"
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
checksums)
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  for file in "$@"; do
    name=$(basename "$file")
    [ -f "$file.sha256" ] || fail "no $name.sha256 beside $name"
    grep -qxE "[0-9a-f]{64}  $name" "$file.sha256" ||
      fail "$name.sha256 is not one line of sha256sum's form: $(cat "$file.sha256")"
    (cd "$(dirname "$file")" && sha256sum -c "$name.sha256") ||
      fail "sha256sum -c $name.sha256 fails on the file as built"
    cp "$file" "$file.sha256" "$work/"
    middle=$(($(stat -c %s "$file") / 2))
    byte=$(od -An -tu1 -j "$middle" -N 1 "$file" | tr -d ' ')
    printf "\\$(printf %03o $(((byte + 1) % 256)))" |
      dd of="$work/$name" bs=1 seek="$middle" conv=notrunc status=none
    (cd "$work" && sha256sum -c --status "$name.sha256") &&
      fail "sha256sum -c $name.sha256 passes with a changed byte"
    echo "$name.sha256 checks $name, and fails on a changed byte"
  done
  ;;
reproduce)
  # The rebuild runs in a mount namespace of its own where one can be made
  # (as root, or as root of a user namespace), so that it can have a tmpfs
  # and hide git; elsewhere on the disk, with git on the PATH.
  if unshare --mount --propagation private true 2>/dev/null; then
    exec unshare --mount --propagation private bash "$0" rebuild yes "$@"
  elif unshare --user --map-root-user --mount true 2>/dev/null; then
    exec unshare --user --map-root-user --mount bash "$0" rebuild yes "$@"
  fi
  # A chroot, for one, allows neither.
  echo "no mount namespace can be made here: the rebuild stays on the disk's file system, with git"
  exec bash "$0" rebuild no "$@"
  ;;
rebuild)
  namespace=$1 source=$2 build=$3
  shift 3
  # Everything a builder may do differently: another source path (a
  # `git archive` export, so no repository and, where the namespace hides
  # it, no git), another build path, umask 077, another file system
  # (tmpfs, whose folder sizes differ from the disk's), another time zone,
  # and minutes after the first build.
  other=$(mktemp -d "${TMPDIR:-/tmp}/korvane-rebuild.XXXXXX")
  trap 'umount "$other" 2>/dev/null; rm -rf "$other"' EXIT
  if [ "$namespace" = yes ] && mount -t tmpfs -o size=2g korvane-rebuild "$other"; then
    :
  else
    echo "no tmpfs mounted: the rebuild stays on the disk's file system"
  fi
  umask 077
  src=$other/source-elsewhere
  mkdir "$src"
  if [ "$(git -C "$source" rev-parse --show-toplevel 2>/dev/null)" = "$(realpath "$source")" ]; then
    # The last commit, as `git archive` exports it, with the work tree's
    # uncommitted changes on top: what is tested is what is here.
    git -C "$source" archive --format=tar HEAD | tar -x --no-same-permissions -C "$src" ||
      fail "cannot export $source with git archive"
    while IFS= read -r -d '' path; do
      # git archive fills these; the work tree holds them unfilled.
      [ "$(git -C "$source" check-attr export-subst -- "$path")" != "$path: export-subst: set" ] ||
        continue
      if [ -e "$source/$path" ]; then
        mkdir -p "$src/$(dirname "$path")" && cp "$source/$path" "$src/$path"
      else
        rm -f "$src/$path"
      fi
    done < <(git -C "$source" ls-files -z -m -o -d --exclude-standard)
    [ -z "$(git -C "$source" ls-files -m -o -d --exclude-standard)" ] ||
      echo "the export carries the work tree's uncommitted changes"
  else
    tar -C "$source" --exclude=./build -cf - . | tar -x --no-same-permissions -C "$src" ||
      fail "cannot copy $source"
  fi
  grep -qx '[0-9][0-9]*' "$src/packaging/source-date" ||
    fail "the export's packaging/source-date holds no date: $(cat "$src/packaging/source-date")"
  if [ "$namespace" = yes ]; then
    for git in $(type -ap git); do mount --bind /dev/null "$git"; done
  fi
  export GIT_CEILING_DIRECTORIES=$other
  if command -v git >/dev/null && git --version >/dev/null 2>&1; then
    echo "git stays usable; the export holds no repository"
  else
    echo "git hidden"
  fi
  echo "rebuilding from $src in $other/build: $(stat -f -c %T "$other"), umask $(umask), TZ KTM-5:45"
  cached() { sed -n "s|^$1:[A-Z]*=||p" "$build/CMakeCache.txt"; }
  settings=(-G "$(cached CMAKE_GENERATOR)" -DKORVANE_TESTS=OFF)
  for variable in CMAKE_BUILD_TYPE CMAKE_CXX_COMPILER CMAKE_C_COMPILER \
    CMAKE_CXX_FLAGS CMAKE_C_FLAGS KORVANE_MAINTAINER; do
    value=$(cached "$variable")
    [ -z "$value" ] || settings+=("-D$variable=$value")
  done
  # The toolchain file as the source tree at hand has it.
  toolchain=$(cached CMAKE_TOOLCHAIN_FILE)
  [ -z "$toolchain" ] ||
    settings+=("-DCMAKE_TOOLCHAIN_FILE=$src/${toolchain#"$(realpath "$source")"/}")
  export TZ=KTM-5:45
  log=$other/rebuild.log
  { cmake -S "$src" -B "$other/build" "${settings[@]}" &&
    cmake --build "$other/build" &&
    (cd "$other/build" && cpack); } >"$log" 2>&1 ||
    { cat "$log"; fail "the rebuild in $other failed"; }
  differ=0
  for file in "$@"; do
    name=$(basename "$file")
    if cmp -s "$file" "$other/build/$name"; then
      echo "$name: the same bytes when built again so"
      continue
    fi
    differ=1
    echo "$name differs when built again so:"
    if command -v diffoscope >/dev/null; then
      diffoscope --text - "$file" "$other/build/$name" | head -n 200
    else
      diff <(members "$file" "$other/first/$name") \
        <(members "$other/build/$name" "$other/second/$name") | head -n 200
    fi
  done
  [ $differ -eq 0 ] || fail "the release files are not reproducible"
  ;;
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
