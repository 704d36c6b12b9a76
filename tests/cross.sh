#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# The programs built for other machines with Debian's cross compilers and
# run under qemu-user: s390x (big-endian), i686 (32-bit x86 without SSE2,
# Debian's i386 baseline, where doubles are computed in the x87 unit) and
# aarch64; and the converter for this one as those others are, without
# its one SSE2 instruction (-DNUMBRAPIX_PORTABLE, with clang), run as it
# is. pnmtonumbra is built against Debian's libnetpbm of each machine,
# fetched with apt-get download and unpacked, never installed (the
# libnetpbm-dev of two architectures cannot be installed side by side).
# The test programs stay native; they run the program built here through a
# two-line script and compare it with the native one.
#
#   cross.sh netpbm DIR
#       Debian's libnetpbm-dev and libnetpbm11 for s390x, i386 and arm64,
#       kept in DIR/netpbm (fetched again only when the archive has another
#       version) and unpacked into DIR/netpbm-ARCH. apt finds them in
#       package lists of its own in DIR/apt, fetched from this machine's
#       sources for those architectures too: neither dpkg's architectures
#       nor apt's lists of this machine are touched, and no root is needed
#   cross.sh build ARCH PROGRAM SOURCE_DIR DIR [OPTIONS]
#       builds DIR/PROGRAM.ARCH statically, PROGRAM being numbrapix or
#       pnmtonumbra, with the project's compiler options OPTIONS (separated
#       by ";", as CMake lists them; sanitizers, which a static build cannot
#       take, left out), and DIR/PROGRAM-ARCH, the script that runs it
#       (under qemu but for portable)
#   cross.sh run ARCH PROGRAM DIR REFERENCE TEST_PROGRAM [TEST_ARGUMENT...]
#       runs a test program against DIR/PROGRAM-ARCH, REFERENCE being the
#       native PROGRAM; empty arguments are dropped
set -euo pipefail

mode=$1

if [ "$mode" = netpbm ]; then
  dir=$2
  packages=()
  for arch in s390x i386 arm64; do
    packages+=("libnetpbm-dev:$arch" "libnetpbm11:$arch")
  done
  # apt's state for this: its lists and cache, and an empty dpkg status
  # (nothing is installed from it). (apt wants the partial folders.)
  state=$dir/apt
  mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$dir/netpbm/list"
  [ -f "$state/status" ] || : >"$state/status"
  apt=(apt-get -o "APT::Architectures=$(dpkg --print-architecture),s390x,i386,arm64"
    -o "Dir::State::Lists=$state/lists" -o "Dir::Cache=$state/cache" -o "Dir::State::status=$state/status")
  "${apt[@]}" -qq update </dev/null >"$state/update.log" 2>&1 || {
    cat "$state/update.log" >&2
    echo "cross.sh: apt-get update of the lists in $state fails" >&2
    exit 1
  }
  # What the archive holds now (apt-get names only what is not in the
  # folder it runs in: this one is empty).
  (cd "$dir/netpbm/list" && "${apt[@]}" download --print-uris "${packages[@]}") >"$dir/netpbm/uris" || {
    echo "cross.sh: the archive has no libnetpbm for s390x, i386 and arm64" >&2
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
  # the files of older versions go
  for deb in "$dir"/netpbm/*.deb; do
    grep -qxF "${deb##*/}" <<<"$files" || rm -f "$deb"
  done
  for arch in s390x i386 arm64; do
    debs=$(grep "_$arch\.deb\$" <<<"$files" | sort)
    [ "$(echo "$debs" | wc -l)" = 2 ] || { echo "cross.sh: no libnetpbm for $arch" >&2; exit 1; }
    target=$dir/netpbm-$arch
    if [ "$(cat "$target/debs" 2>/dev/null)" != "$debs" ]; then
      rm -rf "$target"
      mkdir -p "$target"
      for deb in $debs; do
        dpkg -x "$dir/netpbm/$deb" "$target" || { echo "cross.sh: cannot unpack $deb" >&2; exit 1; }
      done
      echo "$debs" >"$target/debs"
    fi
    echo "libnetpbm for $arch: $(echo $debs)"
  done
  echo "libnetpbm here: $(dpkg-query -W -f='${Version}' "libnetpbm-dev:$(dpkg --print-architecture)")"
  exit 0
