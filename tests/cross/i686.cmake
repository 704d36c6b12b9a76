# SPDX-License-Identifier: ISC
# i686, Debian's i386 baseline: 32-bit sizes, and no SSE2, so that doubles
# are computed in the x87 unit, which is the point of this build: it fails
# should the compiler's default move to SSE2.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dM -E -x c++ /dev/null OUTPUT_VARIABLE macros)
if(macros MATCHES "__SSE2__")
  message(FATAL_ERROR "${CMAKE_CXX_COMPILER} targets SSE2 by default")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
