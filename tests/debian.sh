#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# The Debian package as a packager makes it, in steps that share a
# directory: build (dpkg-buildpackage in a clean copy of the tree), lint,
# and autopkgtest, in a testbed of its own in the build tree, never on
# this machine.
#
# usage: debian.sh build source-dir dir version
#        debian.sh copy source-dir empty-dir   (the copy alone)
#        debian.sh lint dir version
#        debian.sh autopkgtest dir version testbed-dir
set -uo pipefail
mode=$1
. "$(dirname "$0")/script_lib.sh"

# The tree's files as a package is made of them, copied into an empty
# folder.
copy_tree() { # source-dir, folder
    local source_dir=$1 copy=$2 tree exclude=() cache
    # A git work tree of its own gives what git would commit now, through
    # stash create, which fails silently on stale index data (a tree
    # chowned after its clone): hence a refreshed copy of the index.
    if [ "$(git -C "$source_dir" rev-parse --show-toplevel 2>/dev/null)" = "$(cd "$source_dir" && pwd -P)" ]; then
        local -x GIT_AUTHOR_NAME=test GIT_AUTHOR_EMAIL=test@localhost GIT_COMMITTER_NAME=test GIT_COMMITTER_EMAIL=test@localhost
        local -x GIT_INDEX_FILE=$scratch/index
        cp "$(cd "$source_dir" && realpath "$(env -u GIT_INDEX_FILE git rev-parse --git-path index)")" "$GIT_INDEX_FILE" ||
            { fail "cannot copy git's index"; return 1; }
        git -C "$source_dir" update-index -q --refresh >/dev/null
        tree=$(git -C "$source_dir" stash create 2>"$scratch/git.err") ||
            { fail "git stash create fails: $(cat "$scratch/git.err")"; return 1; }
        git -C "$source_dir" archive "${tree:-HEAD}" | tar -x -C "$copy" || { fail "git archive fails"; return 1; }
    else
        # A release tarball's tree: the files git would take into a
        # repository (an empty one of its own, without the user's ignore
        # rules), build trees left out wherever they are.
        while IFS= read -r -d '' cache; do
            exclude+=("--exclude=/${cache%/CMakeCache.txt}/")
        done < <(cd "$source_dir" && find . -mindepth 2 -name CMakeCache.txt -printf '%P\0')
        git init -q "$scratch/repository" &&
            (cd "$source_dir" && git --git-dir="$scratch/repository/.git" -c core.excludesFile=/dev/null \
                ls-files -z --others --exclude-standard "${exclude[@]}") >"$scratch/files" &&
            (cd "$source_dir" && tar -c --null -T "$scratch/files" -f -) | tar -x -C "$copy" ||
            { fail "copying the tree fails"; return 1; }
    fi
}

