#!/usr/bin/env bash
# Installs what building, running and testing MERIDOKA needs on Debian: only what is missing.
# Works as root or through sudo; a second run does nothing.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

PACKAGES=(
  build-essential cmake pkg-config git ca-certificates
  libboost1.81-dev libboost-stacktrace1.81-dev
  libssl-dev openssl nlohmann-json3-dev
  libqrencode-dev libpng-dev libzip-dev zip unzip
  tcl8.6-dev tk8.6-dev tk-tktray tkdnd libx11-dev libfontconfig-dev
  libicu-dev libcurl4-openssl-dev media-types
  fonts-noto-cjk fontconfig
  libgtest-dev libgmock-dev
  xvfb xdotool x11-utils xclip xauth zbar-tools
  chromium nodejs npm python3 curl netcat-openbsd
  clang libclang-rt-14-dev libfaketime
  openbox tint2 dbus dbus-x11 wmctrl imagemagick
  libsystemd-dev libgdk-pixbuf-2.0-dev webp-pixbuf-loader python3-dbusmock
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# A node that is already on PATH (not from Debian) serves as well as Debian's.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do
    case "$p" in nodejs|npm) ;; *) filtered+=("$p");; esac
  done
  missing=("${filtered[@]}")
fi
if command -v python3 >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do
    [ "$p" = python3 ] || filtered+=("$p")
  done
  missing=("${filtered[@]}")
fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
fi

# npm packages pinned by package-lock.json (the QR scanner script, the browser-test driver).
if [ -f "$here/package-lock.json" ]; then
  if [ ! -d "$here/node_modules" ] || [ "$here/package-lock.json" -nt "$here/node_modules/.package-lock.json" ]; then
    (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
