# SPDX-License-Identifier: ISC
# Read after project() (common.cmake): a static program links archives.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
