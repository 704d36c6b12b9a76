#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# The manual pages as the build made them from man/, against the
# programs: each lints clean, its synopsis is the program's usage line,
# its DIAGNOSTICS are exactly the program's messages; numbra(5)'s
# messages and examples are what the converter does with such files.
#
# usage: man_pages.sh source-dir build-dir numbrapix numbraview pnmtonumbra
set -uo pipefail
source_dir=$1 build_dir=$2 numbrapix=$3 numbraview=$4 pnmtonumbra=$5
. "$(dirname "$0")/script_lib.sh"

# One message a line, sorted, without repeats.
sorted() { LC_ALL=C sort -u; }

# The messages a page's DIAGNOSTICS section lists, one ".It Li" line each;
# a number in a message is an argument there (".It Li "a window of" Ar
# width Li x Ar height Li "pixels"" reads "a window of width x height
# pixels", and one may end in "Ar limit Li MiB").
documented() {
    sed -n '/^\.Sh DIAGNOSTICS/,/^\.Sh /{
        s/" Ar \([a-z]*\) Li \([^ "]*\) Ar \([a-z]*\) Li "/ \1 \2 \3 /
        s/" Ar \([a-z]*\) Li "/ \1 /g
        s/" Ar \([a-z]*\) Li \([^ "]*\)$/ \1 \2"/
        s/" Ar \([a-z]*\)$/ \1"/
        s/^\.It Li "\(.*\)"$/\1/p
    }' "$1" | sorted
}

# The lines of a program's standard error that are its own messages: the
# C library's report of a bad option starts with the program's full path.
own_messages() {
    grep -E "^($1: |usage: )" | sorted
}

lint() { # page
    local out
    out=$(mandoc -Tlint -W warning "$1" 2>&1) || fail "$1: mandoc -Tlint exits with $?"
    [ -z "$out" ] || fail "$1: mandoc warnings:"$'\n'"$out"
    # Style notes, too, except those that say more about this machine's
    # manual database, or about a page not being from an operating system's
    # base, than about the page.
    out=$(mandoc -Tlint -W style "$1" 2>&1 |
        grep -v -e 'referenced manual not found' -e 'mandoc\.db' -e 'operating system explicitly specified')
    [ -z "$out" ] || fail "$1: mandoc style notes:"$'\n'"$out"
}

# The literal blocks of a page's section, each into NAME1.txt, NAME2.txt
# and so on (none left from an earlier call), as the reader sees them: a
# "\&" that keeps a line's last blank in the source is dropped.
blocks() { # page, section, NAME
    rm -f "$3"[0-9]*.txt
    awk -v section="$2" -v name="$3" '/^\.Sh /{ on = $2 == section } on && /^\.Ed/{ block = 0 }
        on && block { sub(/\\&$/, ""); print >(name n ".txt") } on && /^\.Bd -literal/{ block = 1; n++ }' "$1"
}

# The commands a page shows: its .Dl lines and the lines of its literal
# blocks that follow a "$ " prompt, and in CAVEATS every line of a block
# without one. Printed are the programs they run, one a line, with their
# quoted arguments dropped first (zcat's page is gzip's).
commands() { # page
    awk '/^\.Sh /{ section = $2 }
        /^\.Bd -literal/ { block = 1; n = 0; prompt = 0; next }
        block && /^\.Ed/ { block = 0
            for (i = 1; i <= n; i++)
                if (line[i] ~ /^\$ /) print substr(line[i], 3); else if (!prompt && section == "CAVEATS") print line[i]
            next }
        block { line[++n] = $0; if ($0 ~ /^\$ /) prompt = 1; next }
        /^\.Dl \$ / { print substr($0, 7) }' "$1" |
        sed -e "s/'[^']*'//g" -e 's/"[^"]*"//g' | tr '|;&' '\n\n\n' | awk 'NF { print $1 }' | sed 's/^zcat$/gzip/' | sorted
}

