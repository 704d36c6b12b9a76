#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# The programs as a user gets them, installed by cmake --install into a
# prefix or unpacked from the Debian package that tests/debian.sh built:
# the converter works, the viewer runs the one beside it, the pages and
# documents are there, the package is made as Debian's are, and what the
# quick start and the package build leave in the tree, git ignores.
#
# usage: install.sh install build-dir source-dir version
#        install.sh package build-dir source-dir version debian-dir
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
# copyright file (the licence) and changelog where an install has LICENSE
# and CHANGELOG.md, and its README compressed as Debian ships documents.
expected_files() { # install|package
    local program
    for program in "${programs[@]}"; do
        echo "bin/$program"
        echo "share/man/man1/$program.1.gz"
    done
    echo "share/man/man5/numbra.5.gz"
    case $1 in
    install) printf 'share/doc/numbra/%s\n' README.md LICENSE CHANGELOG.md ;;
    package)
        printf 'share/doc/numbra/%s\n' README.md.gz copyright changelog.gz
        # The README's sample files (its pictures of them aside), those of
        # the tree the package was built from.
        sed -n 's|^\(examples/.*\.txt\)$|share/doc/numbra/\1|p' "$debian_dir/tree-files"
        # What lintian is told to let pass, and why (debian/numbra.lintian-overrides).
        echo share/lintian/overrides/numbra
        ;;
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
    # gs must be given what the build tree's viewer gives it, whose
    # arguments the viewer's tests hold to their one expectation
    # (gs_args in tests/stand_ins.h).
    local status
    out=$(cd work && printf '\n' | PATH="$scratch/stubs:/usr/bin:/bin" "$2/numbraview" ../picture.txt 2 2>&1)
    status=$?
    [ "$status" -eq 0 ] || fail "the build's numbraview exits with $status: $out"
    mv gs.args built-gs.args 2>/dev/null || fail "the build's numbraview did not run gs"
    rm -f shown.ps gs.stdin
    out=$(cd work && printf '\n' | PATH="$scratch/stubs:/usr/bin:/bin" "$bin/numbraview" ../picture.txt 2 2>&1)
    status=$?
    [ "$status" -eq 0 ] || fail "installed numbraview exits with $status: $out"
    [ -z "$out" ] || fail "installed numbraview printed: $out"
    [ "$(cat gs.args 2>/dev/null)" = "$(cat built-gs.args)" ] ||
        fail "gs was given $(cat gs.args 2>/dev/null), where the build's numbraview gives it $(cat built-gs.args)"
    [ "$(head -c 4 shown.ps 2>/dev/null)" = '%!PS' ] || fail "gs was not shown PostScript"
    [ "$(od -An -c gs.stdin 2>/dev/null | tr -s ' ')" = " \n q u i t \n" ] || fail "gs was not told to quit"
    [ -z "$(ls -A work)" ] || fail "numbraview left behind: $(ls -A work)"
}

