#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# The converter built for other machines with Debian's cross compilers and
# run under qemu-user: s390x (big-endian), i686 (32-bit x86 without SSE2,
# Debian's i386 baseline, where doubles are computed in the x87 unit) and
# aarch64; and for this one as those others are, without its one SSE2
# instruction (-DNUMBRAPIX_PORTABLE, with clang), run as it is. The test
# programs stay native; they run that converter through a two-line script
# and compare it with the native one.
#
#   cross.sh build ARCH SOURCE_DIR DIR [OPTIONS]
#       builds DIR/numbrapix.ARCH statically with the project's compiler
#       options OPTIONS (separated by ";", as CMake lists them; sanitizers,
#       which a static build cannot take, left out) and DIR/numbrapix-ARCH,
#       the script that runs it (under qemu but for portable)
#   cross.sh run ARCH DIR REFERENCE TEST_PROGRAM [TEST_ARGUMENT...]
#       runs a test program against DIR/numbrapix-ARCH, REFERENCE being the
#       native converter; empty arguments are dropped
set -euo pipefail

mode=$1 arch=$2
define=
case $arch in
s390x) compiler=s390x-linux-gnu-g++ qemu=qemu-s390x-static bits=64 ;;
i686) compiler=i686-linux-gnu-g++ qemu=qemu-i386-static bits=32 ;;
aarch64) compiler=aarch64-linux-gnu-g++ qemu=qemu-aarch64-static bits=64 ;;
portable) compiler=clang++ qemu= bits=64 define=-DNUMBRAPIX_PORTABLE ;;
*) echo "cross.sh: unknown machine $arch" >&2; exit 2 ;;
esac

case $mode in
build)
  source_dir=$3 dir=$4
  options=()
  IFS=';' read -r -a listed <<<"${5:-}"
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
  $compiler -std=c++20 -O2 -static $define "${options[@]}" -o "$dir/numbrapix.$arch" \
    "$source_dir/converter/numbrapix.cpp"
  printf '#!/bin/sh\nexec %s %s "$@"\n' "$qemu" "$dir/numbrapix.$arch" >"$dir/numbrapix-$arch"
  chmod +x "$dir/numbrapix-$arch"
  $compiler -dM -E -x c++ /dev/null | sed -n -e 's/^#define __\(FLT_EVAL_METHOD\|BYTE_ORDER\)__ /numbrapix.'"$arch"': \1 /p'
  ;;
run)
  dir=$3 reference=$4 program=$5
  shift 5
  arguments=()
  for a in "$@"; do
    [ -z "$a" ] || arguments+=("$a")
  done
  NUMBRAPIX=$dir/numbrapix-$arch NUMBRAPIX_WORD_BITS=$bits NUMBRAPIX_REFERENCE=$reference \
    exec "$program" --gtest_brief=1 "${arguments[@]}"
  ;;
*)
  echo "cross.sh: unknown mode $mode" >&2
  exit 2
  ;;
esac
