#!/usr/bin/env bash
# Starts the simulated bench (when built) and Trimbench pointed at it.
# Usage: scripts/demo.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
[ $# -gt 0 ] && shift # the rest goes to trimbench
home=$(mktemp -d /tmp/trimbench-demo.XXXXXX)
addr=127.0.0.1
sim_pid=
cleanup() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true; }
trap cleanup EXIT

export SERIALCOMM_DIR="$home/serialcomm"
mkdir -p "$SERIALCOMM_DIR"
if [ -x "$build/bin/trombench-sim" ]; then
  "$build/bin/trombench-sim" --address "$addr" --serialcomm "$SERIALCOMM_DIR" > "$home/sim.log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 100); do grep -q . "$home/sim.log" 2>/dev/null && break; sleep 0.1; done
  echo "demo: simulated bench: $(head -n1 "$home/sim.log")"
fi
# A demo bench in factory mode: the access digest matches this Office text.
office="Демо-стенд"
printf '[CONNECTIONS]\nTarget=%s\nService=%s\nComm=0\n[VELTRA]\nOffice=%s\n' "$addr" "$addr" "$office" > "$home/settings.ini"
printf '%s' "$office" | md5sum | cut -d' ' -f1 > "$home/access.digest"
platform=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then platform=(-platform offscreen); fi
echo "demo: program folder $home"
"$build/bin/trimbench" --home "$home" --log-stdout "${platform[@]}" "$@"
