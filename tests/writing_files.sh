#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# The CAVEATS of numbrapix(1) against the converter: each file written the
# way another program might write it fails or surprises as the page says,
# and the command it gives for it, copied from the page, turns it into a
# file that converts to the picture meant.
#
# usage: writing_files.sh source-dir numbrapix
set -uo pipefail
source_dir=$(cd "$1" && pwd) numbrapix=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
. "$(dirname "$0")/script_lib.sh"
cd "$scratch" || exit 1
# The commands name the converter as a user types it.
mkdir bin && ln -s "$numbrapix" bin/numbrapix
PATH=$scratch/bin:$PATH

page=$scratch/numbrapix.txt
mandoc -Tascii "$source_dir/man/numbrapix.1" | col -b >"$page"

# The picture meant: four colours whose components are levels k/255 with
# 17 significant digits, so that 255 times each gives back k exactly.
map() { # the scale of the components: 1 or 255; the printf format of one
    awk -v scale="$1" -v format="${2:-%.17g}" 'BEGIN {
        split("3 128 255  0 0 0  255 255 255  200 17 90", level)
        for (i = 1; i <= 12; i += 3)
            printf " " format " " format " " format "\n", level[i] / 255 * scale, level[i + 1] / 255 * scale, level[i + 2] / 255 * scale
    }'
}
picture() { # the scale of the map, the format of its values
    printf '%s\n' '# name: map' '# type: matrix' '# rows: 4' '# columns: 3'
    map "$@"
    printf '%s\n' '' '# name: X' '# type: matrix' '# rows: 2' '# columns: 3' ' 1 2 3' ' 4 3 1'
}
picture 1 >clean.txt
numbrapix clean.txt >want.ppm || fail "the clean picture does not convert"
numbrapix -a clean.txt >want.plain

# Each row: a name; how pic.txt (or pic.txt.gz) is made from clean.txt;
# the message that file gives, or nothing when it converts with status 0
# to another picture; the command that mends it, as the page prints it.
# The command writes fixed.txt, or converts the file itself into pic.pnm.
recipe() { # name, make, message, command
    local name=$1 make=$2 message=$3 command=$4 out status
    grep -qF -- "$command" "$page" || fail "$name: numbrapix(1) does not give: $command"
    rm -rf case && mkdir case && cp clean.txt case/ && (cd case && eval "$make") ||
        { fail "$name: cannot make the input"; return; }

    out=$(cd case && numbrapix -a pic.txt* 2>&1)
    status=$?
    if [ -n "$message" ]; then
        [ "$status" -eq 1 ] && [ "$out" = "numbrapix: $message" ] ||
            fail "$name: the file gives status $status and: $out"
    else
        [ "$status" -eq 0 ] || fail "$name: the file gives status $status and: $out"
        [ "$out" != "$(cat want.plain)" ] || fail "$name: the file already converts to the picture meant"
    fi

    out=$(cd case && bash -c "$command" 2>&1) || fail "$name: the command fails: $out"
    if [ -f case/pic.pnm ]; then
        cmp -s case/pic.pnm want.ppm || fail "$name: pic.pnm is not the picture meant"
    else
        out=$(numbrapix -a case/fixed.txt 2>&1)
        [ "$out" = "$(cat want.plain)" ] || fail "$name: fixed.txt converts to: $out"
    fi
}

valid='not a valid numbra image file'
awk_two_records='awk '\''FNR == 1 { pass++; name = "" } /^# name: / { name = $3 } pass == 1 && name == "map" || pass == 2 && name == "X"'\'' pic.txt pic.txt > fixed.txt'
awk_round='awk '\''/^# name: / { name = $3 } name == "map" && !/^#/ { for (i = 1; i <= NF; i++) $i = sprintf("%.17g", int($i * 255 + 0.5) / 255) } 1'\'' pic.txt > fixed.txt'
awk_divide='awk '\''/^# name: / { name = $3 } name == "map" && !/^#/ { for (i = 1; i <= NF; i++) $i = sprintf("%.17g", $i / 255) } 1'\'' pic.txt > fixed.txt'
# The lines of clean.txt from the image record's name line on, and before it.
image_part='sed -n "/^# name: X/,\$p" clean.txt'
map_part='sed "/^# name: X/,\$d" clean.txt'
other_record='printf "%s\n" "# name: scale" "# type: matrix" "# rows: 1" "# columns: 1" " 0.5" ""'

recipe 'a comment line first' \
    '{ echo "# written by plot.py on 2026-12-21"; cat clean.txt; } >pic.txt' "$valid" \
    'sed 1d pic.txt > fixed.txt'
recipe 'text before the first record' \
    '{ printf "picture 1 of 3\n\n"; cat clean.txt; } >pic.txt' "$valid" "$awk_two_records"
recipe 'the image record first' \
    "{ $image_part; echo; $map_part; } >pic.txt" "$valid" "$awk_two_records"
recipe 'another record first, and text before it' \
    "{ echo 'saved 2026-12-21'; $other_record; cat clean.txt; } >pic.txt" "$valid" "$awk_two_records"
recipe 'another record between the two' \
    "{ $map_part; $other_record; $image_part; } >pic.txt" "$valid" "$awk_two_records"
recipe 'the image first, then another record, then the map' \
    "{ $image_part; $other_record; $map_part; } >pic.txt" "$valid" "$awk_two_records"
recipe 'a type other than matrix' \
    "sed 's/^# type: matrix/# type: integer matrix/' clean.txt >pic.txt" "$valid" \
    "sed 's/^# type: .*/# type: matrix/' pic.txt > fixed.txt"
