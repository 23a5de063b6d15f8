# One main for every test executable without views (PlatformKit/testing/TestRun.h).
if(BUILD_TESTING)
  add_library(PelloryTestMain OBJECT ${PROJECT_SOURCE_DIR}/PlatformKit/testing/main/TestMain.cpp)
  target_include_directories(PelloryTestMain PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(PelloryTestMain PRIVATE GTest::gtest)
endif()

# GCC 12's optimiser reads the clean-up of a table of test cases (an array of structs holding
# strings and vectors) as a use of uninitialised members (fixed in 13); optimised builds of the
# tests would warn on every such table.
function(pellory_test_warnings target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
endfunction()

# Registers each test suite of a GoogleTest executable as one CTest test, named
# <executable>.<Suite>, which runs the suite's tests in one process: a process start costs about
# a second under the sanitizers, and GoogleTest's output still names each test that fails. The
# suites are listed when the executable is linked. TIMEOUT bounds a whole suite (ten minutes
# unless given: three times the slowest suite's time on two cores beside six busy loops, where
# CTest runs another test beside it); ENVIRONMENT is set on each.
function(pellory_discover_tests target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "ENVIRONMENT" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  string(REPLACE ";" "|" environment "${ARG_ENVIRONMENT}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D TARGET=${target} -D EXECUTABLE=$<TARGET_FILE:${target}>
            -D CTEST_FILE=${ctest_file} -D TIMEOUT=${ARG_TIMEOUT} -D "ENVIRONMENT=${environment}"
            -D WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}
            -P ${PROJECT_SOURCE_DIR}/cmake/PelloryListSuites.cmake
    BYPRODUCTS ${ctest_file} VERBATIM)
  # A change to how suites are listed lists them all again.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/PelloryListSuites.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
  file(WRITE ${include_file}
    "if(EXISTS [==[${ctest_file}]==])\n"
    "  include([==[${ctest_file}]==])\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# One library per folder: every .cpp under the folder except tests/ and testing/.
# Tests in <folder>/tests/*.cpp become one GoogleTest executable <name>Tests (with BUILD_TESTING).
function(pellory_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/(tests|testing)/")
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})

  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(test_sources AND BUILD_TESTING)
    add_executable(${name}Tests ${test_sources})
    target_link_libraries(${name}Tests PRIVATE ${name} ${ARG_TEST_DEPS} PelloryTestMain PlatformKitTesting GTest::gmock GTest::gtest)
    # Fixtures in the tree are found from here; __FILE__ may be relative under a compiler cache.
    target_compile_definitions(${name}Tests PRIVATE PELLORY_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    pellory_test_warnings(${name}Tests)
    pellory_discover_tests(${name}Tests)
  endif()
endfunction()
