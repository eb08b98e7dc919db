# Shared settings for every target of the project.

set(KZ_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wnull-dereference
    -Wimplicit-fallthrough)
if(KZ_WERROR)
  list(APPEND KZ_WARNINGS -Werror)
endif()

if(KZ_FUZZ)
  # Coverage for every library, not only for the fuzz targets themselves.
  # Assertions stay on: they are checks the fuzzer should trip.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -UNDEBUG)
  add_link_options(-fsanitize=address,undefined)
elseif(KZ_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

# kz_library(name ALIAS alias [INSTALL] SOURCES ... DEPS ...): INSTALL puts
# the library into the installed package as <alias>; headers are included as
# "lib/core/LibFile.h", "platform/win/Windows.h" from the tree and from
# include/kz once installed.
function(kz_library name)
  cmake_parse_arguments(ARG "INSTALL" "ALIAS" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_INSTALL AND KZ_SHARED_LIBS)
    add_library(${name} SHARED ${ARG_SOURCES})
    # Installed side by side: each finds the others beside itself.
    set_target_properties(${name} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
                                             INSTALL_RPATH "$ORIGIN")
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
  endif()
  add_library(${ARG_ALIAS} ALIAS ${name})
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                                            $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/kz>)
  target_compile_options(${name} PRIVATE ${KZ_WARNINGS})
  # The headers need C++20: a consumer of the installed targets gets it too.
  target_compile_features(${name} PUBLIC cxx_std_20)
  # A program linked by kz_static_program() gets the third-party libraries
  # from their archives instead: the shared objects are left out of its link.
  # One node for all archives, so that the link puts them after every
  # library that needs one.
  set(static "$<BOOL:$<TARGET_PROPERTY:KZ_STATIC_PROGRAM>>")
  set(privateDeps)
  foreach(dep IN LISTS ARG_PRIVATE_DEPS)
    if(dep IN_LIST KZ_ARCHIVED_TARGETS)
      list(APPEND privateDeps "$<$<NOT:${static}>:${dep}>" "$<BUILD_INTERFACE:$<${static}:kz_static_archives>>")
    else()
      list(APPEND privateDeps ${dep})
    endif()
  endforeach()
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${privateDeps})
  if(ARG_INSTALL)
    string(REPLACE "kz::" "" exportName ${ARG_ALIAS})
    set_target_properties(${name} PROPERTIES EXPORT_NAME ${exportName} POSITION_INDEPENDENT_CODE ON)
    set_property(GLOBAL APPEND PROPERTY KZ_INSTALLED_LIBRARIES ${name})
  endif()
endfunction()

# kz_static_program(target): links the program against the archives of the
# third-party libraries and of the C++ runtime (KZ_STATIC_PROGRAMS).
function(kz_static_program target)
  if(KZ_STATIC_PROGRAMS)
    set_property(TARGET ${target} PROPERTY KZ_STATIC_PROGRAM ON)
    target_link_options(${target} PRIVATE ${KZ_STATIC_LINK_OPTIONS})
  endif()
endfunction()

# kz_test(name SOURCES ... DEPS ...): one GoogleTest executable registered with ctest.
function(kz_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # GCC 12 optimising the tests warns inside libstdc++ about what cannot
  # happen: a null stream buffer in std::ifstream, strings of the tests' case
  # tables "maybe uninitialized", overlapping copies in string concatenation.
  target_compile_options(${name} PRIVATE ${KZ_WARNINGS}
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<NOT:$<CONFIG:Debug>>>:-Wno-null-dereference -Wno-maybe-uninitialized -Wno-restrict>)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE KZ_SAMPLES_DIR="${KZ_TEST_DRIVE}${KZ_SAMPLES_DIR}"
                                              KZ_REFERENCE_DIR="${KZ_TEST_DRIVE}${KZ_REFERENCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120)
endfunction()
