#!/usr/bin/env bash
# The programs as a user gets them: installed with cmake --install into a
# prefix, or from the Debian package that cpack builds, unpacked into a
# root of its own. Either way the installed converter must work, and the
# installed viewer must run the converter beside it.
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

# The files a user receives, below a prefix.
expected_files() {
    echo "bin/numbrapix"
    echo "bin/numbraview"
    echo "share/man/man1/numbrapix.1.gz"
    echo "share/man/man1/numbraview.1.gz"
}

check_programs() { # prefix
    local bin=$1/bin out
    out=$("$bin/numbrapix" -a picture.txt 2>&1) || fail "installed numbrapix exits with $?: $out"
    [ "$out"$'\n' = "$(cat picture.pbm)"$'\n' ] || fail "installed numbrapix wrote: $out"
    local page
    for page in "$1"/share/man/man1/*.1.gz; do
        gzip -dc "$page" | cmp -s - "$source_dir/man/$(basename "$page" .gz)" ||
            fail "$page is not the page in the source tree"
    done

    # The viewer with real pnmtops, a stand-in gs that keeps what it was
    # shown, and a numbrapix on PATH that must not be the one it runs.
    mkdir -p stubs work
    cat >stubs/gs <<EOF
#!/bin/sh
printf '%s\n' "\$*" >"$scratch/gs.args"
cp "\$1" "$scratch/shown.ps"
cat >"$scratch/gs.stdin"
EOF
    printf '#!/bin/sh\necho "the wrong numbrapix ran" >&2\nexit 99\n' >stubs/numbrapix
    chmod +x stubs/gs stubs/numbrapix
    local status
    out=$(cd work && printf '\n' | PATH="$scratch/stubs:/usr/bin:/bin" "$bin/numbraview" ../picture.txt 2 2>&1)
    status=$?
    [ "$status" -eq 0 ] || fail "installed numbraview exits with $status: $out"
    [ -z "$out" ] || fail "installed numbraview printed: $out"
    [ "$(cat gs.args 2>/dev/null)" = "10000001.tmp" ] || fail "gs was not run on 10000001.tmp"
    [ "$(head -c 4 shown.ps 2>/dev/null)" = '%!PS' ] || fail "gs was not shown PostScript"
    [ "$(od -An -c gs.stdin 2>/dev/null | tr -s ' ')" = " \n q u i t \n" ] || fail "gs was not told to quit"
    [ -z "$(ls -A work)" ] || fail "numbraview left behind: $(ls -A work)"
}

case $mode in
install)
    prefix=$scratch/prefix
    out=$("${CMAKE:-cmake}" --install "$build_dir" --prefix "$prefix" 2>&1) || fail "cmake --install: $out"
    got=$(cd "$prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
    [ "$got" = "$(expected_files | LC_ALL=C sort)" ] || fail "installed files:"$'\n'"$got"
    check_programs "$prefix"
    ;;
package)
    out=$("${CPACK:-cpack}" -G DEB --config "$build_dir/CPackConfig.cmake" -B "$scratch/out" 2>&1) || fail "cpack: $out"
    deb=$scratch/out/numbra_${version}_$(dpkg --print-architecture).deb
    [ -f "$deb" ] || { fail "no package $deb"; exit 1; }
    grep -qF "numbra_${version}_" "$source_dir/README.md" || fail "README does not name the package of version $version"

    # Fields are read whole before they are matched: a reader that stops
    # early would break the pipe into dpkg-deb and fail the pipeline.
    field() { dpkg-deb -f "$deb" "$1"; }
    [ "$(field Package)" = numbra ] || fail "Package: $(field Package)"
    [ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
    maintainer=$(field Maintainer)
    name_and_address='^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$'
    [[ $maintainer =~ $name_and_address ]] || fail "Maintainer: $maintainer"
    description=$(field Description)
    [[ ${description%%$'\n'*} =~ [a-z] ]] || fail "no summary line in Description"
    [ "$(wc -l <<<"$description")" -gt 1 ] || fail "no long description"
    depends=$(field Depends | tr ',' '\n' | awk '{print $1}')
    for dependency in netpbm ghostscript libc6 libstdc++6; do
        grep -qxF "$dependency" <<<"$depends" || fail "Depends lacks $dependency: $(field Depends)"
    done

    # Regular files only, with their modes and owners: root-owned, the
    # programs executable, the pages not.
    got=$(dpkg-deb -c "$deb" | awk '$1 ~ /^-/ {print $1, $2, $6}' | LC_ALL=C sort -k3)
    want=$(expected_files | while read -r file; do
        case $file in
        bin/*) echo "-rwxr-xr-x root/root ./usr/$file" ;;
        *) echo "-rw-r--r-- root/root ./usr/$file" ;;
        esac
    done | LC_ALL=C sort -k3)
    [ "$got" = "$want" ] || fail "package contents:"$'\n'"$got"$'\n'"expected:"$'\n'"$want"

    dpkg -x "$deb" root || fail "dpkg -x failed"
    check_programs "$scratch/root/usr"
    ;;
*)
    echo "usage: install.sh install|package build-dir source-dir version" >&2
    exit 2
    ;;
esac

finish "$mode: ok"
