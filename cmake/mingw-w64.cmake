# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads, for
# std::thread and std::mutex), static executables, run under Wine.
#
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#         [-DKZ_WINDOWS_DEPS=build/windows-deps/prefix]
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KZ_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KZ_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KZ_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KZ_MINGW_TRIPLET}-windres)

# libxml2, SQLite and GoogleTest built for Windows by scripts/windows-deps.
if(NOT KZ_WINDOWS_DEPS)
  get_filename_component(KZ_WINDOWS_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps/prefix" ABSOLUTE)
endif()
set(KZ_WINDOWS_DEPS "${KZ_WINDOWS_DEPS}" CACHE PATH "Where scripts/windows-deps installed the Windows libraries")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KZ_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${KZ_MINGW_TRIPLET} "${KZ_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config (FindLibXml2 asks it) reads the Windows libraries' files, never
# the machine's own.
set(ENV{PKG_CONFIG_LIBDIR} "${KZ_WINDOWS_DEPS}/lib/pkgconfig:/usr/${KZ_MINGW_TRIPLET}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
# Static archives only: no DLL of ours or of the compiler's beside the programs.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Programs built here (tests, test discovery) run under Wine: headless, with
# a prefix of its own inside the build folder that later runs reuse, without
# Wine's messages, and without its offers to install .NET and the HTML engine.
find_program(KZ_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine NO_DEFAULT_PATH)
find_program(KZ_WINE64 NAMES wine64)
if(KZ_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env -u DISPLAY "WINEPREFIX=${CMAKE_BINARY_DIR}/wine" WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml="
      "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run" "${KZ_WINE64}")
endif()