# SEE ALSO names every page that the page refers to with .Xr, and the
# page of every program that its commands run, but the page's own and
# those of the shell's basic tools (cat, cmp, sed, awk).
see_also() { # page
    local listed used self missing
    self=$(sed -n 's/^\.Dt \([A-Z0-9]*\) \([0-9]\)$/\1(\2)/p' "$1" | tr 'A-Z' 'a-z')
    listed=$(sed -n '/^\.Sh SEE ALSO/,/^\.Sh /s/^\.Xr \([^ ]*\) \([0-9]\).*/\1(\2)/p' "$1" | sorted)
    used=$({
        sed '/^\.Sh SEE ALSO/,/^\.Sh /d' "$1" | sed -n 's/^\.Xr \([^ ]*\) \([0-9]\).*/\1(\2)/p'
        commands "$1" | grep -vxE 'cat|cmp|sed|awk' | sed 's/$/(1)/'
    } | grep -vxF "$self" | sorted)
    missing=$(LC_ALL=C comm -13 <(echo "$listed") <(echo "$used"))
    [ -z "$missing" ] || fail "$1: SEE ALSO lacks:"$'\n'"$missing"
}

synopsis() { # page, the program's usage line
    local shown
    shown=$(mandoc -Tascii "$1" 2>/dev/null | col -b |
        sed -n '/^SYNOPSIS/,/^[A-Z]/{/^ /p}' | tr -s ' ' | sed 's/^ //')
    [ "usage: $shown" = "$2" ] || fail "$1: synopsis '$shown' is not the usage line '$2'"
}

# The messages a converter's source holds (its own and the shared
# header's fatal and usage calls) and its usage line, as it prints them.
messages_in_source() { # program, source
    {
        grep -ohE '(fatal|usage)\("[^"]+"\)' "$2" "$source_dir/common/helpers.h" | sed -E 's/^[a-z]+\("(.*)"\)$/'"$1"': \1/'
        grep -oE '"usage: [^"]*\\n"' "$2" | sed -E 's/^"(.*)\\n"$/\1/'
    } | sorted
}

compare() { # page, what the program printed (file), what its source prints (file)
    local page_list=$scratch/documented
    documented "$1" >"$page_list"
    [ -s "$page_list" ] || fail "$1: no messages found under DIAGNOSTICS"
    local missing
    missing=$(LC_ALL=C comm -13 "$page_list" "$2")
    [ -z "$missing" ] || fail "$1: printed but not documented:"$'\n'"$missing"
    missing=$(LC_ALL=C comm -23 "$page_list" "$2")
    [ -z "$missing" ] || fail "$1: documented but never printed:"$'\n'"$missing"
    missing=$(LC_ALL=C comm -13 "$page_list" "$3")
    [ -z "$missing" ] || fail "$1: in the source but not documented:"$'\n'"$missing"
}

# numbrapix: every message provoked by a run.
page=$build_dir/man/numbrapix.1
lint "$page"
cd "$scratch" || exit 1
header='# name: map\n# type: matrix\n# rows: %s\n# columns: %s\n%b'
printf "$header" 2 3 ' 1 1 1\n 0 0 0\n\n# name: X\n# type: matrix\n# rows: 1\n# columns: 2\n 1 2\n' >good.txt
printf 'hello\n' >hello.txt
printf "$header" abc 3 '' >rows.txt
printf "$header" 2 4 '' >columns.txt
printf "$header" 2 3 ' 1 1\n' >short.txt
printf "$header" -1 3 '' >negative.txt
{
    "$numbrapix"
    "$numbrapix" -h good.txt
    "$numbrapix" -x good.txt
    "$numbrapix" -a
    "$numbrapix" missing.txt
    for file in hello rows columns short negative; do "$numbrapix" $file.txt; done
    "$numbrapix" good.txt >/dev/full
} 2>&1 >/dev/null | own_messages numbrapix >printed
synopsis "$page" "$("$numbrapix" 2>&1)"
messages_in_source numbrapix "$source_dir/converter/numbrapix.cpp" >in_source
compare "$page" printed in_source
cp in_source numbrapix_messages
see_also "$page"

