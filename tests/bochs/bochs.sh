#!/usr/bin/env bash
# Boots a real Linux kernel on a processor model that Bochs emulates
# instruction by instruction, AVX-512 included, with a tiny initramfs
# (busybox as init and statically linked programs), runs the programs in
# order, and checks what each printed on the serial console and its exit
# status.
#
# usage: bochs.sh BOCHS KERNEL BUSYBOX CPU OPTIONS [PROGRAM LINES STATUS]...
#   CPU      Bochs's processor model (cpu: model=...)
#   OPTIONS  extra kernel options, or "" for none; the features of a
#            clearcpuid= among them join the xsavec,xsaves that every boot
#            clears, since the kernel reads only the last clearcpuid=
#   PROGRAM  a statically linked program, run in the guest as /NAME, and
#            the arguments it gets, if any, after it and a space each
#   LINES    lines it must print, each whole, separated by "|" ("" for
#            none); or, for korvane, "report: KERNEL...": a complete report
#            with exactly these kernels' lines, in order, and one checksum
#   STATUS   the exit status it must end with
#
# Bochs has no direct kernel load, so syslinux boots the kernel from a small
# FAT disk image. The kernel reports the compacted XSAVE size where the
# standard one is due, and Linux then turns XSAVE, and so all of AVX, off:
# clearcpuid=xsavec,xsaves keeps it to the standard format. Bochs leaves a
# lock beside a disk image it was killed on, so each run makes its own
# image, in a folder of its own that is removed on every path.
set -uo pipefail
here=$(dirname "$0")
. "$here/../lib/report.sh"
bochs=$1 kernel=$2 busybox=$3 cpu=$4 options=$5
shift 5
[ $(($# % 3)) -eq 0 ] || {
  echo "usage: bochs.sh BOCHS KERNEL BUSYBOX CPU OPTIONS [PROGRAM LINES STATUS]..." >&2
  exit 2
}
# Seconds a run may take, boot included, before it counts as hung (a boot
# takes about half a minute here).
limit=${KORVANE_BOCHS_LIMIT:-300}
# Instructions per second of the guest's clock: about what Bochs runs on
# this host, so that the guest's time keeps pace with ours.
ips=50000000

work=$(mktemp -d)
bochs_pid= script_pid=
# The pseudo-terminal's session leader is bochs itself, not script, so each
# is ended by its own id; bochs's only while that id is still script's child
# or a bochs, not a number the system has since given to another process.
ours() {
  [ "$(awk '{ print $4 }' "/proc/$1/stat" 2>/dev/null)" = "$script_pid" ] ||
    [[ $(readlink "/proc/$1/exe" 2>/dev/null) == *bochs* ]]
}
# Bochs writes the serial port's file through a buffer that it empties only
# when it exits: an interrupt hands control to its debugger, which reads
# the rc file's "quit", and exits with the file complete; a kill after ten
# seconds if not.
stop() {
  [ -s "$work/bochs.pid" ] && bochs_pid=$(cat "$work/bochs.pid")
  if [ -n "$bochs_pid" ] && ours "$bochs_pid"; then
    kill -INT "$bochs_pid" 2>/dev/null
    for _ in $(seq 100); do
      kill -0 "$bochs_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$bochs_pid" 2>/dev/null
    # Not our child: wait until it is gone.
    while kill -0 "$bochs_pid" 2>/dev/null; do sleep 0.1; done
  fi
  if [ -n "$script_pid" ]; then
    kill -KILL "$script_pid" 2>/dev/null
    wait "$script_pid" 2>/dev/null
  fi
  rm -f "$work/bochs.pid"
  bochs_pid= script_pid=
}
trap 'stop; rm -rf "$work"' EXIT
serial=$work/serial.log
fail() {
  stop
  echo "FAIL on $cpu ${options:-(no option)}: $*"
  echo "---- serial console"
  if [ -s "$serial" ]; then tr -d '\r' <"$serial"; else echo "(nothing)"; fi
  echo "---- bochs's own messages (the end of its log, or of its terminal)"
  tail -n 60 "$work/bochs.log" 2>/dev/null ||
    tr -cd '[:print:]\n' <"$work/terminal.out" 2>/dev/null | tail -n 20
  exit 1
}

for file in /usr/share/bochs/BIOS-bochs-latest:bochsbios \
  /usr/share/vgabios/vgabios.bin:vgabios \
  /usr/lib/x86_64-linux-gnu/bochs/plugins/libbx_term_gui.so.0.0.0:bochs-term \
  /usr/lib/syslinux/modules/bios/ldlinux.c32:syslinux-common; do
  [ -e "${file%:*}" ] || fail "${file%:*} is missing: install Debian's package ${file##*:}"
done

# ---- The kernel's command line.
clear=xsavec,xsaves extra=()
read -ra words <<<"$options"
for option in "${words[@]}"; do
  case $option in
  clearcpuid=*) clear+=,${option#clearcpuid=} ;;
  *) extra+=("$option") ;;
  esac
done
# panic=0: a panicking kernel waits for the time limit, and its message is
# named then; a reboot would only boot the disk again.
# Bochs's time stamp counter counts instructions, ips of them in a second
# of the guest's clock, while a model's CPUID (leaves 0x15 and 0x16) names
# its real processor's frequency, which the kernel believes: its CPU time
# would run 70 times slow, and a half-second round of korvane last a minute.
append="console=ttyS0 quiet rdinit=/init panic=0 clearcpuid=$clear tsc_early_khz=$((ips / 1000))"
append+="${extra[*]:+ ${extra[*]}}"

# ---- The initramfs: no libraries, nothing but what the run needs.
root=$work/root
mkdir -p "$root/bin"
cp "$busybox" "$root/bin/busybox"
# run NAME ARG...: the init's lines that run /NAME between its markers.
run() {
  local name=$1 arg quote="'\\''"
  shift
  echo "echo '@@korvane-bochs begin $name'"
  printf '/%s' "$name"
  for arg in "$@"; do printf " '%s'" "${arg//\'/$quote}"; done
  echo
  echo "echo \"@@korvane-bochs end $name status=\$?\""
}
names=() runs=
for ((i = 1; i <= $#; i += 3)); do
  read -ra words <<<"${!i}"
  name=$(basename "${words[0]}")
  [[ $name =~ ^[A-Za-z0-9._-]+$ ]] || fail "a program named '$name'"
  [ ! -e "$root/$name" ] || fail "two programs named $name"
  cp "${words[0]}" "$root/$name" || fail "cannot copy ${words[0]}"
  names+=("$name")
  runs+=$(run "$name" "${words[@]:1}")$'\n'
done
# Each program's output stands between two markers. The console is a serial
# port that Bochs sends at its own pace: a power-off with bytes still in it
# loses them, so stty applies the console's own settings once more, which
# waits until every byte has left.
{
  echo '#!/bin/busybox sh'
  echo '/bin/busybox mkdir -p /proc'
  echo '/bin/busybox mount -t proc proc /proc'
  echo '# Keep the kernel'"'"'s own messages off the console from here on.'
  echo 'echo 1 >/proc/sys/kernel/printk'
  echo 'echo "@@korvane-bochs uptime $(/bin/busybox cat /proc/uptime)"'
  printf '%s' "$runs"
  echo 'echo "@@korvane-bochs done"'
  echo '/bin/busybox stty "$(/bin/busybox stty -g)"'
  echo '/bin/busybox poweroff -f'
} >"$root/init"
chmod +x "$root/init"
(cd "$root" && find . | "$root/bin/busybox" cpio -o -H newc >"$work/initrd" 2>/dev/null) ||
  fail "cannot make the initramfs"

# ---- The disk: one FAT file system, no partition table, syslinux in its
# boot sector. Its size is whole cylinders of 16 heads and 63 sectors, the
# geometry Bochs is told.
cat >"$work/syslinux.cfg" <<EOF
DEFAULT linux
LABEL linux
  KERNEL vmlinuz
  INITRD initrd
  APPEND $append
EOF
cylinder=$((16 * 63 * 512))
bytes=$(($(stat -c %s "$kernel") + $(stat -c %s "$work/initrd") + 4 * 1048576))
cylinders=$(((bytes * 11 / 10 + cylinder - 1) / cylinder))
disk=$work/disk.img
mformat -i "$disk" -C -T $((cylinders * 16 * 63)) -h 16 -s 63 -H 0 :: &&
  syslinux --install "$disk" &&
  mcopy -i "$disk" "$kernel" ::vmlinuz &&
  mcopy -i "$disk" "$work/initrd" "$work/syslinux.cfg" :: ||
  fail "cannot make the disk image"

# ---- The machine. Bochs's build in Debian has no display-less mode, so it
# draws on a terminal (bochs-term) in a pseudo-terminal of its own. Its
# debugger stops before the first instruction: the rc file continues, and
# quits should the run ever return to it. sync=none runs the guest's clock
# by instructions (ips of them a second), so a loaded host slows the run
# but does not change what the guest sees.
cat >"$work/bochsrc" <<EOF
megs: 256
cpu: model=$cpu, count=1, ips=$ips
clock: sync=none
romimage: file=/usr/share/bochs/BIOS-bochs-latest
vgaromimage: file=/usr/share/vgabios/vgabios.bin
ata0-master: type=disk, path=disk.img, mode=flat, cylinders=$cylinders, heads=16, spt=63
boot: disk
display_library: term
com1: enabled=1, mode=file, dev=serial.log
sound: driver=dummy
mouse: enabled=0
log: bochs.log
panic: action=fatal
EOF
printf 'c\nquit\n' >"$work/debugger.rc"
# script's input is a FIFO open for writing too, so it never ends: at the
# end of its input script types an end-of-file into the terminal, which
# Bochs's debugger or display may read.
mkfifo "$work/input"
exec 3<>"$work/input"
# Should this script itself be killed (ctest's own time-out), its trap does
# not run: each of script and bochs then dies with its parent.
command=$(printf 'cd %q && echo $$ >bochs.pid && exec setpriv --pdeathsig KILL %q -q -f bochsrc -rc debugger.rc' \
  "$work" "$bochs")
started=$SECONDS
setpriv --pdeathsig KILL script -qfec "$command" /dev/null >"$work/terminal.out" 2>&1 <&3 &
script_pid=$!
exec 3>&-

# ---- Wait for Bochs to end (the guest's power-off ends it) or the time
# limit. What the guest printed is in the file only once Bochs has ended.
outcome=
while kill -0 "$script_pid" 2>/dev/null; do
  if [ $((SECONDS - started)) -ge "$limit" ]; then
    outcome="time-out: no power-off after $limit s"
    break
  fi
  sleep 1
done
stop
! grep -q 'Kernel panic' "$serial" 2>/dev/null || fail "kernel panic"
[ -z "$outcome" ] || fail "$outcome"
[ -s "$serial" ] || fail "Bochs ended with nothing on the serial port"
uptime=$(tr -d '\r' <"$serial" | sed -n 's/^@@korvane-bochs uptime \([0-9.]*\) .*/\1/p')
echo "---- $cpu: the kernel booted in ${uptime:-?} s of the guest's clock, the whole run took $((SECONDS - started)) s"
echo "---- kernel options: $append"

# section NAME: what program NAME printed; its exit status in $section_status.
section() {
  local text
  text=$(tr -d '\r' <"$serial" | awk -v name="$1" '
    $0 ~ ("@@korvane-bochs begin " name "$") { on = 1; next }
    on && index($0, "@@korvane-bochs end " name " status=") {
      sub(/.*status=/, ""); print "@@status=" $0; exit
    }
    on { print }')
  [[ $text == *"@@status="* ]] || fail "no complete output of $1 on the console"
  section_status=${text##*@@status=}
  section_text=${text%@@status=*}
  section_text=${section_text%$'\n'}
}

n=0
for ((i = 1; i <= $#; i += 3)); do
  lines_arg=$((i + 1)) status_arg=$((i + 2))
  name=${names[$n]} lines=${!lines_arg} status=${!status_arg}
  n=$((n + 1))
  section "$name"
  echo "---- $name (exit status $section_status)"
  echo "$section_text"
  [ "$section_status" = "$status" ] || fail "$name: exit status $section_status, expected $status"
  if [[ $lines == "report: "* ]]; then
    check_report "$section_text" ${lines#report: }
    continue
  fi
  IFS="|" read -ra wanted <<<"$lines"
  for line in "${wanted[@]}"; do
    grep -qxF -- "$line" <<<"$section_text" || fail "$name does not print '$line'"
  done
done
tr -d '\r' <"$serial" | grep -qx '@@korvane-bochs done' || fail "the init did not finish"
echo "$cpu ${options:-(no option)}: as expected"
