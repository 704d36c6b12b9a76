#!/usr/bin/env bash
# SPDX-License-Identifier: ISC
# The README's commands as written: its quick start is the command that
# builds the programs and converts an example, then bash tests/run, which
# is all that CI runs; it installs with cmake --install, and builds and
# installs the Debian package of this version with Debian's commands.
# tests/install.sh runs them as the README gives them.
#
# usage: readme.sh source-dir version
set -uo pipefail
source_dir=$(cd "$1" && pwd) version=$2
. "$(dirname "$0")/script_lib.sh"
readme=$source_dir/README.md

# The quick start is these two commands alone, in this order, and CI runs
# the second and nothing else.
quick_start='bash packages.sh && cmake -S . -B build -DBUILD_TESTING=OFF && cmake --build build && ./build/numbrapix examples/sunset.txt > sunset.ppm'
got=$(sed -n '/^## Quick start/,/^## /{/^```sh$/,/^```$/p}' "$readme" | sed '/^```/d')
[ "$got" = "$quick_start"$'\n''bash tests/run' ] || fail "the README's quick start is not $quick_start, then bash tests/run:"$'\n'"$got"
[ "$(grep -v '^#' "$source_dir/.ci/run")" = 'exec bash tests/run' ] || fail ".ci/run runs more than bash tests/run"

grep -qF -- 'cmake --install build --prefix ' "$readme" || fail "the README does not install with cmake --install"
# (Those that need root are run as root or with sudo.)
for command in 'apt-get build-dep ./' 'dpkg-buildpackage -us -uc -b' \
    "apt-get install ../numbra_${version}_\$(dpkg --print-architecture).deb"; do
    grep -qxF -e "$command" -e "sudo $command" "$readme" ||
        fail "README lacks the line '$command' (to build and install the package)"
done

finish "the README's commands are as written"
