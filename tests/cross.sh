#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# For the programs built for other machines (tests/cross/*.cmake):
#
#   cross.sh netpbm DIR
#       unpacks Debian's libnetpbm-dev of each machine into DIR/root-MACHINE,
#       fetched with apt lists and a cache of its own in DIR/apt, so that
#       dpkg's architectures and this machine's lists stay as they are
#   cross.sh run MACHINE PROGRAM BUILD_DIR REFERENCE TEST_PROGRAM [ARGUMENT...]
#       runs the native test program against BUILD_DIR/PROGRAM, under
#       qemu-user, with REFERENCE, the native PROGRAM, to compare with
set -euo pipefail

# Each machine's Debian architecture, emulator (of qemu-user, which every
# release has) and word size.
machine() { # machine
  case $1 in
  s390x) debian=s390x qemu=qemu-s390x bits=64 ;;
  i686) debian=i386 qemu=qemu-i386 bits=32 ;;
  aarch64) debian=arm64 qemu=qemu-aarch64 bits=64 ;;
  portable) debian= qemu= bits=64 ;;
  *) echo "cross.sh: unknown machine $1" >&2; exit 2 ;;
  esac
}

mode=$1
case $mode in
netpbm)
  dir=$2
  machines=(s390x i686 aarch64)
  packages=() architectures=$(dpkg --print-architecture)
  for m in "${machines[@]}"; do
    machine "$m"
    packages+=("libnetpbm-dev:$debian")
    architectures+=",$debian"
  done
  # (apt wants the partial folders, and a dpkg status: an empty one.)
  state=$dir/apt
  mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$dir/netpbm/list"
  [ -f "$state/status" ] || : >"$state/status"
  apt=(apt-get -o "APT::Architectures=$architectures"
    -o "Dir::State::Lists=$state/lists" -o "Dir::Cache=$state/cache" -o "Dir::State::status=$state/status")
  "${apt[@]}" -qq update </dev/null >"$state/update.log" 2>&1 || {
    cat "$state/update.log" >&2
    echo "cross.sh: apt-get update of the lists in $state fails" >&2
    exit 1
  }
  # What the archive holds now, fetched only when it is not in
  # DIR/netpbm already (apt-get names only what is not in the folder it
  # runs in: this one is empty).
  (cd "$dir/netpbm/list" && "${apt[@]}" download --print-uris "${packages[@]}") >"$dir/netpbm/uris" || {
    echo "cross.sh: the archive has no libnetpbm-dev for ${machines[*]}" >&2
    exit 1
  }
  files=$(sed -n -e "s/^'[^']*' \([^ ]*\.deb\) .*/\1/p" "$dir/netpbm/uris")
  for file in $files; do
    if [ ! -f "$dir/netpbm/$file" ]; then
      echo "cross.sh: fetching ${packages[*]}"
      (cd "$dir/netpbm" && "${apt[@]}" download -q "${packages[@]}") || exit 1
      break
    fi
  done
  for deb in "$dir"/netpbm/*.deb; do
    grep -qxF "${deb##*/}" <<<"$files" || rm -f "$deb"
  done
  for m in "${machines[@]}"; do
    machine "$m"
    deb=$(grep "_$debian\.deb\$" <<<"$files") || { echo "cross.sh: no libnetpbm-dev for $debian" >&2; exit 1; }
    root=$dir/root-$m
    if [ "$(cat "$root/deb" 2>/dev/null)" != "$deb" ]; then
      rm -rf "$root"
      mkdir -p "$root"
      dpkg -x "$dir/netpbm/$deb" "$root" || { echo "cross.sh: cannot unpack $deb" >&2; exit 1; }
      echo "$deb" >"$root/deb"
    fi
    echo "libnetpbm for $m: $deb"
  done
  echo "libnetpbm here: $(dpkg-query -W -f='${Version}' "libnetpbm-dev:$(dpkg --print-architecture)")"
  ;;
run)
  name=$2 program=$3 build=$4 reference=$5 test_program=$6
  shift 6
  machine "$name"
  case $program in numbrapix | pnmtonumbra) ;; *) echo "cross.sh: unknown program $program" >&2; exit 2 ;; esac
  arguments=()
  for a in "$@"; do
    [ -z "$a" ] || arguments+=("$a")
  done
  # The test programs run the program under test by one path: a script
  # that runs it under the emulator, written whole before it is renamed
  # into place, as other tests of the machine may run it meanwhile.
  under_test=$build/$program
  if [ -n "$qemu" ]; then
    under_test=$build/$program-$name
    printf '#!/bin/sh\nexec %s %s "$@"\n' "$qemu" "$build/$program" >"$under_test.$$"
    chmod +x "$under_test.$$"
    mv -f "$under_test.$$" "$under_test"
  fi
  if [ "$program" = numbrapix ]; then
    export NUMBRAPIX=$under_test NUMBRAPIX_WORD_BITS=$bits NUMBRAPIX_REFERENCE=$reference
  else
    export PNMTONUMBRA=$under_test PNMTONUMBRA_WORD_BITS=$bits PNMTONUMBRA_REFERENCE=$reference
  fi
  exec "$test_program" --gtest_brief=1 "${arguments[@]}"
  ;;
*)
  echo "cross.sh: unknown mode $mode" >&2
  exit 2
  ;;
esac
