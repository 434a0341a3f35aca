#!/usr/bin/env bash
# LibreOffice's first start on this machine, out of the conversion tests' way:
# once, headless, with a profile of its own, converting a small sheet. The
# first start may abort before it writes anything (it makes the machine's
# and the user's caches then); a second attempt follows, and both attempts'
# output stays in the test's log. Exit 77 (skipped) without LibreOffice.
set -uo pipefail
command -v soffice >/dev/null || { echo "LibreOffice (soffice) is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'reading;verdict\n1,5;Годен\n' >"$work/first.csv"
for attempt in 1 2; do
  echo "soffice, attempt $attempt:"
  timeout 300 soffice "-env:UserInstallation=file://$work/profile-$attempt" --headless --norestore \
    --convert-to xlsx --outdir "$work/out" "$work/first.csv" 2>&1
  echo "exit status $?"
  if [ -s "$work/out/first.xlsx" ]; then
    echo "LibreOffice started and wrote a workbook"
    exit 0
  fi
  echo "no workbook written"
done
exit 1
