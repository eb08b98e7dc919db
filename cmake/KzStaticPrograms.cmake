# The imported targets whose archives these are.
set(KZ_ARCHIVED_TARGETS LibXml2::LibXml2 SQLite::SQLite3 ZLIB::ZLIB ICU::uc OpenSSL::Crypto kz::libmd kz::uchardet)

# The archives that a program marked by kz_static_program() links in place of
# the shared libraries, in the order pkg-config gives for a static link.
# libxml2's archive brings ICU's converters and with them ICU's data, about
# 30 MB of each program; it is mapped, not read, so a run pays nothing for it.
pkg_check_modules(KZ_THIRD_PARTY REQUIRED libxml-2.0 sqlite3 icu-uc libcrypto libmd zlib uchardet)
set(KZ_STATIC_ARCHIVES)
foreach(name IN LISTS KZ_THIRD_PARTY_STATIC_LIBRARIES)
  if(name MATCHES "^(c|m|dl|rt|pthread|stdc\\+\\+)$")
    continue()  # libc's own, shared; the C++ library is linked as every program links it
  endif()
  find_library(KZ_ARCHIVE_${name} NAMES lib${name}.a
               HINTS ${KZ_THIRD_PARTY_STATIC_LIBRARY_DIRS} NO_CACHE)
  if(NOT KZ_ARCHIVE_${name})
    message(FATAL_ERROR "KZ_STATIC_PROGRAMS: lib${name}.a is missing (or configure with -DKZ_STATIC_PROGRAMS=OFF)")
  endif()
  list(APPEND KZ_STATIC_ARCHIVES ${KZ_ARCHIVE_${name}})
endforeach()
# Repeated archives (zlib after libxml2 and after SQLite) are linked once, at
# the place of their last mention, which is after every archive that uses them.
list(REVERSE KZ_STATIC_ARCHIVES)
list(REMOVE_DUPLICATES KZ_STATIC_ARCHIVES)
list(REVERSE KZ_STATIC_ARCHIVES)
find_package(Threads REQUIRED)
list(APPEND KZ_STATIC_ARCHIVES Threads::Threads ${CMAKE_DL_LIBS} m)

add_library(kz_static_archives INTERFACE)
target_link_libraries(kz_static_archives INTERFACE ${KZ_STATIC_ARCHIVES})

# Relative relocations packed (glibc 2.36, binutils 2.38): the loader reads
# 2 KB of them instead of 230 KB at every start of a position-independent
# program of this size.
include(CheckLinkerFlag)
check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" KZ_HAVE_PACKED_RELOCS)
set(KZ_STATIC_LINK_OPTIONS -static-libstdc++ -static-libgcc)
if(KZ_HAVE_PACKED_RELOCS)
  list(APPEND KZ_STATIC_LINK_OPTIONS -Wl,-z,pack-relative-relocs)
endif()
