# One library per folder: every .cpp under the folder except tests/ and testing/.
# Tests in <folder>/tests/*.cpp become one GoogleTest executable <name>Tests.
function(pellory_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/(tests|testing)/")
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})

  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(test_sources)
    add_executable(${name}Tests ${test_sources})
    target_link_libraries(${name}Tests PRIVATE ${name} ${ARG_TEST_DEPS} PlatformKitTesting GTest::gmock GTest::gtest_main)
    add_test(NAME ${name}Tests COMMAND ${name}Tests --gtest_brief=1)
    set_tests_properties(${name}Tests PROPERTIES TIMEOUT 600)
  endif()
endfunction()
