#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Installs with apt-get, as root or through sudo, the Debian packages that
# this machine lacks for the build (the README's first command) or for the
# whole test run (tests/run, which sources this file). The missing
# packages and the commands are named before sudo is called, so that a
# user who cannot use sudo knows what to ask for.
#
# usage: bash packages.sh [build|tests]   (build is the default)

# The build of the programs alone: CMake and the make it runs (a cmake
# installed without its recommended packages has none), g++, and libnetpbm
# for pnmtonumbra.
build_packages=(cmake make g++ libnetpbm-dev)
# The tests, besides what the Debian package's build needs, which
# debian/control's build dependencies name (and apt-get build-dep installs):
# clang with its sanitizer runtimes, GoogleTest, Ghostscript and a virtual
# display with two window managers, mandoc, the package's linters and
# testbed, and the cross compilers with qemu-user. Each by the name that
# every release has and that follows its default: libclang-rt-dev the
# default clang's runtimes (14 in Debian 12, 19 in 13), qemu-user the
# emulators qemu-s390x, qemu-i386 and qemu-aarch64 (qemu-user-static is
# another package in each release, and only a virtual one in unstable).
test_packages=(clang libclang-rt-dev libgtest-dev ghostscript
  xvfb x11-apps x11-utils xdotool xauth openbox twm wmctrl mandoc bsdextrautils
  devscripts lintian autopkgtest mmdebstrap uidmap git
  g++-s390x-linux-gnu g++-i686-linux-gnu g++-aarch64-linux-gnu qemu-user)

# The tree holding debian/control.
tree=.
[[ ${BASH_SOURCE[0]} != */* ]] || tree=${BASH_SOURCE[0]%/*}

# The packages given that are not installed for this machine's
# architecture (or for all): libnetpbm-dev:i386 in place of the native
# one would leave pnmtonumbra out.
missing_packages() { # packages...
  local native package
  native=$(dpkg --print-architecture) || return 1
  for package; do
    dpkg-query -W -f='${Status} ${Architecture}\n' "$package" 2>/dev/null | grep -qE "ok installed ($native|all)\$" ||
      echo "$package"
  done
}

# What dpkg-checkbuilddeps finds unmet of debian/control's build dependencies
# and build-essential, nothing when all is there. It is itself one of
# them (dpkg-dev, of build-essential).
unmet_build_dependencies() {
  local out
  command -v dpkg-checkbuilddeps >/dev/null || { echo "build-essential (dpkg-dev, which tells the others)"; return 0; }
  out=$(cd "$tree" && dpkg-checkbuilddeps 2>&1) && return 0
  echo "${out#*Unmet build dependencies: }"
}

install_missing() { # name for the messages, build-dep or no, packages...
  local who=$1 build_dep=$2 missing unmet=
  shift 2
  missing=($(missing_packages "$@")) || { echo "$who: cannot read dpkg's list of installed packages" >&2; return 1; }
  [ "$build_dep" = no ] || unmet=$(unmet_build_dependencies)
  [ ${#missing[@]} -gt 0 ] || [ -n "$unmet" ] || return 0
  local sudo= status commands=()
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  # As the user would type them, from the top of the tree.
  commands=("apt-get update")
  [ -z "$unmet" ] || commands+=("apt-get build-dep --no-install-recommends ./")
  [ ${#missing[@]} -eq 0 ] || commands+=("apt-get install --no-install-recommends ${missing[*]}")
  local as_root=${commands[0]} as_user="${sudo:+sudo }${commands[0]}" command
  for command in "${commands[@]:1}"; do
    as_root+=" && $command"
    as_user+=" && ${sudo:+sudo }$command"
  done
  [ -z "$unmet" ] || echo "$who: missing build dependencies (debian/control): $unmet"
  [ ${#missing[@]} -eq 0 ] || echo "$who: missing packages: ${missing[*]}"
  echo "$who: installing them with: $as_user"
  if [ -n "$sudo" ]; then
    if ! command -v sudo >/dev/null; then
      echo "$who: sudo is not installed, so nothing was installed; as root, run: $as_root" >&2
      return 1
    fi
    # sudo asks for a password at a terminal; without one, or refused, it
    # fails here, before apt-get.
    sudo true
    status=$?
    if [ $status -ne 0 ]; then
      echo "$who: sudo failed (status $status), so nothing was installed; as root, run: $as_root" >&2
      return 1
    fi
  fi
  $sudo apt-get update -qq </dev/null || { echo "$who: apt-get update failed; nothing was installed" >&2; return 1; }
  # In a session of its own, so that a Ctrl-C or a kill of the run's
  # process group does not stop dpkg halfway through; with the frontend
  # set past sudo, which would clear it from the environment.
  local apt=($sudo env DEBIAN_FRONTEND=noninteractive setsid -w apt-get -y -qq --no-install-recommends
    -o DPkg::Lock::Timeout=300)
  if [ -n "$unmet" ]; then
    (cd "$tree" && "${apt[@]}" build-dep ./ </dev/null) ||
      { echo "$who: cannot install the build dependencies of debian/control" >&2; return 1; }
  fi
  if [ ${#missing[@]} -gt 0 ]; then
    "${apt[@]}" install "${missing[@]}" </dev/null || { echo "$who: cannot install ${missing[*]}" >&2; return 1; }
  fi
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  case ${1:-build} in
  build) install_missing packages.sh no "${build_packages[@]}" ;;
  tests) install_missing packages.sh build-dep "${test_packages[@]}" ;;
  *) echo "usage: bash packages.sh [build|tests]" >&2; exit 2 ;;
  esac
fi
