#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# The README's gallery: each examples/NAME.txt converted and enlarged to
# at least 256 pixels wide is examples/NAME.png, and is what the gallery
# says of it.
#
#   gallery.sh update numbrapix source-dir      rewrites the PNGs
#   gallery.sh check numbrapix source-dir dir   makes them in dir to compare
set -uo pipefail
mode=$1 numbrapix=$2 source_dir=$3
case $mode in
update) out_dir=$source_dir/examples ;;
check) out_dir=$4/gallery ;;
*) echo "usage: gallery.sh update|check numbrapix source-dir [dir]" >&2; exit 2 ;;
esac
mkdir -p "$out_dir" || exit 1
. "$(dirname "$0")/script_lib.sh"

# What the README's gallery says of an example, its row read as
# "| `examples/NAME.txt`, W × H, N colours | picture | KIND |" (or N grays,
# or black and white), against the picture the converter makes of it:
# the size and kind that pamfile reads, and the colours that ppmhist counts.
described() { # name, the converted picture
    local row size colours kind got
    row=$(grep -F "| \`examples/$1.txt\`, " "$source_dir/README.md")
    [[ $row =~ ^\|\ \`examples/$1\.txt\`,\ ([0-9]+)\ ×\ ([0-9]+),\ ([^|]*[^ ])\ \|[^|]*\|\ (PBM|PGM|PPM)\ \|$ ]] ||
        { fail "$1: the README's gallery has no row of the form | \`examples/$1.txt\`, W × H, colours | picture | kind |"; return; }
    size="${BASH_REMATCH[1]} by ${BASH_REMATCH[2]}" colours=${BASH_REMATCH[3]} kind=${BASH_REMATCH[4]}
    got=$(pamfile "$2" | cut -f 2)
    [[ $got == "$kind raw, $size"* ]] || fail "$1: the README says $kind, $size; pamfile reads: $got"
    got=$(ppmhist -noheader "$2" | wc -l)
    case $colours in
    'black and white') [ "$kind" = PBM ] && [ "$got" -eq 2 ] || fail "$1: black and white, the README says; $got colours, $kind" ;;
    *' colours') [ "$got" -eq "${colours% colours}" ] || fail "$1: $colours, the README says; $got colours" ;;
    *' grays') [ "$kind" = PGM ] && [ "$got" -eq "${colours% grays}" ] || fail "$1: $colours, the README says; $got levels, $kind" ;;
    *) fail "$1: the README's '$colours' is neither N colours, N grays nor black and white" ;;
    esac
}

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
        described "$name" "$pnm"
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
