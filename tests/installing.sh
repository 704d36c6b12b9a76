#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# packages.sh, which the README's first command and tests/run install
# with, against stand-ins for dpkg, dpkg-checkbuilddeps, apt-get, sudo and
# id that log each call into one transcript with what packages.sh prints.
#
# usage: installing.sh source-dir
set -uo pipefail
source_dir=$(cd "$1" && pwd)
. "$(dirname "$0")/script_lib.sh"
cd "$scratch" || exit 1

# The stand-ins, and the few real tools packages.sh runs besides, alone on
# PATH (so that no real sudo is found where a case has none).
mkdir bin
for tool in grep env cat true; do ln -s "$(type -P "$tool")" bin/$tool; done
stub() { # name, body
    printf '#!/bin/bash\n%s\n' "$2" >"bin/$1" && chmod +x "bin/$1"
}
stub id '[ "$1" = -u ] && echo "$FAKE_UID"'
stub dpkg '[ "$1" = --print-architecture ] && echo amd64'
# The installed packages are FAKE_INSTALLED's words, package:architecture.
stub dpkg-query 'for word in $FAKE_INSTALLED; do [ "${word%%:*}" = "${@: -1}" ] && echo "install ok installed ${word#*:}" && exit 0; done
exit 1'
# What it finds unmet of the tree's debian/control is FAKE_UNMET.
checkbuilddeps_stub='[ -f debian/control ] || { echo "dpkg-checkbuilddeps: error: cannot read debian/control" >&2; exit 2; }
[ -n "$FAKE_UNMET" ] || exit 0
echo "dpkg-checkbuilddeps: error: Unmet build dependencies: $FAKE_UNMET" >&2
exit 1'
# build-dep names the folder it runs in.
stub apt-get 'where=
case " $* " in *" build-dep "*) where=" in ${PWD/#$TREE/the tree}" ;; esac
echo "apt-get $* (DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-})$where" >>"$LOG"
[ "$1" != update ] || exit "${FAKE_UPDATE:-0}"
[ -z "$where" ] || exit "${FAKE_BUILD_DEP:-0}"'
stub setsid 'echo "setsid $*" >>"$LOG"; [ "$1" = -w ] && shift; exec "$@"'
# sudo clears the environment, as its env_reset does.
sudo_stub='echo "sudo $*" >>"$LOG"; [ "${FAKE_SUDO:-0}" -eq 0 ] || exit "$FAKE_SUDO"; exec env -i PATH="$PATH" LOG="$LOG" TREE="$TREE" "$@"'

