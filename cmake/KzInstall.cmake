# What `cmake --install` puts under the prefix, the CMake package and kz.pc
# that other programs build against, and the Debian package (`make package`).
include(CMakePackageConfigHelpers)

# Three components, one Debian package each: "tools" (the programs, the tool's
# copier, the manual pages), "dev" (libraries, headers, the CMake package,
# kz.pc) and "sqlite" (the loadable SQLite extension, where Debian keeps
# SQLite's modules). cmake --install without --component installs them all.
set(KZ_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kz)
set(KZ_PACKAGE_CONTACT "KZ developers <dev@kz.invalid>" CACHE STRING
    "The maintainer named in the Debian packages and their changelog")

get_property(kzLibraries GLOBAL PROPERTY KZ_INSTALLED_LIBRARIES)
install(TARGETS ${kzLibraries} EXPORT kzTargets COMPONENT dev
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kz)
foreach(folder lib/core lib/xml lib/db lib/ui)
  install(DIRECTORY ${folder}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kz/${folder} COMPONENT dev
          FILES_MATCHING PATTERN "*.h")
endforeach()
# Of platform/, the public headers only (cmake/KzLayers.cmake).
include(cmake/KzLayers.cmake)
foreach(folder IN LISTS KZ_PLATFORM_FOLDERS)
  string(REPLACE "/" "_" key ${folder})
  list(TRANSFORM KZ_PUBLIC_HEADERS_${key} PREPEND ${folder}/ OUTPUT_VARIABLE headers)
  install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kz/${folder} COMPONENT dev)
endforeach()

if(KZ_SHARED_LIBS)
  # The installed programs find the installed libraries wherever the prefix is.
  file(RELATIVE_PATH binToLib /p/${CMAKE_INSTALL_BINDIR} /p/${CMAKE_INSTALL_LIBDIR})
  file(RELATIVE_PATH toolToLib /p/${KZ_TOOL_DIR} /p/${CMAKE_INSTALL_LIBDIR})
  set_target_properties(kzxml kzsql PROPERTIES INSTALL_RPATH "$ORIGIN/${binToLib}")
  set_target_properties(KZTYPEGEN PROPERTIES INSTALL_RPATH "$ORIGIN/${toolToLib}")
endif()
install(TARGETS kzxml kzsql RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
install(TARGETS KZTYPEGEN RUNTIME DESTINATION ${KZ_TOOL_DIR} COMPONENT tools)
install(TARGETS kzparadox LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT sqlite)
if(TARGET kztypegen-copy)
  install(TARGETS kztypegen-copy RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()

install(EXPORT kzTargets NAMESPACE kz:: DESTINATION ${KZ_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(cmake/kzConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/kzConfig.cmake
                              INSTALL_DESTINATION ${KZ_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/kzConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kzConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/kzConfigVersion.cmake
              cmake/KzImportedLibrary.cmake cmake/KzLibmd.cmake cmake/KzUchardet.cmake DESTINATION ${KZ_CMAKE_DIR} COMPONENT dev)

# kz.pc lists the libraries in link order (users before what they use).
set(KZ_PC_LIBS "-lkz_db -lkz_dbtables -lkz_ui -lkz_xml -lkz_xmlkit -lkz_core -lkz_bdeconfig -lkz_bde -lkz_vcl -lkz_win")
# Relative to the file itself, so that any --prefix given at install time holds.
file(RELATIVE_PATH KZ_PC_TO_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
configure_file(cmake/kz.pc.in ${CMAKE_CURRENT_BINARY_DIR}/kz.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kz.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# Each package's copyright file (with the licences of what the programs link)
# and changelog, compressed as Debian wants it (gzip -n: no name, no time).
configure_file(cmake/debian/copyright.in ${CMAKE_CURRENT_BINARY_DIR}/debian/copyright @ONLY)
configure_file(cmake/debian/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz
                   COMMAND gzip -9nf -k ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog
                   DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog VERBATIM)
add_custom_target(kz_debian_changelog ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz)
set(kzDocFiles ${CMAKE_CURRENT_BINARY_DIR}/debian/copyright ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz)
install(FILES ${kzDocFiles} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kz-tools COMPONENT tools)
install(FILES ${kzDocFiles} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libkz-dev COMPONENT dev)
install(FILES ${kzDocFiles} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libsqlite3-mod-kzparadox COMPONENT sqlite)
# lintian gives the packages no error and no warning; a warning that must
# stay would be overridden in cmake/debian/PACKAGE.lintian-overrides, one line
# of reason above each, installed as share/lintian/overrides/PACKAGE.
foreach(package kz-tools libkz-dev libsqlite3-mod-kzparadox)
  string(REGEX REPLACE "^kz-|^libkz-|^libsqlite3-mod-kzparadox$" "" component ${package})
  if(component STREQUAL "")
    set(component sqlite)
  endif()
  if(EXISTS ${PROJECT_SOURCE_DIR}/cmake/debian/${package}.lintian-overrides)
    install(FILES cmake/debian/${package}.lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
            RENAME ${package} COMPONENT ${component})
  endif()
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kz)
set(CPACK_PACKAGE_VENDOR "KZ")
set(CPACK_PACKAGE_CONTACT "${KZ_PACKAGE_CONTACT}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tools dev sqlite)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE kz)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME kz-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS ON)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "KZTYPEGEN, kzxml and kzsql for the KZ estimating system's data
KZTYPEGEN works out which calculation standards a folder of Paradox tables
holds, records them in the identification file ADMINIMST.ID and hands the
TypeID to the program that started it; kztypegen-copy makes an account's own
copy of it. kzsql is a data shell over Paradox tables (listing, SQL, export
to SQLite); kzxml reads and writes the system's XML files, compressed
containers and tag text.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libkz-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# What kzConfig.cmake finds again (find_dependency) and kz.pc requires.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libicu-dev, libssl-dev, zlib1g-dev, libxml2-dev, libsqlite3-dev, libmd-dev, libuchardet-dev")
set(CPACK_COMPONENT_DEV_DESCRIPTION "KZ libraries: development files
Static libraries, headers, a CMake package (find_package(kz)) and a
pkg-config file (kz.pc) for the KZ estimating system's libraries: XML
documents and tag text, database access over Paradox tables, core utilities
for code page 932 text, forms and display scaling.")
set(CPACK_DEBIAN_SQLITE_PACKAGE_NAME libsqlite3-mod-kzparadox)
set(CPACK_DEBIAN_SQLITE_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_SQLITE_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_SQLITE_PACKAGE_ENHANCES "libsqlite3-0")
# A shared object in a library folder: ldconfig runs by trigger.
configure_file(cmake/debian/libsqlite3-mod-kzparadox.triggers ${CMAKE_CURRENT_BINARY_DIR}/debian/sqlite/triggers COPYONLY)
set(CPACK_DEBIAN_SQLITE_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/debian/sqlite/triggers)
set(CPACK_COMPONENT_SQLITE_DESCRIPTION "SQLite extension reading Paradox tables
A loadable SQLite extension (libkzparadox.so) that shows Paradox tables as
read-only virtual tables of any SQLite client: the sqlite3 shell, Python's
sqlite3 module, R or Datasette. CREATE VIRTUAL TABLE ... USING
paradox('TABLE.DB') makes one table; paradox_attach('folder') makes one for
each table of a folder. Text is decoded to UTF-8, encrypted tables are read
with the password in KZ_DATABASE_PASSWORD, and damaged tables can be
salvaged.")

include(CPack)
