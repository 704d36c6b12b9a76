# SPDX-License-Identifier: ISC
# This machine, with the converter built as the others run it: without its
# one SSE2 instruction, and by clang, the other compiler.
set(CMAKE_CXX_COMPILER clang++)
set(machine_flags -DNUMBRAPIX_PORTABLE)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