# Each case that DIAGNOSTICS names but no file's content makes (numbra(5)
# has those, from refused_files.tsv): the command's arguments, and the
# whole of standard error, with "\n" between lines; always status 1 and
# nothing on standard output. (An unreadable file is refused by the
# permissions only to a user other than root.)
mkdir directory
printf "$header" 2 -3 '' >map_columns.txt
printf "$header" 1 3 ' 1 1 1\n# name: X\n# type: matrix\n# rows: 1\n# columns: -2\n' >image_columns.txt
cp good.txt unreadable.txt && chmod 000 unreadable.txt
usage="usage: numbrapix [-a] numbrafile"
while IFS='|' read -r arguments want; do
    [ "$arguments" != unreadable.txt ] || [ "$(id -u)" -ne 0 ] || continue
    want=$(printf '%b' "${want//PROGRAM/$numbrapix}")
    out=$(eval "\"\$numbrapix\" $arguments" 2>&1 >stdout.txt)
    status=$?
    [ "$status" -eq 1 ] && [ "$out" = "$want" ] && [ ! -s stdout.txt ] ||
        fail "numbrapix(1): numbrapix $arguments gives status $status, $(wc -c <stdout.txt) bytes of output and:"$'\n'"$out"$'\n'"not:"$'\n'"$want"
done <<CASES
|$usage
-h good.txt|$usage
-h|$usage
-x good.txt|PROGRAM: invalid option -- 'x'\nnumbrapix: unrecognized option\n$usage
-a|numbrapix: input file name missing\n$usage
good.txt good.txt|numbrapix: input file name missing\n$usage
good.txt -a|numbrapix: input file name missing\n$usage
-- -|numbrapix: unable to open input file
missing.txt|numbrapix: unable to open input file
directory|numbrapix: unable to open input file
unreadable.txt|numbrapix: unable to open input file
/proc/self/mem|numbrapix: error reading numbra image file
map_columns.txt|numbrapix: invalid color map in numbra image file
negative.txt|numbrapix: out of memory
image_columns.txt|numbrapix: out of memory
good.txt >/dev/full|numbrapix: error writing output
CASES

# Its example: the file that cat shows, converted with -a, gives the
# lines shown after it; and pnmtonumbra gives the file back.
blocks "$page" EXAMPLES example
sed -n '/^\$ cat two.txt$/,/^\$ /{/^\$ /d;p}' example1.txt >two.txt
sed -n '/^\$ numbrapix -a two.txt$/,${/^\$ /d;p}' example1.txt >two.ppm
[ -s two.txt ] && [ -s two.ppm ] || fail "numbrapix(1): EXAMPLES has no cat two.txt and numbrapix -a two.txt"
"$numbrapix" -a two.txt | cmp -s - two.ppm ||
    fail "numbrapix(1): two.txt converts to:"$'\n'"$("$numbrapix" -a two.txt | cat -A)"$'\n'"not:"$'\n'"$(cat -A two.ppm)"
"$numbrapix" two.txt | "$pnmtonumbra" | cmp -s - two.txt || fail "numbrapix(1): pnmtonumbra does not give two.txt back"

