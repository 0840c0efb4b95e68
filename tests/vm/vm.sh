#!/usr/bin/env bash
# Boots a real Linux kernel under full-system emulation with a tiny
# initramfs (busybox as init, korvane, korvane_detect and the evidence
# program, all statically linked), reads the serial console, and checks, in
# this order: the evidence of what the machine really offers, what
# korvane_detect says, and korvane's report.
#
# usage: vm.sh QEMU KERNEL BUSYBOX CPU OPTION EVIDENCE DETECT KORVANE \
#              KORVANE_DETECT VM_EVIDENCE LAUNCH KERNEL...
#   OPTION    the scenario's boot option, or "" for none
#   EVIDENCE  lines the evidence program must print, separated by "|"
#   DETECT    lines korvane_detect must print, separated by "|"
#   LAUNCH    "" to start korvane_detect and korvane directly, or the
#             launcher that starts them with SIGILL blocked
#   KERNEL... the kernels whose lines korvane must print, in order
set -uo pipefail
here=$(dirname "$0")
. "$here/../lib/report.sh"
qemu=$1 kernel=$2 busybox=$3 cpu=$4 option=$5 evidence=$6 detect=$7
korvane=$8 korvane_detect=$9 vm_evidence=${10} launch=${11}
shift 11

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log=$work/console.log
fail() {
  echo "FAIL on $cpu ${option:-(no option)}${launch:+ (SIGILL blocked)}: $*"
  echo "---- console log"
  tr -d '\r' <"$log" 2>/dev/null
  echo "---- qemu's own messages"
  cat "$work/qemu.err" 2>/dev/null
  exit 1
}

# ---- The initramfs: no libraries, nothing but what the run needs.
root=$work/root
mkdir -p "$root/bin"
cp "$busybox" "$root/bin/busybox"
cp "$korvane" "$root/korvane"
cp "$korvane_detect" "$root/korvane_detect"
cp "$vm_evidence" "$root/evidence"
start=
if [ -n "$launch" ]; then
  cp "$launch" "$root/launch"
  start="/launch block-sigill"
fi
# Each program's output stands between two markers, which the console may
# put after the firmware's escape codes on the same line.
cat >"$root/init" <<EOF
#!/bin/busybox sh
/bin/busybox mkdir -p /proc
/bin/busybox mount -t proc proc /proc
# Keep the kernel's own messages off the console from here on.
echo 1 >/proc/sys/kernel/printk
# The evidence program always starts directly.
for program in evidence korvane_detect korvane; do
  echo "@@korvane-vm begin \$program"
  if [ \$program = evidence ]; then /evidence; else $start /\$program; fi
  echo "@@korvane-vm end \$program status=\$?"
done
/bin/busybox poweroff -f
EOF
chmod +x "$root/init"
(cd "$root" && find . | bin/busybox cpio -o -H newc >"$work/initramfs.cpio" 2>/dev/null) ||
  fail "cannot make the initramfs"

# ---- The run. Software emulation only: KVM hangs on these machines.
append="console=ttyS0 quiet rdinit=/init panic=-1${option:+ $option}"
timeout 900 "$qemu" -accel tcg -cpu "$cpu" -m 256M -smp 1 -nic none \
  -nographic -no-reboot -kernel "$kernel" -initrd "$work/initramfs.cpio" \
  -append "$append" </dev/null >"$log" 2>"$work/qemu.err"
status=$?
[ $status -ne 124 ] || fail "time-out"
grep -q 'Kernel panic' "$log" && fail "kernel panic"
[ $status -eq 0 ] || fail "qemu exit status $status"

# section NAME: what program NAME printed; its exit status in $section_status.
section() {
  local text
  text=$(tr -d '\r' <"$log" | awk -v name="$1" '
    $0 ~ ("@@korvane-vm begin " name "$") { on = 1; next }
    on && index($0, "@@korvane-vm end " name " status=") {
      sub(/.*status=/, ""); print "@@status=" $0; exit
    }
    on { print }')
  [[ $text == *"@@status="* ]] || fail "no complete output of $1 on the console"
  section_status=${text##*@@status=}
  section_text=${text%@@status=*}
  section_text=${section_text%$'\n'}
}

# expect_lines NAME TEXT LINES: each "|"-separated line stands in TEXT.
expect_lines() {
  local line
  IFS="|" read -ra wanted <<<"$3"
  for line in "${wanted[@]}"; do
    grep -qxF -- "$line" <<<"$2" || fail "$1 does not print '$line'"
  done
}

section evidence
echo "---- evidence"
echo "$section_text"
[ "$section_status" = 0 ] || fail "the evidence program: exit status $section_status"
expect_lines "the evidence program" "$section_text" "$evidence"

section korvane_detect
echo "---- korvane_detect"
echo "$section_text"
[ "$section_status" = 0 ] || fail "korvane_detect: exit status $section_status"
check_detect "$section_text" "$@"
expect_lines korvane_detect "$section_text" "$detect"

section korvane
echo "---- korvane"
echo "$section_text"
[ "$section_status" = 0 ] || fail "korvane: exit status $section_status"
check_report "$section_text" "$@"
echo "$cpu ${option:-(no option)}: as expected"
