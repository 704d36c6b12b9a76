#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# The helpers that numbrapix and pnmtonumbra share (usage, fatal,
# allocate, write_all, the byte-order words) are one block that each
# program, being one file, holds a copy of: the two copies are the same,
# line for line.
#
# usage: shared_code.sh source-dir
set -uo pipefail
source_dir=$1
. "$(dirname "$0")/script_lib.sh"

# The block: from the rule line before its heading to the next rule line.
block() {
    awk '/^\/\/ -+$/ { if (on) exit; rule = $0; next }
        /^\/\/ What numbrapix \(converter\/numbrapix\.cpp\) and pnmtonumbra$/ { on = 1; print rule }
        on { print } { rule = "" }' "$1"
}
block "$source_dir/converter/numbrapix.cpp" >"$scratch/numbrapix"
block "$source_dir/encoder/pnmtonumbra.cpp" >"$scratch/pnmtonumbra"
for program in numbrapix pnmtonumbra; do
    grep -q 'static void \*allocate(' "$scratch/$program" || fail "$program: no shared block found"
done
differences=$(diff "$scratch/numbrapix" "$scratch/pnmtonumbra") ||
    fail "the shared blocks of converter/numbrapix.cpp and encoder/pnmtonumbra.cpp differ:"$'\n'"$differences"

finish "numbrapix and pnmtonumbra share one block of helpers"
