#!/usr/bin/env bash
# The filter library exports exactly its entry points: nothing more, nothing less.
set -euo pipefail
library="$1"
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
