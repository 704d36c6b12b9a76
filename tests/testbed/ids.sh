# SPDX-License-Identifier: ISC
# Sourced by tests/testbed/unshare and tests/debian.sh.
#
# The first free block of 65536 subordinate ids: above every block in
# /etc/subuid and /etc/subgid and above the range useradd gives blocks
# from (SUB_UID_MAX and SUB_GID_MAX of /etc/login.defs), so that no user
# has it or will be given it. Prints nothing when the files cannot be read.
free_id_block() {
    awk -F: '
        FILENAME ~ /login.defs$/ { if (sub(/^[ \t]*SUB_[UG]ID_MAX[ \t]+/, "") && $0 + 1 > top) top = $0 + 1; next }
        NF >= 3 { if ($2 + $3 > top) top = $2 + $3 }
        END { if (top < 600100001) top = 600100001; print int((top + 65535) / 65536) * 65536 }' \
        /etc/login.defs /etc/subuid /etc/subgid 2>/dev/null
}
