# kz::libmd, the digest functions of libmd (libmd-dev): MD5 without the
# start-up of OpenSSL's providers, which costs a short run of the tool more
# than a millisecond. Used by the build and by the installed CMake package;
# its variables stay inside the block.
if(NOT TARGET kz::libmd)
  block()
    find_path(includeDir md5.h NO_CACHE)
    find_library(library md NO_CACHE)
    if(includeDir AND library)
      add_library(kz::libmd UNKNOWN IMPORTED)
      set_target_properties(kz::libmd PROPERTIES IMPORTED_LOCATION "${library}"
                                                 INTERFACE_INCLUDE_DIRECTORIES "${includeDir}")
    endif()
  endblock()
endif()
