#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# The README's quick start on a fresh minimal Debian of a named release, as
# a new user meets it: mmdebstrap makes the system (--variant=important,
# what a minimal install has: no compiler, no sudo), and the README's two
# commands run in it, from a copy of the files git would commit, once as
# root and once, in another fresh copy of the system, as a new user
# (adduser) whom sudo lets in without a password. Each command is timed;
# printed are its time, its status, the packages it installed (how many,
# how many MB downloaded and installed) and its last line. It downloads a
# system and hundreds of packages, so it is not part of tests/run.
#
# usage: fresh_system.sh SUITE [DIR]
#   SUITE: a Debian release as mmdebstrap names it: bookworm, trixie, unstable
#   DIR: where the system's tarball (made again after a day), the systems
#        and the commands' output go (default build/fresh)
#   NUMBRA_FRESH_AS=root or NUMBRA_FRESH_AS=user runs only that one.
set -uo pipefail
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: fresh_system.sh SUITE [DIR]" >&2; exit 2; }
suite=$1
source_dir=$(cd "$(dirname "$0")/.." && pwd)
here=$source_dir/tests
dir=${2:-$source_dir/build/fresh}
# The system's root is the machine's, as on a machine of that release: in
# a user namespace, the sysfs that mmdebstrap mounts for the package's
# testbed would be refused (it needs a network namespace of its own, and
# the system needs the machine's network).
[ "$(id -u)" -eq 0 ] || {
    echo "fresh_system.sh: run it as root (sudo bash tests/fresh_system.sh $*): the system's root is the machine's" >&2
    exit 1
}
mkdir -p "$dir/tmp" && dir=$(cd "$dir" && pwd) || exit 1
export TMPDIR=$dir/tmp
. "$here/testbed/system.sh"

arch=$(dpkg --print-architecture)
tarball=$dir/$suite-$arch.tar
if [ ! -f "$tarball" ] || [ -n "$(find "$tarball" -mmin +1440)" ]; then
    echo "fresh_system.sh: mmdebstrap --variant=important $suite"
    mapfile -t mirrors < <(release_mirrors "$suite")
    release_options "$suite"
    make_system_command
    "${make_system[@]}" --variant=important --format=tar -q "${release_options[@]}" "$suite" "$tarball.new" "${mirrors[@]}" \
        </dev/null >"$dir/$suite-mmdebstrap.log" 2>&1 && mv "$tarball.new" "$tarball" || {
        tail -n 30 "$dir/$suite-mmdebstrap.log" >&2
        echo "fresh_system.sh: mmdebstrap fails for $suite" >&2
        exit 1
    }
fi

# The tree as git would commit it, copied once for both systems.
tree=$dir/$suite-tree
rm -rf "$tree" && mkdir "$tree" && bash "$here/debian.sh" copy "$source_dir" "$tree" || exit 1

