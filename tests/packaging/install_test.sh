#!/usr/bin/env bash
# cmake --install --prefix X puts everything under X, the udev rules and the
# pkg-config file's prefix included; and the library package's symbols file
# lists exactly the functions the library exports.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR LIBRARY
set -euo pipefail
build=$1 src=$2 lib=$3
fail() { echo "FAIL: $*"; exit 1; }
prefix=$(mktemp -d /tmp/trimbench-prefix.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
for c in trimbench dev lib; do
  cmake --install "$build" --prefix "$prefix" --component "$c" >/dev/null
done
[ -f "$prefix/lib/udev/rules.d/99-serialcomm.rules" ] || fail "udev rules not under the prefix: $(find "$prefix" -name '*.rules')"
pc=$(find "$prefix" -name largen7clx.pc)
[ -n "$pc" ] || fail "no largen7clx.pc under the prefix"
grep -qx "prefix=$prefix" "$pc" || fail "largen7clx.pc: $(grep '^prefix=' "$pc"), not $prefix"
flags=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs largen7clx)
[[ $flags == *"-I$prefix/include"* && $flags == *"-L$prefix/"* ]] || fail "pkg-config gives $flags"
[ -f "$prefix/include/largen7clx/largen7clx.h" ] || fail "no header under the prefix"
echo "install --prefix: rules, header and pkg-config file under $prefix ($flags)"

symbols=$src/packaging/debian/symbols
diff <(nm -D --defined-only "$lib" | awk '$2 == "T" { print $3 }' | sort) \
     <(awk 'NR > 1 && /^ / { sub(/@Base.*/, ""); print $1 }' "$symbols" | sort) \
  || fail "packaging/debian/symbols and the library's exports differ (< library, > symbols file)"
head -1 "$symbols" | grep -qx 'liblargen7clx.so.1 liblargen7clx1 #MINVER#' || fail "symbols file header"
echo "symbols: $(grep -c '@Base' "$symbols") functions, as the library exports"
