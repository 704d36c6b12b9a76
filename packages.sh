#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Installs the Debian packages that the build, or the whole test run,
# needs and that this machine lacks, with apt-get: directly as root,
# through sudo otherwise. It names the missing packages and the command
# that installs them before it calls sudo, so that a user who cannot use
# sudo knows what to ask for; it changes nothing else of the machine.
#
# usage: bash packages.sh [build|tests]   (build, the default: what the
#                                          README's first command needs)
# tests/run sources it and calls install_missing itself.

# The build: CMake and the make it runs (a cmake installed without its
# recommended packages has none), g++, and libnetpbm for pnmtonumbra.
build_packages=(cmake make g++ libnetpbm-dev)
# The tests: the build's, clang with its sanitizer runtimes (a clang
# installed without recommended packages links no -fsanitize program),
# GoogleTest, Netpbm, Ghostscript (with its X11 device) and what runs it on
# a virtual display under two window managers, mandoc for the manual
# pages, the Debian package's tools and testbed, and the cross compilers
# and qemu-user for other machines.
test_packages=("${build_packages[@]}" clang libclang-rt-14-dev libgtest-dev netpbm ghostscript
  xvfb x11-apps x11-utils xdotool xauth openbox twm wmctrl mandoc bsdextrautils
  build-essential dpkg-dev debhelper devscripts lintian autopkgtest mmdebstrap uidmap git
  g++-s390x-linux-gnu g++-i686-linux-gnu g++-aarch64-linux-gnu qemu-user-static)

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

install_missing() { # name for the messages, packages...
  local who=$1 missing
  shift
  missing=($(missing_packages "$@")) || { echo "$who: cannot read dpkg's list of installed packages" >&2; return 1; }
  [ ${#missing[@]} -gt 0 ] || return 0
  local sudo= status
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  local update="apt-get update" install="apt-get install --no-install-recommends ${missing[*]}"
  echo "$who: missing packages: ${missing[*]}"
  echo "$who: installing them with: ${sudo:+sudo }$update && ${sudo:+sudo }$install"
  if [ -n "$sudo" ]; then
    if ! command -v sudo >/dev/null; then
      echo "$who: sudo is not installed, so nothing was installed; as root, run: $update && $install" >&2
      return 1
    fi
    # sudo asks for a password at a terminal; without one, or refused, it
    # fails here, before apt-get.
    sudo true
    status=$?
    if [ $status -ne 0 ]; then
      echo "$who: sudo failed (status $status), so nothing was installed; as root, run: $update && $install" >&2
      return 1
    fi
  fi
  $sudo apt-get update -qq </dev/null || { echo "$who: apt-get update failed; nothing was installed" >&2; return 1; }
  # In a session of its own, so that a Ctrl-C or a kill of the run's
  # process group does not stop dpkg halfway through; with the frontend
  # set past sudo, which would clear it from the environment.
  $sudo env DEBIAN_FRONTEND=noninteractive setsid -w apt-get install -y -qq --no-install-recommends \
    -o DPkg::Lock::Timeout=300 "${missing[@]}" </dev/null ||
    { echo "$who: cannot install ${missing[*]}" >&2; return 1; }
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  case ${1:-build} in
  build) install_missing packages.sh "${build_packages[@]}" ;;
  tests) install_missing packages.sh "${test_packages[@]}" ;;
  *) echo "usage: bash packages.sh [build|tests]" >&2; exit 2 ;;
  esac
fi
