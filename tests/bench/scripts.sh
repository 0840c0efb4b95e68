#!/usr/bin/env bash
# The tools' commands (python3 -m korvane_tools.sweep, ...) as README runs
# them from the source tree, against fake programs that log each start: a missing piece is named in one line with
# the Debian package that provides it, with exit status 2, before anything
# is measured; a comparison far off takes more rounds before it is judged,
# and one that stays far off is missed, not met.
#
# usage: scripts.sh PYTHON SOURCE WORK
set -euo pipefail
python=$1 source=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# The fakes: korvane prints a report, korvane_bench its JSON, both with
# the rates FAKE_RATES gives (M/s per kernel); korvane_bench gives
# korvane_sse FAKE_SLOW (a share) of its rate on its first FAKE_SLOW_RUNS
# starts, and with FAKE_CRASH set it dies of SIGABRT after two lines on
# standard error. Every start is logged in $FAKE_LOG.
fakes=$work/fakes
mkdir -p "$fakes/all" "$fakes/path"
cat >"$fakes/all/korvane" <<'FAKE'
#!/bin/sh
echo korvane >>"$FAKE_LOG"
printf 'korvane v1.00 (64bit)\nCompiler: GCC 12.2.0\nCPU:\tFake CPU\n\n'
for pair in $FAKE_RATES; do
  printf '%s:\t%s M/s\t//128896.000000\n' "${pair%=*}" "${pair#*=}"
done
FAKE
cat >"$fakes/all/korvane_bench" <<'FAKE'
#!/bin/sh
echo korvane_bench >>"$FAKE_LOG"
if [ -n "${FAKE_CRASH:-}" ]; then
  echo "korvane_bench: reading the benchmarks" >&2
  echo "terminate called after throwing an instance of 'std::bad_alloc'" >&2
  kill -ABRT $$
fi
starts=$(grep -c '^korvane_bench$' "$FAKE_LOG")
# The JSON goes where --benchmark_out names, as Google Benchmark writes it.
for argument; do
  case $argument in --benchmark_out=*) exec >"${argument#--benchmark_out=}" ;; esac
done
printf '{"benchmarks": ['
sep=
for pair in $FAKE_RATES; do
  kernel=${pair%=*} rate=${pair#*=}
  if [ "$kernel" = korvane_sse ] && [ "$starts" -le "${FAKE_SLOW_RUNS:-0}" ]; then
    rate=$(awk "BEGIN { print $rate * ${FAKE_SLOW:-1} }")
  fi
  # The shape korvane_bench reports beside each kernel.
  case $kernel in
  *_4loop) accumulators=4 ;;
  *) accumulators=1 ;;
  esac
  case $kernel in
  *_sse*) lanes=4 ;;
  *_avx*) lanes=8 ;;
  *) lanes=1 ;;
  esac
  printf '%s{"name": "%s", "run_type": "iteration", "items_per_second": %s, "lanes": %s, "accumulators": %s}' \
    "$sep" "$kernel" "$(awk "BEGIN { print $rate * 1048576 }")" "$lanes" "$accumulators"
  sep=,
