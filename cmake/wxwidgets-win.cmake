# Finds the toolkit built for 64-bit Windows by scripts/build-wx-win.sh (static base and core
# libraries) and defines the targets wx::core and wx::base. Include it after project() in a build
# configured with cmake/mingw-w64-x86_64.cmake.
#
# TABVERT_WX_WIN_DIR (a cache variable, or else the environment) names the folder the script
# printed. When it is empty the script is run here: it answers at once when the toolkit is
# already built on this machine, and builds it otherwise, which takes some ten minutes.

set(TABVERT_WX_WIN_DIR "$ENV{TABVERT_WX_WIN_DIR}" CACHE PATH
    "Folder of the toolkit built for Windows by scripts/build-wx-win.sh")
if(NOT TABVERT_WX_WIN_DIR)
  message(STATUS "Looking for the toolkit built for Windows (scripts/build-wx-win.sh)")
  execute_process(
    COMMAND "${CMAKE_CURRENT_LIST_DIR}/../scripts/build-wx-win.sh"
    OUTPUT_VARIABLE _tabvert_wx_dir OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _tabvert_wx_result)
  if(NOT _tabvert_wx_result EQUAL 0 OR NOT _tabvert_wx_dir)
    message(FATAL_ERROR "scripts/build-wx-win.sh failed (${_tabvert_wx_result})")
  endif()
  set(TABVERT_WX_WIN_DIR "${_tabvert_wx_dir}" CACHE PATH
      "Folder of the toolkit built for Windows by scripts/build-wx-win.sh" FORCE)
endif()

# The toolchain confines package searches to the mingw-w64 tree; the toolkit lies outside it.
set(wxWidgets_USE_STATIC ON)
find_package(wxWidgets 3.2 CONFIG REQUIRED COMPONENTS core base
             PATHS "${TABVERT_WX_WIN_DIR}" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
message(STATUS "Toolkit for Windows: ${TABVERT_WX_WIN_DIR}")
