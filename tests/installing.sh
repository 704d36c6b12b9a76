#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# packages.sh, which the README's first command and tests/run call to
# install what is missing, against stand-ins for dpkg, apt-get, sudo and
# id that log each call into one transcript with what packages.sh prints:
# nothing is asked of a machine that has every package; root installs
# with apt-get; another user is told the packages and the command before
# sudo is called, and when sudo is missing or fails, is told so with the
# command for root; apt-get's failures are named; a package installed for
# another architecture is missing.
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
stub apt-get 'echo "apt-get $* (DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-})" >>"$LOG"
[ "$1" != update ] || exit "${FAKE_UPDATE:-0}"'
stub setsid 'echo "setsid $*" >>"$LOG"; [ "$1" = -w ] && shift; exec "$@"'
# sudo clears the environment, as its env_reset does.
sudo_stub='echo "sudo $*" >>"$LOG"; [ "${FAKE_SUDO:-0}" -eq 0 ] || exit "$FAKE_SUDO"; exec env -i PATH="$PATH" LOG="$LOG" "$@"'

# A case: its name; the uid; whether there is a sudo; the packages
# installed; packages.sh's arguments; then the transcript expected and its
# status, on standard input.
try() { # name uid sudo installed arguments...
    local name=$1 uid=$2 sudo=$3 installed=$4
    shift 4
    rm -f bin/sudo log
    [ "$sudo" = none ] || stub sudo "$sudo_stub"
    (unset DEBIAN_FRONTEND && export LOG=$scratch/log FAKE_UID=$uid FAKE_INSTALLED=$installed FAKE_SUDO=${sudo#sudo=} PATH=$scratch/bin &&
        cd "$source_dir" && "$BASH" packages.sh "$@" >>"$LOG" 2>&1 </dev/null)
    echo "status $?" >>log
    local want
    want=$(cat)
    [ "$(cat log)" = "$want" ] || fail "$name: the transcript is"$'\n'"$(cat log)"$'\n'"not"$'\n'"$want"
}
all='cmake:amd64 make:amd64 g++:amd64 libnetpbm-dev:amd64'
install='install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=300'

try 'root, nothing missing' 0 none "$all" <<<'status 0'
try 'a user, nothing missing' 1000 sudo=1 "$all" build <<<'status 0'
try 'root, two missing' 0 none 'cmake:amd64 g++:amd64' <<EOF
packages.sh: missing packages: make libnetpbm-dev
packages.sh: installing them with: apt-get update && apt-get install --no-install-recommends make libnetpbm-dev
apt-get update -qq (DEBIAN_FRONTEND=)
setsid -w apt-get $install make libnetpbm-dev
apt-get $install make libnetpbm-dev (DEBIAN_FRONTEND=noninteractive)
status 0
EOF
try 'a user with sudo' 1000 sudo=0 'cmake:amd64 make:amd64 libnetpbm-dev:amd64' <<EOF
packages.sh: missing packages: g++
packages.sh: installing them with: sudo apt-get update && sudo apt-get install --no-install-recommends g++
sudo true
sudo apt-get update -qq
apt-get update -qq (DEBIAN_FRONTEND=)
sudo env DEBIAN_FRONTEND=noninteractive setsid -w apt-get $install g++
setsid -w apt-get $install g++
apt-get $install g++ (DEBIAN_FRONTEND=noninteractive)
status 0
EOF
try 'a user whose sudo fails' 1000 sudo=1 'cmake:amd64 make:amd64 g++:amd64' <<EOF
packages.sh: missing packages: libnetpbm-dev
packages.sh: installing them with: sudo apt-get update && sudo apt-get install --no-install-recommends libnetpbm-dev
sudo true
packages.sh: sudo failed (status 1), so nothing was installed; as root, run: apt-get update && apt-get install --no-install-recommends libnetpbm-dev
status 1
EOF
try 'a user without sudo' 1000 none 'cmake:amd64 make:amd64 g++:amd64' <<EOF
packages.sh: missing packages: libnetpbm-dev
packages.sh: installing them with: sudo apt-get update && sudo apt-get install --no-install-recommends libnetpbm-dev
packages.sh: sudo is not installed, so nothing was installed; as root, run: apt-get update && apt-get install --no-install-recommends libnetpbm-dev
status 1
EOF
# Another machine's libnetpbm-dev is missing; an architecture-independent
# package is there.
try 'root, a package of another architecture' 0 none 'cmake:all make:amd64 g++:amd64 libnetpbm-dev:i386' <<EOF
packages.sh: missing packages: libnetpbm-dev
packages.sh: installing them with: apt-get update && apt-get install --no-install-recommends libnetpbm-dev
apt-get update -qq (DEBIAN_FRONTEND=)
setsid -w apt-get $install libnetpbm-dev
apt-get $install libnetpbm-dev (DEBIAN_FRONTEND=noninteractive)
status 0
EOF
FAKE_UPDATE=100 try 'root, apt-get update fails' 0 none 'cmake:amd64 make:amd64 g++:amd64' <<EOF
packages.sh: missing packages: libnetpbm-dev
packages.sh: installing them with: apt-get update && apt-get install --no-install-recommends libnetpbm-dev
apt-get update -qq (DEBIAN_FRONTEND=)
packages.sh: apt-get update failed; nothing was installed
status 1
EOF
try 'a wrong argument' 0 none "$all" all <<EOF
usage: bash packages.sh [build|tests]
status 2
EOF

finish "packages.sh installs what is missing, and says so"
