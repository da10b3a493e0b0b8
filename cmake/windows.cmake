# What the Windows cross build holds: the engine, jetdb and the engine's tests.
# GoogleTest comes from Debian's source package, built with the cross compiler.
set(GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources (Debian package googletest)")
if(NOT EXISTS ${GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${GTEST_SOURCE_DIR} (apt-get install googletest)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
add_subdirectory(${GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# Its own sources are not held to our warnings.
foreach(_t gtest gtest_main)
  target_compile_options(${_t} PRIVATE -w)
endforeach()

# Tests are listed when they run, under Wine, not at build time.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

add_subdirectory(jet)
add_subdirectory(tools/jetdb)
add_subdirectory(tests/peers)
add_subdirectory(tests/jet_storage)
add_subdirectory(tests/jet_sql)
add_subdirectory(tests/jet_create)
