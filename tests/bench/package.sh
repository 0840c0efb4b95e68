#!/usr/bin/env bash
# Checks the Debian package korvane-bench: what it holds, what it depends
# on, what its installed commands say when a piece is missing, and a real
# install, as a user makes it, in a fresh Debian root.
#
# usage: package.sh contents BENCH_DEB KORVANE_DEB ARCH KORVANE_BENCH OBJDUMP
#          BENCH_DEB holds exactly korvane-bench's files and fields; its
#          Depends names the Debian package of every library KORVANE_BENCH
#          (the build's own, unstripped) links, and korvane of KORVANE_DEB's
#          version; every command has a manual page and takes --help
#        package.sh man MANDOC GROFF PAGE...
#          each manual page lint-clean
#        package.sh missing KORVANE_DEB BENCH_DEB WORK
#          each installed command, started without matplotlib, a program or
#          (for a full run) likwid-bench, prints one line naming it and the
#          Debian package that provides it, exits 2, and starts nothing
#        package.sh install KORVANE_DEB BENCH_DEB ARCH CACHE MIRROR README
#          in a fresh Debian 12 root of ARCH (debootstrap --variant=minbase,
#          kept in CACHE/root and copied for each case), README's install
#          line and its likwid line fetch both packages' dependencies and
#          likwid from MIRROR, and no compiler; each command's --quick run
#          writes its picture there; README's removal line leaves none of
#          the packages' files, and the packages installed as they were
#          before, each marked automatic or manual as before: in a fresh
#          root, and in one where likwid was installed before. Exit 77
#          (skipped) where MIRROR cannot be reached.
set -euo pipefail
. "$(dirname "$0")/../lib/readme.sh"
mode=$1
shift
fail() {
  echo "FAIL: $*"
  exit 1
}
# The commands that measure, and all the package installs.
commands=(korvane_sweep korvane_scaling korvane_limits korvane_report)
installed_commands=("${commands[@]}" korvane_fleet)

# package_of LIBRARY: the Debian package that holds LIBRARY, a path.
package_of() {
  local path line
  for path in "$1" "$(realpath -e "$1")" "/usr$1"; do
    line=$(dpkg-query -S "$path" 2>/dev/null | head -n 1) || continue
    echo "${line%%: /*}" | sed 's/:.*//'
    return 0
  done
  return 1
}

# png FILE: FILE is a PNG picture.
png() {
  [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ]
}

case $mode in
contents)
  deb=$1 korvane_deb=$2 arch=$3 bench=$4 objdump=$5
  [ -f "$deb" ] || fail "no package $deb: the workflow's package step makes it"
  files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
  wanted=$(
    for program in korvane_bench "${installed_commands[@]}"; do
      echo "./usr/bin/$program"
      echo "./usr/share/man/man1/$program.1.gz"
    done
    echo ./usr/share/korvane-bench/korvane-fleet.sbatch
    echo ./usr/share/korvane-bench/korvane-healthcheck
    (cd "$(dirname "$0")"/../../korvane_tools && find . -name '*.py') |
      sed 's|^\./|./usr/share/korvane-bench/korvane_tools/|'
    echo ./usr/share/doc/korvane-bench/changelog.Debian.gz
    echo ./usr/share/doc/korvane-bench/copyright
    echo ./usr/share/lintian/overrides/korvane-bench
  )
  [ "$files" = "$(sort <<<"$wanted")" ] ||
    fail "the package holds other files:"$'\n'"$files"
  field() { dpkg-deb -f "$deb" "$1"; }
  version=$(dpkg-deb -f "$korvane_deb" Version)
  for pair in Package=korvane-bench Source=korvane "Version=$version" \
    "Architecture=$arch" Section=utils Recommends=likwid; do
    [ "$(field "${pair%%=*}")" = "${pair#*=}" ] ||
      fail "${pair%%=*}: $(field "${pair%%=*}"), not ${pair#*=}"
  done
  [ -n "$(field Maintainer)" ] || fail "no Maintainer"
  [ "$(field Description | wc -l)" -ge 2 ] || fail "no long description"
  [ "$(field Description | head -n 1)" != "$(dpkg-deb -f "$korvane_deb" Description | head -n 1)" ] ||
    fail "the same summary as korvane's"
  depends=$(field Depends)
  echo "Depends: $depends"
  # The package names, each relation's alternatives and versions dropped.
  names=$(sed 's/([^)]*)//g; s/[,|]/\n/g' <<<"$depends" | awk '{ print $1 }')
  grep -qxF "korvane (= $version)" <<<"$(sed 's/, /\n/g' <<<"$depends")" ||
    fail "Depends does not hold korvane (= $version)"
  for package in python3 python3-matplotlib; do
    grep -qx "$package" <<<"$names" || fail "Depends does not hold $package"
  done
  needed=$("$objdump" -p "$bench" | awk '$1 == "NEEDED" { print $2 }')
  grep -q '^libbenchmark' <<<"$needed" ||
    fail "korvane_bench links no Google Benchmark library: $(echo $needed)"
  for library in $needed; do
    path=$(ldd "$bench" | awk -v l="$library" '$1 == l { print $3 }')
    [ -n "$path" ] || fail "ldd does not find $library"
    package=$(package_of "$path") || fail "no Debian package holds $path"
    grep -qx "$package" <<<"$names" ||
      fail "korvane_bench links $library, from $package, which Depends does not hold"
    echo "korvane_bench links $library ($path), from $package: in Depends"
  done
  echo "the package holds exactly korvane-bench's files, with its fields"

  root=$(mktemp -d)
  trap 'rm -rf "$root"' EXIT
  dpkg-deb -x "$korvane_deb" "$root" && dpkg-deb -x "$deb" "$root"
  for command in "${installed_commands[@]}"; do
    out=$("$root/usr/bin/$command" --help) || fail "$command --help: exit status $?"
    grep -q "^usage: $command " <<<"$out" || fail "$command --help says:"$'\n'"$out"
    # korvane_fleet measures nothing: it has nothing to make quick.
    [ "$command" = korvane_fleet ] || grep -q -- '--quick' <<<"$out" ||
      fail "$command --help does not name --quick"
    echo "$command --help: $(head -n 1 <<<"$out")"
  done
  ;;
