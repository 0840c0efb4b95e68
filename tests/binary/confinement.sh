#!/usr/bin/env bash
# Checks the instruction-set boundary in a built program, from its
# disassembly, over every function compiled from korvane's own sources:
#  - VEX-encoded instructions appear only in the functions of VEX (those
#    marked avx or avx512f);
#  - AVX-512 instructions (EVEX-encoded, or on a ZMM register, an opmask
#    register or one of the vector registers 16 to 31) appear only in the
#    functions of EVEX (those marked avx512f);
#  - in 32-bit builds, whose ordinary code is x87, XMM, YMM and ZMM
#    registers appear only in the functions of VECTOR (the vector kernels
#    and the SSE probe).
# Functions are named without their return type, namespace, template
# arguments and parameters: "avx512_acc" stands for every rung. Prints
# every offending function and instruction, and fails on any.
#
# usage: confinement.sh OBJDUMP NM PROGRAM WIDTH NEED VEX EVEX VECTOR OBJECT...
#   NEED: the functions the program must hold, so that the check cannot
#   pass by looking at the wrong ones; VEX, EVEX, VECTOR: the functions
#   allowed each kind (each list blank-separated, "" for none).
#   OBJECT: the program's own objects or static libraries, whose text
#   symbols tell its functions from the C runtime's and from other
#   libraries'.
set -euo pipefail
objdump=$1 nm=$2 program=$3 width=$4 need=$5 vex=$6 evex=$7 vector=$8
shift 8

# A target's objects come from CMake as one argument, ;-separated.
objects=()
for arg in "$@"; do
  IFS=';' read -ra parts <<<"$arg"
  objects+=("${parts[@]}")
done

ours=$(mktemp)
trap 'rm -f "$ours"' EXIT
"$nm" -C --defined-only "${objects[@]}" |
  awk '$2 ~ /^[TtWw]$/ { sub(/^[0-9a-fA-F]+ [TtWw] /, ""); print }' |
  grep -v '^\.' | sort -u >"$ours"

# The raw bytes tell EVEX from VEX, which the mnemonic alone does not: an
# EVEX instruction's first byte after its legacy prefixes is 0x62, which in
# 32-bit code is also BOUND's. Wide enough that no instruction wraps.
"$objdump" -d -C --insn-width=15 "$program" | awk -v width="$width" \
  -v need="$need" -v vex_list="$vex" -v evex_list="$evex" -v vector_list="$vector" '
  FNR == NR { ours[$0] = 1; next }
  # "float (anonymous namespace)::avx512_acc<4ul>(float const*, unsigned
  # long) [clone .cold]" is avx512_acc.
  function base(f,    n, words) {
    gsub(/\(anonymous namespace\)::/, "", f)
    while (gsub(/<[^<>]*>/, "", f))
      ;
    f = substr(f, 1, index(f, "(") ? index(f, "(") - 1 : length(f))
    n = split(f, words, " ")
    f = words[n]
    sub(/.*::/, "", f)
    return f
  }
  function listed(list, f,    n, i, names) {
    n = split(list, names, " ")
    for (i = 1; i <= n; i++)
      if (names[i] == f)
        return 1
    return 0
  }
  /^[0-9a-f]+ <.*>:$/ {
    fn = substr($0, index($0, "<") + 1)
    fn = substr(fn, 1, length(fn) - 2)
    mine = fn in ours
    name = base(fn)
    if (mine) {
      seen[fn] = 1
      seen_name[name] = 1
    }
    next
  }
  mine && /^ +[0-9a-f]+:\t/ {
    n = split($0, part, "\t")
    if (n < 3)
      next
    bytes = part[2]
    insn = part[3]
    for (i = 4; i <= n; i++)
      insn = insn " " part[i]
    split(insn, word, " ")
    split(bytes, byte, " ")
    b = 1
    while (byte[b] ~ /^(66|67|f2|f3|2e|3e|26|36|64|65)$/)
      b++
    evex = byte[b] == "62" && word[1] != "bound" ||
           insn ~ /%zmm[0-9]|%k[0-7]|%[xy]mm(1[6-9]|2[0-9]|3[01])/
    vex = !evex && word[1] ~ /^v/ && word[1] !~ /^ver[rw]$/ && word[1] !~ /^vm/
    vector = insn ~ /%[xyz]mm[0-9]/
    if (evex) evex_in[name]++
    if (vex) vex_in[name]++
    if (vector) vector_in[name]++
    if (evex && !listed(evex_list, name)) {
      print fn ": " insn "  <- AVX-512 outside the functions marked avx512f"
      bad++
    }
    if (vex && !listed(vex_list, name)) {
      print fn ": " insn "  <- VEX-encoded outside the functions marked avx or avx512f"
      bad++
    }
    if (width == 32 && vector && !listed(vector_list, name)) {
      print fn ": " insn "  <- vector register in x87 code"
      bad++
    }
  }
  END {
    # The check itself must have looked at the right functions, and must
    # see the instructions where they are meant to be.
    n = split(need, needed, " ")
    for (i = 1; i <= n; i++) {
      f = needed[i]
      if (!(f in seen_name)) {
        print "not found in the disassembly: " f
        bad++
      }
      if (f == "korvane_avx" && !vex_in[f] ||
          f == "avx512_acc" && !evex_in[f] ||
          f == "simd_try_sse_pfunc" && !vector_in[f]) {
        print f " shows no VEX, EVEX or XMM instruction: the check is blind"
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