# What runs in the system, as its root: the README's two commands, as
# root or as the new user, each timed, with the packages it installed.
cat >"$tree.sh" <<'EOF'
set -u
who=$1
out=/var/log/numbra-fresh
mkdir -p "$out"
mapfile -t commands < <(sed -n '/^## Quick start/,/^## /{/^```sh$/,/^```$/p}' /numbra/README.md | sed '/^```/d')
[ ${#commands[@]} -eq 2 ] || { echo "the README's quick start is not two commands: ${commands[*]}" >"$out/summary"; exit 1; }
if [ "$who" = root ]; then
    mv /numbra /root/numbra
    run() { cd /root/numbra && bash -c "$1"; }
else
    # sudo first, which a minimal system lacks, and a user of the group
    # sudo whom it asks for no password (the run has no terminal to type
    # one at); the packages that counts are the commands' alone.
    { apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y sudo &&
        adduser --disabled-password --comment '' tester && adduser tester sudo &&
        echo 'tester ALL=(ALL:ALL) NOPASSWD: ALL' >/etc/sudoers.d/tester && chmod 440 /etc/sudoers.d/tester &&
        mv /numbra /home/tester/numbra && chown -R tester:tester /home/tester/numbra; } </dev/null >"$out/user.log" 2>&1 ||
        { echo "cannot make the user: $(tail -n 5 "$out/user.log")" >"$out/summary"; exit 1; }
    run() { su --login tester -c "cd numbra && $1"; }
fi
installed() { dpkg-query -W -f='${db:Status-Abbrev} ${Package}:${Architecture} ${Installed-Size}\n' | awk '$1 == "ii" { print $2, $3 }' | LC_ALL=C sort; }
debs() { find /var/cache/apt/archives -maxdepth 1 -name '*.deb' -printf '%f %s\n' | LC_ALL=C sort; }
n=0 failed=0
for command in "${commands[@]}"; do
    n=$((n + 1))
    installed >"$out/before" && debs >"$out/debs-before"
    start=$(date +%s.%N)
    run "$command" </dev/null >"$out/command-$n.log" 2>&1
    status=$?
    end=$(date +%s.%N)
    [ "$status" -eq 0 ] || failed=1
    installed | LC_ALL=C comm -13 "$out/before" - >"$out/installed-$n"
    debs | LC_ALL=C comm -13 "$out/debs-before" - >"$out/downloaded-$n"
    printf '%s, command %d: %.0f s, status %d, %d packages installed (%.0f MB downloaded, %.0f MB installed): %s\n    last line: %s\n' \
        "$who" "$n" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" "$status" "$(wc -l <"$out/installed-$n")" \
        "$(awk '{ s += $2 } END { print s / 1e6 }' "$out/downloaded-$n")" \
        "$(awk '{ s += $2 } END { print s / 1024 }' "$out/installed-$n")" "$command" \
        "$(tail -n 1 "$out/command-$n.log")" >>"$out/summary"
    [ "$status" -eq 0 ] || break
done
exit $failed
EOF

child=
stop_system() {
    [ -n "$child" ] || return 0
    kill -KILL $(ps -o pid= --ppid "$child") "$child" 2>/dev/null
    wait "$child" 2>/dev/null
}
trap stop_system EXIT
for signal in TERM:143 INT:130 HUP:129; do
    trap "echo 'fresh_system.sh: stopped by SIG${signal%:*}' >&2; exit ${signal#*:}" "${signal%:*}"
done
status=0
for who in ${NUMBRA_FRESH_AS:-root user}; do
    case $who in root | user) ;; *) echo "fresh_system.sh: NUMBRA_FRESH_AS is root or user, not $who" >&2; exit 2 ;; esac
    root=$dir/$suite-$who
    rm -rf "$root" && mkdir "$root" && tar -xf "$tarball" -C "$root" || exit 1
    cp -a "$tree" "$root/numbra" && cp "$tree.sh" "$root/numbra-fresh.sh" || exit 1
    # As Debian's installer writes it, so that sudo can resolve the host's
    # name.
    printf '127.0.1.1\t%s\n' "$(hostname)" >>"$root/etc/hosts"
    echo "fresh_system.sh: $suite as $who (in $root)"
    # Entered through pivot_root in namespaces of its own (mount, PID,
    # UTS and IPC) that end with it, all it starts killed: what it mounts
    # and the host name it may set stay in it. The devices are the
    # machine's, with a pty instance and shared memory of the system's
    # own.
    # However this script ends, the system's first process is killed, and
    # with it all in its PID namespace (unshare's --kill-child alone
    # misses it where unshare itself is killed).
    unshare --mount --pid --fork --kill-child --uts --ipc -- bash -c '
        root=$1 who=$2
        mount --bind "$root" "$root" && mount -t proc proc "$root/proc" && mount --rbind /sys "$root/sys" &&
            mount --rbind /dev "$root/dev" && mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm" &&
            mount -t devpts -o newinstance,ptmxmode=0666,mode=620,gid=5 devpts "$root/dev/pts" &&
            mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx" &&
            cd "$root" && mkdir .machine && pivot_root . .machine && umount -l /.machine && rmdir /.machine || exit 1
        exec env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root TERM=dumb \
            /bin/bash /numbra-fresh.sh "$who"' enter "$root" "$who" </dev/null &
    child=$!
    wait "$child" || status=1
    child=
    cat "$root/var/log/numbra-fresh/summary" 2>/dev/null || { echo "fresh_system.sh: $suite as $who: nothing ran" >&2; status=1; }
    echo "    (output in $root/var/log/numbra-fresh)"
done
exit $status
