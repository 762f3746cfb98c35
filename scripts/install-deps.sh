#!/usr/bin/env bash
# Installs every Debian package Devlift needs to build, run and test (run as root).
set -euo pipefail
packages=(
  cmake g++ make pkg-config git ccache
  libasio-dev libcurl4-openssl-dev libzip-dev nlohmann-json3-dev libcli11-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-pyftpdlib tinyproxy curl zip unzip 7zip libarchive-tools
  xvfb xauth clang libclang-rt-dev clang-format
  libsodium-dev libsqlite3-dev minisign pandoc lintian desktop-file-utils appstream fakeroot dpkg-dev man-db
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
