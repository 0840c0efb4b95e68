#!/usr/bin/env bash
# Checks that Windows programs import only the system's own DLLs, so they
# run on a machine without MinGW's runtime DLLs.
# usage: imports.sh OBJDUMP PROGRAM...
set -euo pipefail
objdump=$1
shift
bad=0
for program in "$@"; do
  dlls=$("$objdump" -p "$program" | awk '/DLL Name:/ { print $3 }')
  [ -n "$dlls" ] || { echo "no import table read from $program"; exit 1; }
  for dll in $dlls; do
    case "${dll,,}" in
      kernel32.dll | msvcrt.dll | ntdll.dll | advapi32.dll | user32.dll) echo "$(basename "$program") imports $dll" ;;
      *) echo "$(basename "$program") imports $dll, which is not part of Windows"; bad=1 ;;
    esac
  done
done
exit $bad
