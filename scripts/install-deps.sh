#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests and the demo need.
# Idempotent: packages already present are left alone. Run as root, or as
#   sudo scripts/install-deps.sh
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  python3   # makes the manual pages' OPTIONS sections from the programs' --help at build time
  qt6-base-dev qt6-base-dev-tools libgl-dev
  qt6-translations-l10n
  libgtest-dev libgmock-dev
  libzip-dev libpugixml-dev libxlsxwriter-dev
  fonts-liberation fonts-dejavu-core
  locales
  xvfb xauth
  lintian desktop-file-utils dpkg-dev file
  libreoffice-calc-nogui
  poppler-utils
  xdg-utils   # xdg-mime: whether the desktop has a program to show a verification workbook
  # The Python package (python/): its tests, its type check and its install into a venv.
  python3-venv python3-setuptools python3-wheel python3-pytest mypy
  # Run records and histories: Qt SQL's SQLite and PostgreSQL drivers (Qt Sql itself
  # comes with qt6-base-dev), the server the tests start, the schema validator and
  # the JUnit reader the tests check against.
  libqt6sql6-sqlite libqt6sql6-psql postgresql-15 python3-jsonschema python3-junitparser
  libpq-dev   # the factory connection's socket, shut down to end a call a stopped server never answers
  # Run reports: rendered, screenshotted and printed by a headless browser in the tests.
  chromium
  # The floor view (fleet/): Qt's HTTP server, whose CMake package also needs the
  # WebSockets one; the tests drive Chromium through its DevTools socket with it.
  qt6-httpserver-dev qt6-websockets-dev
  clang libclang-rt-14-dev   # the fuzz targets (scripts/fuzz.sh): clang 14 and its libFuzzer runtime
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"
  elif command -v sudo >/dev/null 2>&1; then sudo "$@"
  else
    echo "install-deps: root rights are needed; run: sudo $0" >&2
    exit 1
  fi
}

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  as_root apt-get update
  # With recommends: the tests were run against that set (LibreOffice headless in particular).
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
fi

# Formatting tests run under ru_RU.UTF-8 as well as C.
if ! locale -a 2>/dev/null | grep -qi '^ru_RU\.utf-\?8$'; then
  as_root sed -i 's/^# *\(ru_RU.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^ru_RU.UTF-8 UTF-8' /etc/locale.gen || echo 'ru_RU.UTF-8 UTF-8' | as_root tee -a /etc/locale.gen >/dev/null
  as_root locale-gen
fi
