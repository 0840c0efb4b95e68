#!/usr/bin/env bash
# Checks that the release files can be trusted and rebuilt: each one's
# checksum, and the same bytes from a rebuild elsewhere.
#
# usage: reproduce.sh checksums FILE...
#          FILE.sha256 checks FILE with `sha256sum -c`, and fails on a
#          changed byte
#        reproduce.sh reproduce SOURCE BUILD FILE...
#          SOURCE, exported to another path, built again as BUILD was
#          under another umask, file system, time zone and time, with git
#          hidden, packs each FILE byte for byte the same
#        reproduce.sh rebuild NAMESPACE SOURCE BUILD FILE...
#          reproduce's rebuild itself, run inside its mount namespace
#          (NAMESPACE yes) or without one (no)
set -uo pipefail
. "$(dirname "$0")/common.sh"
mode=$1
shift

case $mode in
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
*) fail "unknown mode $mode" ;;
esac
