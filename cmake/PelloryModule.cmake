include(GoogleTest)

# Registers each test of a GoogleTest executable as its own CTest test, named
# <executable>.<Suite>.<Test>, so a failure names its test. Extra arguments are test properties
# set on every one of them; ENVIRONMENT, being a list, goes through pellory_test_environment.
function(pellory_discover_tests target)
  gtest_discover_tests(${target} TEST_PREFIX ${target}. EXTRA_ARGS --gtest_brief=1
    NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60 PROPERTIES ${ARGN})
endfunction()

# gtest_discover_tests flattens list-valued properties, so the environment is set on the
# discovered tests by a CTest include file that runs after the discovery's own.
function(pellory_test_environment target)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_environment.cmake)
  file(WRITE ${file}
    "if(${target}_TESTS)\n"
    "  set_tests_properties(\${${target}_TESTS} PROPERTIES ENVIRONMENT [==[${ARGN}]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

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
    # Fixtures in the tree are found from here; __FILE__ may be relative under a compiler cache.
    target_compile_definitions(${name}Tests PRIVATE PELLORY_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    pellory_discover_tests(${name}Tests TIMEOUT 600)
  endif()
endfunction()
