#!/usr/bin/env bash
# Checks that a Windows program imports only the system's own DLLs, so it
# runs on a machine without MinGW's runtime DLLs.
# usage: imports.sh OBJDUMP PROGRAM
set -euo pipefail
dlls=$("$1" -p "$2" | awk '/DLL Name:/ { print $3 }')
[ -n "$dlls" ] || { echo "no import table read from $2"; exit 1; }
bad=0
for dll in $dlls; do
  case "${dll,,}" in
    kernel32.dll | msvcrt.dll | ntdll.dll | advapi32.dll | user32.dll) echo "imports $dll" ;;
    *) echo "imports $dll, which is not part of Windows"; bad=1 ;;
  esac
done
exit $bad
