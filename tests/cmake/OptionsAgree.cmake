# The options a program's help names and those its manual page names are the
# same set: the two are written by hand, and one falls behind the other.
#
#   cmake -DPROGRAM=path -DHELP=argument -DPAGE=man/NAME.1.in -P OptionsAgree.cmake
foreach(var PROGRAM HELP PAGE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "OptionsAgree: ${var} is not set")
  endif()
endforeach()

execute_process(COMMAND ${PROGRAM} ${HELP} OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "OptionsAgree: ${PROGRAM} ${HELP} exited with ${status}")
endif()
file(READ ${PAGE} page)
string(REPLACE "\\-" "-" page "${page}")

# -x and --long-name where they stand as words, not inside one (read-only) or
# before a number (-9998).
function(options text out)
  # A bracket would hold CMake's list together ([--utf8|--raw]).
  string(REGEX REPLACE "[][]" " " text "${text}")
  string(REGEX MATCHALL "(^|[^A-Za-z0-9-])--?[A-Za-z][A-Za-z0-9-]*" found "${text}")
  set(names)
  foreach(match IN LISTS found)
    string(REGEX REPLACE "^[^-]+" "" match "${match}")
    list(APPEND names ${match})
  endforeach()
  list(REMOVE_DUPLICATES names)
  list(SORT names)
  set(${out} ${names} PARENT_SCOPE)
endfunction()

options("${help}" in_help)
options("${page}" in_page)
set(only_help ${in_help})
list(REMOVE_ITEM only_help ${in_page})
set(only_page ${in_page})
list(REMOVE_ITEM only_page ${in_help})
if(only_help OR only_page OR NOT in_help)
  message(FATAL_ERROR "OptionsAgree: ${PROGRAM} ${HELP} and ${PAGE} differ\n"
                      "  only in the help: ${only_help}\n  only in the page: ${only_page}\n"
                      "  the help names: ${in_help}")
endif()
message(STATUS "${in_help}")
