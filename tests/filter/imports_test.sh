#!/usr/bin/env bash
# The Windows DLLs import system DLLs and each other only: the C and C++
# runtime support of the compiler is linked in, so a host needs nothing else.
#   imports_test.sh OBJDUMP LIBRARY.dll...
set -euo pipefail
objdump="$1"
shift
status=0
for library in "$@"; do
  imports=$("$objdump" -p "$library" | awk '/DLL Name:/ { print tolower($3) }' | sort -u)
  unexpected=$(grep -v -x -E 'kernel32\.dll|msvcrt\.dll|user32\.dll|advapi32\.dll|xmlsift\.dll|qorut\.dll|qorfut\.dll' <<<"$imports" || true)
  echo "$(basename "$library"): $(echo $imports)"
  if [[ -n "$unexpected" ]]; then
    echo "  imports what a plain Windows lacks: $(echo $unexpected)"
    status=1
  fi
done
exit $status
