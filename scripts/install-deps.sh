#!/usr/bin/env bash
# Installs every Debian package Devlift needs to build, run and test (run as root).
set -euo pipefail
packages=(
  cmake g++ make pkg-config git ccache
  libasio-dev libcurl4-openssl-dev libssl-dev libzip-dev nlohmann-json3-dev libcli11-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-pyftpdlib python3-openssl openssl tinyproxy curl zip unzip 7zip libarchive-tools
  xvfb xauth clang libclang-rt-dev clang-format
  libsodium-dev libsqlite3-dev minisign pandoc lintian desktop-file-utils appstream fakeroot dpkg-dev man-db
  ansible-core python3-pytest python3-pytest-xdist python3-pytest-forked python3-pytest-mock python3-mock
  yamllint pylint pycodestyle
)
# Installs those of the named packages that are not installed yet.
install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}
install_missing "${packages[@]}"

# The FTP servers the client is tested against. Their packages conflict with
# each other (each provides ftp-server) and would start system services, so
# only their libraries are installed; the packages themselves are unpacked
# into a folder of their own, which the tests find (DEVLIFT_TEST_FTPD_DIR).
ftpd_dir=${DEVLIFT_TEST_FTPD_DIR:-/opt/devlift-test-ftpd}
ftpd_libraries=(
  libcap2 libpam0g libssl3 libwrap0 libacl1 libcrypt1 libhiredis0.14 libidn2-0 libmemcached11
  libmemcachedutil2 libncursesw6 libpcre2-8-0 libpcre2-posix3 libtinfo6 zlib1g libsodium23
)
install_missing "${ftpd_libraries[@]}"
# folder name, Debian package, a file that shows the package is unpacked
for entry in "vsftpd vsftpd usr/sbin/vsftpd" "proftpd proftpd-core usr/lib/proftpd/mod_digest.so" \
  "proftpd-crypto proftpd-mod-crypto usr/lib/proftpd/mod_tls.so" "pure-ftpd pure-ftpd usr/bin/pure-pw"; do
  read -r name package program <<<"$entry"
  [[ -e "$ftpd_dir/$name/$program" ]] && continue  # unpacked whole or not at all (see the mv)
  download=$(mktemp -d)
  chown _apt "$download" 2>/dev/null || true  # apt fetches as _apt where that user exists
  (cd "$download" && apt-get download -qq "$package")
  rm -rf "$ftpd_dir/$name.new"
  mkdir -p "$ftpd_dir/$name.new"
  dpkg-deb -x "$download"/"$package"_*.deb "$ftpd_dir/$name.new"
  rm -rf "$download" "$ftpd_dir/$name"
  mv "$ftpd_dir/$name.new" "$ftpd_dir/$name"
done
