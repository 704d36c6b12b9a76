#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# The Debian package as a packager makes it, in steps that share a
# directory: build (dpkg-buildpackage in a clean copy of the tree), lint,
# and autopkgtest, in a testbed of its own in the build tree, never on
# this machine. By hand, sbuild does it all for a Debian release: the
# package built by sbuild in a clean chroot of it, linted by its lintian
# in another, and tested in a testbed of it (downloading each system).
#
# usage: debian.sh build source-dir dir version
#        debian.sh copy source-dir empty-dir   (the copy alone)
#        debian.sh lint dir version
#        debian.sh lintian source-tree files...   (lintian alone)
#        debian.sh autopkgtest dir version testbed-dir [suite]
#        debian.sh sbuild suite [dir]   (dir: build/debian-SUITE)
set -uo pipefail
mode=$1
. "$(dirname "$0")/script_lib.sh"
here=$(cd "$(dirname "$0")" && pwd)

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

# Said at once, not after mmdebstrap (which as root needs none): a
# chroot and many containers refuse user namespaces.
need_user_namespaces() { # what is missing then, what is done without it
    local why
    why=$(unshare --user true 2>&1) && return 0
    fail "$1: this machine allows no user namespaces (unshare --user: ${why#unshare: })$2"
    return 1
}

# Without root the systems map the user's subordinate ids: where they
# are missing, the command that adds a free block is named.
need_subordinate_ids() { # what is missing then
    [ "$(id -u)" -ne 0 ] || return 0
    local user file first ids note
    user=$(id -un)
    for file in /etc/subuid /etc/subgid; do
        grep -qE "^($user|$(id -u)):[0-9]+:[0-9]+\$" "$file" 2>/dev/null && continue
        . "$here/testbed/ids.sh"
        first=$(free_id_block)
        ids="FIRST-LAST" note=" (a block of 65536 ids that no line there has)"
        [ -z "$first" ] || ids=$first-$((first + 65535)) note=
        fail "$1: $file has no subordinate ids for $user; as root, run: usermod --add-subuids $ids --add-subgids $ids $user$note"
        return 1
    done
}

# Files of the systems' mapped ids go only in a namespace that maps them
# too.
remove_tree() { # dir
    [ -e "$1" ] || return 0
    rm -rf "$1" 2>/dev/null || PATH=$here/testbed:$PATH unshare --map-auto --map-root-user rm -rf "$1"
    [ ! -e "$1" ] || fail "cannot remove $1"
}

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
supervise() { # name for the message, what to remove at the end
    local signal
    for signal in TERM:143 INT:130 HUP:129; do
        trap "echo '$1: stopped by SIG${signal%:*}' >&2; exit ${signal#*:}" "${signal%:*}"
    done
    trap "stop_child; remove_tree $(printf %q "$2"); rm -rf \"\$scratch\"" EXIT
}

# A system made by mmdebstrap (its options, then the suite and the
# target), with a temporary folder in TMPDIR.
bootstrap() { # log, suite, target, options...
    local log=$1 suite=$2 target=$3 mirrors
    shift 3
    . "$here/testbed/system.sh"
    mapfile -t mirrors < <(release_mirrors "$suite")
    release_options "$suite"
    make_system_command
    run "$log" SIGKILL "${make_system[@]}" -q "$@" "${release_options[@]}" "$suite" "$target" "${mirrors[@]}"
}

# A system's tarball is made again after a week.
stale() { # tarball
    [ ! -f "$1" ] || [ -n "$(find "$1" -mmin +10080)" ]
}

# Everything lintian has to say is printed; errors, warnings and
# informational tags fail, the pedantic ones are mended or kept with their
# reason beside them.
run_lintian() { # source tree, files...
    local tree=$1 options standards policy
    shift
    options=(--fail-on error,warning,info --display-level '>=pedantic' --display-experimental)
    # A lintian older than the package's Policy says so
    # (newer-standards-version): passed over on that lintian alone, the one
    # whose newest Policy release is older than the Standards-Version.
    standards=$(sed -n 's/^Standards-Version: *//p' "$tree/debian/control")
    policy=$(perl -MJSON::PP -0777 -ne 'print "$_->{version}\n" for @{decode_json($_)->{releases}}' \
        /usr/share/lintian/data/debian-policy/releases.json 2>/dev/null | sort -V | tail -n 1)
    [ -n "$policy" ] || { echo "cannot read the Policy releases that lintian knows"; return 1; }
    if dpkg --compare-versions "$standards" gt "$policy"; then
        echo "lintian knows Policy up to $policy, older than Standards-Version $standards: its newer-standards-version is passed over"
        options+=(--suppress-tags newer-standards-version)
    fi
    lintian "${options[@]}" "$@" 2>&1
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

lintian)
    run_lintian "$2" "${@:3}"
    ;;

