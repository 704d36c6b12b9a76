# SPDX-License-Identifier: ISC
# Sourced by tests/debian.sh, for the package's testbed, and
# tests/fresh_system.sh, for a fresh system of a named release.

# The mirror lines of this machine's sources for a release (its -updates
# and -security too), for mmdebstrap, one a line; nothing when the machine
# has none for it (mmdebstrap then takes Debian's own).
release_mirrors() { # codename
    apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Identifier: Packages' \
        "Architecture: $(dpkg --print-architecture)" 2>/dev/null |
        awk -v c="$1" '$2 == c || $2 == c "-updates" || $2 == c "-security" { print "deb " $0 }' | LC_ALL=C sort -u
}

# mmdebstrap as this user may run it, into the array make_system: in a
# mount namespace, so that its mounts go with it however it ends; another
# user than root is root in a user namespace mapped as autopkgtest's
# runner maps it, the user as root (mmdebstrap's own unshare mode could
# not enter a home only its owner may enter).
make_system_command() {
    if [ "$(id -u)" -eq 0 ]; then
        make_system=(unshare --mount --pid --fork --kill-child --mount-proc mmdebstrap --mode=root)
    else
        make_system=(unshare --map-auto --map-root-user --mount --pid --fork --kill-child --mount-proc
            mmdebstrap --mode=root --skip=chroot/mount/sys)
    fi
}

# mmdebstrap's options that a release needs, into the array
# release_options. The archive reachable here serves an unstable whose
# Release file is past its Valid-Until date, which apt refuses unless
# told; the option stays in the system's apt configuration, for the
# updates and installs run in it. A current Release passes either way.
release_options() { # codename
    release_options=()
    case $1 in
    unstable | sid) release_options+=(--aptopt='Acquire::Check-Valid-Until "false"') ;;
    esac
}
