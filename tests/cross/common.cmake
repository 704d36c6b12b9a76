# SPDX-License-Identifier: ISC
# Included by each machine's file, after what it sets (machine_flags:
# its own compiler flags). The programs are built as Debian builds
# a package for its machine (no build type's flags: -O2), and static, so
# that qemu-user runs them without that machine's shared libraries; what
# they link with is found under CMAKE_FIND_ROOT_PATH alone (the machine's
# packages, unpacked by tests/cross.sh), never on this machine.
set(CMAKE_CXX_FLAGS_INIT "-O2 ${machine_flags}")
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# project() sets the platform's library suffixes after this file is read.
set(CMAKE_PROJECT_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/archives.cmake)
