#!/usr/bin/env bash
# Makes the release files independent of the builder's settings. Run by
# CPack (cmake/cpack-reproducible.cmake); every failing stage fails the
# package step.
#
# usage: repack.sh modes DIR
#          fixed modes for everything under DIR, whatever the umask was:
#          folders and programs (files in a bin/ folder, and scripts, which
#          begin with #!) 0755, every other file 0644
#        repack.sh tar TOPLEVEL TOP ARCHIVE EPOCH
#          packs TOPLEVEL/TOP again into the .tar.gz ARCHIVE, in name order,
#          owned by root, every time stamp EPOCH
#        repack.sh deb PACKAGE EPOCH
#          builds the Debian package PACKAGE again with dpkg-deb: fixed
#          modes, every time stamp EPOCH, owned by root, and Installed-Size
#          counted from the files as dpkg-gencontrol counts it (each file
#          its size in KiB, rounded up, each other entry 1 KiB), not from
#          the file system's folder sizes, which differ from one kind of
#          file system to another
set -euo pipefail
mode=$1
shift

modes() {
  find "$1" -type d -exec chmod 0755 {} +
  find "$1" -type f ! -path '*/bin/*' -exec chmod 0644 {} +
  find "$1" -type f -path '*/bin/*' -exec chmod 0755 {} +
  # The scripts korvane-bench ships beside its modules (Slurm's batch
  # script and health check) run as programs too.
  find "$1" -type f ! -path '*/bin/*' -exec sh -c \
    'for f; do [ "$(head -c 2 "$f")" != "#!" ] || chmod 0755 "$f"; done' sh {} +
}

case $mode in
modes) modes "$1" ;;
tar)
  toplevel=$1 top=$2 archive=$3 epoch=$4
  trap 'rm -f "$archive.sorted"' EXIT
  tar --sort=name --format=gnu --owner=0 --group=0 --numeric-owner \
    --mtime="@$epoch" -C "$toplevel" -cf - "$top" | gzip -9n >"$archive.sorted"
  mv "$archive.sorted" "$archive"
  ;;
deb)
  package=$1 epoch=$2
  work=$(mktemp -d "$package.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  tree=$work/tree
  dpkg-deb --raw-extract "$package" "$tree"
  modes "$tree"
  size=$(cd "$tree" && find . -path ./DEBIAN -prune -o \
    \( -type f -o -type l \) -printf 'f %s\n' -o -printf 'o\n' |
    awk '$1 == "f" { total += int(($2 + 1023) / 1024); next } { total += 1 }
         END { print total }')
  grep -q '^Installed-Size: ' "$tree/DEBIAN/control"
  sed -i "s/^Installed-Size: .*/Installed-Size: $size/" "$tree/DEBIAN/control"
  find "$tree" -exec touch -h -d "@$epoch" {} +
  SOURCE_DATE_EPOCH=$epoch dpkg-deb --root-owner-group -Zgzip \
    --build "$tree" "$work/package.deb" >/dev/null
  mv "$work/package.deb" "$package"
  ;;
*)
  echo "repack.sh: unknown mode $mode" >&2
  exit 2
  ;;
esac
