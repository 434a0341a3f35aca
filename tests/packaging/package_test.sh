#!/usr/bin/env bash
# The Debian packages as an administrator gets them: built from a Release
# configure of the tree (sanitizers would leak into the binaries), checked by
# lintian, unpacked into a temporary root and used from there: --where and
# --check of the unpacked trimbench, the first start of the installed program
# making its folder in the user's data folder, a complete unattended test run
# against the unpacked simulator, and a C program built against the -dev
# package through pkg-config and through CMake's find_package.
# Usage: package_test.sh SOURCE_DIR [ADDRESS]
set -euo pipefail
src=$(cd "$1" && pwd)
address=${2:-127.0.0.190}
work=$(mktemp -d /tmp/trimbench-packages.XXXXXX)
chmod 755 "$work"
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
step() { echo; echo "== $*"; }

step "build and package"
cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DTRIMBENCH_BUILD_TESTS=OFF -DTRIMBENCH_BUILD_BENCH=OFF >"$work/configure.log" || { cat "$work/configure.log"; fail configure; }
cmake --build "$work/build" -j4 >"$work/build.log" || { tail -50 "$work/build.log"; fail build; }
(cd "$work/build" && cpack -G DEB) >"$work/cpack.log" || { cat "$work/cpack.log"; fail cpack; }
for p in trimbench liblargen7clx1 liblargen7clx-dev trombench-sim trimbench-fleet; do
  ls "$work/build/${p}_"*.deb >/dev/null 2>&1 || fail "no package $p"