man)
  mandoc=$1 groff=$2
  shift 2
  for page in "$@"; do
    out=$("$mandoc" -T lint "$page" 2>&1) || fail "mandoc -T lint $page: $out"
    [ -z "$out" ] || fail "mandoc -T lint $page: $out"
    out=$("$groff" -man -ww -z "$page" 2>&1) || fail "groff $page: $out"
    [ -z "$out" ] || fail "groff -man -ww -z $page: $out"
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES "SEE ALSO"; do
      grep -qx "\.SH \"*$section\"*" "$page" || fail "$(basename "$page") has no $section"
    done
    echo "$(basename "$page"): lint-clean, with every section"
  done
  ;;
missing)
  korvane_deb=$1 deb=$2 work=$3
  rm -rf "$work" && mkdir -p "$work"
  root=$work/root
  dpkg-deb -x "$korvane_deb" "$root" && dpkg-deb -x "$deb" "$root"
  # Fakes in the programs' place log each start; a run that stops in time
  # starts none.
  fakes=$work/fakes
  mkdir -p "$fakes/likwid" "$fakes/present/matplotlib"
  for program in korvane korvane_detect korvane_bench likwid-bench; do
    printf '#!/bin/sh\necho %s >>"$FAKE_LOG"\nexit 1\n' "$program" >"$fakes/$program"
    chmod +x "$fakes/$program"
  done
  mv "$fakes/likwid-bench" "$fakes/likwid/"
  : >"$fakes/present/matplotlib/__init__.py"
  # matplotlib as absent as where it is not installed.
  ln -s "$(cd "$(dirname "$0")"/../lib/no-matplotlib && pwd)" "$fakes/hidden"

  # command | programs beside it | programs on PATH | matplotlib | likwid-bench on PATH | arguments | what the one line must match
  cases=(
    "korvane_sweep|korvane korvane_detect korvane_bench||hidden|yes||matplotlib not found: install the Debian package python3-matplotlib$"
    "korvane_sweep||korvane korvane_detect korvane_bench|hidden|yes|--quick|matplotlib not found: install the Debian package python3-matplotlib$"
    "korvane_sweep|korvane_detect korvane_bench||present|yes|--quick|korvane not found in .*/bin: install the Debian package korvane$"
    "korvane_sweep|korvane korvane_bench||present|yes|--quick|korvane_detect not found in .*/bin: install the Debian package korvane$"
    "korvane_sweep|korvane korvane_detect||present|yes|--quick|korvane_bench not found in .*/bin: install the Debian package korvane-bench$"
    "korvane_sweep|korvane korvane_detect korvane_bench||present|no||likwid-bench not found: install the Debian package likwid \\(or run with --quick\\)$"
    "korvane_scaling|korvane_detect korvane_bench||hidden|yes|--quick|matplotlib not found: install the Debian package python3-matplotlib$"
    "korvane_scaling|korvane_detect||present|yes|--quick|korvane_bench not found in .*/bin: install the Debian package korvane-bench$"
    "korvane_scaling|korvane_detect korvane_bench||present|no||likwid-bench not found: install the Debian package likwid"
    "korvane_limits|korvane_detect korvane_bench||hidden|yes|--quick|matplotlib not found: install the Debian package python3-matplotlib$"
    "korvane_limits|korvane_bench||present|yes|--quick|korvane_detect not found in .*/bin: install the Debian package korvane$"
    "korvane_limits|korvane_detect korvane_bench||present|no||likwid-bench not found: install the Debian package likwid"
    "korvane_report|korvane korvane_detect korvane_bench||hidden|yes|--quick|matplotlib not found: install the Debian package python3-matplotlib$"
    "korvane_report|korvane_detect korvane_bench||present|yes|--quick|korvane not found in .*/bin: install the Debian package korvane$"
    "korvane_report|korvane korvane_detect korvane_bench||present|no||likwid-bench not found: install the Debian package likwid"
  )
  failed=0
  n=0
  for case in "${cases[@]}"; do
    IFS='|' read -r command beside on_path matplotlib likwid arguments says <<<"$case"
    n=$((n + 1))
    name="$command${arguments:+ $arguments} (case $n)"
    # The command as installed, its modules beside its bin folder.
    dir=$work/case-$n
    mkdir -p "$dir/bin" "$dir/path"
    ln -s "$root/usr/share" "$dir/share"
    cp "$root/usr/bin/$command" "$dir/bin/"
    for program in $beside; do cp "$fakes/$program" "$dir/bin/"; done
    for program in $on_path; do cp "$fakes/$program" "$dir/path/"; done
    path=$dir/path
    [ "$likwid" = no ] || path=$path:$fakes/likwid
    export FAKE_LOG=$dir/log
    : >"$FAKE_LOG"
    status=0
    # shellcheck disable=SC2086
    PATH=$path PYTHONPATH=$fakes/$matplotlib "$dir/bin/$command" "$dir/out" \
      $arguments >"$dir/stdout" 2>"$dir/stderr" || status=$?
    echo "$name: exit status $status; standard error: $(cat "$dir/stderr")"
    problem=
    [ $status -eq 2 ] || problem+=" exit status $status, not 2;"
    [ "$(wc -l <"$dir/stderr")" -eq 1 ] || problem+=" not one line on standard error;"
    grep -qE "^$command: $says" "$dir/stderr" || problem+=" the line does not match '$command: $says';"
    [ ! -s "$dir/stdout" ] || problem+=" printed $(cat "$dir/stdout");"
    [ ! -s "$FAKE_LOG" ] || problem+=" started $(tr '\n' ' ' <"$FAKE_LOG");"
    [ ! -e "$dir/out" ] || problem+=" wrote into its folder;"
    if [ -n "$problem" ]; then
      echo "FAIL: $name:$problem"
      failed=1
    fi
  done
  [ $failed -eq 0 ] || exit 1
  echo "every installed command names what is missing, and its package"
  ;;
