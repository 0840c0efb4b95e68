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
set -uo pipefail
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

out=$("$qemu" -cpu "$cpu" -strace "$program" 2>"$err")
status=$?
echo "$out"
[ $status -eq 0 ] || fail "exit status $status"

mapfile -t lines <<<"$out"
[[ ${lines[0]} =~ ^korvane\ v1\.00\ \((32|64)bit\)$ ]] || fail "program line: ${lines[0]}"
[[ ${lines[1]} =~ ^Compiler:\ .+$ ]] || fail "compiler line: ${lines[1]}"
[[ ${lines[2]} =~ ^CPU:$'\t' ]] || fail "processor line: ${lines[2]}"
[ -z "${lines[3]}" ] || fail "no empty line after the header"

results=("${lines[@]:4}")
[ ${#results[@]} -eq $# ] || fail "${#results[@]} result lines, expected $#: $*"
checksum=
i=0
for kernel in "$@"; do
  line=${results[$i]}
  [[ $line =~ ^$kernel:$'\t'[1-9][0-9]*\ M/s$'\t'//([0-9]+)\.000000$ ]] ||
    fail "line $((i + 1)) is '$line', expected $kernel's"
  checksum=${checksum:-${BASH_REMATCH[1]}}
  [ "${BASH_REMATCH[1]}" = "$checksum" ] || fail "checksums differ"
  i=$((i + 1))
done

handlers=$(grep -c 'rt_sigaction(SIGILL' "$err")
if [[ " $* " == *" korvane_sse "* ]]; then
  [ "$handlers" -gt 0 ] || fail "the SSE probe never armed its trap"
else
  [ "$handlers" -eq 0 ] || fail "SIGILL disposition touched without SSE"
fi
echo "$cpu: as expected"