done
debs=("$work"/build/*.deb)

step "dependencies"
depends() { dpkg-deb -f "$work/build/$1_"*.deb Depends; }
for p in trimbench liblargen7clx-dev; do
  echo "$p: $(depends $p)"
  depends $p | grep -q 'liblargen7clx1 (= ' || fail "$p does not depend on liblargen7clx1"
done
depends trimbench | grep -q 'libqt6widgets6' || fail "trimbench lacks its Qt dependency (shlibdeps)"
# The station history's driver is a dependency of its own: libqt6sql6 only recommends one.
depends trimbench | grep -q 'libqt6sql6-sqlite' || fail "trimbench does not depend on the SQLite driver"
field() { dpkg-deb -f "$work/build/$1_"*.deb "$2"; }
field trimbench Suggests | grep -q 'libqt6sql6-psql' || fail "trimbench does not suggest the PostgreSQL driver"
field trimbench Recommends | grep -q 'qt6-translations-l10n' || fail "trimbench does not recommend Qt's translations"
depends liblargen7clx1 | grep -q 'libc6' || fail "liblargen7clx1 lacks libc6 (shlibdeps)"
depends liblargen7clx1 | grep -qi 'qt' && fail "liblargen7clx1 depends on Qt"
dpkg-deb -I "$work/build/liblargen7clx1_"*.deb shlibs | grep -q '^liblargen7clx 1 liblargen7clx1' || fail "no shlibs entry"
dpkg-deb -I "$work/build/liblargen7clx1_"*.deb symbols | grep -q '^ CLXOpenPort@Base ' || fail "no symbols file"
# ldconfig runs by the trigger alone.
for script in postinst postrm; do
  dpkg-deb -I "$work/build/liblargen7clx1_"*.deb "$script" >/dev/null 2>&1 && fail "liblargen7clx1 has a $script"
done
dpkg-deb -I "$work/build/liblargen7clx1_"*.deb triggers | grep -qx 'activate-noawait ldconfig' || fail "no ldconfig trigger"
# Built with Debian's hardening flags: bound at start, read-only relocations, fortified.
for f in usr/bin/trimbench usr/bin/trombench-sim; do
  dpkg-deb --fsys-tarfile "$work/build/$(basename "$f")_"*.deb | tar -xO "./$f" >"$work/elf"
  # Whole outputs first: grep -q would end the pipe early, which pipefail counts as a failure.
  dynamic=$(readelf -d "$work/elf") headers=$(readelf -lW "$work/elf") symbols=$(readelf -sW --dyn-syms "$work/elf")
  grep -q 'BIND_NOW\|FLAGS.*NOW' <<<"$dynamic" || fail "$f is not linked with -z now"
  grep -q GNU_RELRO <<<"$headers" || fail "$f has no RELRO"
  grep -q '__[a-z]*_chk' <<<"$symbols" || fail "$f calls no fortified function"
done
if [ -n "${TRIMBENCH_PACKAGES_OUT:-}" ]; then
  mkdir -p "$TRIMBENCH_PACKAGES_OUT" && cp "${debs[@]}" "$TRIMBENCH_PACKAGES_OUT"/
fi

step "lintian"
lintian --tag-display-limit 0 "${debs[@]}" 2>&1 | grep -v '^running with root' | tee "$work/lintian.log" || true
grep -q '^E: ' "$work/lintian.log" && fail "lintian reports errors"
grep -q '^W: ' "$work/lintian.log" && fail "lintian reports warnings"
echo "-- lintian --pedantic (kept ones are listed in the README's packaging notes):"
lintian --pedantic --tag-display-limit 0 "${debs[@]}" 2>&1 | grep -v '^running with root' || true

step "unpack"
root=$work/root
for d in "${debs[@]}"; do dpkg-deb -x "$d" "$root"; done
desktop-file-validate "$root/usr/share/applications/trimbench.desktop" || fail "desktop entry"
grep -q '^Exec=trimbench$' "$root/usr/share/applications/trimbench.desktop" || fail "Exec line"
for m in man1/trimbench.1.gz man1/trombench-sim.1.gz man3/largen7clx.3.gz; do
  [ -s "$root/usr/share/man/$m" ] || fail "no manual page $m"
done
grep -q 'GROUP="dialout"' "$root/usr/lib/udev/rules.d/99-serialcomm.rules" || fail "udev rules lack dialout"
libdir=$(dirname "$(find "$root/usr/lib" -name 'liblargen7clx.so.1' | head -1)")
[ -n "$libdir" ] || fail "no liblargen7clx.so.1"
export LD_LIBRARY_PATH=$libdir
trimbench=$root/usr/bin/trimbench
sim=$root/usr/bin/trombench-sim
export QT_QPA_PLATFORM=offscreen

step "--where of the installed program for a user who cannot write its folder"
user=$work/user
mkdir -p "$user"
chmod 777 "$user"
if [ "$(id -u)" -eq 0 ]; then
  as_user() { exec setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$user" "$@"; }
else
  chmod -R a-w "$root/usr/bin"
  as_user() { exec env HOME="$user" "$@"; }
fi
where=$(as_user env -u XDG_DATA_HOME "$trimbench" --where)
echo "$where"
echo "$where" | grep -qF "program folder:    $user/.local/share/trimbench (the user's data folder" || fail "--where folder"
echo "$where" | grep -qF "settings file:     $user/.local/share/trimbench/settings.ini" || fail "--where settings"
echo "$where" | grep -qF "workbook folder:   $user/.local/share/trimbench/Поверки" || fail "--where workbooks"

step "first start makes the folder and keeps the settings there"
as_user env -u XDG_DATA_HOME "$trimbench" -platform offscreen --target 127.0.0.191 --log-stdout >"$work/first.out" 2>&1 &
first=$!
for _ in $(seq 100); do grep -q 'АТ-ТРОМ\|ВЕЛТРА\|Версия' "$work/first.out" 2>/dev/null && break; sleep 0.2; done
sleep 0.5
kill -TERM "$first"
wait "$first" || true
ini=$user/.local/share/trimbench/settings.ini
[ -f "$ini" ] || { cat "$work/first.out"; fail "no $ini after the first start"; }
grep -q '^Target=127.0.0.191' "$ini" || { cat "$ini"; fail "settings not written to the data folder"; }

step "simulated bench from trombench-sim"
map=$work/serialcomm
mkdir -p "$map"
"$sim" --address "$address" --serialcomm "$map" --com 9 --time-scale 0.05 >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 100); do grep -q '^READY ' "$work/sim.out" && break; sleep 0.1; done
grep '^READY ' "$work/sim.out" || { cat "$work/sim.err"; fail "trombench-sim not ready"; }
export SERIALCOMM_DIR=$map

home=$work/home
mkdir -p "$home"
printf '[CONNECTIONS]\nTarget=%s\nService=%s\nComm=0\n[VELTRA]\nOffice=bench\n' "$address" "$address" >"$home/settings.ini"
printf 'bench' | md5sum | cut -c1-32 >"$home/access.digest"

step "--check of a bench that is ready"
set +e
"$trimbench" --check --home "$home" | tee "$work/check.out"
code=${PIPESTATUS[0]}
set -e
[ "$code" -eq 0 ] || fail "--check gave $code on a ready bench"
grep -q '^\[.*\] COM9: -> /dev/pts/' "$work/check.out" || fail "--check does not list COM9"
grep -qF '[ ok ] calibrator port: COM9 is selected and can be opened' "$work/check.out" || fail "--check port"
grep -qF "[ ok ] target PLC: $address:6613 answers" "$work/check.out" || fail "--check target"
grep -qF "[ ok ] service PLC: $address:7714 answers" "$work/check.out" || fail "--check service"
grep -qF "$(cat "$home/access.digest")" "$work/check.out" && fail "--check shows the digest"

step "complete unattended test run against the unpacked simulator"
set +e
timeout 300 "$trimbench" --run test --home "$home" --target "$address" --service "$address" --port COM9 \
  --time-scale 0.05 -platform offscreen >"$work/run.out" 2>"$work/run.err"
code=$?
set -e
tail -5 "$work/run.out"
[ "$code" -eq 0 ] || { cat "$work/run.out" "$work/run.err"; fail "test run exit $code"; }

step "C program against the -dev package: pkg-config"
client=$src/tests/largen7clx/c_client.c
export PKG_CONFIG_PATH=$libdir/pkgconfig PKG_CONFIG_SYSROOT_DIR=$root
flags=$(pkg-config --cflags --libs largen7clx)
echo "pkg-config: $flags"
cc -std=c99 -Wall -Wextra -Werror -o "$work/c_pkgconfig" "$client" $flags
"$work/c_pkgconfig" 9 2.5 || fail "pkg-config client"

step "C program against the -dev package: CMake find_package"
mkdir -p "$work/use"
cp "$client" "$work/use/c_client.c"
cat >"$work/use/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.16)
project(use_largen7clx C)
find_package(Largen7CLX 1 REQUIRED)
add_executable(c_client c_client.c)
target_link_libraries(c_client PRIVATE Largen7CLX::largen7clx)
CM
cmake -S "$work/use" -B "$work/use/build" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" -DCMAKE_C_STANDARD=99 >"$work/use.log" \
  || { cat "$work/use.log"; fail "find_package configure"; }
cmake --build "$work/use/build" >>"$work/use.log" || { cat "$work/use.log"; fail "find_package build"; }
"$work/use/build/c_client" 9 1.25 || fail "find_package client"

step "the floor view's package: its driver, its unit, its settings"
depends trimbench-fleet | grep -q 'libqt6sql6-psql' || fail "trimbench-fleet lacks the PostgreSQL driver"
depends trimbench-fleet | grep -q 'libqt6httpserver6' || fail "trimbench-fleet lacks Qt's HTTP server (shlibdeps)"
depends trimbench-fleet | grep -q 'libqt6widgets6' && fail "trimbench-fleet depends on Qt Widgets"
dpkg-deb -I "$work/build/trimbench-fleet_"*.deb conffiles | grep -qx '/etc/trimbench/fleet.ini' || fail "fleet.ini is no conffile"
[ -s "$root/usr/share/man/man1/trimbench-fleet.1.gz" ] || fail "no manual page trimbench-fleet(1)"
unit=$root/usr/lib/systemd/system/trimbench-fleet.service
grep -q '^ExecStart=/usr/bin/trimbench-fleet --listen 127.0.0.1:' "$unit" || fail "the unit does not listen on loopback"
if command -v systemd-analyze >/dev/null; then
  # The unpacked program in place of the installed one: verify checks that ExecStart exists.
  sed "s#/usr/bin/trimbench-fleet#$root/usr/bin/trimbench-fleet#" "$unit" >"$work/trimbench-fleet.service"
  systemd-analyze verify --man=no "$work/trimbench-fleet.service" || fail "systemd-analyze verify"
fi
"$root/usr/bin/trimbench-fleet" --help | grep -q -- '--listen' || fail "trimbench-fleet --help"
set +e
"$root/usr/bin/trimbench-fleet" --settings "$work/none.ini" 2>"$work/fleet.err"
code=$?
set -e
[ "$code" -eq 2 ] && grep -q 'cannot read the settings file' "$work/fleet.err" || fail "fleet without settings: $code"

echo
echo "packages: all checks passed"
