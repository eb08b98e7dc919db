# What `cmake --install` puts under the prefix, the CMake package and kz.pc
# that other programs build against, and the Debian package (`make package`).
include(CMakePackageConfigHelpers)

set(KZ_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kz)

get_property(kzLibraries GLOBAL PROPERTY KZ_INSTALLED_LIBRARIES)
install(TARGETS ${kzLibraries} EXPORT kzTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kz)
foreach(folder lib/core lib/xml lib/db lib/ui)
  install(DIRECTORY ${folder}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kz/${folder} FILES_MATCHING PATTERN "*.h")
endforeach()
# Of platform/, the public headers only (cmake/KzLayers.cmake).
include(cmake/KzLayers.cmake)
foreach(folder IN LISTS KZ_PLATFORM_FOLDERS)
  string(REPLACE "/" "_" key ${folder})
  list(TRANSFORM KZ_PUBLIC_HEADERS_${key} PREPEND ${folder}/ OUTPUT_VARIABLE headers)
  install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kz/${folder})
endforeach()

if(KZ_SHARED_LIBS)
  # The installed programs find the installed libraries wherever the prefix is.
  file(RELATIVE_PATH binToLib /p/${CMAKE_INSTALL_BINDIR} /p/${CMAKE_INSTALL_LIBDIR})
  file(RELATIVE_PATH toolToLib /p/${KZ_TOOL_DIR} /p/${CMAKE_INSTALL_LIBDIR})
  set_target_properties(kzxml kzsql PROPERTIES INSTALL_RPATH "$ORIGIN/${binToLib}")
  set_target_properties(KZTYPEGEN PROPERTIES INSTALL_RPATH "$ORIGIN/${toolToLib}")
endif()
install(TARGETS kzxml kzsql RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS KZTYPEGEN RUNTIME DESTINATION ${KZ_TOOL_DIR})
if(TARGET kztypegen-copy)
  install(TARGETS kztypegen-copy RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT kzTargets NAMESPACE kz:: DESTINATION ${KZ_CMAKE_DIR})
configure_package_config_file(cmake/kzConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/kzConfig.cmake
                              INSTALL_DESTINATION ${KZ_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/kzConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kzConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/kzConfigVersion.cmake
        DESTINATION ${KZ_CMAKE_DIR})

# kz.pc lists the libraries in link order (users before what they use).
set(KZ_PC_LIBS "-lkz_db -lkz_dbtables -lkz_ui -lkz_xml -lkz_xmlkit -lkz_core -lkz_bdeconfig -lkz_bde -lkz_vcl -lkz_win")
# Relative to the file itself, so that any --prefix given at install time holds.
file(RELATIVE_PATH KZ_PC_TO_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
configure_file(cmake/kz.pc.in ${CMAKE_CURRENT_BINARY_DIR}/kz.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kz.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kz)
set(CPACK_PACKAGE_VENDOR "KZ")
set(CPACK_PACKAGE_CONTACT "KZ developers <kz@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "KZTYPEGEN, kzxml and kzsql, with the KZ libraries and headers")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
