# kz_imported_library(TARGET HEADER LIBRARY [PATH_SUFFIXES dir...]): the
# imported target of a library that has no CMake package of its own, found by
# its header and its library, for the build and for the installed CMake
# package; nothing is defined when either is missing, and the search leaves
# no variable behind.
function(kz_imported_library target header library)
  if(TARGET ${target})
    return()
  endif()
  cmake_parse_arguments(arg "" "" "PATH_SUFFIXES" ${ARGN})
  find_path(includeDir ${header} PATH_SUFFIXES ${arg_PATH_SUFFIXES} NO_CACHE)
  find_library(libraryFile ${library} NO_CACHE)
  if(includeDir AND libraryFile)
    add_library(${target} UNKNOWN IMPORTED)
    set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${libraryFile}"
                                               INTERFACE_INCLUDE_DIRECTORIES "${includeDir}")
  endif()
endfunction()
