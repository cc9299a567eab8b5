#!/usr/bin/env bash
# The filter library exports exactly its entry points: nothing more, nothing less.
#   exports_test.sh LIBRARY.so          (ELF, read with nm)
#   exports_test.sh LIBRARY.dll OBJDUMP (PE, read with the cross objdump)
set -euo pipefail
library="$1"
objdump="${2:-}"
expected="SODummy
VwAllocProc
VwDoSpecial
VwFreeProc
VwGetData
VwGetInfo
VwGetRtns
VwGetSectionDataFunc
VwLocalDown
VwLocalUp
VwSetData
VwSetSectionDataFunc
VwSetSoRtn
VwSetUser
VwStreamClose
VwStreamOpen
VwStreamRead
VwStreamReadRecord
VwStreamSection
VwStreamSeek
VwStreamTell"
if [[ -n "$objdump" ]]; then
  # objdump -p: "Export Address Table" lists "[ i] +base[ n] RVA Export RVA" by
  # ordinal index i, "[Ordinal/Name Pointer] Table" lists "[ i] name".
  exports=$("$objdump" -p "$library" | tr -d '\r' | awk '
    /^Export Address Table/ { part = "address"; next }
    /^\[Ordinal\/Name Pointer\] Table/ { part = "name"; next }
    /^[ \t]*$/ { part = "" }
    part != "" && /^[ \t]*\[/ {
      line = $0; sub(/^[ \t]*\[ */, "", line); index_ = line + 0
      if (part == "address") rva[index_] = $(NF - 2)
      else names[index_] = $NF
    }
    END { for (i in names) print names[i], rva[i] }' | sort)
  actual=$(awk '{ print $1 }' <<<"$exports")
  if [[ "$actual" != "$expected" ]]; then
    echo "exported names differ from the entry points:"
    diff <(echo "$expected") <(echo "$actual") || true
    exit 1
  fi
  addresses=$(awk '$1 ~ /^(SODummy|VwStreamReadRecord|VwGetSectionDataFunc|VwSetSectionDataFunc)$/ { print $2 }' \
    <<<"$exports" | sort -u)
  if [[ $(echo "$addresses" | wc -l) -ne 1 ]]; then
    echo "the no-op's four names have different addresses: $addresses"
    exit 1
  fi
  echo "ok"
  exit 0
fi
# Sanitizer builds link their run-time hooks into every library; those are not ours.
actual=$(nm -D --defined-only "$library" | awk 'NF >= 3 { print $3 }' | sed 's/@.*//' \
  | grep -v -E '^(__asan|__ubsan|__sanitizer|__lsan|__odr_asan|_init$|_fini$|_edata$|_end$|__bss_start$)' | sort -u)
if [[ "$actual" != "$expected" ]]; then
  echo "exported names differ from the entry points:"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
# The four names of the no-op share one address.
addresses=$(nm -D --defined-only "$library" \
  | awk '$3 ~ /^(SODummy|VwStreamReadRecord|VwGetSectionDataFunc|VwSetSectionDataFunc)$/ { print $1 }' | sort -u)
if [[ $(echo "$addresses" | wc -l) -ne 1 ]]; then
  echo "the no-op's four names have different addresses: $addresses"
  exit 1
fi
echo "ok"