# A case: its name; the uid; whether there is a sudo; the packages
# installed; what dpkg-checkbuilddeps finds unmet ("absent": there is no
# dpkg-checkbuilddeps); packages.sh's arguments; then the transcript
# expected and its status, on standard input. packages.sh runs in another
# folder than the tree.
try() { # name uid sudo installed unmet arguments...
    local name=$1 uid=$2 sudo=$3 installed=$4 unmet=$5
    shift 5
    rm -f bin/sudo bin/dpkg-checkbuilddeps log
    [ "$sudo" = none ] || stub sudo "$sudo_stub"
    [ "$unmet" = absent ] || stub dpkg-checkbuilddeps "$checkbuilddeps_stub"
    (unset DEBIAN_FRONTEND && export LOG=$scratch/log TREE=$source_dir FAKE_UID=$uid FAKE_INSTALLED=$installed \
        FAKE_UNMET=$unmet FAKE_SUDO=${sudo#sudo=} PATH=$scratch/bin &&
        "$BASH" "$source_dir/packages.sh" "$@" >>"$LOG" 2>&1 </dev/null)
    echo "status $?" >>log
    local want
    want=$(cat)
    [ "$(cat log)" = "$want" ] || fail "$name: the transcript is"$'\n'"$(cat log)"$'\n'"not"$'\n'"$want"
}
all='cmake:amd64 make:amd64 g++:amd64 libnetpbm-dev:amd64'
. "$source_dir/packages.sh"
tests="${test_packages[*]}"
tests_all=$(for p in "${test_packages[@]}"; do printf '%s:amd64 ' "$p"; done)
apt='-y -qq --no-install-recommends -o DPkg::Lock::Timeout=300'

# The build's packages.
try 'root, nothing missing' 0 none "$all" '' <<<'status 0'
# (The package's own build dependencies are none of the build's business.)
try 'a user, nothing missing' 1000 sudo=1 "$all" 'debhelper-compat (= 13) netpbm' build <<<'status 0'
try 'root, two missing' 0 none 'cmake:amd64 g++:amd64' '' <<EOF
packages.sh: missing packages: make libnetpbm-dev
packages.sh: installing them with: apt-get update && apt-get install --no-install-recommends make libnetpbm-dev
apt-get update -qq (DEBIAN_FRONTEND=)
setsid -w apt-get $apt install make libnetpbm-dev
apt-get $apt install make libnetpbm-dev (DEBIAN_FRONTEND=noninteractive)
status 0
EOF
try 'a user with sudo' 1000 sudo=0 'cmake:amd64 make:amd64 libnetpbm-dev:amd64' '' <<EOF
packages.sh: missing packages: g++
packages.sh: installing them with: sudo apt-get update && sudo apt-get install --no-install-recommends g++
sudo true
sudo apt-get update -qq
apt-get update -qq (DEBIAN_FRONTEND=)
sudo env DEBIAN_FRONTEND=noninteractive setsid -w apt-get $apt install g++
setsid -w apt-get $apt install g++
apt-get $apt install g++ (DEBIAN_FRONTEND=noninteractive)
status 0
EOF
try 'a user whose sudo fails' 1000 sudo=1 'cmake:amd64 make:amd64 g++:amd64' '' <<EOF
packages.sh: missing packages: libnetpbm-dev
packages.sh: installing them with: sudo apt-get update && sudo apt-get install --no-install-recommends libnetpbm-dev
sudo true
packages.sh: sudo failed (status 1), so nothing was installed; as root, run: apt-get update && apt-get install --no-install-recommends libnetpbm-dev
status 1
EOF
try 'a user without sudo' 1000 none 'cmake:amd64 make:amd64 g++:amd64' '' <<EOF
packages.sh: missing packages: libnetpbm-dev
packages.sh: installing them with: sudo apt-get update && sudo apt-get install --no-install-recommends libnetpbm-dev
packages.sh: sudo is not installed, so nothing was installed; as root, run: apt-get update && apt-get install --no-install-recommends libnetpbm-dev
status 1
EOF
# Another machine's libnetpbm-dev is missing; an architecture-independent
# package is there.
try 'root, a package of another architecture' 0 none 'cmake:all make:amd64 g++:amd64 libnetpbm-dev:i386' '' <<EOF
packages.sh: missing packages: libnetpbm-dev
packages.sh: installing them with: apt-get update && apt-get install --no-install-recommends libnetpbm-dev
apt-get update -qq (DEBIAN_FRONTEND=)
setsid -w apt-get $apt install libnetpbm-dev
apt-get $apt install libnetpbm-dev (DEBIAN_FRONTEND=noninteractive)
status 0
EOF
FAKE_UPDATE=100 try 'root, apt-get update fails' 0 none 'cmake:amd64 make:amd64 g++:amd64' '' <<EOF
packages.sh: missing packages: libnetpbm-dev
packages.sh: installing them with: apt-get update && apt-get install --no-install-recommends libnetpbm-dev
apt-get update -qq (DEBIAN_FRONTEND=)
packages.sh: apt-get update failed; nothing was installed
status 1
EOF
try 'a wrong argument' 0 none "$all" '' all <<EOF
usage: bash packages.sh [build|tests]
status 2
EOF

# The tests' packages: debian/control's build dependencies through
# apt-get build-dep in the tree, only when some are unmet, and the rest
# by name.
try 'tests: root, nothing missing' 0 none "$tests_all" '' tests <<<'status 0'
try 'tests: a user, nothing missing' 1000 sudo=1 "$tests_all" '' tests <<<'status 0'
try 'tests: root, no dpkg-dev yet' 0 none '' absent tests <<EOF
packages.sh: missing build dependencies (debian/control): build-essential (dpkg-dev, which tells the others)
packages.sh: missing packages: $tests
packages.sh: installing them with: apt-get update && apt-get build-dep --no-install-recommends ./ && apt-get install --no-install-recommends $tests
apt-get update -qq (DEBIAN_FRONTEND=)
setsid -w apt-get $apt build-dep ./
apt-get $apt build-dep ./ (DEBIAN_FRONTEND=noninteractive) in the tree
setsid -w apt-get $apt install $tests
apt-get $apt install $tests (DEBIAN_FRONTEND=noninteractive)
status 0
EOF
try 'tests: a user with sudo, build dependencies unmet' 1000 sudo=0 "$tests_all" 'cmake (>= 3.25) libnetpbm-dev' tests <<EOF
packages.sh: missing build dependencies (debian/control): cmake (>= 3.25) libnetpbm-dev
packages.sh: installing them with: sudo apt-get update && sudo apt-get build-dep --no-install-recommends ./
sudo true
sudo apt-get update -qq
apt-get update -qq (DEBIAN_FRONTEND=)
sudo env DEBIAN_FRONTEND=noninteractive setsid -w apt-get $apt build-dep ./
setsid -w apt-get $apt build-dep ./
apt-get $apt build-dep ./ (DEBIAN_FRONTEND=noninteractive) in the tree
status 0
EOF
try 'tests: root, build dependencies met, one package missing' 0 none "${tests_all/lintian:amd64/}" '' tests <<EOF
packages.sh: missing packages: lintian
packages.sh: installing them with: apt-get update && apt-get install --no-install-recommends lintian
apt-get update -qq (DEBIAN_FRONTEND=)
setsid -w apt-get $apt install lintian
apt-get $apt install lintian (DEBIAN_FRONTEND=noninteractive)
status 0
EOF
try 'tests: a user without sudo' 1000 none "$tests_all" 'netpbm' tests <<EOF
packages.sh: missing build dependencies (debian/control): netpbm
packages.sh: installing them with: sudo apt-get update && sudo apt-get build-dep --no-install-recommends ./
packages.sh: sudo is not installed, so nothing was installed; as root, run: apt-get update && apt-get build-dep --no-install-recommends ./
status 1
EOF
FAKE_BUILD_DEP=100 try 'tests: root, apt-get build-dep fails' 0 none "$tests_all" 'netpbm' tests <<EOF
packages.sh: missing build dependencies (debian/control): netpbm
packages.sh: installing them with: apt-get update && apt-get build-dep --no-install-recommends ./
apt-get update -qq (DEBIAN_FRONTEND=)
setsid -w apt-get $apt build-dep ./
apt-get $apt build-dep ./ (DEBIAN_FRONTEND=noninteractive) in the tree
packages.sh: cannot install the build dependencies of debian/control
status 1
EOF

finish "packages.sh installs what is missing, and says so"