case $mode in
install)
    prefix=$scratch/prefix
    out=$("${CMAKE:-cmake}" --install "$build_dir" --prefix "$prefix" 2>&1) || fail "cmake --install: $out"
    got=$(cd "$prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
    [ "$got" = "$(expected_files install | LC_ALL=C sort)" ] || fail "installed files:"$'\n'"$got"
    check_programs "$prefix" "$build_dir"
    ;;
package)
    debian_dir=$(cd "$5" && pwd)
    arch=$(dpkg --print-architecture)
    deb=$debian_dir/numbra_${version}_$arch.deb
    dbgsym=$debian_dir/numbra-dbgsym_${version}_$arch.deb
    copy=$debian_dir/numbra-$version
    [ -f "$deb" ] || { fail "no package $deb (tests/debian.sh build makes it)"; exit 1; }

    # The quick start's first command, as the README gives it (tests/readme.sh
    # holds its words), in the copy that the package was built in.
    quick_start=$(sed -n '/^## Quick start/,/^## /{/^```sh$/,/^```$/p}' "$source_dir/README.md" | sed -n 2p)
    [ -n "$quick_start" ] || { fail "the README has no quick start"; exit 1; }
    out=$(cd "$copy" && bash -c "$quick_start" 2>&1) || { fail "the quick start fails:"$'\n'"$out"; exit 1; }
    [ "$(cd "$copy" && pamfile sunset.ppm 2>&1)" = "sunset.ppm:	PPM raw, 64 by 40  maxval 255" ] ||
        fail "the quick start's sunset.ppm: $(cd "$copy" && pamfile sunset.ppm 2>&1)"
    for program in "${programs[@]}"; do
        [ -x "$copy/build/$program" ] || fail "the quick start does not build $program"
    done
    # And the README's round trip of the sunset through pnmtonumbra, after it.
    round_trip=$(grep -x '\./build/numbrapix examples/sunset\.txt > sunset\.ppm && \./build/pnmtonumbra .*' "$source_dir/README.md")
    [ -n "$round_trip" ] || fail "the README has no round trip of the sunset"
    out=$(cd "$copy" && bash -c "$round_trip" 2>&1) || fail "the README's round trip fails: $round_trip"$'\n'"$out"
    # git would show no file but the tree's own after both.
    git init -q "$scratch/ignore" &&
        git --git-dir="$scratch/ignore/.git" --work-tree="$copy" ls-files --others --exclude-standard |
        LC_ALL=C sort >shown || fail "git ls-files fails"
    leftover=$(LC_ALL=C comm -23 shown "$debian_dir/tree-files")
    [ -z "$leftover" ] || fail "the quick start or the package build leaves $(wc -l <<<"$leftover") files that git shows:" \
        $'\n'"$(head -n 10 <<<"$leftover")"
    for file in sunset.ppm build/CMakeCache.txt "obj-$(dpkg-architecture -qDEB_HOST_GNU_TYPE)/CMakeCache.txt" \
        debian/files debian/numbra/usr/bin/numbrapix; do
        [ -e "$copy/$file" ] || fail "$file was not made: what git ignores is not checked against it"
    done
    # A user's build and the package's never stop at a warning, whatever
    # a newer compiler finds: neither turns warnings into errors.
    for cache in build/CMakeCache.txt "obj-$(dpkg-architecture -qDEB_HOST_GNU_TYPE)/CMakeCache.txt"; do
        grep -qx 'NUMBRA_WERROR:BOOL=OFF' "$copy/$cache" 2>/dev/null ||
            fail "$cache: warnings are errors ($(grep '^NUMBRA_WERROR:' "$copy/$cache" 2>/dev/null))"
    done
    # The copy is also a tree without a repository of its own, as a release
    # tarball unpacks (though inside this work tree): copied for a package,
    # it gives the tree's files, and nothing of what the quick start and
    # the package build left in it.
    mkdir again && bash "$source_dir/tests/debian.sh" copy "$copy" again || fail "debian.sh copy fails"
    (cd again && find . -type f | sed 's|^\./||' | LC_ALL=C sort) | cmp -s - "$debian_dir/tree-files" ||
        fail "a tree without git, copied for a package after the quick start, holds other files:"$'\n'"$(cd again &&
            find . -type f | sed 's|^\./||' | LC_ALL=C sort | LC_ALL=C comm -3 - "$debian_dir/tree-files" | head -n 10)"
    # A source package made after both, as the README's order of
    # commands would make it (in a copy, the package's own files being
    # read by other tests): the tree's files and nothing of the builds,
    # and nothing that lintian finds fault with.
    mkdir source && cp -a "$copy" source/ || fail "cannot copy $copy"
    (cd "source/numbra-$version" && dpkg-buildpackage -S -us -uc </dev/null >../build.log 2>&1) ||
        fail "dpkg-buildpackage -S after the quick start fails:"$'\n'"$(tail -n 20 source/build.log)"
    tar -tJf "source/numbra_$version.tar.xz" | grep -v '/$' | sed 's|^[^/]*/||' | LC_ALL=C sort >source/files
    grep -vx '.gitignore' "$debian_dir/tree-files" | cmp -s - source/files ||
        fail "the source package made after the quick start holds other files than the tree's:"$'\n'"$(grep -vx '.gitignore' \
            "$debian_dir/tree-files" | LC_ALL=C comm -13 - source/files | head -n 10)"
    out=$(bash "$source_dir/tests/debian.sh" lintian "source/numbra-$version" "source/numbra_${version}_source.changes" 2>&1) ||
        fail "lintian on the source package made after the quick start exits with $?:"$'\n'"$out"

    # Fields are read whole before they are matched: a reader that stops
    # early would break the pipe into dpkg-deb and fail the pipeline.
    field() { dpkg-deb -f "$deb" "$1"; }
    control=$source_dir/debian/control
    for name_value in Package=numbra "Version=$version" "Architecture=$arch" Section=graphics Priority=optional \
        "Maintainer=$(sed -n 's/^Maintainer: //p' "$control")"; do
        name=${name_value%%=*}
        [ "$(field "$name")" = "${name_value#*=}" ] || fail "$name: $(field "$name"), not ${name_value#*=}"
    done
    name_and_address='^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$'
    [[ $(field Maintainer) =~ $name_and_address ]] || fail "Maintainer: $(field Maintainer)"
    description=$(field Description)
    [[ ${description%%$'\n'*} =~ [a-z] ]] || fail "no summary line in Description"
    [ "$(wc -l <<<"$description")" -gt 1 ] || fail "no long description"
    # The package of each library the programs are linked with, as dpkg
    # names the file that the dynamic linker finds (libnetpbm11 in Debian
    # 12, libnetpbm11t64 in 13); and what only the viewer runs (pnmtops,
    # and Ghostscript, whose X11 device libgs holds), recommended; and not
    # ghostscript-x, which in Debian 12 is an empty package left for
    # upgrades.
    dpkg -x "$deb" root || fail "dpkg -x failed"
    depends=$(field Depends | tr ',' '\n' | awk '{print $1}')
    for program in "${programs[@]}"; do
        for library in $(objdump -p "root/usr/bin/$program" | awk '$1 == "NEEDED" { print $2 }'); do
            path=$(ldd "root/usr/bin/$program" | awk -v l="$library" '$1 == l && $2 == "=>" { print $3 }')
            # (ldd's path may be /lib's where dpkg knows /usr/lib's.)
            owner=
            [[ $path != /* ]] || for file in "$path" "/usr${path#/usr}" "$(realpath -e "$path")"; do
                owner=$(dpkg -S "$file" 2>/dev/null) && break
            done
            owner=${owner%%:*}
            [ -n "$owner" ] || { fail "$program: no package holds $library (${path:-not found})"; continue; }
            grep -qxF "$owner" <<<"$depends" || fail "Depends lacks $owner, which holds $program's $library: $(field Depends)"
        done
    done
    objdump -p root/usr/bin/pnmtonumbra | grep -qE 'NEEDED +libnetpbm\.so\.' ||
        fail "the package's pnmtonumbra is not linked with libnetpbm"
    recommends=$(field Recommends | tr ',' '\n' | awk '{print $1}')
    for dependency in netpbm ghostscript; do
        grep -qxF "$dependency" <<<"$recommends" || fail "Recommends lacks $dependency: $(field Recommends)"
        ! grep -qxF "$dependency" <<<"$depends" || fail "$dependency, which only the viewer needs, is in Depends"
    done
    [ "$(field Recommends | tr ',' '\n' | awk '{print $1}' | LC_ALL=C sort | paste -sd ' ')" = "ghostscript netpbm" ] ||
        fail "Recommends more than ghostscript and netpbm: $(field Recommends)"
    [ "$(field Multi-Arch)" = foreign ] || fail "Multi-Arch: $(field Multi-Arch), not foreign"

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

    check_programs "$scratch/root/usr" "$build_dir"

    # The package's programs have no symbol table; their debugging
    # information is in the -dbgsym package, under their build ids.
    # (grep reads all of readelf's output: with -q it could stop first, and
    # readelf's broken pipe would fail the pipeline however it matched.)
    dpkg -x "$dbgsym" dbgsym || fail "dpkg -x $dbgsym failed"
    for program in "${programs[@]}"; do
        readelf -S "root/usr/bin/$program" | grep '\.symtab' >/dev/null && fail "the package's $program is not stripped"
        id=$(readelf -n "root/usr/bin/$program" | sed -n 's/^ *Build ID: //p')
        [ -n "$id" ] || { fail "$program has no build id"; continue; }
        readelf -S "dbgsym/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" 2>/dev/null | grep '\.debug_info' >/dev/null ||
            fail "numbra-dbgsym has no debugging information for $program"
    done

    # Debian's copyright file and changelog are debian/'s, which
    # tests/release.sh checks against LICENSE and CHANGELOG.md; the README
    # is the tree's.
    doc=root/usr/share/doc/numbra
    cmp -s "$doc/copyright" "$source_dir/debian/copyright" || fail "copyright is not debian/copyright"
    gzip -dc "$doc/changelog.gz" | cmp -s - "$source_dir/debian/changelog" || fail "changelog.gz is not debian/changelog"
    gzip -dc "$doc/README.md.gz" | cmp -s - "$source_dir/README.md" || fail "README.md.gz is not README.md"
    for example in $(grep '^examples/.*\.txt$' "$debian_dir/tree-files"); do
        cmp -s "$doc/$example" "$copy/$example" || fail "$example is not the tree's"
    done
    ;;
*)
    echo "usage: install.sh install build-dir source-dir version | package build-dir source-dir version debian-dir" >&2
    exit 2
    ;;
esac

finish "$mode: ok"