install)
  korvane_deb=$1 deb=$2 arch=$3 cache=$4 mirror=$5 readme=$6
  for file in "$korvane_deb" "$deb"; do
    [ -f "$file" ] || fail "no package $file: the workflow's package step makes it"
  done
  k=$(basename "$korvane_deb") b=$(basename "$deb")
  # README's own lines, as a reader copies them, so that they cannot drift
  # from what is tested: its names are the 64-bit packages'.
  code=$(code_lines "$readme")
  readme_line() {
    local lines
    lines=$(grep -E -- "$3" <<<"$code") || fail "README shows no $2 line (matching $3)"
    [ "$(wc -l <<<"$lines")" -eq 1 ] || fail "README shows more than one $2 line:"$'\n'"$lines"
    printf -v "$1" '%s' "$lines"
  }
  install_line= likwid_line= remove_line= compare_line=
  readme_line compare_line compare '^korvane_report --compare report report-new$'
  readme_line install_line install '^apt-get update && apt-get install .*\./korvane-bench_'
  readme_line likwid_line likwid '^apt-get install .* likwid$'
  readme_line remove_line removal '^apt-get remove .*korvane-bench'
  install_line=${install_line//_amd64.deb/_$arch.deb}
  for file in "$k" "$b"; do
    grep -qF " ./$file " <<<"$install_line " ||
      fail "README's install line names no ./$file: $install_line"
  done
  [ "$(id -u)" -eq 0 ] || { echo "SKIP: a Debian root can only be made as root"; exit 77; }
  # Its mounts in a namespace of their own where one can be made, so that
  # they end with it; inside a chroot they are undone on the way out.
  if [ -z "${KORVANE_MOUNT_NAMESPACE:-}" ] && unshare --mount --propagation private true 2>/dev/null; then
    KORVANE_MOUNT_NAMESPACE=1 exec unshare --mount --propagation private bash "$0" install "$@"
  fi
  if ! wget -q -T 20 -t 2 -O /dev/null "$mirror/dists/bookworm/Release"; then
    echo "SKIP: Debian's archive ($mirror) cannot be reached: no fresh root to install into"
    exit 77
  fi
  mkdir -p "$cache"
  exec 9>"$cache/.lock"
  flock 9
  if [ ! -f "$cache/root/.complete" ]; then
    rm -rf "$cache/root"
    echo "debootstrap --variant=minbase --arch=$arch bookworm, once for this build tree"
    debootstrap --variant=minbase --arch="$arch" bookworm "$cache/root" "$mirror" \
      >"$cache/debootstrap.log" 2>&1 ||
      { tail -n 20 "$cache/debootstrap.log"; fail "debootstrap failed"; }
    touch "$cache/root/.complete"
  fi
  # Each case in a fresh copy; only the downloaded packages are kept.
  root=$cache/run
  mkdir -p "$cache/archives/partial"
  mounts=()
  leave_root() {
    local i
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -l "${mounts[$i]}" 2>/dev/null || true; done
    mounts=()
    rm -rf --one-file-system "$root"
  }
  trap leave_root EXIT
  enter_root() {
    rm -rf --one-file-system "$root"
    cp -a "$cache/root" "$root"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    cp "$korvane_deb" "$deb" "$root/tmp/"
    mount -t proc proc "$root/proc" && mounts+=("$root/proc")
    mount --rbind /sys "$root/sys" && mounts+=("$root/sys")
    mount --bind "$cache/archives" "$root/var/cache/apt/archives" &&
      mounts+=("$root/var/cache/apt/archives")
    in_root apt-get update -q >"$cache/update.log" 2>&1 || {
      cat "$cache/update.log"
      echo "SKIP: apt-get update cannot reach Debian's archive from the fresh root"
      exit 77
    }
  }
  in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }
  # run LOG LINE: LINE as root types it in /tmp, its output in LOG.
  run() {
    echo "# $2"
    in_root sh -c "cd /tmp && $2" >"$1" 2>&1 || { cat "$1"; fail "$2: failed"; }
  }
  # The packages installed (not those removed with their configuration
  # files kept, which apt-get remove leaves), and those of them apt may
  # take away again.
  installed() { in_root dpkg-query -W -f='${db:Status-Abbrev}${Package}\n' | sed -n 's/^ii *//p' | sort; }
  automatic() { in_root apt-mark showauto | sort; }
  # packages WHAT LIST: LIST's packages named after WHAT, or nothing.
  packages() { [ -z "$2" ] || echo " $1: $(echo $2)"; }
  # Each command's --quick run writes its picture in the root.
  quick_runs() {
    local command out
    for command in "${commands[@]}"; do
      out=${command#korvane_}
      echo "# $command --quick /tmp/$out"
      in_root "$command" --quick "/tmp/$out" >"$cache/$out.log" 2>&1 ||
        { cat "$cache/$out.log"; fail "$command --quick failed in the fresh root"; }
      tail -n 2 "$cache/$out.log"
      if [ "$command" = korvane_report ]; then
        grep -q '<img src="data:image/png;base64,' "$root/tmp/$out/report.html" ||
          fail "$command wrote no page with pictures /tmp/$out/report.html"
        png "$root/tmp/$out/sweep/sweep.png" || fail "$command wrote no /tmp/$out/sweep/sweep.png"
        echo "$command --quick wrote /tmp/$out/report.html in the fresh root"
        # A second report, and README's line that puts two saved ones side
        # by side without measuring.
        in_root "$command" --quick "/tmp/$out-new" >"$cache/$out-new.log" 2>&1 ||
          { cat "$cache/$out-new.log"; fail "$command --quick /tmp/$out-new failed in the fresh root"; }
        run "$cache/compare.log" "$compare_line"
        tail -n 2 "$cache/compare.log"
        grep -q "report-new" "$root/tmp/$out-new/compare.html" ||
          fail "$compare_line wrote no page naming both reports"
        echo "$compare_line wrote /tmp/$out-new/compare.html in the fresh root"
        continue
      fi
      png "$root/tmp/$out/$out.png" || fail "$command wrote no picture /tmp/$out/$out.png"
      echo "$command --quick wrote /tmp/$out/$out.png in the fresh root"
    done
  }
  files=$(for file in "$korvane_deb" "$deb"; do
    dpkg-deb -c "$file" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }'
  done)

  # what was installed before README's lines | the case
  cases=(
    "|a fresh root"
    "apt-get install -y likwid|likwid installed before"
  )
  failed=0
  n=0
  for case in "${cases[@]}"; do
    IFS='|' read -r had name <<<"$case"
    n=$((n + 1))
    log=$cache/case-$n
    echo "== $name"
    enter_root
    [ -z "$had" ] || run "$log-before.log" "$had"
    before=$(installed) before_auto=$(automatic)
    echo "$(wc -l <<<"$before") packages installed"
    run "$log-install.log" "$install_line"
    run "$log-likwid.log" "$likwid_line"
    added=$(comm -13 <(echo "$before") <(installed))
    echo "README's lines installed $(wc -l <<<"$added") packages"
    ! grep -qx 'g++\|gcc\|g++-12\|gcc-12' <<<"$added" ||
      fail "apt-get installed a compiler: $(echo $added)"
    for package in korvane korvane-bench libbenchmark1debian python3 python3-matplotlib likwid; do
      in_root dpkg-query -W -f='${Status}' "$package" | grep -q 'install ok installed' ||
        fail "$package is not installed"
    done
    for file in $files; do [ -f "$root$file" ] || fail "$file is not installed"; done
    echo "both packages installed, with their dependencies and likwid from Debian's archive"
    [ $n -ne 1 ] || quick_runs
    run "$log-remove.log" "$remove_line"
    after=$(installed) after_auto=$(automatic)
    rc=$(in_root dpkg-query -W -f='${db:Status-Abbrev}${Package}\n' | sed -n 's/^rc *//p')
    echo "$(wc -l <<<"$after") packages installed, $(grep -c . <<<"$rc" || true) removed with their configuration files kept (rc, as apt-get remove leaves them):" $rc
    problem=$(packages "left" "$(comm -13 <(echo "$before") <(echo "$after"))")
    problem+=$(packages "gone" "$(comm -23 <(echo "$before") <(echo "$after"))")
    kept=$(comm -12 <(echo "$before") <(echo "$after"))
    problem+=$(packages "now automatic" "$(comm -13 <(echo "$before_auto") <(echo "$after_auto") | comm -12 - <(echo "$kept"))")
    problem+=$(packages "now manual" "$(comm -23 <(echo "$before_auto") <(echo "$after_auto") | comm -12 - <(echo "$kept"))")
    if [ -n "$problem" ]; then
      echo "FAIL: $name: README's lines do not leave the packages as they were:$problem"
      failed=1
    else
      echo "README's lines leave the packages as they were, each marked as before"
    fi
    left=
    for file in $files; do [ ! -e "$root$file" ] || left+=" $file"; done
    for dir in /usr/share/korvane-bench /usr/share/doc/korvane-bench /usr/share/doc/korvane; do
      [ ! -e "$root$dir" ] || left+=" $dir ($(cd "$root$dir" && find . | tr '\n' ' '))"
    done
    [ -z "$left" ] || fail "apt-get remove leaves:$left"
    echo "apt-get remove leaves none of the packages' files"
    leave_root
  done
  [ $failed -eq 0 ] || exit 1
  ;;
*) fail "unknown mode $mode" ;;
esac
