#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# The programs as a user gets them: installed with cmake --install into a
# prefix, as the README installs them, or from the Debian package that
# cpack -G DEB builds, unpacked into a root of its own. Either way the
# installed converter must work, the installed viewer must run the
# converter beside it, and the manual pages and documents must be there;
# the package must also be one that lintian reports nothing on.
#
# usage: install.sh install|package build-dir source-dir version
set -uo pipefail
mode=$1 build_dir=$(cd "$2" && pwd) source_dir=$(cd "$3" && pwd) version=$4
. "$(dirname "$0")/script_lib.sh"
cd "$scratch" || exit 1

# A black and white picture 3 wide and 2 high, and its plain bitmap.
printf '%s\n' '# name: map' '# type: matrix' '# rows: 2' '# columns: 3' ' 1 1 1' ' 0 0 0' '' \
    '# name: X' '# type: matrix' '# rows: 2' '# columns: 3' ' 2 1 2' ' 1 2 1' >picture.txt
printf 'P1\n3 2\n1 0 1 0 1 0 \n' >picture.pbm

# The programs, each with its manual page.
programs=(numbrapix numbraview pnmtonumbra)

# The files a user receives, below a prefix: the package has Debian's
# copyright file and changelog where an install has CHANGELOG.md.
expected_files() { # install|package
    local program
    for program in "${programs[@]}"; do
        echo "bin/$program"
        echo "share/man/man1/$program.1.gz"
    done
    echo "share/man/man5/numbra.5.gz"
    echo "share/doc/numbra/README.md"
    echo "share/doc/numbra/LICENSE"
    case $1 in
    install) echo "share/doc/numbra/CHANGELOG.md" ;;
    package) echo "share/doc/numbra/copyright" && echo "share/doc/numbra/changelog.gz" ;;
    esac
}

