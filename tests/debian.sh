#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# The Debian package as a packager makes it, in three steps that share a
# directory (install.sh package checks what the binary package holds):
#
#   build: a clean copy of the tree (the tracked files as they stand in
#     the working tree, committed or not), dpkg-buildpackage -us -uc in
#     it, giving the source package and the binary packages; the
#     README's apt-get commands, simulated, accept the copy and the
#     package built;
#   lint: lintian on the .changes (source and binaries together) reports
#     no error and no warning; hardening-check passes on every program
#     (control-flow protection aside: Debian 12 does not turn it on);
#   autopkgtest: debian/tests on the package installed on this machine
#     (the null runner installs it; it is purged again afterwards). This
#     needs root, or sudo without a password.
#
# usage: debian.sh build source-dir dir version
#        debian.sh lint|autopkgtest dir version
set -uo pipefail
mode=$1
. "$(dirname "$0")/script_lib.sh"

case $mode in
build)
    source_dir=$(cd "$2" && pwd) dir=$3 version=$4
    rm -rf "$dir" && mkdir -p "$dir" && dir=$(cd "$dir" && pwd) || exit 1
    copy=$dir/numbra-$version
    mkdir "$copy" || exit 1
    # git archive of what git would commit now: uncommitted changes to
    # tracked files are tested too, untracked files are left out. (stash
    # create makes a commit object without touching the tree or the
    # index; the names only satisfy git where none is configured.)
    if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        export GIT_AUTHOR_NAME=test GIT_AUTHOR_EMAIL=test@localhost GIT_COMMITTER_NAME=test GIT_COMMITTER_EMAIL=test@localhost
        tree=$(git -C "$source_dir" stash create) || { fail "git stash create fails"; exit 1; }
        git -C "$source_dir" archive "${tree:-HEAD}" | tar -x -C "$copy" || { fail "git archive fails"; exit 1; }
    else
        # Without git, every file but those of build trees.
        (cd "$source_dir" && find . \( -name .git -o -name 'obj-*' -o -type d -exec test -e '{}/CMakeCache.txt' \; \) \
            -prune -o -type f -print0 | tar -c --null -T - -f -) | tar -x -C "$copy" || { fail "copying the tree fails"; exit 1; }
    fi
    (cd "$copy" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >"$dir/tree-files"

    (cd "$copy" && dpkg-buildpackage -us -uc </dev/null >"$dir/build.log" 2>&1) ||
        { fail "dpkg-buildpackage -us -uc fails:"$'\n'"$(tail -n 40 "$dir/build.log")"; exit 1; }
    arch=$(dpkg --print-architecture)
    changes=$dir/numbra_${version}_$arch.changes
    [ -f "$changes" ] || { fail "no $changes"; exit 1; }
    # The upload: the source package and the binaries, the programs'
    # debugging symbols in a package of their own.
    got=$(sed -n '/^Files:/,/^[^ ]/s/^ .* //p' "$changes" | LC_ALL=C sort)
    want=$(printf '%s\n' "numbra_$version.dsc" "numbra_$version.tar.xz" "numbra_${version}_$arch.buildinfo" \
        "numbra_${version}_$arch.deb" "numbra-dbgsym_${version}_$arch.deb" | LC_ALL=C sort)
    [ "$got" = "$want" ] || fail "the .changes lists:"$'\n'"$got"$'\n'"not:"$'\n'"$want"
    # Built from the same files: the source package is the copy.
    mkdir "$dir/unpacked" && tar -xJf "$dir/numbra_$version.tar.xz" -C "$dir/unpacked" &&
        cmp -s <(cd "$dir/unpacked"/* && find . -type f | sed 's|^\./||' | LC_ALL=C sort) \
            <(grep -vx '.gitignore' "$dir/tree-files") ||
        fail "the source package does not hold the tree's files"
    rm -rf "$dir/unpacked"

    # The README's commands, simulated (no lock is taken, nothing is
    # installed): apt-get reads the build dependencies from the tree and
    # installs the package by its path.
    out=$(cd "$copy" && apt-get -s build-dep ./ </dev/null 2>&1) || fail "apt-get -s build-dep ./:"$'\n'"$out"
    out=$(cd "$copy" && apt-get -s install "../numbra_${version}_$arch.deb" </dev/null 2>&1) &&
        grep -qE "^Inst numbra \($version |^numbra is already the newest version \($version\)" <<<"$out" || fail "apt-get -s install ../numbra_${version}_$arch.deb:"$'\n'"$out"
    finish "build: ok"
    ;;

lint)
    dir=$(cd "$2" && pwd) version=$3
    arch=$(dpkg --print-architecture)
    # Everything lintian has to say is printed; errors and warnings fail.
    out=$(lintian --display-level '>=pedantic' --display-experimental "$dir/numbra_${version}_$arch.changes" 2>&1 |
        grep -vx 'running with root privileges is not recommended!')
    status=${PIPESTATUS[0]}
    echo "lintian:"
    echo "$out"
    [ "$status" -eq 0 ] || fail "lintian exits with $status"
    grep -E '^[EW]: ' <<<"$out" >/dev/null && fail "lintian reports errors or warnings"

    dpkg -x "$dir/numbra_${version}_$arch.deb" "$scratch/root" || { fail "dpkg -x fails"; exit 1; }
    for program in numbrapix numbraview pnmtonumbra; do
        out=$(hardening-check --nocfprotection "$scratch/root/usr/bin/$program" 2>&1) ||
            fail "hardening-check fails on $program"
        echo "$out"
        # Every protection found, not only "unknown" (fortify says so when
        # no call could be fortified).
        for feature in 'Position Independent Executable' 'Stack protected' 'Fortify Source functions' \
            'Read-only relocations' 'Immediate binding'; do
            grep -q "^ $feature: yes" <<<"$out" || fail "$program: $feature is not yes"
        done
    done
    finish "lint: ok"
    ;;

autopkgtest)
    dir=$(cd "$2" && pwd) version=$3
    arch=$(dpkg --print-architecture)
    as_root=()
    if [ "$(id -u)" -ne 0 ]; then
        sudo -n true 2>/dev/null || { fail "autopkgtest installs the package: it needs root or sudo without a password"; exit 1; }
        as_root=(sudo -n)
    fi
    # One run on this machine at a time: two would install and remove the
    # same package under each other. (One lock file for every user and
    # TMPDIR, opened for reading, which is all flock needs.)
    lock=/tmp/numbra-autopkgtest.lock
    [ -e "$lock" ] || (umask 0 && : >>"$lock")
    exec 9<"$lock" || { fail "cannot open $lock"; exit 1; }
    flock -w 200 9 || { fail "another autopkgtest of numbra holds $lock"; exit 1; }
    installed() { # package
        dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed'
    }
    if installed numbra || installed numbra-dbgsym; then
        fail "numbra is installed on this machine; the test installs and removes it: remove it first (dpkg -r numbra)"
        exit 1
    fi
    # apt waits for the package database another apt or dpkg holds rather
    # than failing.
    printf 'DPkg::Lock::Timeout "120";\n' >"$scratch/apt.conf"
    export APT_CONFIG=$scratch/apt.conf
    remove() {
        local package
        for package in numbra-dbgsym numbra; do
            ! installed $package ||
                "${as_root[@]}" env APT_CONFIG="$APT_CONFIG" apt-get purge -y -qq $package </dev/null >/dev/null 2>&1
        done
    }
    # (autopkgtest's output there is root's.)
    trap 'remove; "${as_root[@]}" rm -rf "$scratch"' EXIT
    # Its log and the summary of the results are read from the output
    # directory, where they are whole. (What it prints interleaves badly
    # in one file: it writes to standard error through a second opening.)
    out=$scratch/out
    "${as_root[@]}" env APT_CONFIG="$APT_CONFIG" autopkgtest --output-dir "$out" \
        "$dir/numbra_${version}_$arch.changes" -- null </dev/null >/dev/null 2>&1
    status=$?
    echo "autopkgtest:"
    cat "$out/summary"
    [ "$status" -eq 0 ] || fail "autopkgtest exits with $status:"$'\n'"$(tail -n 60 "$out/log")"
    grep -qE '^programs +PASS' "$out/summary" || fail "the test 'programs' did not pass"
    remove
    ! installed numbra || fail "numbra is still installed"
    finish "autopkgtest: ok"
    ;;

*)
    echo "usage: debian.sh build source-dir dir version | lint|autopkgtest dir version" >&2
    exit 2
    ;;
esac
