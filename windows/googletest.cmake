# GoogleTest for the Windows cross build: Debian's googletest package ships the sources
# (/usr/src/googletest); they are built here with the cross compiler. Provides the same
# targets as find_package(GTest): GTest::gtest, GTest::gtest_main, GTest::gmock,
# GTest::gmock_main.
set(SENTREL_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the cross build")
if(NOT EXISTS ${SENTREL_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${SENTREL_GOOGLETEST_SOURCE} (apt-get install googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
# Its own targets are built without our warning flags.
add_subdirectory(${SENTREL_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
