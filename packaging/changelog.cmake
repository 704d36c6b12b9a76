# SPDX-License-Identifier: ISC
# Writes the Debian package's changelog from CHANGELOG.md, so that the two
# never disagree: each "## X.Y.Z (YYYY-MM-DD)" entry becomes a Debian
# entry for that version, its "- " items become "  * " items (their
# continuation lines, indented by two, are indented by four), and the
# entry closes with the maintainer and the date.
#
# usage: cmake -DCHANGELOG=CHANGELOG.md -DPACKAGE=name -DMAINTAINER="Name <address>"
#              -DOUTPUT=file -P changelog.cmake

foreach(variable CHANGELOG PACKAGE MAINTAINER OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "changelog.cmake: ${variable} is not set")
  endif()
endforeach()

# Debian's dates name the weekday; this is Sakamoto's rule for it
# (0 is Sunday).
function(weekday year month day result)
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR index "${month} - 1")
  list(GET offsets ${index} offset)
  if(month LESS 3)
    math(EXPR year "${year} - 1")
  endif()
  math(EXPR number "(${year} + ${year} / 4 - ${year} / 100 + ${year} / 400 + ${offset} + ${day}) % 7")
  set(${result} ${number} PARENT_SCOPE)
endfunction()

# The lines, taken one by one from the text rather than as a CMake list,
# in which a ";" or a "[" of the text would split or join them.
file(READ ${CHANGELOG} rest)
set(count 0)
while(NOT rest STREQUAL "")
  string(FIND "${rest}" "\n" end)
  if(end EQUAL -1)
    string(LENGTH "${rest}" end)
  endif()
  string(SUBSTRING "${rest}" 0 ${end} line_${count})
  math(EXPR end "${end} + 1")
  string(SUBSTRING "${rest}" ${end} -1 rest)
  math(EXPR count "${count} + 1")
endwhile()
set(heading "^## ([0-9]+\\.[0-9]+\\.[0-9]+) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)$")

# First the entries' headings, to count them: Debian's dates have a time
# of day, CHANGELOG.md's do not, and two releases may share a day, so each
# entry is dated its rank from the oldest in minutes after midnight, which
# keeps later releases later.
set(entries 0)
foreach(number RANGE ${count})
  if("${line_${number}}" MATCHES "${heading}")
    math(EXPR entries "${entries} + 1")
  endif()
endforeach()
if(entries EQUAL 0)
  message(FATAL_ERROR "changelog.cmake: no \"## X.Y.Z (YYYY-MM-DD)\" entry in ${CHANGELOG}")
endif()

set(days Sun Mon Tue Wed Thu Fri Sat)
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
set(text "")
set(trailer "")
set(rank ${entries})
foreach(number RANGE ${count})
  set(line "${line_${number}}")
  if(line MATCHES "${heading}")
    set(version ${CMAKE_MATCH_1})
    set(year ${CMAKE_MATCH_2})
    set(month ${CMAKE_MATCH_3})
    set(day ${CMAKE_MATCH_4})
    # Leading zeros dropped, so that no one reads 08 as octal.
    string(REGEX REPLACE "^0" "" month "${month}")
    string(REGEX REPLACE "^0" "" day "${day}")
    math(EXPR rank "${rank} - 1")
    math(EXPR hour "${rank} / 60")
    math(EXPR minute "${rank} % 60")
    weekday(${year} ${month} ${day} weekday_number)
    list(GET days ${weekday_number} weekday)
    math(EXPR index "${month} - 1")
    list(GET months ${index} month_name)
    string(REGEX REPLACE "^([0-9])$" "0\\1" hour "${hour}")
    string(REGEX REPLACE "^([0-9])$" "0\\1" minute "${minute}")
    string(APPEND text "${trailer}${PACKAGE} (${version}) unstable; urgency=medium\n\n")
    set(trailer "\n -- ${MAINTAINER}  ${weekday}, ${day} ${month_name} ${year} ${hour}:${minute}:00 +0000\n\n")
  elseif(line MATCHES "^- (.*)$" AND NOT trailer STREQUAL "")
    string(APPEND text "  * ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^  ([^ ].*)$" AND NOT trailer STREQUAL "")
    string(APPEND text "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
string(APPEND text "${trailer}")
# The last entry's trailer ends the file with a single newline.
string(REGEX REPLACE "\n\n$" "\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