# numbra(5): files of every kind its DIAGNOSTICS name, each refused with
# the message listed for it, with status 1 and nothing on standard output.
page=$build_dir/man/numbra.5
lint "$page"
: >printed
# AddressSanitizer notes a block it refuses on a line of its own before
# the converter's message: that note is not the converter's.
refused() { # message, file
    local out status
    out=$("$numbrapix" "$2" 2>&1 >refused.out)
    status=$?
    out=$(grep -v '^==[0-9]*==WARNING: AddressSanitizer failed to allocate ' <<<"$out")
    [ "$status" -eq 1 ] && [ "$out" = "numbrapix: $1" ] && [ ! -s refused.out ] ||
        fail "numbra(5): $(od -An -c "$2" | tr -s ' \n' '  ') gives status $status," \
            "$(wc -c <refused.out) bytes of output and: $out"
    echo "numbrapix: $1" >>printed
}
# The cases, with the converter's tests: tests/refused_files.tsv, whose
# head says how it is written.
declare -A part=()
while IFS=$'\t' read -r name message format; do
    case $name in
    '' | '#'*) continue ;;
    '{'*) part[$name]=$message && continue ;;
    esac
    for key in "${!part[@]}"; do
        format=${format//"$key"/"${part[$key]}"}
    done
    printf "$format" >refused.txt
    refused "$message" refused.txt
done <"$source_dir/tests/refused_files.tsv"
gzip -c good.txt >good.txt.gz
refused 'not a valid numbra image file' good.txt.gz
sorted <printed >refusals
cmp -s refusals <(documented "$page") ||
    fail "numbra(5): its DIAGNOSTICS are not the messages of refused files:"$'\n'"$(documented "$page")"
missing=$(LC_ALL=C comm -23 refusals numbrapix_messages)
[ -z "$missing" ] || fail "numbra(5): not in the converter's source:"$'\n'"$missing"

# Its examples, the literal blocks of EXAMPLES: a file as pnmtonumbra
# writes it, the same picture written loosely, and the plain pixmap that
# both convert to (the converter ends its last line with a blank).
blocks "$page" EXAMPLES example
if [ -f example3.txt ] && [ ! -f example4.txt ]; then
    for example in example1.txt example2.txt; do
        "$numbrapix" -a $example 2>&1 | cmp -s - example3.txt ||
            fail "numbra(5): $example of EXAMPLES does not convert to the pixmap shown:"$'\n'"$("$numbrapix" -a $example 2>&1 | cat -A)"
    done
    "$numbrapix" example1.txt | "$pnmtonumbra" | cmp -s - example1.txt ||
        fail "numbra(5): pnmtonumbra does not write the first example as shown"
else
    fail "numbra(5): EXAMPLES does not hold three literal blocks"
fi
see_also "$page"

# The numbers of its text, read from the page as a reader sees it (a
# paragraph a line) and run: the components that intensities give, in a
# map of one entry (a graymap); the entries that image values name, in a
# map of 16 grays k * 17 (entry e is level (e - 1) * 17); the texts it
# calls numbers and those it does not; counts; and the maps that give
# graymaps. A sentence that states a rule without an example of its own
# (words, magnitudes, leading zeros, maps named in words) must still be
# on the page, and an instance of it is run.
page_text=$(mandoc -Tascii -O width=1000 "$page" | col -bx | tr -s ' ')
paragraph() { # words it holds: the paragraph
    grep -F -- "$1" <<<"$page_text" | head -n 1
}
said() { # text the page must hold
    grep -qF -- "$1" <<<"$page_text" || fail "numbra(5) no longer says: $1"
}
component() { # intensity text: the pixel numbrapix -a writes
    printf "$header" 1 3 " $1 $1 $1\n# name: X\n# type: matrix\n# rows: 1\n# columns: 1\n 1\n" >value.txt
    "$numbrapix" -a value.txt 2>&1 | sed -n '4s/ $//p; /^numbrapix: /p'
}
entry() { # image value text: the entry it names
    {
        printf "$header" 16 3 ''
        for e in $(seq 16); do echo " $(((e - 1) * 17 )) $(((e - 1) * 17)) $(((e - 1) * 17))" | awk '{ printf " %.17g %.17g %.17g\n", $1 / 255, $2 / 255, $3 / 255 }'; done
        printf '# name: X\n# type: matrix\n# rows: 1\n# columns: 1\n %s\n' "$1"
    } >value.txt
    "$numbrapix" -a value.txt 2>&1 | awk 'NR == 4 { print $1 / 17 + 1 } /^numbrapix: / { print }'
}
expect() { # component or entry, the text, what it must give
    local got
    got=$($1 "$2")
    [ "$got" = "$3" ] || fail "numbra(5): the $1 of $2 is $got, not $3"
}
not_a_number='numbrapix: error reading color map entries'

# "So 0 gives 0, 0.5 gives 127, ...; -0.3 gives 0, and 1.7 and 1e999 give
# 255", and the intensity too short of a level ("0.0117647 gives 2").
rules=$(paragraph 'A colour map intensity below 0')
said 'A colour map intensity below 0 counts as 0 and one above 1 counts as 1.'
said 'the intensity times 255, with the fraction dropped.'
given=$(grep -oE '[^ ,;]+ gives [0-9]+|[^ ,;]+ and [^ ,;]+ give [0-9]+' <<<"$rules")
[ -n "$given" ] || fail "numbra(5): no intensity that gives a component"
while read -r -a words; do
    expect component "${words[0]}" "${words[-1]}"
    [ "${words[1]}" = gives ] || expect component "${words[2]}" "${words[-1]}"
done <<<"$given"

# "So 1, -3, 0.25, .5, 5., 2.5e-1 and 1E3 are numbers": each gives the
# component that the rule above makes of it (clamped to 0 to 1, times 255,
# the fraction dropped); "while `nan', `inf', `1e' (...) and words are
# not", each refused.
values=$(paragraph 'A value is a decimal number')
numbers=$(sed -n 's/.* So \(.*\) are numbers, while .*/\1/p' <<<"$values" | sed 's/ and /, /; s/, /\n/g')
[ -n "$numbers" ] || fail "numbra(5): no texts that are numbers"
for number in $numbers; do
    expect component "$number" "$(awk -v x="$number" 'BEGIN { v = x + 0; print int((v < 0 ? 0 : v > 1 ? 1 : v) * 255) }')"
done
not_numbers=$(sed -n 's/.* are numbers, while \(.*\) are not\..*/\1/p' <<<"$values" | grep -oE "\`[^']+'" | tr -d "\`'")
[ -n "$not_numbers" ] || fail "numbra(5): no texts that are not numbers"
for word in $not_numbers; do
    expect component "$word" "$not_a_number"
done
said 'and words are not.'
expect component one "$not_a_number"

# "the hexadecimal form 0x10 reads as 0, and then `x10' is not a number;
# 0,5 reads as 0, ...": the text as an intensity is refused, the rest is
# not a number, and as the last image value (after which nothing is read)
# it names the entry of the number it reads as.
longest=$(grep -oE "[^ ]+ reads as [^ ,]+, and then \`[^']+' is not a number" <<<"$values" |
    sed -E "s/^([^ ]+) reads as ([^ ,]+), and then \`([^']+)'.*/\1 \2 \3/")
[ -n "$longest" ] || fail "numbra(5): no text of which the longest number is taken"
while read -r whole number rest; do
    expect component "$whole" "$not_a_number"
    expect component "$rest" "$not_a_number"
    expect entry "$whole" "$(entry "$number")"
done <<<"$longest"

# "1-2 is the two values 1 and -2": in a map of black and white, the
# plain bitmap's row is that of the two values, each black (1) where it
# names entry 1 and white (0) where it names another (entry 1, black,
# twice).
read -r joined _ _ _ _ first _ second < <(grep -oE '[^ ]+ is the two values [^ ]+ and [^ .]+' <<<"$values")
two_values() { # the two values' text
    printf "$header" 2 3 " 0 0 0\n 1 1 1\n# name: X\n# type: matrix\n# rows: 1\n# columns: 2\n $1\n" >value.txt
    "$numbrapix" -a value.txt 2>&1 | sed -n '3p; /^numbrapix: /p'
}
if [ -n "${second-}" ]; then
    row=
    for value in "$first" "$second"; do
        [ "$(entry "$value")" = 1 ] && row+="1 " || row+="0 "
    done
    for written in "$joined" "$first $second"; do
        [ "$(two_values "$written")" = "$row" ] || fail "numbra(5): $written is not the two values $first and $second: $(two_values "$written")"
    done
else
    fail "numbra(5): no text that is two values"
fi

# "One too large in magnitude reads as an infinity of its sign, and one
# too small as 0."
said 'One too large in magnitude reads as an infinity of its sign, and one too small as 0.'
expect component -1e999 0
expect component 1e-400 0

# "So, with a map of 16 entries, 0 and -5 name entry 1, 1.9 names entry 1,
# ...".
said 'An image value below 1 names entry 1 and one above n names entry n; a fraction is dropped.'
named=$(paragraph 'An image value below 1' | sed -n 's/.*with a map of 16 entries, //p' |
    grep -oE '[^ ,]+ and [^ ,]+ name entry [0-9]+|[^ ,]+ names entry [0-9]+')
[ -n "$named" ] || fail "numbra(5): no image values with a map of 16 entries"
while read -r -a words; do
    expect entry "${words[0]}" "${words[-1]}"
    [ "${words[1]}" = names ] || expect entry "${words[2]}" "${words[-1]}"
done <<<"$named"

# Counts "in the range of a signed 32-bit integer, -2147483648 to
# 2147483647; leading zeros are allowed": the image's columns at either
# end are read (a negative count is out of memory; the largest leaves
# values missing), and rows and columns with leading zeros.
read -r low _ high < <(paragraph 'A count, on a rows or columns line' |
    grep -oE -- '-?[0-9]+ to -?[0-9]+; leading zeros are allowed' | sed 's/;.*//')
[ -n "${high-}" ] || fail "numbra(5): no range of counts"
for count in ${low-} ${high-}; do
    printf "$header" 2 3 " 0 0 0\n 1 1 1\n# name: X\n# type: matrix\n# rows: 1\n# columns: $count\n 1 2\n" >value.txt
    out=$("$numbrapix" value.txt 2>&1 >/dev/null | grep -v '^==')
    case $count in
    -*) [ "$out" = "numbrapix: out of memory" ] ;;
    *) [ "$out" = "$not_a_number" ] ;;
    esac || fail "numbra(5): a count of $count gives: $out"
