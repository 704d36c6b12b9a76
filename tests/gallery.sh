#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# The README's gallery: every examples/NAME.txt converted with numbrapix,
# enlarged by the smallest whole factor that makes it at least 256 pixels
# wide, as examples/NAME.png.
#
#   gallery.sh update numbrapix source-dir        rewrites the PNGs
#   gallery.sh check numbrapix source-dir dir     fails when a committed PNG
#                                                 is not what the examples
#                                                 give now (made in dir)
set -uo pipefail
mode=$1 numbrapix=$2 source_dir=$3
case $mode in
update) out_dir=$source_dir/examples ;;
check) out_dir=$4/gallery ;;
*) echo "usage: gallery.sh update|check numbrapix source-dir [dir]" >&2; exit 2 ;;
esac
mkdir -p "$out_dir" || exit 1
. "$(dirname "$0")/script_lib.sh"

for example in "$source_dir"/examples/*.txt; do
    name=$(basename "$example" .txt)
    pnm=$scratch/$name.pnm
    "$numbrapix" "$example" >"$pnm" || { fail "$name: numbrapix fails"; continue; }
    # The second header line of the raw output is "width height".
    width=$(head -n 2 "$pnm" | sed -n '2s/ .*//p')
    factor=$(((256 + width - 1) / width))
    pamenlarge "$factor" "$pnm" | pnmtopng >"$out_dir/$name.png" 2>/dev/null ||
        { fail "$name: conversion fails"; continue; }
    if [ "$mode" = check ]; then
        committed=$source_dir/examples/$name.png
        if [ ! -f "$committed" ]; then
            fail "$name.png is missing from examples/"
        elif ! cmp -s <(pngtopam "$committed") <(pngtopam "$out_dir/$name.png"); then
            fail "examples/$name.png is out of date: run tests/gallery.sh update"
        fi
        grep -qF "(examples/$name.png)" "$source_dir/README.md" || fail "README shows no examples/$name.png"
    fi
done
if [ "$mode" = check ]; then
    # viewer.png is the viewer's screenshot, made by the viewer's test.
    for png in "$source_dir"/examples/*.png; do
        [ -f "${png%.png}.txt" ] || [ "$png" = "$source_dir/examples/viewer.png" ] ||
            fail "$(basename "$png") has no example file"
    done
fi

finish "gallery: $mode done"
