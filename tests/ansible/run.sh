#!/usr/bin/env bash
# Tests the Ansible collection merolux.devlift with Debian's ansible-core, offline.
#   run.sh build        builds the tarball into BIN_DIR/../ansible, installs it offline, ansible-doc shows every module
#   run.sh units        ansible-test units
#   run.sh sanity       ansible-test sanity, the tests that need no download
#   run.sh lint         yamllint, pycodestyle and pylint in place of the sanity tests that would download
#   run.sh integration  a rollout playbook against three simulated devices (needs BIN_DIR with devlift-cli)
# usage: run.sh STEP [BIN_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
collection="$root/contrib/ansible/ansible_collections/merolux/devlift"
step=$1
bin_dir=${2:-${DEVLIFT_BIN_DIR:-$root/build/bin}}
# Debian's ansible and its Python modules, whatever python3 comes first on PATH.
export PATH=/usr/bin:/bin:$PATH
export ANSIBLE_NOCOLOR=1 LC_ALL=C.UTF-8
work=$(mktemp -d "${TMPDIR:-/tmp}/devlift-ansible-$step.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" ANSIBLE_LOCAL_TEMP="$work/ansible-tmp" ANSIBLE_COLLECTIONS_PATH="$work/collections"
mkdir -p "$HOME"

# The sanity tests that run offline on Debian's ansible-core 2.14; the others
# (ansible-doc, changelog, import, pep8, pylint, pslint, runtime-metadata,
# shellcheck, validate-modules, yamllint) would first download a virtual
# environment: "lint" and "build" run Debian's tools in their place.
offline_sanity=(
  action-plugin-docs compile empty-init future-import-boilerplate ignores line-endings metaclass-boilerplate
  no-assert no-basestring no-dict-iteritems no-dict-iterkeys no-dict-itervalues no-get-exception
  no-illegal-filenames no-main-display no-smart-quotes no-unicode-literals replace-urlopen shebang symlinks
  use-argspec-type-path use-compat-six
)

# ansible-test wants the collection below ansible_collections/NS/NAME and
# writes into it: a copy of its own.
copy_collection() {
  mkdir -p "$work/tree/ansible_collections/merolux"
  cp -r "$collection" "$work/tree/ansible_collections/merolux/devlift"
  rm -rf "$work/tree/ansible_collections/merolux/devlift/tests/output"
  cd "$work/tree/ansible_collections/merolux/devlift"
}

# Builds the tarball into $1 and installs it, as a site would, without a network.
install_collection() {
  ansible-galaxy collection build --force --output-path "$1" "$collection" >/dev/null
  ansible-galaxy collection install --offline -p "$work/collections" "$1"/merolux-devlift-*.tar.gz >/dev/null
  export ANSIBLE_COLLECTIONS_PATH="$work/collections"
}

case $step in
  build)
    install_collection "$bin_dir/../ansible"
    for module in device_check device_update device_activate; do
      ansible-doc merolux.devlift.$module >"$work/$module.txt"
      grep -q "password" "$work/$module.txt" || { echo "ansible-doc shows no password option for $module"; exit 1; }
    done
    ansible-playbook --syntax-check -i localhost, "$collection/playbooks/night_rollout.yml" >/dev/null
    ;;
  units)
    copy_collection
    ansible-test units --python 3.11 --color no
    ;;
  sanity)
    copy_collection
    ansible-test sanity --python 3.11 --color no "${offline_sanity[@]/#/--test=}"
    ;;
  lint)
    # The rules of ansible-test's own pep8 and pylint tests, with Debian's tools.
    rules=$(/usr/bin/python3 -c 'import ansible_test, os; print(os.path.dirname(ansible_test.__file__))')/_util/controller/sanity
    cd "$collection"
    yamllint -s -c "$here/yamllint.yml" . "$here"
    pycodestyle --max-line-length 160 --ignore "$(paste -sd, "$rules/pep8/current-ignore.txt")" plugins tests "$here"
    # Collections resolve ansible_collections.merolux.devlift from the tree above.
    PYTHONPATH="$root/contrib/ansible" pylint --rcfile "$rules/pylint/config/collection.cfg" --jobs 1 \
      plugins tests/unit "$here/integration.py"
    ;;
  integration)
    [[ -x "$bin_dir/devlift-cli" ]] || { echo "no devlift-cli in $bin_dir: build it first"; exit 1; }
    install_collection "$work/dist"
    /usr/bin/python3 "$here/integration.py" "$bin_dir" "$work/collections" "$work"
    ;;
  *)
    echo "unknown step $step" >&2
    exit 2
    ;;
esac
