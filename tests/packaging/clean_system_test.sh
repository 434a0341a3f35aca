#!/usr/bin/env bash
# The four packages on a clean Debian 12 minbase system, installed with
# --no-install-recommends, used by a new user who is not root: the README's
# complete run against the simulator (station history included), and
# trimbench --check on the set-up failures an administrator meets, each with
# its fix and exit status 1. Needs root, debootstrap and the Debian mirror, so
# it is run by hand, not by ctest:
#   sudo tests/packaging/clean_system_test.sh DEBS_DIR [ROOT]
# DEBS_DIR holds the four .deb files (package_test.sh copies them there with
# TRIMBENCH_PACKAGES_OUT=DIR). ROOT is made with debootstrap unless it already
# holds a system.
set -euo pipefail
debs=$(cd "$1" && pwd)
root=${2:-$(mktemp -d /tmp/trimbench-clean.XXXXXX)/root}
mirror=${MIRROR:-http://deb.debian.org/debian}
fail() { echo "FAIL: $*"; exit 1; }
step() { echo; echo "== $*"; }
[ "$(id -u)" -eq 0 ] || fail "run as root (debootstrap, chroot)"

mkdir -p "$(dirname "$root")"
if [ ! -x "$root/bin/bash" ]; then
  step "debootstrap --variant=minbase bookworm $root"
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 \
    || { tail -20 "$root.debootstrap.log"; fail debootstrap; }
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
# A devpts of its own, so that the simulator's pseudo-terminal works for the user.
mount -t devpts -o newinstance,ptmxmode=0666,mode=620,gid=5 devpts "$root/dev/pts"
rm -f "$root/dev/ptmx" && ln -s pts/ptmx "$root/dev/ptmx"
cleanup() {
  chroot "$root" su - bench1 -c 'kill $(cat ~/sim.pid)' 2>/dev/null || true
  umount "$root/dev/pts" "$root/proc" 2>/dev/null || true
}
trap cleanup EXIT
in_root() { chroot "$root" "$@"; }
as_user() { chroot "$root" su - bench1 -c "$1"; }

step "install the four packages with --no-install-recommends"
mkdir -p "$root/tmp/debs" && cp "$debs"/*.deb "$root/tmp/debs/"
in_root apt-get update >/dev/null
in_root sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
  /tmp/debs/trimbench_*.deb /tmp/debs/liblargen7clx1_*.deb /tmp/debs/liblargen7clx-dev_*.deb \
  /tmp/debs/trombench-sim_*.deb' >"$root/tmp/install.log" 2>&1 || { tail -30 "$root/tmp/install.log"; fail install; }
in_root dpkg -l libqt6sql6-sqlite | grep -q '^ii' || fail "the SQLite driver did not come with trimbench"
in_root id bench1 >/dev/null 2>&1 || in_root useradd -m -s /bin/bash bench1

rm -rf "$root/etc/trimbench" # the folder's own access.digest decides
step "the README's complete run, as bench1"
cat >"$root/tmp/newcomer.sh" <<'EOF'
set -e
rm -rf ~/sim-bench ~/run.json ~/run.html ~/.local/share/trimbench
mkdir -p ~/sim-bench/map ~/sim-bench/home
cat > ~/sim-bench/home/settings.ini <<'INI'
[CONNECTIONS]
Target=127.0.0.5
Service=127.0.0.5
Comm=0
[VELTRA]
Office=training
INI
printf %s 'training' | md5sum | cut -c1-32 > ~/sim-bench/home/access.digest
trombench-sim --address 127.0.0.5 --serialcomm ~/sim-bench/map --com 9 --time-scale 0.2 > ~/sim.out &
for _ in $(seq 100); do grep -q '^READY ' ~/sim.out 2>/dev/null && break; sleep 0.1; done
export SERIALCOMM_DIR=~/sim-bench/map
set +e
trimbench --check --home ~/sim-bench/home -platform offscreen; echo "check exit $?"
trimbench --run test --home ~/sim-bench/home --port COM9 --time-scale 0.2 \
          --record run.json --report run.html > run.log 2>&1; echo "run exit $?"
trimbench --history --home ~/sim-bench/home
kill %1
EOF
out=$(as_user 'bash /tmp/newcomer.sh' 2>&1)
echo "$out"
grep -qx 'check exit 0' <<<"$out" || fail "--check of the simulated bench"
grep -qx 'verdict: ready for a run' <<<"$out" || fail "verdict"
grep -qx 'run exit 0' <<<"$out" || fail "test run"
grep -qE '^[0-9-]+ [0-9:+]+ +тест +1234 +пройден' <<<"$out" || fail "the run is not in the station history"
[ -s "$root/home/bench1/run.json" ] && [ -s "$root/home/bench1/run.html" ] || fail "record or report missing"

step "--check on the set-up failures, as bench1 of the installed program"
H=/home/bench1/.local/share/trimbench
as_user 'trombench-sim --address 127.0.0.5 --serialcomm ~/sim-bench/map --com 9 >/dev/null 2>&1 & echo $! > ~/sim.pid'
for _ in $(seq 100); do [ -e "$root/home/bench1/sim-bench/map/COM9" ] && break; sleep 0.1; done
check() { # expected-exit pattern...
  local want=$1; shift
  local got code
  got=$(as_user "SERIALCOMM_DIR=~/sim-bench/map trimbench --check -platform offscreen --target 127.0.0.5 --service 127.0.0.5" 2>/dev/null) && code=0 || code=$?
  for p in "$@"; do grep -qF -- "$p" <<<"$got" || { echo "$got"; fail "no line with: $p"; }; done
  [ "$code" -eq "$want" ] || { echo "$got"; fail "exit $code, not $want"; }
  grep -E '^\[FAIL\]|^\[note\] (mode|calibrator port|settings)' <<<"$got" || true
  echo "exit $code"
}
ini() { as_user "mkdir -p $H && printf '$1' > $H/settings.ini"; }
rm -rf "$root/etc/trimbench"
echo "-- no factory-mode file for the installed program"
ini '[CONNECTIONS]\nComm=0\n[VELTRA]\nOffice=training\n'
check 1 "for the installed program an administrator makes /etc/trimbench/access.digest: sudo install -d -m 755 /etc/trimbench"
install -d -m 755 "$root/etc/trimbench"
printf %s training | md5sum | cut -c1-32 >"$root/etc/trimbench/access.digest"
echo "-- the system-wide file at mode 600"
chmod 600 "$root/etc/trimbench/access.digest"
check 1 "/etc/trimbench/access.digest cannot be read: Permission denied" "sudo chmod 644 /etc/trimbench/access.digest"
echo "-- the system-wide file writable by its group"
chmod 664 "$root/etc/trimbench/access.digest"
check 1 "writable by group or others" "sudo chown root:root /etc/trimbench/access.digest && sudo chmod 644"
chmod 644 "$root/etc/trimbench/access.digest"
echo "-- ready"
check 0 "verdict: ready for a run" "[ ok ] station history: $H/history.sqlite"
echo "-- settings.ini unreadable"
chown root:root "$root$H/settings.ini" && chmod 600 "$root$H/settings.ini"
check 1 "settings.ini cannot be read: Permission denied (root:root, mode 0600)" "sudo chown bench1: $H/settings.ini && sudo chmod 644" \
  "[note] mode: not decided"
rm -f "$root$H/settings.ini"
echo "-- Comm=-5"
ini '[CONNECTIONS]\nComm=-5\n[VELTRA]\nOffice=training\n'
check 1 "settings.ini selects no port (CONNECTIONS/Comm=-5 in $H/settings.ini)"
echo "-- Comm=abc"
ini '[CONNECTIONS]\nComm=abc\n[VELTRA]\nOffice=training\n'
check 0 "[note] calibrator port: CONNECTIONS/Comm=abc in $H/settings.ini is not a number"
echo "-- a malformed Target"
as_user "printf '[CONNECTIONS]\nComm=0\nTarget=192.168.1\n[VELTRA]\nOffice=training\n' > $H/settings.ini"
out=$(as_user "SERIALCOMM_DIR=~/sim-bench/map trimbench --check -platform offscreen --service 127.0.0.5" 2>/dev/null) || true
grep -F '"192.168.1" (CONNECTIONS/Target in '"$H"'/settings.ini) is not an IPv4 address' <<<"$out" || fail "malformed Target"
echo "-- the factory history without the PostgreSQL driver"
ini '[CONNECTIONS]\nComm=0\n[VELTRA]\nOffice=training\n[FACTORY_HISTORY]\nHost=127.0.0.1\nDatabase=trimbench\nUser=bench07\n'
check 1 "Qt's PostgreSQL driver (QPSQL) is not installed" "sudo apt install libqt6sql6-psql"
echo "-- no serial port"
as_user 'kill $(cat ~/sim.pid)' || true
for _ in $(seq 100); do [ -e "$root/home/bench1/sim-bench/map/COM9" ] || break; sleep 0.1; done
ini '[CONNECTIONS]\nComm=0\n[VELTRA]\nOffice=training\n'
check 1 "no serial port to choose" "plug the calibrator's USB serial adapter in"

echo
echo "clean system: all checks passed"
