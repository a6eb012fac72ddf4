# The directory the Python module goes to under an install's prefix: the one
# where the commands' Python finds it from there. The build asked that Python
# at configure time for the directories it searches, each as BASE=DIRECTORY
# (KORVEX_PYTHON_SITES; BASE "~/..." is under the home of the one who
# installs, "*" any other prefix); the first whose BASE is the prefix is
# taken. Debian's python3 gives /usr=lib/python3/dist-packages,
# /usr/local=lib/python3.X/dist-packages and the user's site,
# ~/.local=lib/python3.X/site-packages. KORVEX_PYTHON_DIR, where set, is the
# directory, absolute or under the prefix.
#   korvex_python_dir(VARIABLE PREFIX)  sets VARIABLE to an absolute path
#   korvex_python_found(PREFIX)         true where the Python looks there
function(korvex_python_match prefix out)
  get_filename_component(prefix "${prefix}" ABSOLUTE)
  set(match "")
  foreach(site IN LISTS KORVEX_PYTHON_SITES)
    string(FIND "${site}" "=" at)
    string(SUBSTRING "${site}" 0 ${at} base)
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${site}" ${at} -1 directory)
    if(base MATCHES "^~/(.*)$" AND DEFINED ENV{HOME})
      set(base "$ENV{HOME}/${CMAKE_MATCH_1}")
    endif()
    if(NOT base STREQUAL "*")
      get_filename_component(base "${base}" ABSOLUTE)
    endif()
    if(base STREQUAL prefix OR (base STREQUAL "*" AND match STREQUAL ""))
      set(match "${base}=${prefix}/${directory}")
      if(NOT base STREQUAL "*")
        break()
      endif()
    endif()
  endforeach()
  set(${out} "${match}" PARENT_SCOPE)
endfunction()

function(korvex_python_dir out prefix)
  get_filename_component(prefix "${prefix}" ABSOLUTE)
  if(NOT "${KORVEX_PYTHON_DIR}" STREQUAL "")
    get_filename_component(directory "${KORVEX_PYTHON_DIR}" ABSOLUTE BASE_DIR "${prefix}")
  else()
    korvex_python_match("${prefix}" match)
    string(REGEX REPLACE "^[^=]*=" "" directory "${match}")
    if(directory STREQUAL "")
      set(directory "${prefix}/lib/python3/dist-packages")
    endif()
  endif()
  set(${out} "${directory}" PARENT_SCOPE)
endfunction()

function(korvex_python_found out prefix)
  set(found FALSE)
  if("${KORVEX_PYTHON_DIR}" STREQUAL "")
    korvex_python_match("${prefix}" match)
    if(match MATCHES "^/")
      set(found TRUE)
    endif()
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