lint)
    dir=$(cd "$2" && pwd) version=$3
    arch=$(dpkg --print-architecture)
    # The .changes as an upload, when it names the changelog's
    # distribution; sbuild -d names the release it built for, and the
    # packages it lists are linted alone (the source's tarball through its
    # .dsc).
    changes=$dir/numbra_${version}_$arch.changes
    targets=("$changes")
    distribution=$(sed -n 's/^Distribution: //p' "$changes")
    if [ "$distribution" != "$(dpkg-parsechangelog -l "$dir/numbra-$version/debian/changelog" -S Distribution)" ]; then
        targets=()
        for file in $(sed -n '/^Files:/,/^[^ ]/s/^ .* //p' "$changes"); do
            case $file in *.dsc | *.deb | *.buildinfo) targets+=("$dir/$file") ;; esac
        done
    fi
    echo "lintian:"
    run_lintian "$dir/numbra-$version" "${targets[@]}"
    status=$?
    [ "$status" -eq 0 ] || fail "lintian exits with $status (2: it reports errors, warnings or informational tags)"
    # The control files as wrap-and-sort -ast writes them.
    out=$(cd "$dir/numbra-$version" && wrap-and-sort -ast --dry-run 2>&1)
    [ -z "$out" ] || fail "wrap-and-sort -ast would change:"$'\n'"$out"

    dpkg -x "$dir/numbra_${version}_$arch.deb" "$scratch/root" || { fail "dpkg -x fails"; exit 1; }
    # Control flow protection is x86's and branch protection arm64's; a
    # hardening-check that knows of the latter (Debian 13's) looks for it
    # on every machine, and amd64's programs (Debian's own gs too) have none.
    checks=(--nocfprotection)
    grep -q -- '--nobranchprotection' <<<"$(hardening-check --help 2>&1)" && checks+=(--nobranchprotection)
    for program in numbrapix numbraview pnmtonumbra; do
        out=$(hardening-check "${checks[@]}" "$scratch/root/usr/bin/$program" 2>&1) ||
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
    dir=$(cd "$2" && pwd) version=$3 suite=${5:-}
    mkdir -p "$4" && testbed=$(cd "$4" && pwd) || exit 1
    arch=$(dpkg --print-architecture)
    # Two runs in one build tree wait for each other.
    exec 9>>"$testbed/lock" || { fail "cannot open $testbed/lock"; exit 1; }
    flock -w 280 9 || { fail "another run holds $testbed/lock"; exit 1; }
    need_user_namespaces "no testbed" "; the package was built (debian_build), and debian_lint and install_deb test it without a testbed" ||
        exit 1
    need_subordinate_ids "no testbed" || exit 1
    # What an earlier run left when it was killed: an unpacked testbed,
    # autopkgtest's files, a half-made tarball.
    remove_tree "$testbed/tmp"
    remove_tree "$testbed/out"
    remove_tree "$testbed/testbed.new"
    mkdir "$testbed/tmp" || exit 1
    supervise autopkgtest "$testbed/tmp"

    # This machine's release, unless another is named.
    [ -n "$suite" ] || suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    [ -n "$suite" ] || { fail "no VERSION_CODENAME in /etc/os-release: which Debian is this?"; exit 1; }
    tarball=$testbed/$suite-$arch.tar
    if stale "$tarball"; then
        echo "testbed: mmdebstrap --variant=apt $suite"
        TMPDIR=$testbed/tmp bootstrap "$testbed/mmdebstrap.log" "$suite" "$testbed/testbed.new" --variant=apt --format=tar &&
            mv "$testbed/testbed.new" "$tarball" ||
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

