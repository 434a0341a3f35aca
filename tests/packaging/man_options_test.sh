#!/usr/bin/env bash
# Every option the program's --help lists is in its manual page, and the page
# formats without a warning from groff or man.
# Usage: man_options_test.sh PROGRAM PAGE.gz
set -euo pipefail
program=$1 page=$2
[ -s "$page" ] || { echo "no manual page $page"; exit 1; }
mapfile -t options < <("$program" --help | grep -oE -- '--[a-z][a-z0-9-]*[a-z0-9]' | sort -u)
[ ${#options[@]} -gt 5 ] || { echo "$program --help lists no options"; exit 1; }
# The page's text with roff's escapes taken out: \- is a hyphen, \fB..\fR fonts.
text=$(zcat "$page" | sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\&//g')
missing=0
for o in "${options[@]}"; do
  if ! grep -qE -- "(^|[^a-z0-9-])$o([^a-z0-9-]|$)" <<<"$text"; then
    echo "$(basename "$page"): lacks $o"
    missing=$((missing + 1))
  fi
done
echo "$(basename "$program") --help: ${#options[@]} options, $missing missing from $(basename "$page")"
[ "$missing" -eq 0 ]
# groff's and man's warnings are what lintian reports as manpage-has-errors-from-man.
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null || true)
[ -z "$warnings" ] || { echo "man reports: $warnings"; exit 1; }
