#!/usr/bin/env bash
# Builds the Debian package, checks it with lintian, installs it, checks what
# it installed (the programs, the manual pages, the desktop entry, the
# AppStream metadata) and removes it again. Run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${DEVLIFT_BUILD_DIR:-build}
bash scripts/package.sh
deb=$(ls "$out"/devlift_*.deb)
app_id=example.merolux.Devlift

echo "lintian $deb"
# Errors fail the check; warnings are printed for a reader.
lintian --fail-on error --tag-display-limit 0 "$deb"

# Docker images of Debian keep manual pages and documents out of every install
# (path-exclude in /etc/dpkg/dpkg.cfg.d/); this package's own ones must land.
dpkg_options=()
if grep -rqs '^path-exclude' /etc/dpkg/dpkg.cfg.d/; then
  dpkg_options=(-o "DPkg::Options::=--path-include=/usr/share/man/man1/devlift*"
                -o "DPkg::Options::=--path-include=/usr/share/doc/devlift/*")
fi
removed=false
remove() {
  if ! $removed; then
    removed=true
    apt-get remove -y -qq devlift >/dev/null || true
  fi
}
trap remove EXIT
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq "${dpkg_options[@]}" "./$deb" >/dev/null

version=$(/usr/bin/devlift-cli --version)
expected=$(sed -n 's/^project(Devlift VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ $version == "$expected" ]] || { echo "installed devlift-cli says '$version', not $expected" >&2; exit 1; }
echo "devlift-cli --version: $version"
man -w devlift-cli
man -w devlift
for path in /usr/bin/devlift /usr/share/doc/devlift/html/10.html /usr/share/doc/devlift/html/devlift-cli.html \
  /usr/share/doc/devlift/copyright /usr/share/doc/devlift/changelog.Debian.gz \
  /usr/share/bash-completion/completions/devlift-cli /usr/share/icons/hicolor/48x48/apps/$app_id.png; do
  [[ -f $path ]] || { echo "the package did not install $path" >&2; exit 1; }
done
if dpkg -L devlift | grep -q '/FileCopy$'; then
  echo "the package holds FileCopy; the package manager replaces its programs" >&2
  exit 1
fi
desktop-file-validate /usr/share/applications/$app_id.desktop
appstreamcli validate --no-net /usr/share/metainfo/$app_id.metainfo.xml
remove
if dpkg-query -W -f='${Status}' devlift 2>/dev/null | grep -q "install ok installed"; then
  echo "devlift is still installed after its removal" >&2
  exit 1
fi
echo "package check passed: $deb"