# Six significant digits, as %g writes them, lose the levels 3 and 90 of
# the picture; four decimals, 200 and 90.
recipe 'a map written with six significant digits' \
    "{ $(declare -f map picture); picture 1 %g; } >pic.txt" '' "$awk_round"
recipe 'a map written with four decimals' \
    "{ $(declare -f map picture); picture 1 %.4f; } >pic.txt" '' "$awk_round"
recipe 'a map from 0 to 255' \
    "{ $(declare -f map picture); picture 255; } >pic.txt" '' "$awk_divide"
recipe 'a file compressed with gzip' \
    'gzip -c clean.txt >pic.txt.gz' "$valid" \
    'zcat pic.txt.gz | numbrapix /dev/stdin > pic.pnm'

# An array of three dimensions, its size on a line of its own rather than
# rows and columns lines, and a single number, each as the page says.
printf '%s\n' '# name: map' '# type: matrix' '# ndims: 3' ' 1 3 2' ' 0 0 0 1 1 1' >ndims.txt
printf '%s\n' '# name: map' '# type: scalar' '0.5' >scalar.txt
for case in 'ndims.txt|error reading numbra image file' 'scalar.txt|not a valid numbra image file'; do
    out=$(numbrapix "${case%%|*}" 2>&1)
    [ "$out" = "numbrapix: ${case#*|}" ] || fail "${case%%|*} gives: $out"
    grep -qF "${case#*|}" "$page" || fail "numbrapix(1) does not say ${case#*|}"
done

# A ramp of the 256 grays k/255 with six significant digits, as %g
# writes it, loses the levels the page counts; with 17 it keeps them all.
ramp() { # printf format of a component
    awk -v format="$1" 'BEGIN {
        print "# name: map\n# type: matrix\n# rows: 256\n# columns: 3"
        for (k = 0; k < 256; k++) {
            v = sprintf(format, k / 255)
            print " " v " " v " " v
        }
        print "\n# name: X\n# type: matrix\n# rows: 1\n# columns: 256"
        for (k = 1; k <= 256; k++) printf " %d", k
        print ""
    }'
}
lowered() { # how many of the ramp's levels come out below k
    numbrapix -a "$1" | tail -n +4 | tr -s ' \n' '\n\n' | awk 'NF && $1 != n++ { lost++ } END { print lost + 0 }'
}
ramp '%g' >ramp6.txt
ramp '%.17g' >ramp17.txt
[ "$(lowered ramp6.txt)" = 127 ] || fail "six digits lower $(lowered ramp6.txt) levels, not 127"
[ "$(lowered ramp17.txt)" = 0 ] || fail "17 digits lower $(lowered ramp17.txt) levels"
[ "$(awk 'BEGIN { printf "%g", 3 / 255 }')" = 0.0117647 ] || fail "3/255 is not 0.0117647 with six digits"
[ "$(awk 'BEGIN { printf "%.8g", 0.0117647 * 255 }')" = 2.9999985 ] || fail "0.0117647 times 255 is not 2.9999985"
for claim in '0.0117647' '2.9999985' '%.17g'; do
    grep -qF -- "$claim" "$page" || fail "numbrapix(1) does not say $claim"
done

# A map from 0 to 255 of whole numbers: every component 0 or 255, so
# black, white and the six pure colours only; and a graymap's map of black
# and one gray gives a bitmap.
colour_map() { # the map's rows, ";" between them
    local rows
    IFS=';' read -ra rows <<<"$1"
    printf '%s\n' '# name: map' '# type: matrix' "# rows: ${#rows[@]}" '# columns: 3' "${rows[@]}" '' \
        '# name: X' '# type: matrix' '# rows: 1' "# columns: ${#rows[@]}"
    seq -s ' ' "${#rows[@]}"
}
colour_map '0 0 0;12 200 7;255 255 255;0 90 255;128 0 0;3 3 0;0 0 1;1 1 1' >scale255.txt
out=$(numbrapix -a scale255.txt | tail -n +4 | tr -s ' \n' '\n\n' | sed '/^$/d' | LC_ALL=C sort -u | paste -sd ' ')
[ "$out" = "0 255" ] || fail "a map from 0 to 255 gives the components $out"
colour_map '0 0 0;128 128 128' >gray255.txt
colour_map '0 0 0;0.5 0.5 0.5' >gray1.txt
[ "$(numbrapix gray1.txt | head -c 2)$(numbrapix gray255.txt | head -c 2)" = P5P4 ] ||
    fail "black and gray give $(numbrapix gray1.txt | head -c 2) from 0 to 1, $(numbrapix gray255.txt | head -c 2) from 0 to 255"

# An empty image: the header lines alone and status 0, which pamfile,
# as the page says, refuses.
printf '%s\n' '# name: map' '# type: matrix' '# rows: 1' '# columns: 3' ' 0 0 0' '' \
    '# name: X' '# type: matrix' '# rows: 0' '# columns: 3' >empty.txt
out=$(numbrapix empty.txt | od -An -c | tr -s ' \n' '  ')
[ "$out" = " P 5 \n 3 0 \n 2 5 5 \n " ] || fail "an empty image gives: $out"
numbrapix empty.txt | pamfile >/dev/null 2>&1 && fail "pamfile accepts an empty image"
grep -qF 'numbrapix pic.txt | pamfile' "$page" || fail "numbrapix(1) does not give the pamfile check"

finish "every case of writing numbra files behaves as documented"
