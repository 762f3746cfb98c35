#!/usr/bin/env bash
# Builds the Debian package build/devlift_VERSION-1_amd64.deb: a release build
# of the two programs in build/deb with Debian's hardening flags, linked
# stripped, then CPack.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
out=${DEVLIFT_BUILD_DIR:-build}
tree=$out/deb
# Stripped at link time: the version block the build appends afterwards
# would not survive strip.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS) -s"
cmake -S . -B "$tree" -DCMAKE_BUILD_TYPE=Release -DDEVLIFT_BUILD_TESTS=OFF -DDEVLIFT_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$tree" -j"$(nproc)" --target devlift devlift-cli devlift-manual devlift-package-files
rm -f "$tree"/devlift_*.deb
(cd "$tree" && cpack -G DEB >/dev/null)
rm -f "$out"/devlift_*.deb
cp "$tree"/devlift_*.deb "$out"/
ls "$out"/devlift_*.deb
