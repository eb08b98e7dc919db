# kz::uchardet, the character set detector (libuchardet-dev) with which the
# table reader chooses a table's code page. It has no CMake package of its
# own; found by its header and library for the build and for the installed
# CMake package, its variables staying inside the block.
if(NOT TARGET kz::uchardet)
  block()
    find_path(includeDir uchardet.h PATH_SUFFIXES uchardet NO_CACHE)
    find_library(library uchardet NO_CACHE)
    if(includeDir AND library)
      add_library(kz::uchardet UNKNOWN IMPORTED)
      set_target_properties(kz::uchardet PROPERTIES IMPORTED_LOCATION "${library}"
                                                    INTERFACE_INCLUDE_DIRECTORIES "${includeDir}")
    endif()
  endblock()
endif()
