#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# One version and one licence everywhere: CMake's project, CHANGELOG.md
# and debian/changelog (made from it at each release), the built pages,
# the README; LICENSE in debian/copyright and named on every source
# file's first line. Its second form is the release's own step: it prints
# debian/changelog with an entry made from CHANGELOG.md for each released
# version it lacks (HACKING.md, Versions).
#
# usage: release.sh source-dir build-dir version
#        release.sh debian-changelog source-dir
set -uo pipefail
if [ "${1-}" = debian-changelog ]; then
    mode=debian-changelog source_dir=$(cd "$2" && pwd)
else
    mode=check source_dir=$(cd "$1" && pwd) build_dir=$(cd "$2" && pwd) version=$3
fi
. "$(dirname "$0")/script_lib.sh"
cd "$scratch" || exit 1

# The changelog: "## X.Y.Z (YYYY-MM-DD)" headings, newest first, each
# followed by at least one item, and nothing else at that level.
# Changes not yet given a version stand first under "## Unreleased"; the
# checks here are of the released entries.
released() { # CHANGELOG.md: its released entries
    awk '/^## Unreleased$/ { skip = 1; next } /^## / { skip = 0 } !skip' "$1"
}
heading='^## ([0-9]+\.[0-9]+\.[0-9]+) \(([0-9]{4}-[0-9]{2}-[0-9]{2})\)$'