sbuild)
    [ -n "${2:-}" ] || { echo "usage: debian.sh sbuild suite [dir]" >&2; exit 2; }
    suite=$2 top=$(cd "$here/.." && pwd)
    dir=${3:-${NUMBRA_BUILD_ROOT:-$top/build}/debian-$suite}
    mkdir -p "$dir" && dir=$(cd "$dir" && pwd) || exit 1
    version=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version) arch=$(dpkg --print-architecture)
    for tool in sbuild mmdebstrap autopkgtest newuidmap; do
        command -v "$tool" >/dev/null || { fail "$tool is missing: apt-get install sbuild mmdebstrap autopkgtest uidmap"; exit 1; }
    done
    exec 8>>"$dir/lock" || { fail "cannot open $dir/lock"; exit 1; }
    flock -n 8 || { fail "another run holds $dir/lock"; exit 1; }
    need_user_namespaces "no chroot" "" || exit 1
    need_subordinate_ids "no chroot" || exit 1
    # What the last run made goes first, so that nothing of it is taken
    # for this one's; the chroot's tarball stays for a week.
    package=$dir/package
    remove_tree "$package"
    remove_tree "$dir/tmp"
    remove_tree "$dir/chroot.new"
    mkdir -p "$package/source" "$package/numbra-$version" "$dir/tmp" || exit 1
    supervise sbuild "$dir/tmp"
    step() { # what is done
        echo "$1 ($((SECONDS - started)) s)"
        started=$SECONDS
    }
    started=$SECONDS

    copy_tree "$top" "$package/numbra-$version" || exit 1
    (cd "$package/source" && dpkg-source -b "$package/numbra-$version" >"$package/dpkg-source.log" 2>&1) ||
        { fail "dpkg-source -b fails:"$'\n'"$(cat "$package/dpkg-source.log")"; exit 1; }
    tarball=$dir/$suite-$arch-buildd.tar
    if stale "$tarball"; then
        TMPDIR=$dir/tmp bootstrap "$dir/mmdebstrap.log" "$suite" "$dir/chroot.new" --variant=buildd --format=tar &&
            mv "$dir/chroot.new" "$tarball" ||
            { fail "no chroot: mmdebstrap fails:"$'\n'"$(tail -n 30 "$dir/mmdebstrap.log")"; exit 1; }
        step "chroot: mmdebstrap --variant=buildd $suite"
    fi

    # sbuild maps the ids that /etc/subuid and /etc/subgid give the user;
    # root, who has none there by default, is given a free block in files
    # of its own, mounted over them in a namespace of their own, and this
    # machine's files stay as they are. Its chroot is unpacked in the
    # build tree.
    sbuild=(sbuild)
    if [ "$(id -u)" -eq 0 ]; then
        . "$here/testbed/ids.sh"
        base=$(free_id_block)
        [ -n "$base" ] || { fail "cannot read /etc/subuid and /etc/subgid"; exit 1; }
        printf 'root:%d:65536\n' "$base" >"$dir/tmp/subuid" && cp "$dir/tmp/subuid" "$dir/tmp/subgid" || exit 1
        sbuild=(unshare --mount sh -c 'mount --bind "$1" /etc/subuid && mount --bind "$2" /etc/subgid && shift 2 && exec "$@"'
            sh "$dir/tmp/subuid" "$dir/tmp/subgid" sbuild)
    fi
    printf '$unshare_tmpdir_template = "%s/tmp/tmp.sbuild.XXXXXXXXXX";\n1;\n' "$dir" >"$dir/tmp/sbuild.conf" || exit 1
    cd "$package" || exit 1
    SBUILD_CONFIG=$dir/tmp/sbuild.conf run "$package/sbuild.log" SIGTERM "${sbuild[@]}" \
        --chroot-mode=unshare --chroot="$tarball" -d "$suite" --source --no-run-lintian "source/numbra_$version.dsc"
    status=$?
    [ "$status" -eq 0 ] && [ -f "$package/numbra_${version}_$arch.changes" ] ||
        { fail "sbuild exits with $status:"$'\n'"$(tail -n 40 "$package/numbra_${version}_$arch.build" 2>/dev/null || tail -n 40 "$package/sbuild.log")"; exit 1; }
    sed -n -e 's/^Toolchain package versions: /toolchain: /p' \
        -e '/^| Summary/,$s/^\(Build-Time\|Status\): /sbuild: \1: /p' "$package/numbra_${version}_$arch.build"
    step "sbuild: ok"

    # This script's lint in a system of that release with its lintian and
    # devscripts (wrap-and-sort needs python3-debian), never installed on
    # this machine.
    export NUMBRA_TESTS=$here NUMBRA_PACKAGE=$package NUMBRA_VERSION=$version
    TMPDIR=$dir/tmp bootstrap "$package/lint-system.log" "$suite" /dev/null --variant=apt \
        --include=lintian,devscripts,python3-debian \
        --customize-hook='mkdir "$1/numbra" && cp -a "$NUMBRA_TESTS" "$NUMBRA_PACKAGE" "$1/numbra"' \
        --customize-hook='chroot "$1" env TMPDIR=/tmp bash /numbra/tests/debian.sh lint /numbra/package "$NUMBRA_VERSION" \
            >"$NUMBRA_PACKAGE/lint.log" 2>&1; echo $? >"$NUMBRA_PACKAGE/lint.status"' ||
        { fail "no system for lintian: mmdebstrap fails:"$'\n'"$(tail -n 30 "$package/lint-system.log")"; exit 1; }
    cat "$package/lint.log"
    [ "$(cat "$package/lint.status")" = 0 ] || fail "the lint in $suite fails"
    step "lint in $suite"

    run "$package/autopkgtest.log" SIGTERM bash "$here/debian.sh" autopkgtest "$package" "$version" "$dir/testbed" "$suite" ||
        fail "the autopkgtest in $suite fails"
    cat "$package/autopkgtest.log"
    step "autopkgtest in $suite"
    finish "sbuild: the package builds, lints and passes its tests in $suite"
    ;;

*)
    echo "usage: debian.sh build source-dir dir version | copy source-dir empty-dir | lint dir version | lintian source-tree files... | autopkgtest dir version testbed-dir [suite] | sbuild suite [dir]" >&2
    exit 2
    ;;
esac