done
printf ']}\n'
FAKE
cp "$fakes/all/korvane" "$fakes/all/korvane_detect"
sed -i 's/^echo korvane >>/echo korvane_detect >>/' "$fakes/all/korvane_detect"
printf '#!/bin/sh\necho likwid-bench >>"$FAKE_LOG"\nexit 1\n' >"$fakes/path/likwid-bench"
chmod +x "$fakes"/all/* "$fakes"/path/*
# matplotlib present (an empty stand-in, enough for a run that stops
# before drawing) or hidden (as absent as where it is not installed).
mkdir -p "$fakes/present/matplotlib"
: >"$fakes/present/matplotlib/__init__.py"
ln -s "$source/tests/lib/no-matplotlib" "$fakes/hidden"
export FAKE_RATES="korvane_base=1000 korvane_sse=4000 korvane_sse_4loop=16000"

# A bin folder holding only the named fakes.
bin_with() {
  local dir=$work/bin-$RANDOM$RANDOM program
  mkdir -p "$dir"
  for program in "$@"; do cp "$fakes/all/$program" "$dir/"; done
  echo "$dir"
}

# command | programs in --bin | matplotlib | likwid-bench on the PATH | arguments | the words the one line must hold
cases=(
  "sweep|korvane korvane_detect korvane_bench|hidden|yes||matplotlib python3-matplotlib"
  "sweep|korvane korvane_detect|present|yes||korvane_bench libbenchmark-dev"
  "sweep|korvane korvane_bench|present|yes||korvane_detect g++"
  "sweep|korvane_detect korvane_bench|present|yes|--quick|korvane g++"
  "sweep|korvane korvane_detect korvane_bench|present|no||likwid-bench likwid"
  "scaling|korvane_detect korvane_bench|hidden|yes||matplotlib python3-matplotlib"
  "scaling|korvane_detect|present|yes||korvane_bench libbenchmark-dev"
  "scaling|korvane_bench|present|yes|--quick|korvane_detect g++"
  "scaling|korvane_detect korvane_bench|present|no||likwid-bench likwid"
  "sweep|korvane_detect korvane_bench|present|no|--scaling OUT|likwid-bench likwid"
  "sweep|korvane_detect|present|yes|--scaling OUT --quick|korvane_bench libbenchmark-dev"
  "limits|korvane_detect korvane_bench|hidden|yes|--quick|matplotlib python3-matplotlib"
  "limits|korvane_detect|present|yes|--quick|korvane_bench libbenchmark-dev"
  "limits|korvane_bench|present|yes|--quick|korvane_detect g++"
  "limits|korvane_detect korvane_bench|present|no||likwid-bench likwid"
  "compare|korvane|present|yes||korvane_bench libbenchmark-dev"
  "compare|korvane_bench|present|yes||korvane g++"
)
for case in "${cases[@]}"; do
  IFS='|' read -r script programs matplotlib likwid arguments words <<<"$case"
  name="$script${arguments:+ $arguments} without $(sed 's/ .*//' <<<"$words")"
  bin=$(bin_with $programs)
  path=$work/empty
  mkdir -p "$path"
  [ "$likwid" = no ] || path=$fakes/path
  export FAKE_LOG=$work/log-$RANDOM$RANDOM
  : >"$FAKE_LOG"
  out=$work/out-$RANDOM
  # The output folder: where the arguments name it (OUT), or first.
  first=
  if [[ $arguments == *OUT* ]]; then
    arguments=${arguments//OUT/$out}
  elif [ "$script" != compare ]; then
    first=$out
  fi
  # shellcheck disable=SC2086
  set +e
  PATH=$path PYTHONPATH=$source:$fakes/$matplotlib "$python" -m "korvane_tools.$script" \
    $first --bin "$bin" $arguments \
    >"$work/stdout" 2>"$work/stderr"
  status=$?
  set -e
  echo "$name: exit status $status; standard error: $(cat "$work/stderr")"
  [ $status -eq 2 ] || fail "$name: exit status $status, not 2"
  [ "$(wc -l <"$work/stderr")" -eq 1 ] || fail "$name: not one line on standard error"
  for word in $words; do
    grep -qw -- "$word" "$work/stderr" || fail "$name: the line does not name $word"
  done
  [ ! -s "$work/stdout" ] || fail "$name: printed $(cat "$work/stdout")"
  [ ! -s "$FAKE_LOG" ] || fail "$name: started $(tr '\n' ' ' <"$FAKE_LOG")before stopping"
  [ ! -e "$out" ] || fail "$name: measured and wrote $(ls "$out")"
done

# compare, a full run, in rounds: korvane_sse | its gbench share on the
# first starts | how many starts | exit status | korvane_bench starts (one
# for the kernels' shapes, one per round) | what the report must say. A
# share far off takes twelve rounds, not six, before it decides. The CPUs'
# ticks stand still, so that no round looks shared beside other tests.
printf 'cpu0 0 0 0 0 0 0 0 0 0 0\n' >"$work/stat"
export KORVANE_PROC_STAT=$work/stat
cases=(
  "in range|1|0|0|7|exit status 0: every target met"
  "far off in the first two rounds only|0.5|3|0|13|12 rounds in random order"
  "far off throughout|0.5|99|1|13|missed, 1 of 6 targets; the worst: korvane_sse: korvane against gbench: 200.0 %"
  "off, not far|0.93|99|1|7|missed, 1 of 6 targets; the worst: korvane_sse: korvane against gbench: 107.5 %"
)
for case in "${cases[@]}"; do
  IFS='|' read -r name share runs expected starts says <<<"$case"
  export FAKE_LOG=$work/log-$RANDOM$RANDOM FAKE_SLOW=$share FAKE_SLOW_RUNS=$runs
  : >"$FAKE_LOG"
  set +e
  PATH=$fakes/path:/usr/bin:/bin PYTHONPATH=$source "$python" -m korvane_tools.compare \
    --bin "$fakes/all" >"$work/stdout" 2>"$work/stderr"
  status=$?
  set -e
  echo "compare, $name: exit status $status"
  cat "$work/stdout"
  [ $status -eq "$expected" ] || fail "compare, $name: exit status $status, not $expected"
  grep -q -- "$says" "$work/stdout" || fail "compare, $name: the report does not say '$says'"
  [ "$(grep -c '^korvane_bench$' "$FAKE_LOG")" -eq "$starts" ] ||
    fail "compare, $name: korvane_bench started $(grep -c '^korvane_bench$' "$FAKE_LOG") times, not $starts"
  if [ "$expected" -ne 0 ]; then
    ! grep -q 'every target met' "$work/stdout" || fail "compare, $name: reported as met"
  fi
done
# Every command's exit status where an option is wrong or a program it
# started fails: one line (and, for a failed program, its last lines), no
# traceback.
# command | arguments | FAKE_CRASH | exit status | what a line of standard error must match
cases=(
  "sweep|OUT --quick --cpu 99||2|korvane_sweep: --cpu 99: not among the [0-9]+ CPUs? \\([0-9,-]+\\) this process may run on$"
  "limits|OUT --quick --cpu 99||2|korvane_limits: --cpu 99: not among the "
  "compare|--quick --cpu 99||2|korvane_compare: --cpu 99: not among the "
  "sweep|OUT --quick --cpu x||2|korvane_sweep: argument --cpu: invalid int value: 'x' \\(see --help\\)$"
  "scaling|OUT --quick --threads 2||2|korvane_scaling: unrecognized arguments: --threads 2 \\(see --help\\)$"
  "sweep|OUT --quick|1|3|korvane_sweep: korvane_bench was killed by SIGABRT; the last lines of its standard error:$"
  "scaling|OUT --quick|1|3|korvane_scaling: korvane_bench was killed by SIGABRT"
  "limits|OUT --quick|1|3|korvane_limits: korvane_bench was killed by SIGABRT"
  "compare|--quick|1|3|korvane_compare: korvane_bench was killed by SIGABRT"
)
for case in "${cases[@]}"; do
  IFS='|' read -r script arguments crash expected first <<<"$case"
  out=$work/out-$RANDOM
  name="$script ${arguments//OUT/out}${crash:+, korvane_bench crashing}"
  export FAKE_LOG=$work/log-$RANDOM$RANDOM FAKE_CRASH=$crash
  : >"$FAKE_LOG"
  set +e
  # shellcheck disable=SC2086
  PATH=$fakes/path:/usr/bin:/bin PYTHONPATH=$source:$fakes/present "$python" -m "korvane_tools.$script" \
    ${arguments//OUT/$out} --bin "$fakes/all" >"$work/stdout" 2>"$work/stderr"
  status=$?
  set -e
  unset FAKE_CRASH
  echo "$name: exit status $status; standard error: $(cat "$work/stderr")"
  [ $status -eq "$expected" ] || fail "$name: exit status $status, not $expected"
  grep -qE -- "^$first" "$work/stderr" || fail "$name: no line of standard error matches '$first'"
  ! grep -q Traceback "$work/stderr" || fail "$name: a traceback"
  if [ "$expected" -eq 2 ]; then
    [ "$(wc -l <"$work/stderr")" -eq 1 ] || fail "$name: not one line on standard error"
    [ ! -s "$FAKE_LOG" ] || fail "$name: started $(tr '\n' ' ' <"$FAKE_LOG")before stopping"
  else
    grep -qxF "  terminate called after throwing an instance of 'std::bad_alloc'" "$work/stderr" ||
      fail "$name: korvane_bench's own last line is not told"
  fi
done
[ $failed -eq 0 ] || exit 1
echo "every case as expected"