# An entry of debian/changelog as a release makes it of CHANGELOG.md's:
# each item after "  * ", its words wrapped to 78 columns, and signed by
# the maintainer that debian/control names.
debian_items() { # released entries, version
    awk -v want="$2" -v width=78 '
        function flush(   n, i, line, words) {
            if (item == "") return
            n = split(item, words, " ")
            line = "  *"
            for (i = 1; i <= n; i++) {
                if (i > 1 && length(line) + 1 + length(words[i]) > width) { print line; line = "   " }
                line = line " " words[i]
            }
            print line
            item = ""
        }
        /^## / { flush(); on = $2 == want; next }
        !on { next }
        /^- / { flush(); item = substr($0, 3); next }
        /^  / && item != "" { item = item " " substr($0, 3); next }
        { flush() }
        END { flush() }' "$1"
}
debian_entry() { # released entries, debian/control, version, date
    printf 'numbra (%s) unstable; urgency=medium\n\n' "$3"
    debian_items "$1" "$3"
    printf '\n -- %s  %s\n' "$(sed -n 's/^Maintainer: //p' "$2")" "$4"
}
# The date of a new entry: noon UTC of its day, or a minute after the
# entry below it where that is no earlier (two releases of one day).
entry_date() { # day, the date of the entry below
    local at below
    at=$(date -u -d "$1 12:00:00 UTC" +%s) below=$(date -u -d "${2:-@0}" +%s)
    [ "$at" -gt "$below" ] || at=$((below + 60))
    LC_ALL=C date -u -R -d "@$at"
}
# debian/changelog with an entry for each released version of CHANGELOG.md
# that it lacks (those newer than its newest), newest first, before the
# entries already there, which stay as they were released.
made_debian_changelog() { # tree
    local entries=() version day below
    released "$1/CHANGELOG.md" >released.source
    below=$(sed -n 's/^ -- .*>  //p' "$1/debian/changelog" | head -n 1)
    while read -r version day; do
        ! grep -qF "numbra ($version) " "$1/debian/changelog" || continue
        below=$(entry_date "$day" "$below")
        entries=("$(debian_entry released.source "$1/debian/control" "$version" "$below")" "${entries[@]}")
    done < <(grep '^## ' released.source | sed -nE "s/$heading/\1 \2/p" | tac)
    [ ${#entries[@]} -eq 0 ] || printf '%s\n\n' "${entries[@]}"
    cat "$1/debian/changelog"
}
if [ "$mode" = debian-changelog ]; then
    made_debian_changelog "$source_dir"
    exit
fi

released "$source_dir/CHANGELOG.md" >released.md
changelog=$PWD/released.md
grep '^## ' "$changelog" >headings
while read -r line; do
    [[ $line =~ $heading ]] || fail "CHANGELOG.md: a heading not of the form '## X.Y.Z (YYYY-MM-DD)': $line"
done <headings
sed -E "s/$heading/\\1/" headings >versions
sed -E "s/$heading/\\2/" headings >dates
[ "$(head -n 1 versions)" = "$version" ] ||
    fail "CHANGELOG.md: the newest entry is $(head -n 1 versions), the project's version $version"
sort -r -V -u versions | cmp -s - versions || fail "CHANGELOG.md: versions not strictly falling:"$'\n'"$(cat versions)"
sort -r dates | cmp -s - dates || fail "CHANGELOG.md: dates not in order:"$'\n'"$(cat dates)"
while read -r date; do
    date -u -d "$date" +%F 2>/dev/null | grep -qx "$date" || fail "CHANGELOG.md: no such day: $date"
done <dates
empty=$(awk '/^## / { if (name != "" && !items) print name; name = $2; items = 0 }
    /^- / { items++ } END { if (name != "" && !items) print name }' "$changelog")
[ -z "$empty" ] || fail "CHANGELOG.md: entries without items: $empty"

# debian/changelog, as dpkg reads it: the same versions in the same order,
# each entry with CHANGELOG.md's items word for word (lines may break
# elsewhere), dated the same day, later entries later, and signed by the
# maintainer that debian/control names.
debian_changelog=$source_dir/debian/changelog
# Each item on one line after its version, white space made single blanks.
items() { # file, the item's first-line marker, its continuation indent
    awk -v first="$2" -v more="$3" '
        function flush() { if (item != "") print version "\t" item; item = "" }
        /^## / { flush(); version = $2; next }
        /^numbra \(/ { flush(); version = substr($2, 2, length($2) - 2); next }
        index($0, first) == 1 { flush(); item = substr($0, length(first) + 1); next }
        index($0, more) == 1 && item != "" && $0 !~ /^ *$/ { item = item " " substr($0, length(more) + 1); next }
        { flush() }
        END { flush() }' "$1" | sed -E 's/[[:space:]]+/ /g; s/ $//'
}
items "$changelog" '- ' '  ' >items.md
items "$debian_changelog" '  * ' '    ' >items.debian
diff items.md items.debian >items.diff || fail "debian/changelog's entries are not CHANGELOG.md's" \
    "(< CHANGELOG.md, > debian/changelog):"$'\n'"$(cat items.diff)"
if command -v dpkg-parsechangelog >/dev/null; then
    dpkg-parsechangelog -l "$debian_changelog" --all --format rfc822 >parsed 2>parse.err ||
        fail "dpkg-parsechangelog cannot read debian/changelog: $(cat parse.err)"
    [ ! -s parse.err ] || fail "dpkg-parsechangelog on debian/changelog:"$'\n'"$(cat parse.err)"
    sed -n 's/^Version: //p' parsed >debian.versions
    cmp -s debian.versions versions || fail "debian/changelog's versions:"$'\n'"$(cat debian.versions)"
    sed -n 's/^Date: //p' parsed | while read -r date; do date -u -d "$date" +%F; done >debian.dates
    cmp -s debian.dates dates || fail "debian/changelog's days are not CHANGELOG.md's:"$'\n'"$(cat debian.dates)"
    sed -n 's/^Timestamp: //p' parsed >stamps
    sort -n -r -u stamps | cmp -s - stamps || fail "debian/changelog: entries not later than the ones below them"
    maintainer=$(sed -n 's/^Maintainer: //p' "$source_dir/debian/control")
    signers=$(sed -n 's/^Maintainer: //p' parsed | sort -u)
    [ "$signers" = "$maintainer" ] || fail "debian/changelog is signed by $signers, not the maintainer $maintainer"
else
    fail "dpkg-parsechangelog is missing (dpkg-dev; tests/run installs it)"
fi

# debian/changelog is made from CHANGELOG.md at each release (the second
# form of this script): no released version is missing from it, and its
# newest entry is the one made from CHANGELOG.md's, byte for byte.
made_debian_changelog "$source_dir" >made
cmp -s made "$debian_changelog" ||
    fail "debian/changelog lacks versions of CHANGELOG.md (bash tests/release.sh debian-changelog . adds them):" \
        $'\n'"$(diff "$debian_changelog" made | head -n 20)"
awk '{ print } /^ -- / { exit }' "$debian_changelog" >newest.debian
below=$(sed -n 's/^ -- .*>  //p' "$debian_changelog" | sed -n 2p)
debian_entry "$changelog" "$source_dir/debian/control" "$version" "$(entry_date "$(head -n 1 dates)" "$below")" >newest.made
cmp -s newest.made newest.debian || fail "debian/changelog's newest entry is not the one made from CHANGELOG.md's" \
    "(< made, > debian/changelog):"$'\n'"$(diff newest.made newest.debian | head -n 20)"

# A release as HACKING.md tells it, rehearsed in a copy: a version of the
# newest one's day, with an item of one line and one of three, written in
# CHANGELOG.md alone. The second form then gives a debian/changelog that
# dpkg reads, with the new version first, dated a minute after the entry
# below it, its items CHANGELOG.md's, the entries below it as they were,
# and nothing more to add when run again.
mkdir -p rehearsal/debian && cp "$source_dir/debian/control" "$debian_changelog" rehearsal/debian/
next=$(awk -F. '{ print $1 "." $2 "." $3 + 1 }' <<<"$version")
{
    printf '# Changes in numbra\n\n## %s (%s)\n\n' "$next" "$(head -n 1 dates)"
    printf '%s\n' '- numbrapix: a change of one line.' \
        '- pnmtonumbra: a change told in more words than one line of the Debian' \
        '  changelog holds, so that its words are wrapped there, each kept and in' \
        '  its place.' ''
    sed -n '/^## /,$p' "$source_dir/CHANGELOG.md"
} >rehearsal/CHANGELOG.md
bash "$source_dir/tests/release.sh" debian-changelog rehearsal >rehearsal.changelog 2>rehearsal.err ||
    fail "release.sh debian-changelog fails: $(cat rehearsal.err)"
sed '1,/^ -- /d' rehearsal.changelog | sed 1d | cmp -s - "$debian_changelog" ||
    fail "release.sh debian-changelog does not keep the entries already released"
items <(released rehearsal/CHANGELOG.md) '- ' '  ' | cmp -s - <(items rehearsal.changelog '  * ' '    ') ||
    fail "release.sh debian-changelog writes other items than CHANGELOG.md's:"$'\n'"$(head -n 12 rehearsal.changelog)"
dpkg-parsechangelog -l rehearsal.changelog --all --format rfc822 >rehearsal.parsed 2>rehearsal.err
[ ! -s rehearsal.err ] && [ "$(sed -n 's/^Version: //p' rehearsal.parsed | head -n 1)" = "$next" ] ||
    fail "dpkg-parsechangelog on the changelog of a release: $(cat rehearsal.err)"
stamps=$(sed -n 's/^Timestamp: //p' rehearsal.parsed | head -n 2)
[ "$(sed -n 1p <<<"$stamps")" -eq $(($(sed -n 2p <<<"$stamps") + 60)) ] ||
    fail "a release of the day of the one below it is not dated a minute after it: $(head -n 1 rehearsal.changelog)"
cp rehearsal.changelog rehearsal/debian/changelog
bash "$source_dir/tests/release.sh" debian-changelog rehearsal | cmp -s - rehearsal.changelog ||
    fail "release.sh debian-changelog adds an entry already made"

# The manual pages as the build makes them carry the version on their
# operating-system line, which mandoc prints at the foot of each page.
pages=("$build_dir"/man/*.[1-9])
[ -e "${pages[0]}" ] || fail "no manual pages built in $build_dir/man"
for page in "${pages[@]}"; do
    [ -e "$page" ] || continue
    grep -qx "\.Os numbra $version" "$page" || fail "${page##*/}: .Os does not name numbra $version"
done

# The README's package commands name the package of this version.
grep -qF "numbra_${version}_" "$source_dir/README.md" ||
    fail "README does not name the package of version $version"

# The licence: the copyright file's licence paragraph is LICENSE's
# permission text, indented, with "." for its blank lines, and its
# copyright line is LICENSE's.
copyright=$source_dir/debian/copyright
# The stand-alone licence paragraph, not the Files paragraph's field.
awk 'on { print } prev == "" && $0 == "License: ISC" { on = 1 } { prev = $0 }' "$copyright" >given
[ -s given ] || fail "debian/copyright has no ISC licence text"
tail -n +3 "$source_dir/LICENSE" | sed 's/^$/./; s/^/ /' | cmp -s - given ||
    fail "the licence in debian/copyright is not the text of LICENSE"
holder=$(sed -n '1s/^Copyright (c) //p' "$source_dir/LICENSE")
[ -n "$holder" ] || fail "LICENSE does not begin with its copyright line"
grep -qx "Copyright: $holder" "$copyright" || fail "debian/copyright does not name: $holder"
grep -q '^## Licence' "$source_dir/README.md" && grep -q 'ISC' "$source_dir/README.md" ||
    fail "README has no Licence section naming the ISC licence"

# The first line of every source file, the second after a "#!" line,
# names the licence: the code, the scripts, the build files and the
# manual pages, wherever they are in the tree.
if [ "$(git -C "$source_dir" rev-parse --show-toplevel 2>/dev/null)" = "$(cd "$source_dir" && pwd -P)" ]; then
    (cd "$source_dir" && git ls-files)
else
    # Without a repository of its own (a release tarball unpacked, perhaps
    # inside another work tree), every file but those of build trees,
    # whatever their name.
    (cd "$source_dir" && find . \( -name .git -o -type d -exec test -e '{}/CMakeCache.txt' \; \) -prune -o \
        -type f -print | sed 's|^\./||')
fi >files
while read -r file; do
    path=$source_dir/$file
    [ -f "$path" ] || continue
    case $file in
    *.cpp | *.h | *.sh | *.cmake | CMakeLists.txt | */CMakeLists.txt | man/*) ;;
    *) [ "$(head -c 2 "$path")" = '#!' ] || continue ;;
    esac
    first=$(head -n 2 "$path" | sed '1{/^#!/d}' | head -n 1)
    [[ $first == *'SPDX-License-Identifier: ISC' ]] || fail "$file: no licence line at the top"
done <files

finish "version $version and the licence agree everywhere"