done
printf "$header" 0002 003 ' 0 0 0\n 1 1 1\n# name: X\n# type: matrix\n# rows: 1\n# columns: 2\n 1 2\n' >value.txt
"$numbrapix" value.txt >/dev/null 2>&1 || fail "numbra(5): counts with leading zeros are refused"

# "So a map of black, gray and white, a map of two blacks, a map of one
# entry, and a map of 0 and 0.999 (components 0 and 254) all give
# graymaps": the maps named in words as written here, the others of the
# intensities named; each named on the page, and each a graymap.
declare -A map_named=(['black, gray and white']=' 0 0 0\n 0.5 0.5 0.5\n 1 1 1\n' ['two blacks']=' 0 0 0\n 0 0 0\n'
    ['one entry']=' 1 1 1\n')
for words in "${!map_named[@]}"; do
    said "a map of $words"
done
maps=$(paragraph 'PGM with a maximum value of 255' | sed -n 's/.* So \(.*\) all give graymaps\..*/\1/p' |
    sed 's/ ([^)]*)//g; s/, and a map of /, a map of /; s/^a map of //; s/, a map of /\n/g')
[ -n "$maps" ] || fail "numbra(5): no maps that give graymaps"
while read -r words; do
    if [ -n "${map_named[$words]-}" ]; then
        map=${map_named[$words]}
    elif [[ $words =~ ^[0-9.]+( and [0-9.]+)*$ ]]; then
        map=$(for v in ${words// and / }; do printf ' %s %s %s\\n' "$v" "$v" "$v"; done)
    else
        fail "numbra(5): a map of $words is not one this test can write" && continue
    fi
    rows=$(printf "$map" | wc -l)
    printf "$header" "$rows" 3 "$map# name: X\n# type: matrix\n# rows: 1\n# columns: 1\n 1\n" >value.txt
    [ "$("$numbrapix" value.txt | head -c 2)" = P5 ] || fail "numbra(5): the map $map gives no graymap"
done <<<"$maps"

# numbraview: its command-line messages, and those that tell why a
# converted picture could not be shown (no gs on PATH, a gs that cannot
# be run, no display, a gs that fails, too few descriptors for its pipes)
# or converted at all (no pnmtops on PATH, one that cannot be run, no
# process for it), none of which needs a display.
page=$build_dir/man/numbraview.1
lint "$page"
mkdir nogs noexec failing deep nopnmtops unrunnable
printf '#!/bin/sh\nexit 0\n' >unrunnable/pnmtops
chmod 644 unrunnable/pnmtops
ln -s "$(command -v pnmtops)" nogs/pnmtops
ln -s "$(command -v pnmtops)" noexec/pnmtops
printf '#!/bin/sh\nexit 0\n' >noexec/gs
chmod 644 noexec/gs
printf '#!/bin/sh\nexit 1\n' >failing/gs
chmod +x failing/gs
printf '#!/bin/sh\necho "GPL Ghostscript: Unsupported X visual depth: 30" >&2\nkill -SEGV $$\n' >deep/gs
chmod +x deep/gs
# A gs that fails is reported when it ends before Enter: its viewer's input
# must not end first (once the viewer has told Ghostscript to quit, how it
# ends is no failure). A FIFO opened for reading and writing never ends.
mkfifo never
exec 3<>never
{
    "$numbraview"
    "$numbraview" good.txt
    "$numbraview" good.txt 0
    "$numbraview" good.txt nan
    # In a directory that has been removed no file can be created.
    mkdir gone && (cd gone && rmdir ../gone && "$numbraview" ../good.txt 2)
    PATH=$scratch/nopnmtops "$numbraview" good.txt 1
    PATH=$scratch/unrunnable "$numbraview" good.txt 1
    PATH=$scratch/nogs DISPLAY=:0 "$numbraview" good.txt 1
    PATH=$scratch/noexec DISPLAY=:0 "$numbraview" good.txt 1
    (unset DISPLAY && PATH=$scratch/failing:$PATH "$numbraview" good.txt 1 <&3)
    PATH=$scratch/failing:$PATH DISPLAY=:0 "$numbraview" good.txt 1 <&3
    PATH=$scratch/deep:$PATH DISPLAY=:0 "$numbraview" good.txt 1 <&3
    "$numbraview" good.txt 100000
    # A sanitized viewer cannot run under an address-space limit at all
    # (AddressSanitizer's shadow memory): there the message is taken as
    # the release build prints it.
    if grep -qa __asan_init "$numbraview"; then
        echo "numbraview: cannot show the picture: a window of 1 x 1 pixels needs about 1 MiB, more than the address-space limit of 1 MiB"
    else
        (ulimit -v 100000 && "$numbraview" good.txt 2000)
    fi
    # Only the standard descriptors are left, and room for one pipe.
    (
        for fd in /proc/$BASHPID/fd/*; do
            fd=${fd##*/}
            [ "$fd" -le 2 ] || eval "exec $fd>&-"
        done
        ulimit -n 6 && exec "$numbraview" good.txt 1
    )
    # A user who may start no more processes: root may always start
    # more, so the run is another user's, in a directory of its own.
    mkdir -m 777 nproc && chmod 711 .
    if [ "$(id -u)" -eq 0 ]; then
        (cd nproc && prlimit --nproc=1 setpriv --reuid=65534 --regid=65534 --clear-groups "$numbraview" ../good.txt 1)
    else
        (cd nproc && prlimit --nproc=1 "$numbraview" ../good.txt 1)
    fi
} 2>&1 </dev/null | own_messages numbraview |
    sed -E 's/a window of [0-9]+ x [0-9]+ pixels/a window of width x height pixels/; s/of depth [0-9]+$/of depth bits/
        s/about [0-9]+ MiB, more than the address-space limit of [0-9]+ MiB$/about need MiB, more than the address-space limit of limit MiB/
        s/(gs cannot be started|cannot start the conversion): .*/\1: reason/' |
    sorted >printed
exec 3<&-
[ -z "$(ls nproc)" ] || fail "numbraview(1): a run without a process for its conversion left $(ls nproc)"
synopsis "$page" "$("$numbraview" 2>&1)"
# Its messages are say()'s, which puts the program's name before each.
source=$source_dir/viewer/numbraview.cpp
{
    grep -oE 'say\("[^"]*\\n"' "$source" | sed -E 's/^say\("(.*)\\n"$/numbraview: \1/'
    grep -oE '"usage: [^"]*\\n"' "$source" | sed -E 's/^"(.*)\\n"$/\1/'
} | sed -E 's/%\.0f x %\.0f/width x height/; s/of depth %d/of depth bits/; s/: %s$/: reason/
        s/about %\.0f MiB, more than the address-space limit of %\.0f MiB$/about need MiB, more than the address-space limit of limit MiB/' |
    sorted >in_source
compare "$page" printed in_source

# The smallest zoom the page gives, halfway between two single-precision
# numbers, is taken and passed as 0.000001, and a number a hair below it
# (its last digit one less, then ten nines) is refused: so it is the
# boundary to its last digit. A pnmtops that logs its arguments and fails
# ends the run once the zoom is taken.
mkdir scale zoom
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >"%s/scale.log"\nexit 1\n' "$scratch" >scale/pnmtops
chmod +x scale/pnmtops
smallest=$(tr '\n' ' ' <"$page" | grep -oE 'every zoom below [0-9.]*[1-9]' | sed 's/.* //')
if [ -z "$smallest" ]; then
    fail "numbraview(1): no smallest zoom after \"every zoom below\""
else
    below=${smallest%?}$((${smallest: -1} - 1))9999999999
    (cd zoom && PATH=$scratch/scale:$PATH "$numbraview" ../good.txt "$smallest" </dev/null >/dev/null 2>&1)
    [ "$(sed -n '/^-scale$/{n;p;}' scale.log 2>/dev/null)" = 0.000001 ] ||
        fail "numbraview(1): the smallest zoom $smallest is not passed as 0.000001"
    rm -f scale.log
    out=$(cd zoom && PATH=$scratch/scale:$PATH "$numbraview" ../good.txt "$below" 2>&1 </dev/null)
    status=$?
    [ "$status" -eq 255 ] && [ "$out" = "numbraview: zoom must be positve." ] && [ ! -e scale.log ] ||
        fail "numbraview(1): the zoom $below, below the smallest, gives status $status and: $out"
fi

# pnmtonumbra: every message of its own provoked by a run; those of
# libnetpbm are described, not listed.
page=$build_dir/man/pnmtonumbra.1
lint "$page"
printf 'P1\n2 1\n1 0\n' >good.pbm
printf 'P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\nabcd' >cmyk.pam
printf 'P5\n100000000 100000000\n255\n' >huge.pgm
printf 'P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE BLACKANDWHITE_ALPHA\nENDHDR\nab' >bw255.pam
{
    "$pnmtonumbra" -h
    "$pnmtonumbra" -x good.pbm
    "$pnmtonumbra" good.pbm good.pbm
    "$pnmtonumbra" missing.pbm
    "$pnmtonumbra" cmyk.pam
    "$pnmtonumbra" bw255.pam
    "$pnmtonumbra" huge.pgm
    "$pnmtonumbra" good.pbm >/dev/full
} 2>&1 >/dev/null | own_messages pnmtonumbra >printed
synopsis "$page" "$("$pnmtonumbra" -h 2>&1)"
messages_in_source pnmtonumbra "$source_dir/encoder/pnmtonumbra.cpp" >in_source
compare "$page" printed in_source
see_also "$page"

# Its layout, shown in DESCRIPTION, is what it writes of that picture; and
# the gray ramp of EXAMPLES is what it writes of pgmramp's.
blocks "$page" DESCRIPTION layout
"$numbrapix" layout1.txt | "$pnmtonumbra" | cmp -s - layout1.txt ||
    fail "pnmtonumbra(1): the file of DESCRIPTION is not what pnmtonumbra writes of its picture"
blocks "$page" EXAMPLES example
command=$(sed -n 's/^\$ \(pgmramp .* | pnmtonumbra\)$/\1/p' example2.txt 2>/dev/null)
sed '/^\$ /d' example2.txt 2>/dev/null >ramp.txt
[ -n "$command" ] && [ -s ramp.txt ] || fail "pnmtonumbra(1): EXAMPLES has no pgmramp ramp as its second block"
(PATH=$(dirname "$pnmtonumbra"):$PATH && eval "$command") | cmp -s - ramp.txt ||
    fail "pnmtonumbra(1): $command does not write what EXAMPLES shows"

# HACKING.md's command for the messages at a glance prints every message
# the pages list, once each.
glance=$(sed -n '/messages at a glance/,/^```$/{/^sed /p;}' "$source_dir/HACKING.md")
[ -n "$glance" ] || fail "HACKING.md: no sed command for the messages at a glance"
(cd "$source_dir" && eval "$glance") | LC_ALL=C sort >glance
for program in numbrapix numbraview pnmtonumbra; do documented "$build_dir/man/$program.1"; done | LC_ALL=C sort >listed
cmp -s glance listed || fail "HACKING.md: its command for the messages at a glance prints:"$'\n'"$(cat glance)"$'\n'"not:"$'\n'"$(cat listed)"

finish "manual pages agree with the programs"
