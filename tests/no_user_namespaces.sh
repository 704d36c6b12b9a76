#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# Where user namespaces are refused (a chroot, many containers), the
# package's testbed fails at once, saying why, rather than wait for
# ctest's timeout. The chroot is this machine's own tree, in a mount
# namespace that goes with the test.
#
# usage: no_user_namespaces.sh source-dir
set -uo pipefail
source_dir=$(cd "$1" && pwd)
. "$(dirname "$0")/script_lib.sh"
mkdir "$scratch/root" "$scratch/debian" "$scratch/testbed" || exit 1
as_root=()
if [ "$(id -u)" -ne 0 ]; then
    as_root=(--user --map-root-user)
    unshare "${as_root[@]}" true 2>/dev/null || { echo "skipped: no user namespace to make the chroot in"; exit 77; }
fi

# A command in the chroot, the same paths there as here; what it takes
# longer than 30 s for counts as waiting. It runs in a PID namespace of
# its own too, so that whatever it leaves running (a child waiting for a
# namespace that was never made) ends with it.
inside() { # command...
    unshare "${as_root[@]}" --mount --pid --fork --kill-child -- \
        bash -c 'mount --rbind / "$1" && exec /usr/sbin/chroot "$1" timeout 30 "${@:2}"' inside "$scratch/root" "$@"
}
out=$(inside unshare --user true 2>&1) && { fail "the chroot allows user namespaces: no test"; finish ""; }
grep -q 'Operation not permitted' <<<"$out" || fail "unshare --user in the chroot: $out"

# Each case: the command, and the one line it must give, as a pattern.
while IFS='|' read -r command want; do
    out=$(inside env TMPDIR="$scratch" bash -c "$command" 2>&1)
    status=$?
    [ "$status" -ne 124 ] || { fail "$command waits"; continue; }
    [ "$status" -eq 1 ] && [ "$(wc -l <<<"$out")" -eq 1 ] && [[ $out =~ $want ]] ||
        fail "$command gives status $status and:"$'\n'"$out"
done <<CASES
'$source_dir/tests/testbed/unshare' --map-auto --map-root-user --mount --pid --fork -- true|^unshare: this machine allows no user namespaces \(unshare --user: .*Operation not permitted\)$
bash '$source_dir/tests/debian.sh' autopkgtest '$scratch/debian' 0 '$scratch/testbed'|^FAIL: no testbed: this machine allows no user namespaces \(unshare --user: .*Operation not permitted\); the package was built
CASES

finish "without user namespaces the testbed fails at once, saying why"
