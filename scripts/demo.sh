#!/usr/bin/env bash
# The main job: starts the simulated bench and runs one complete test of its
# PLC with Trimbench, in the window where a display exists and unattended
# otherwise, then says where the log is.
# Usage: scripts/demo.sh BUILD_DIR [trimbench options...]
#   TRIMBENCH_DEMO_SCALE  time scale of the run (default 0.2; 1 is real time)
#   TRIMBENCH_DEMO_SHELL  set to 1 to open Trimbench without starting a run
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
[ $# -gt 0 ] && shift # the rest goes to trimbench
scale=${TRIMBENCH_DEMO_SCALE:-0.2}
home=$(mktemp -d /tmp/trimbench-demo.XXXXXX)
addr=127.0.0.1
com=9
sim_pid=
cleanup() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true; }
trap cleanup EXIT

export SERIALCOMM_DIR="$home/serialcomm"
mkdir -p "$SERIALCOMM_DIR"
# A bench with small gain errors and a little noise, so that the log shows real deviations.
"$build/bin/trombench-sim" --address "$addr" --serialcomm "$SERIALCOMM_DIR" --com "$com" --time-scale "$scale" \
  --noise 0.0005 --ai-gain-error 1=0.004,3=-0.006,6=0.003 > "$home/sim.log" 2> "$home/sim.err" &
sim_pid=$!
for _ in $(seq 100); do grep -q READY "$home/sim.log" 2>/dev/null && break; sleep 0.1; done
grep -q READY "$home/sim.log" || { echo "demo: the simulated bench did not start:" >&2; cat "$home/sim.err" >&2; exit 1; }
echo "demo: simulated bench: $(head -n1 "$home/sim.log")"

# A demo bench in factory mode: the access digest matches this Office text.
office="Демо-стенд"
printf '[CONNECTIONS]\nTarget=%s\nService=%s\nComm=0\n[VELTRA]\nOffice=%s\n' "$addr" "$addr" "$office" > "$home/settings.ini"
printf '%s' "$office" | md5sum | cut -d' ' -f1 > "$home/access.digest"
platform=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then platform=(-platform offscreen); fi
echo "demo: program folder $home"

if [ "${TRIMBENCH_DEMO_SHELL:-0}" = 1 ]; then
  exec "$build/bin/trimbench" --home "$home" --log-stdout --port "COM$com" "${platform[@]}" "$@"
fi
log="$home/test-run.log"
status=0
"$build/bin/trimbench" --home "$home" --port "COM$com" --time-scale "$scale" --run test "${platform[@]}" "$@" \
  | tee "$log" || status=$? # pipefail: the status is trimbench's
case "$status" in
  0) verdict="every check passed" ;;
  1) verdict="a check failed" ;;
  2) verdict="the run was refused, failed or stopped" ;;
  *) verdict="the run could not start" ;;
esac
echo "demo: test run ended with status $status ($verdict); the event log is in $log"
exit "$status"
