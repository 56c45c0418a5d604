# Cross build for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix):
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DSENTREL_WINDOWS_QT=QT        (or -DSENTREL_WITH_QT=OFF: the parts without Qt)
# QT is a folder holding a Qt 6 for x86_64-w64-mingw32 in QT/prefix-win and the Linux host
# tools of the same version (moc, rcc, uic) in QT/prefix-host, as ../shared/windows-qt's
# archives unpack. The tests run under Wine through windows/wine-run (see
# scripts/test-windows).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
# The -posix variants: std::thread and friends need the posix thread model.
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Try-compile projects see the Qt folder too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SENTREL_WINDOWS_QT)
if(SENTREL_WINDOWS_QT)
  get_filename_component(_sentrel_qt "${SENTREL_WINDOWS_QT}" ABSOLUTE)
  set(QT_HOST_PATH "${_sentrel_qt}/prefix-host" CACHE PATH "Qt's host tools for the cross build")
  set(QT_HOST_PATH_CMAKE_DIR "${_sentrel_qt}/prefix-host/lib/cmake" CACHE PATH "")
  # The Qt for Windows is searched as a root of its own (as Qt's own toolchain file does).
  list(PREPEND CMAKE_PREFIX_PATH "${_sentrel_qt}/prefix-win/lib/cmake")
  list(PREPEND CMAKE_FIND_ROOT_PATH "${_sentrel_qt}/prefix-win")
endif()

# Every test executable runs under Wine, in a private prefix inside the build folder.
# gtest_discover_tests lists the tests at test time (listing at build time would run
# Wine during the build).
get_filename_component(_sentrel_source "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_sentrel_source}/windows/wine-run;--prefix;${CMAKE_BINARY_DIR}/wine")
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
