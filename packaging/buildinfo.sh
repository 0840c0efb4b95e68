#!/usr/bin/env bash
# Names the Debian packages, with their versions, that made a
# configuration's release files: the compiler, the programs it runs, and
# the static libraries it links into the programs (the C library among
# them), and Google Benchmark's shared library, whose package's symbols
# give korvane-bench its Depends. With the same versions, a rebuild gives
# the same bytes.
#
# usage: buildinfo.sh OUTPUT NAME EPOCH CXX [FLAG...]
#   FLAGs are the configuration's compiler flags (-m32), which choose the
#   libraries
set -euo pipefail
out=$1 name=$2 epoch=$3 cxx=$4
shift 4
flags=("$@")

# where PATH: the Debian package holding PATH (or its target), with its
# version and architecture.
where() {
  local path line package
  for path in "$(realpath -e "$1")" "$1"; do
    line=$(dpkg-query -S "$path" 2>/dev/null | head -n 1) || continue
    package=${line%%: /*}
    dpkg-query -W -f='${Package} ${Version} ${Architecture}' "$package"
    return 0
  done
  echo "not from a Debian package"
}

compiler=$(command -v "$cxx")
{
  echo "# $name: the Debian packages that built it. Built again with these"
  echo "# versions, from the same source, the release files are the same bytes."
  echo "source date: $epoch"
  echo "compiler $(realpath -e "$compiler"): $(where "$compiler")"
  for program in cc1plus as ld; do
    path=$("$cxx" "${flags[@]}" -print-prog-name=$program)
    [[ $path == /* ]] || path=$(command -v "$path") || continue
    echo "$program $(realpath -e "$path"): $(where "$path")"
  done
  for library in libstdc++.a libgcc.a libgcc_eh.a libc.a libm.a \
    libpthread.a libmsvcrt.a libkernel32.a libmingw32.a libmingwex.a \
    libmoldname.a libwinpthread.a libbenchmark.so; do
    path=$("$cxx" "${flags[@]}" -print-file-name=$library)
    [[ $path == /* && -f $path ]] || continue
    echo "$library $(realpath -e "$path"): $(where "$path")"
  done
} >"$out.new"
mv "$out.new" "$out"
