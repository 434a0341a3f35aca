#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang and runs each of them, several
# at a time, for a number of executions or of seconds. Prints per target the
# executions, the coverage (libFuzzer's cov and ft) and the findings; crash,
# leak, time-out and out-of-memory inputs are kept in BUILD/findings/TARGET/
# (BUILD/smoke/... for --smoke).
#
#   scripts/fuzz.sh [--runs N | --seconds S] [--parallel P] [--build DIR] [--no-build] [--smoke] [TARGET...]
#
# Defaults: 10000 executions each, 4 targets at a time, build-fuzz, every target.
# --smoke (what CI runs): 3000 executions each from the seeds in the tree alone.
# The working corpus grows in BUILD/corpus/TARGET (seeded from fuzz/corpus/);
# logs are BUILD/logs/TARGET.log. Exit status 1 when any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=10000
seconds=
parallel=4
build=build-fuzz
compile=1
smoke=
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; seconds=; shift 2 ;;
    --seconds) seconds=$2; runs=; shift 2 ;;
    --parallel) parallel=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --no-build) compile=; shift ;;
    --smoke) smoke=1; runs=3000; seconds=; shift ;;
    -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if [ ${#targets[@]} -eq 0 ]; then
  for d in fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
fi

if [ -n "$compile" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRIMBENCH_FUZZ=ON \
    -DTRIMBENCH_BUILD_TESTS=OFF -DTRIMBENCH_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" -j4 --target "${targets[@]}"
fi

# A smoke run keeps nothing of earlier runs and leaves them alone.
out=$build
if [ -n "$smoke" ]; then
  out=$build/smoke
  rm -rf "$out"
fi
mkdir -p "$out/logs"
# Leaks are findings too; Qt's own are named in the one suppression file.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
export QT_QPA_PLATFORM=offscreen

run_one() {
  local t=$1
  local corpus="$out/corpus/$t" findings="$out/findings/$t"
  mkdir -p "$corpus" "$findings"
  cp -n fuzz/corpus/"$t"/* "$corpus"/ 2>/dev/null || true
  local limit=(-runs="$runs")
  [ -n "$seconds" ] && limit=(-max_total_time="$seconds")
  local dict=()
  [ -f "fuzz/$t.dict" ] && dict=(-dict="fuzz/$t.dict")
  # Long enough for the inputs each surface takes, short enough to keep the rate up.
  local maxlen=4096
  case "$t" in
    fuzz_target_link|fuzz_service_link) maxlen=1024 ;; # a few reads of up to 255 bytes each
    fuzz_workbook_template) maxlen=131072 ;;           # the template itself is about 40 kB
  esac
  # libFuzzer times inputs by the wall clock, which a virtual machine's clock
  # corrections step by minutes; ten minutes per input still shows a hang.
  "$build/fuzz/$t" "${limit[@]}" "${dict[@]}" -max_len=$maxlen -timeout=600 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" >"$out/logs/$t.log" 2>&1 || true
}

running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

status=0
printf '%-24s %12s %8s %8s %s\n' target executions cov ft findings
for t in "${targets[@]}"; do
  log="$out/logs/$t.log"
  execs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' | tail -1 || true)
  line=$(grep -E '^#[0-9]+' "$log" | grep -E 'cov: ' | tail -1 || true)
  cov=$(sed -nE 's/.*cov: ([0-9]+).*/\1/p' <<<"$line")
  ft=$(sed -nE 's/.*ft: ([0-9]+).*/\1/p' <<<"$line")
  found=$(find "$out/findings/$t" -type f 2>/dev/null | wc -l)
  if grep -qE 'ERROR: (libFuzzer|AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer)|runtime error:|invariant broken' "$log"; then
    found=$((found > 0 ? found : 1))
  fi
  [ "$found" -gt 0 ] && status=1
  printf '%-24s %12s %8s %8s %s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" \
    "$([ "$found" -gt 0 ] && echo "$found (see $log)" || echo none)"
done
exit $status