fi

arch=$2 program=$3
define=
case $arch in
s390x) compiler=s390x-linux-gnu-g++ qemu=qemu-s390x-static bits=64 debian=s390x triplet=s390x-linux-gnu ;;
i686) compiler=i686-linux-gnu-g++ qemu=qemu-i386-static bits=32 debian=i386 triplet=i386-linux-gnu ;;
aarch64) compiler=aarch64-linux-gnu-g++ qemu=qemu-aarch64-static bits=64 debian=arm64 triplet=aarch64-linux-gnu ;;
portable) compiler=clang++ qemu= bits=64 define=-DNUMBRAPIX_PORTABLE ;;
*) echo "cross.sh: unknown machine $arch" >&2; exit 2 ;;
esac
case $program-$arch in
pnmtonumbra-portable) echo "cross.sh: pnmtonumbra is built for other machines only" >&2; exit 2 ;;
numbrapix-* | pnmtonumbra-*) ;;
*) echo "cross.sh: unknown program $program" >&2; exit 2 ;;
esac

case $mode in
build)
  source_dir=$4 dir=$5
  options=()
  IFS=';' read -r -a listed <<<"${6:-}"
  for o in "${listed[@]}"; do
    case $o in -fsanitize* | -fno-sanitize*) ;; *) options+=("$o") ;; esac
  done
  mkdir -p "$dir"
  # The point of the i686 build is the x87 arithmetic: make sure the
  # compiler's default has not moved to SSE2.
  if [ "$arch" = i686 ] && $compiler -dM -E -x c++ /dev/null | grep '__SSE2__' >/dev/null; then
    echo "cross.sh: $compiler targets SSE2 by default" >&2
    exit 1
  fi
  if [ "$program" = numbrapix ]; then
    $compiler -std=c++20 -O2 -static $define "${options[@]}" -o "$dir/numbrapix.$arch" \
      "$source_dir/converter/numbrapix.cpp"
  else
    netpbm=$dir/netpbm-$debian
    $compiler -std=c++20 -O2 -static "${options[@]}" -isystem "$netpbm/usr/include" -o "$dir/pnmtonumbra.$arch" \
      "$source_dir/encoder/pnmtonumbra.cpp" "$netpbm/usr/lib/$triplet/libnetpbm.a" -lm
  fi
  printf '#!/bin/sh\nexec %s %s "$@"\n' "$qemu" "$dir/$program.$arch" >"$dir/$program-$arch"
  chmod +x "$dir/$program-$arch"
  $compiler -dM -E -x c++ /dev/null | sed -n -e 's/^#define __\(FLT_EVAL_METHOD\|BYTE_ORDER\)__ /'"$program.$arch"': \1 /p'
  ;;
run)
  dir=$4 reference=$5 test_program=$6
  shift 6
  arguments=()
  for a in "$@"; do
    [ -z "$a" ] || arguments+=("$a")
  done
  if [ "$program" = numbrapix ]; then
    export NUMBRAPIX=$dir/numbrapix-$arch NUMBRAPIX_WORD_BITS=$bits NUMBRAPIX_REFERENCE=$reference
  else
    export PNMTONUMBRA=$dir/pnmtonumbra-$arch PNMTONUMBRA_WORD_BITS=$bits PNMTONUMBRA_REFERENCE=$reference
  fi
  exec "$test_program" --gtest_brief=1 "${arguments[@]}"
  ;;
*)
  echo "cross.sh: unknown mode $mode" >&2
  exit 2
  ;;
esac
