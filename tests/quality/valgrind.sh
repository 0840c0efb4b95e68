#!/usr/bin/env bash
# One whole run of korvane under valgrind's memcheck: no error, and a
# complete report with every kernel this processor runs natively (valgrind
# runs the AVX kernels too).
# usage: valgrind.sh VALGRIND KORVANE KORVANE_DETECT
set -uo pipefail
. "$(dirname "$0")/../lib/report.sh"
valgrind=$1 korvane=$2 detect=$3
fail() {
  echo "FAIL under valgrind: $*"
  exit 1
}

native=$("$detect") || fail "korvane_detect failed"
expected=$(detect_fact "$native" "korvane runs")
out=$("$valgrind" --error-exitcode=1 --quiet "$korvane")
status=$?
echo "$out"
[ $status -eq 0 ] || fail "exit status $status"
# shellcheck disable=SC2086
check_report "$out" $expected
echo "valgrind: clean, all of: $(echo $expected)"