case $mode in
build)
    source_dir=$(cd "$2" && pwd) dir=$3 version=$4
    rm -rf "$dir" && mkdir -p "$dir" && dir=$(cd "$dir" && pwd) || exit 1
    copy=$dir/numbra-$version
    mkdir "$copy" || exit 1
    copy_tree "$source_dir" "$copy" || exit 1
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
    # Where libnetpbm cannot be found, the package build fails rather
    # than leave pnmtonumbra out (CMake takes the toolchain file from the
    # environment; this one hides everything under /usr).
    printf 'set(CMAKE_IGNORE_PREFIX_PATH /usr /)\n' >"$scratch/no-netpbm.cmake"
    (cd "$dir/unpacked"/* && CMAKE_TOOLCHAIN_FILE=$scratch/no-netpbm.cmake debian/rules build </dev/null \
        >"$dir/no-netpbm.log" 2>&1) &&
        fail "the package builds where libnetpbm is missing"
    grep -q 'libnetpbm not found: pnmtonumbra cannot be built' "$dir/no-netpbm.log" ||
        fail "without libnetpbm the package build fails, but not for it:"$'\n'"$(tail -n 20 "$dir/no-netpbm.log")"
    rm -rf "$dir/unpacked"

    # The README's commands, simulated (no lock is taken, nothing is
    # installed): apt-get reads the build dependencies from the tree and
    # installs the package by its path.
    out=$(cd "$copy" && apt-get -s build-dep ./ </dev/null 2>&1) || fail "apt-get -s build-dep ./:"$'\n'"$out"
    out=$(cd "$copy" && apt-get -s install "../numbra_${version}_$arch.deb" </dev/null 2>&1) &&
        grep -qE "^Inst numbra \($version |^numbra is already the newest version \($version\)" <<<"$out" || fail "apt-get -s install ../numbra_${version}_$arch.deb:"$'\n'"$out"
    finish "build: ok"
    ;;

copy)
    copy_tree "$(cd "$2" && pwd)" "$3" || exit 1
    ;;

lint)
    dir=$(cd "$2" && pwd) version=$3
    arch=$(dpkg --print-architecture)
    # Everything lintian has to say is printed; errors and warnings fail.
    echo "lintian:"
    lintian --fail-on error,warning --display-level '>=pedantic' --display-experimental \
        "$dir/numbra_${version}_$arch.changes" 2>&1
    status=$?
    [ "$status" -eq 0 ] || fail "lintian exits with $status (2: it reports errors or warnings)"
    # The control files as wrap-and-sort -ast writes them.
    out=$(cd "$dir/numbra-$version" && wrap-and-sort -ast --dry-run 2>&1)
    [ -z "$out" ] || fail "wrap-and-sort -ast would change:"$'\n'"$out"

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
    mkdir -p "$4" && testbed=$(cd "$4" && pwd) || exit 1
    arch=$(dpkg --print-architecture)
    # Two runs in one build tree wait for each other.
    exec 9>>"$testbed/lock" || { fail "cannot open $testbed/lock"; exit 1; }
    flock -w 280 9 || { fail "another run holds $testbed/lock"; exit 1; }
    # Said at once, not after mmdebstrap (which as root needs none): a
    # chroot and many containers refuse user namespaces.
    why=$(unshare --user true 2>&1) || {
        fail "no testbed: this machine allows no user namespaces (unshare --user: ${why#unshare: }); the package was built (debian_build), and debian_lint and install_deb test it without a testbed"
        exit 1
    }
    # Without root the testbed maps the user's subordinate ids: where they
    # are missing, the command that adds a free block is named.
    if [ "$(id -u)" -ne 0 ]; then
        user=$(id -un)
        for file in /etc/subuid /etc/subgid; do
            grep -qE "^($user|$(id -u)):[0-9]+:[0-9]+\$" "$file" 2>/dev/null || {
                . "$(dirname "$0")/testbed/ids.sh"
                first=$(free_id_block)
                ids="FIRST-LAST" note=" (a block of 65536 ids that no line there has)"
                [ -z "$first" ] || ids=$first-$((first + 65535)) note=
                fail "no testbed: $file has no subordinate ids for $user; as root, run: usermod --add-subuids $ids --add-subgids $ids $user$note"
                exit 1
            }
        done
    fi
    # Files of the testbed's mapped ids go only in a namespace that maps
    # them too.
    remove_tree() { # dir
        [ -e "$1" ] || return 0
        rm -rf "$1" 2>/dev/null || PATH=$here/testbed:$PATH unshare --map-auto --map-root-user rm -rf "$1"
        [ ! -e "$1" ] || fail "cannot remove $1"
    }
    here=$(cd "$(dirname "$0")" && pwd)
    # What an earlier run left when it was killed: an unpacked testbed,
    # autopkgtest's files, a half-made tarball.
    remove_tree "$testbed/tmp"
    remove_tree "$testbed/out"
    remove_tree "$testbed/testbed.new"
    mkdir "$testbed/tmp" || exit 1
    # However this script ends, even by SIGKILL, its child is signalled
    # (mmdebstrap's with SIGKILL: unshare ignores SIGTERM) and waited for,
    # so that nothing runs on into the next run.
    child=
    # Of this script's descriptors, only the standard three go to the
    # command: Debian 13's mmdebstrap fails where others are open (ctest's
    # log, the lock), its apt hooks losing the one it passes them.
    run() { # output-file signal command...
        local output=$1 signal=$2
        shift 2
        (
            for fd in $(ls /proc/$BASHPID/fd); do
                [ "$fd" -le 2 ] || [ "$fd" -ge 255 ] || exec {fd}>&-
            done
            exec setpriv --pdeathsig "$signal" -- "$@"
        ) </dev/null >"$output" 2>&1 &
        child=$!
        wait "$child"
        local status=$?
        child=
        return $status
    }
    stop_child() {
        [ -n "$child" ] || return 0
        kill -TERM "$child" 2>/dev/null
        local tries
        for tries in $(seq 25); do
            [ "$(awk '{ print $3 }' "/proc/$child/stat" 2>/dev/null)" = Z ] && break
            sleep 0.2
        done
        kill -KILL "$child" 2>/dev/null
        wait "$child" 2>/dev/null
    }
    for signal in TERM:143 INT:130 HUP:129; do
        trap "echo 'autopkgtest: stopped by SIG${signal%:*}' >&2; exit ${signal#*:}" "${signal%:*}"
    done
    trap 'stop_child; remove_tree "$testbed/tmp"; rm -rf "$scratch"' EXIT

    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    [ -n "$codename" ] || { fail "no VERSION_CODENAME in /etc/os-release: which Debian is this?"; exit 1; }
    tarball=$testbed/$codename-$arch.tar
    if [ ! -f "$tarball" ] || [ -n "$(find "$tarball" -mmin +10080)" ]; then
        echo "testbed: mmdebstrap --variant=apt $codename"
        # This machine's sources, so that a mirror of its own serves the
        # testbed too (without package lists, mmdebstrap's default).
        . "$here/testbed/system.sh"
        mapfile -t mirrors < <(release_mirrors "$codename")
        make_system_command
        TMPDIR=$testbed/tmp run "$testbed/mmdebstrap.log" SIGKILL "${make_system[@]}" --variant=apt --format=tar -q "$codename" \
            "$testbed/testbed.new" "${mirrors[@]}" && mv "$testbed/testbed.new" "$tarball" ||
            { fail "no testbed: mmdebstrap fails:"$'\n'"$(tail -n 30 "$testbed/mmdebstrap.log")"; exit 1; }
    fi

    # Its log and the summary of the results are read from the output
    # directory, where they are whole. (What it prints interleaves badly
    # in one file: it writes to standard error through a second opening.)
    # -U brings the testbed's package lists and packages up to date.
    out=$testbed/out
    TMPDIR=$testbed/tmp PATH=$here/testbed:$PATH run /dev/null SIGTERM autopkgtest --output-dir "$out" -U \
        "$dir/numbra_${version}_$arch.changes" -- unshare --tarball "$tarball"
    status=$?
    echo "autopkgtest:"
    cat "$out/summary"
    [ "$status" -eq 0 ] || fail "autopkgtest exits with $status:"$'\n'"$(tail -n 60 "$out/log")"
    grep -qE '^programs +PASS' "$out/summary" || fail "the test 'programs' did not pass"
    finish "autopkgtest: ok"
    ;;

*)
    echo "usage: debian.sh build source-dir dir version | copy source-dir empty-dir | lint dir version | autopkgtest dir version testbed-dir" >&2
    exit 2
    ;;
esac
