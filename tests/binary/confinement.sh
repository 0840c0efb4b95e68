#!/usr/bin/env bash
# Checks the instruction-set boundary in a built program, from its
# disassembly, over every function compiled from korvane's own sources:
#  - VEX-encoded instructions appear only in the two AVX kernels;
#  - in 32-bit builds, whose ordinary code is x87, XMM and YMM registers
#    appear only in the AVX kernels, the SSE kernels and the SSE probe.
# Prints every offending function and instruction, and fails on any.
#
# usage: confinement.sh OBJDUMP NM PROGRAM WIDTH NEED OBJECT...
#   NEED: the functions the program must hold, so that the check cannot
#   pass by looking at the wrong ones (blank-separated).
#   OBJECT: the program's own objects or static libraries, whose text
#   symbols tell its functions from the C runtime's.
set -euo pipefail
objdump=$1 nm=$2 program=$3 width=$4 need=$5
shift 5

ours=$(mktemp)
trap 'rm -f "$ours"' EXIT
"$nm" -C --defined-only "$@" |
  awk '$2 ~ /^[TtWw]$/ { sub(/^[0-9a-fA-F]+ [TtWw] /, ""); print }' |
  grep -v '^\.' | sort -u >"$ours"

"$objdump" -d -C --no-show-raw-insn "$program" | awk -v width="$width" -v need="$need" '
  FNR == NR { ours[$0] = 1; next }
  function allowed(list, f,    n, i, names) {
    n = split(list, names, " ")
    for (i = 1; i <= n; i++)
      if (index(f, names[i] "(") == 1)
        return 1
    return 0
  }
  /^[0-9a-f]+ <.*>:$/ {
    fn = substr($0, index($0, "<") + 1)
    fn = substr(fn, 1, length(fn) - 2)
    mine = fn in ours
    if (mine)
      seen[fn] = 1
    next
  }
  mine && /^ +[0-9a-f]+:\t/ {
    insn = $0
    sub(/^ +[0-9a-f]+:\t/, "", insn)
    split(insn, word, " ")
    vex = word[1] ~ /^v/ && word[1] !~ /^ver[rw]$/ && word[1] !~ /^vm/
    vector = insn ~ /%[xyz]mm[0-9]/
    if (vex) vex_in[fn]++
    if (vector) vector_in[fn]++
    if (vex && !allowed("korvane_avx korvane_avx_4loop", fn)) {
      print fn ": " insn "  <- VEX-encoded outside the AVX kernels"
      bad++
    }
    if (width == 32 && vector && !allowed("korvane_avx korvane_avx_4loop " \
        "korvane_sse korvane_sse_4loop simd_try_sse_pfunc", fn)) {
      print fn ": " insn "  <- vector register in x87 code"
      bad++
    }
  }
  function count(name, table,    f, n) {
    for (f in table)
      if (index(f, name "(") == 1)
        n += table[f]
    return n
  }
  END {
    # The check itself must have looked at the right functions, and must
    # see the instructions where they are meant to be.
    n = split(need, needed, " ")
    for (i = 1; i <= n; i++) {
      if (!count(needed[i], seen)) {
        print "not found in the disassembly: " needed[i]
        bad++
      }
      if (needed[i] == "korvane_avx" && !count("korvane_avx", vex_in) ||
          needed[i] == "simd_try_sse_pfunc" && !count("simd_try_sse_pfunc", vector_in)) {
        print needed[i] " shows no VEX or XMM instruction: the check is blind"
        bad++
      }
    }
    n = 0
    for (f in seen) n++
    if (bad) {
      print bad " offending instruction(s)"
      exit 1
    }
    print "instruction sets confined in " n " functions"
  }
' "$ours" -
