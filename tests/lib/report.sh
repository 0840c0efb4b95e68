# Sourced by the scripts that run korvane under another program (an
# emulator, valgrind). check_report REPORT KERNEL... checks that REPORT is a
# complete korvane report with exactly these kernels' lines, in order, and
# one checksum; on a mismatch it calls fail, which the caller defines.
check_report() {
  local out=$1
  shift
  local lines
  mapfile -t lines <<<"$out"
  [[ ${lines[0]} =~ ^korvane\ v1\.00\ \((32|64)bit\)$ ]] || fail "program line: ${lines[0]}"
  [[ ${lines[1]} =~ ^Compiler:\ .+$ ]] || fail "compiler line: ${lines[1]}"
  [[ ${lines[2]} =~ ^CPU:$'\t' ]] || fail "processor line: ${lines[2]}"
  [ -z "${lines[3]}" ] || fail "no empty line after the header"

  local results=("${lines[@]:4}")
  [ ${#results[@]} -eq $# ] || fail "${#results[@]} result lines, expected $#: $*"
  local checksum= i=0 kernel line
  for kernel in "$@"; do
    line=${results[$i]}
    [[ $line =~ ^$kernel:$'\t'[1-9][0-9]*\ M/s$'\t'//([0-9]+)\.000000$ ]] ||
      fail "line $((i + 1)) is '$line', expected $kernel's"
    checksum=${checksum:-${BASH_REMATCH[1]}}
    [ "${BASH_REMATCH[1]}" = "$checksum" ] || fail "checksums differ"
    [ "$checksum" -le $((63 * 4096)) ] || fail "checksum $checksum above 63 x 4096"
    i=$((i + 1))
  done
}

# check_detect OUTPUT KERNEL... checks that OUTPUT is a complete
# korvane_detect report, every line in its place, whose "korvane runs" line
# names exactly these kernels; on a mismatch it calls fail.
check_detect() {
  local out=$1
  shift
  local lines
  mapfile -t lines <<<"$out"
  [[ ${lines[0]} =~ ^korvane_detect\ v1\.00\ \((32|64)bit,\ .+\)$ ]] ||
    fail "first line: ${lines[0]}"
  local topics=(cpu "sse announced" "sse ladder" "sse instruction" "sse level"
    "sse first failed test" "sse why" "avx announced" "avx osxsave"
    "avx leaf 13 states" "avx xcr0" "avx level" "avx first failed test"
    "avx why" "avx512 (korvane-bench only)" "korvane runs" "korvane skips")
  [ ${#lines[@]} -eq $((${#topics[@]} + 1)) ] ||
    fail "${#lines[@]} lines, expected $((${#topics[@]} + 1))"
  local i=1 topic
  for topic in "${topics[@]}"; do
    [[ ${lines[$i]} == "$topic: "* ]] || fail "line $((i + 1)) is '${lines[$i]}', expected $topic"
    i=$((i + 1))
  done
  [ "$(detect_fact "$out" "korvane runs")" = "$*" ] ||
    fail "korvane_detect says korvane runs '$(detect_fact "$out" "korvane runs")', expected '$*'"
}

# detect_fact OUTPUT TOPIC prints the fact of TOPIC's line.
detect_fact() {
  sed -n "s/^$2: //p" <<<"$1"
}
