# SPDX-License-Identifier: ISC
# Sourced by the shell-script tests. A failed check is reported and
# counted rather than ending the script, so that one run shows them all;
# each script works in a fresh directory of its own, removed at exit, so
# that parallel runs never meet.
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/numbra-${0##*/}-XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
# Ends the script: status 1 after any failure, else the message given.
finish() {
    [ "$failures" -eq 0 ] || exit 1
    echo "$1"
}
