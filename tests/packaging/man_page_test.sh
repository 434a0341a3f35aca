#!/usr/bin/env bash
# largen7clx(3) documents every function the shared library exports, and is
# what the generator makes from the header today.
# Usage: man_page_test.sh LIBRARY SOURCE_DIR
set -euo pipefail
lib=$1 src=$2
page=$src/packaging/man/largen7clx.3
mapfile -t exported < <(nm -D --defined-only "$lib" | awk '$2 == "T" { print $3 }' | sort)
[ ${#exported[@]} -gt 0 ] || { echo "no exported functions found in $lib"; exit 1; }
missing=0
for name in "${exported[@]}"; do
  # Each function has its prototype line: .B "int CLXOpenPort(CLXHandle handle);"
  if ! grep -Eq "^\.B \"[^\"]*[ *]$name\(" "$page"; then
    echo "largen7clx(3) lacks $name"
    missing=$((missing + 1))
  fi
done
documented=$(grep -Ec '^\.B "[^"]*\(' "$page")
echo "${#exported[@]} exported functions, $documented prototypes in largen7clx(3), $missing missing"
[ "$missing" -eq 0 ]
[ "$documented" -eq ${#exported[@]} ] || { echo "the page documents functions the library does not export"; exit 1; }
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
python3 "$src/scripts/gen-largen7clx-man.py" "$tmp" 2>/dev/null
diff -u "$page" "$tmp" || { echo "largen7clx(3) is stale: run scripts/gen-largen7clx-man.py"; exit 1; }
