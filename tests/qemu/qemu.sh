#!/usr/bin/env bash
# Runs one of korvane's programs on a processor model emulated by qemu-user,
# whose CPUID answers are the model's and which raises SIGILL on any
# instruction the model lacks, and checks what it prints.
#
# usage: qemu.sh report QEMU CPU KORVANE KERNEL...
#          korvane prints its header and exactly these kernels' lines, all
#          with one checksum, and exits 0; it touches the SIGILL disposition
#          only if the model announces SSE (the kernel list has the SSE pair).
#        qemu.sh levels QEMU CPU LEVELS EXPECTED
#          the levels program prints EXPECTED ("sse=N avx=M").
#        qemu.sh detect QEMU CPU DETECT LEVELS SSE_FAILED AVX_FAILED KERNEL...
#                [LINE...]
#          korvane_detect prints a complete explanation with these levels
#          ("sse=N avx=M"), names these first failed tests, exits 0, says
#          that korvane runs exactly these kernels, and prints each LINE
#          ("topic: fact") as it stands.
set -uo pipefail
. "$(dirname "$0")/../lib/report.sh"
mode=$1 qemu=$2 cpu=$3 program=$4
shift 4

err=$(mktemp)
trap 'rm -f "$err"' EXIT
fail() {
  echo "FAIL on $cpu: $*"
  exit 1
}

if [ "$mode" = levels ]; then
  got=$("$qemu" -cpu "$cpu" "$program" 2>"$err") || fail "exit status $?: $(cat "$err")"
  [ "$got" = "$1" ] || fail "printed '$got', expected '$1'"
  echo "$cpu: $got"
  exit 0
fi

if [ "$mode" = detect ]; then
  out=$("$qemu" -cpu "$cpu" "$program" 2>"$err") || fail "exit status $?: $(cat "$err")"
  echo "$out"
  levels=$1 sse_failed=$2 avx_failed=$3
  shift 3
  kernels=() lines=()
  for arg in "$@"; do
    if [[ $arg == *": "* ]]; then lines+=("$arg"); else kernels+=("$arg"); fi
  done
  check_detect "$out" "${kernels[@]}"
  for line in "${lines[@]}"; do
    grep -qxF -- "$line" <<<"$out" || fail "no line '$line'"
  done
  got="sse=$(detect_fact "$out" "sse level" | cut -d' ' -f1) avx=$(detect_fact "$out" "avx level" | cut -d' ' -f1)"
  [ "$got" = "$levels" ] || fail "levels $got, expected $levels"
  [ "$(detect_fact "$out" "sse first failed test")" = "$sse_failed" ] || fail "SSE stopped elsewhere than at $sse_failed"
  [ "$(detect_fact "$out" "avx first failed test")" = "$avx_failed" ] || fail "AVX stopped elsewhere than at $avx_failed"
  echo "$cpu: as expected"
  exit 0
fi

out=$("$qemu" -cpu "$cpu" -strace "$program" 2>"$err")
status=$?
echo "$out"
[ $status -eq 0 ] || fail "exit status $status"

check_report "$out" "$@"

handlers=$(grep -c 'rt_sigaction(SIGILL' "$err")
if [[ " $* " == *" korvane_sse "* ]]; then
  [ "$handlers" -gt 0 ] || fail "the SSE probe never armed its trap"
else
  [ "$handlers" -eq 0 ] || fail "SIGILL disposition touched without SSE"
fi
echo "$cpu: as expected"
