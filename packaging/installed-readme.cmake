# A document as installed among the others (the README, the troubleshooting
# guide, the recipes' guide): each link into the source tree leads to the
# file the install puts in place, relative to the document, or, for what is
# not installed, to the source (packaging/copyright's Source). A link to
# anything else stops the build, so that no installed link leads nowhere.
#   cmake -DSOURCE=tree -DDOCUMENT=docs/recipes/README.md -DINSTALLED=recipes
#         -DMAN=../../man -DOUTPUT=file -P installed-readme.cmake
# DOCUMENT is the document's path in the tree, INSTALLED its folder in the
# documents' folder ("" for the folder itself), MAN the manual pages' folder
# from the documents' folder.
file(READ "${SOURCE}/${DOCUMENT}" text)
file(STRINGS "${SOURCE}/packaging/copyright" source REGEX "^Source: ")
string(REGEX REPLACE "^Source: *" "" source "${source}")
# Where each file of the tree is installed, from the documents' folder.
set(installed
  "README.md=README.md"
  "docs/korvex.1=${MAN}/man1/korvex.1.gz"
  "docs/korvex-recipes.1=${MAN}/man1/korvex-sqlite.1.gz"
  "docs/troubleshooting.md=troubleshooting.md"
  "docs/recipes/README.md=recipes/README.md"
  "examples/README.md=examples/README.md"
  "CONTRIBUTING.md=${source}")
# Paths are worked out under a made-up root, and then made relative again.
set(tree /tree)
set(docs /prefix/share/doc/korvex)
get_filename_component(from "${tree}/${DOCUMENT}" DIRECTORY)
get_filename_component(here "${docs}/${INSTALLED}" ABSOLUTE)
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
  get_filename_component(path "${target}" ABSOLUTE BASE_DIR "${from}")
  file(RELATIVE_PATH path "${tree}" "${path}")
  set(to "")
  foreach(pair IN LISTS installed)
    if(pair MATCHES "^([^=]*)=(.*)$" AND CMAKE_MATCH_1 STREQUAL path)
      set(to "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  if(to STREQUAL "")
    message(FATAL_ERROR "${DOCUMENT} links to ${target}, which is not installed: add it to ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  if(to MATCHES "^[a-z]+:")
    set(anchor "")
  else()
    get_filename_component(to "${to}" ABSOLUTE BASE_DIR "${docs}")
    file(RELATIVE_PATH to "${here}" "${to}")
  endif()
  string(REPLACE "${link}" "${mark}(${to}${anchor})" text "${text}")
endforeach()
string(REPLACE "${mark}(" "](" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
