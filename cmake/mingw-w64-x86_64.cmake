# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (the posix thread model, so that
# std::thread and std::mutex work) and runs the results under Wine.
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# Every program is linked statically: a .exe needs no DLL but those Windows itself ships.
# Only the mingw-w64 tree is searched for headers, libraries and packages, so the build host's
# own libraries are never picked up; a package built elsewhere for Windows (the toolkit in its
# cache folder, see wxwidgets-win.cmake) is found by its exact folder with NO_CMAKE_FIND_ROOT_PATH.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TABVERT_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TABVERT_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TABVERT_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TABVERT_MINGW_TRIPLE}-windres)
# The "-posix" suffix hides the tool prefix from CMake's own guess, so the binutils are named.
set(CMAKE_AR ${TABVERT_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${TABVERT_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "Archive indexer")
set(CMAKE_NM ${TABVERT_MINGW_TRIPLE}-gcc-nm-posix CACHE FILEPATH "Symbol lister")
set(CMAKE_OBJDUMP ${TABVERT_MINGW_TRIPLE}-objdump CACHE FILEPATH "Object dumper")
set(CMAKE_STRIP ${TABVERT_MINGW_TRIPLE}-strip CACHE FILEPATH "Symbol stripper")

# The C and C++ runtimes and winpthread go into each binary.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Programs run during the build are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${TABVERT_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests and other programs the build runs go through Wine. Debian keeps the 64-bit loader out
# of PATH.
find_program(TABVERT_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine
             DOC "Wine's loader for 64-bit Windows programs")
if(TABVERT_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TABVERT_WINE64})
endif()
