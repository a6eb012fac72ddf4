# The README as installed, beside the other documents: each link into the
# source tree leads to the file the install puts in place, relative to the
# README, or, for what is not installed, to the source (packaging/copyright's
# Source). A link to anything else stops the build, so that no installed
# link leads nowhere.
#   cmake -DSOURCE=tree -DOUTPUT=README.md -DMAN=../../man -P installed-readme.cmake
file(READ "${SOURCE}/README.md" text)
file(STRINGS "${SOURCE}/packaging/copyright" source REGEX "^Source: ")
string(REGEX REPLACE "^Source: *" "" source "${source}")
set(installed
  "docs/korvex.1=${MAN}/man1/korvex.1.gz"
  "docs/korvex-recipes.1=${MAN}/man1/korvex-sqlite.1.gz"
  "docs/troubleshooting.md=troubleshooting.md"
  "docs/recipes/README.md=recipes/README.md"
  "examples/README.md=examples/README.md"
  "CONTRIBUTING.md=${source}")
# Each link's "](" marked first: CMake's lists do not split inside brackets.
string(ASCII 31 mark)
string(REPLACE "](" "${mark}(" text "${text}")
string(REGEX MATCHALL "${mark}\\([^)#][^)]*\\)" links "${text}")
list(REMOVE_DUPLICATES links)
foreach(link IN LISTS links)
  string(REGEX REPLACE "^${mark}\\(([^)#]*)(#[^)]*)?\\)$" "\\1" target "${link}")
  set(anchor "${CMAKE_MATCH_2}")
  if(target MATCHES "^[a-z]+:")
    continue()
  endif()
  set(to "")
  foreach(pair IN LISTS installed)
    if(pair MATCHES "^([^=]*)=(.*)$" AND CMAKE_MATCH_1 STREQUAL target)
      set(to "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  if(to STREQUAL "")
    message(FATAL_ERROR "README.md links to ${target}, which is not installed: add it to ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  if(to MATCHES "^[a-z]+:")
    set(anchor "")
  endif()
  string(REPLACE "${link}" "${mark}(${to}${anchor})" text "${text}")
endforeach()
string(REPLACE "${mark}(" "](" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
