#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# One version and one licence everywhere: CMake's project, CHANGELOG.md
# and debian/changelog (the same entries), the built pages, the README;
# LICENSE in debian/copyright and named on every source file's first line.
#
# usage: release.sh source-dir build-dir version
set -uo pipefail
source_dir=$(cd "$1" && pwd) build_dir=$(cd "$2" && pwd) version=$3
. "$(dirname "$0")/script_lib.sh"
cd "$scratch" || exit 1

# The changelog: "## X.Y.Z (YYYY-MM-DD)" headings, newest first, each
# followed by at least one item, and nothing else at that level.
# Changes not yet given a version stand first under "## Unreleased"; the
# checks here are of the released entries.
awk '/^## Unreleased$/ { skip = 1; next } /^## / { skip = 0 } !skip' "$source_dir/CHANGELOG.md" >released.md
changelog=$PWD/released.md
heading='^## ([0-9]+\.[0-9]+\.[0-9]+) \(([0-9]{4}-[0-9]{2}-[0-9]{2})\)$'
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