check_programs() { # prefix, the build tree it comes from
    local bin=$1/bin out
    out=$("$bin/numbrapix" -a picture.txt 2>&1) || fail "installed numbrapix exits with $?: $out"
    [ "$out"$'\n' = "$(cat picture.pbm)"$'\n' ] || fail "installed numbrapix wrote: $out"
    out=$("$bin/pnmtonumbra" picture.pbm 2>&1) || fail "installed pnmtonumbra exits with $?: $out"
    [ "$out"$'\n' = "$(cat picture.txt)"$'\n' ] || fail "installed pnmtonumbra wrote: $out"
    local page
    for page in "$1"/share/man/man1/*.1.gz "$1"/share/man/man5/*.5.gz; do
        gzip -dc "$page" | cmp -s - "$2/man/$(basename "$page" .gz)" ||
            fail "$page is not the page the build made"
    done
    local document
    for document in README.md LICENSE CHANGELOG.md; do
        [ ! -e "$1/share/doc/numbra/$document" ] || cmp -s "$1/share/doc/numbra/$document" "$source_dir/$document" ||
            fail "share/doc/numbra/$document is not the one in the source tree"
    done

    # The viewer with real pnmtops, a stand-in gs that keeps what it was
    # shown, and a numbrapix on PATH that must not be the one it runs.
    mkdir -p stubs work
    cat >stubs/gs <<EOF
#!/bin/sh
printf '%s\n' "\$*" >"$scratch/gs.args"
for file; do :; done
cp "\$file" "$scratch/shown.ps"
cat >"$scratch/gs.stdin"
EOF
    printf '#!/bin/sh\necho "the wrong numbrapix ran" >&2\nexit 99\n' >stubs/numbrapix
    chmod +x stubs/gs stubs/numbrapix
    local status
    out=$(cd work && printf '\n' | PATH="$scratch/stubs:/usr/bin:/bin" "$bin/numbraview" ../picture.txt 2 2>&1)
    status=$?
    [ "$status" -eq 0 ] || fail "installed numbraview exits with $status: $out"
    [ -z "$out" ] || fail "installed numbraview printed: $out"
    [ "$(cat gs.args 2>/dev/null)" = "-sDEVICE=x11 -r75 -g6x4 -dFIXEDMEDIA -dMaxBitmap=1048672 10000001.tmp" ] ||
        fail "gs was not run on 10000001.tmp with a page of the zoomed picture's size (3 x 2 at zoom 2): $(cat gs.args 2>/dev/null)"
    [ "$(head -c 4 shown.ps 2>/dev/null)" = '%!PS' ] || fail "gs was not shown PostScript"
    [ "$(od -An -c gs.stdin 2>/dev/null | tr -s ' ')" = " \n q u i t \n" ] || fail "gs was not told to quit"
    [ -z "$(ls -A work)" ] || fail "numbraview left behind: $(ls -A work)"
}

case $mode in
install)
    grep -qF -- 'cmake --install build --prefix ' "$source_dir/README.md" ||
        fail "the README does not install with cmake --install"
    prefix=$scratch/prefix
    out=$("${CMAKE:-cmake}" --install "$build_dir" --prefix "$prefix" 2>&1) || fail "cmake --install: $out"
    got=$(cd "$prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
    [ "$got" = "$(expected_files install | LC_ALL=C sort)" ] || fail "installed files:"$'\n'"$got"
    check_programs "$prefix" "$build_dir"
    ;;
package)
    # The README's quick start, as written, but with the build tree and
    # what it writes kept here; then the package, built in that tree.
    quick_start='cmake -S . -B build -DBUILD_TESTING=OFF && cmake --build build && ./build/numbrapix examples/sunset.txt > sunset.ppm'
    grep -qF -- "$quick_start" "$source_dir/README.md" || fail "the README's quick start is not: $quick_start"
    cmake=${CMAKE:-cmake}
    out=$(cd "$source_dir" && "$cmake" -S . -B "$scratch/build" -DBUILD_TESTING=OFF 2>&1 &&
        "$cmake" --build "$scratch/build" 2>&1 &&
        "$scratch/build/numbrapix" examples/sunset.txt 2>&1 >"$scratch/sunset.ppm") ||
        { fail "the quick start fails:"$'\n'"$out"; exit 1; }
    [ "$(pamfile sunset.ppm 2>&1)" = "sunset.ppm:	PPM raw, 64 by 40  maxval 255" ] ||
        fail "the quick start's sunset.ppm: $(pamfile sunset.ppm 2>&1)"
    out=$(cd build && "${CPACK:-cpack}" -G DEB 2>&1) || fail "cpack: $out"
    deb=$scratch/build/numbra_${version}_$(dpkg --print-architecture).deb
    [ -f "$deb" ] || { fail "no package $deb"; exit 1; }

    # Fields are read whole before they are matched: a reader that stops
    # early would break the pipe into dpkg-deb and fail the pipeline.
    field() { dpkg-deb -f "$deb" "$1"; }
    [ "$(field Package)" = numbra ] || fail "Package: $(field Package)"
    [ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
    maintainer=$(field Maintainer)
    name_and_address='^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$'
    [[ $maintainer =~ $name_and_address ]] || fail "Maintainer: $maintainer"
    [ "$maintainer" = "$(sed -n 's/^NUMBRA_MAINTAINER:STRING=//p' build/CMakeCache.txt)" ] ||
        fail "Maintainer $maintainer is not NUMBRA_MAINTAINER"
    description=$(field Description)
    [[ ${description%%$'\n'*} =~ [a-z] ]] || fail "no summary line in Description"
    [ "$(wc -l <<<"$description")" -gt 1 ] || fail "no long description"
    depends=$(field Depends | tr ',' '\n' | awk '{print $1}')
    for dependency in netpbm ghostscript libc6 libstdc++6 libnetpbm11; do
        grep -qxF "$dependency" <<<"$depends" || fail "Depends lacks $dependency: $(field Depends)"
    done

    # The maintainer by default is the builder as DEBFULLNAME and DEBEMAIL
    # name them, and NUMBRA_MAINTAINER names another; configuring is
    # enough to see which the package would get.
    contact() { # cmake options...
        rm -rf contact && "$cmake" -S "$source_dir" -B contact -DBUILD_TESTING=OFF "$@" >/dev/null 2>&1 &&
            sed -n 's/^set(CPACK_PACKAGE_CONTACT "\(.*\)")$/\1/p' contact/CPackConfig.cmake
    }
    got=$(DEBFULLNAME='Ann Builder' DEBEMAIL=ann@example.net contact)
    [ "$got" = 'Ann Builder <ann@example.net>' ] || fail "with DEBFULLNAME and DEBEMAIL, the maintainer is: $got"
    got=$(DEBFULLNAME='Ann Builder' DEBEMAIL=ann@example.net contact -DNUMBRA_MAINTAINER='Bo Packer <bo@example.net>')
    [ "$got" = 'Bo Packer <bo@example.net>' ] || fail "with NUMBRA_MAINTAINER, the maintainer is: $got"

    # Regular files only, with their modes and owners: root-owned, the
    # programs executable, the pages and documents not.
    got=$(dpkg-deb -c "$deb" | awk '$1 ~ /^-/ {print $1, $2, $6}' | LC_ALL=C sort -k3)
    want=$(expected_files package | while read -r file; do
        case $file in
        bin/*) echo "-rwxr-xr-x root/root ./usr/$file" ;;
        *) echo "-rw-r--r-- root/root ./usr/$file" ;;
        esac
    done | LC_ALL=C sort -k3)
    [ "$got" = "$want" ] || fail "package contents:"$'\n'"$got"$'\n'"expected:"$'\n'"$want"

    dpkg -x "$deb" root || fail "dpkg -x failed"
    check_programs "$scratch/root/usr" "$scratch/build"

    # The package's programs have no symbol table; the build's keep theirs.
    # (grep reads all of readelf's output: with -q it could stop first, and
    # readelf's broken pipe would fail the pipeline however it matched.)
    for program in "${programs[@]}"; do
        readelf -S "root/usr/bin/$program" | grep '\.symtab' >/dev/null && fail "the package's $program is not stripped"
        readelf -S "build/$program" | grep '\.symtab' >/dev/null || fail "the build's $program has lost its symbols"
    done

    doc=root/usr/share/doc/numbra
    cmp -s "$doc/copyright" "$source_dir/packaging/copyright" || fail "copyright is not packaging/copyright"
    # Debian's changelog holds CHANGELOG.md's entries, newest first, with
    # as many items, each entry signed by the maintainer.
    gzip -dc "$doc/changelog.gz" >changelog || fail "changelog.gz is not gzip"
    [ "$(head -n 1 changelog)" = "numbra ($version) unstable; urgency=medium" ] ||
        fail "the changelog's newest entry: $(head -n 1 changelog)"
    [ "$(sed -n 's/^numbra (\(.*\)) .*/\1/p' changelog)" = "$(sed -n 's/^## \([^ ]*\) .*/\1/p' "$source_dir/CHANGELOG.md")" ] ||
        fail "the changelog's versions are not CHANGELOG.md's"
    [ "$(grep -c '^  \* ' changelog)" = "$(grep -c '^- ' "$source_dir/CHANGELOG.md")" ] ||
        fail "the changelog's items are not CHANGELOG.md's"
    [ "$(grep -c "^ -- $maintainer  " changelog)" = "$(grep -c '^numbra (' changelog)" ] ||
        fail "the changelog's entries are not all signed by $maintainer"

    if command -v lintian >/dev/null; then
        out=$(lintian "$deb" 2>&1 | grep -vx 'running with root privileges is not recommended!')
        [ -z "$out" ] || fail "lintian:"$'\n'"$out"
    else
        echo "lintian is not installed: the package was not linted"
    fi
    ;;
*)
    echo "usage: install.sh install|package build-dir source-dir version" >&2
    exit 2
    ;;
esac

finish "$mode: ok"
