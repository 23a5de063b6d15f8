# Run after a test executable is linked: lists its GoogleTest suites and writes one CTest test
# per suite to CTEST_FILE, or one per test for the suites that start programs (their names end
# in "Process" or "Program", or begin with "DesktopProcess"), which keep a test each and its own
# time limit. Variables: TARGET, EXECUTABLE, CTEST_FILE, TIMEOUT, ENVIRONMENT (a list joined by
# "|"), WORKING_DIRECTORY.
#
# Tests that must not run beside one of their own kind take a CTest lock, chosen by the test's
# full name (the heavy desktops' also go first):
# - kernel-connection-hook: every loaded hook sees every connection of the machine, where the
#   filter only ever runs once, so two of them at a time test nothing real;
# - heavy-desktop: a private GNOME Shell or KWin takes most of a loaded two-core machine while it
#   starts, and two side by side starve each other's clients.
set(locks
  kernel-connection-hook "^NetFilterCoreTests\\..*(NetFilterHook|WhereTheHookIs)"
  heavy-desktop "^(PlatformKitLinuxTests|PelloryProgramTests)\\.(GnomeShell|KWin|Plasma|Kde|ProbeProgram\\.On(KWin|GnomeShell))")
execute_process(COMMAND "${EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIRECTORY}" TIMEOUT 60
  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${EXECUTABLE} could not list its tests (${result}):\n${output}${errors}")
endif()

string(REPLACE "|" ";" environment "${ENVIRONMENT}")
set(script "set(${TARGET}_TESTS)\n")
# Adds the CTest test <target>.<name>, which runs the GoogleTest tests that `filter` chooses.
function(add_entry name filter)
  set(name "${TARGET}.${name}")
  string(APPEND script
    "add_test([==[${name}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${filter}]==] --gtest_brief=1)\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]"
    " TIMEOUT ${TIMEOUT} SKIP_RETURN_CODE 77")
  if(environment)
    string(APPEND script " ENVIRONMENT [==[${environment}]==]")
  endif()
  set(taken)
  set(pairs ${locks})
  while(pairs)
    list(POP_FRONT pairs lock pattern)
    if(name MATCHES "${pattern}")
      list(APPEND taken ${lock})
    endif()
  endwhile()
  if(taken)
    string(APPEND script " RESOURCE_LOCK [==[${taken}]==]")
  endif()
  # The heavy desktops run one after another: started first, their chain runs beside the rest
  # instead of after it. A build's own timings, once it has some, count instead.
  if(taken MATCHES "heavy-desktop")
    string(APPEND script " COST 1000")
  endif()
  string(APPEND script ")\nlist(APPEND ${TARGET}_TESTS [==[${name}]==])\n")
  set(script "${script}" PARENT_SCOPE)
endfunction()

string(REPLACE ";" "\\;" output "${output}")
string(REPLACE "\n" ";" lines "${output}")
set(suite)
set(one_by_one "(Process|Program)$|^DesktopProcess")
foreach(line IN LISTS lines)
  # A suite's line is its name and a dot, perhaps followed by "  # TypeParam = ..."; its tests
  # follow, indented, perhaps followed by "  # GetParam() = ...".
  if(line MATCHES "^([^ #][^ ]*)\\.( *#.*)?$")
    set(suite "${CMAKE_MATCH_1}")
    if(NOT suite MATCHES "${one_by_one}")
      add_entry("${suite}" "${suite}.*")
    endif()
  elseif(suite MATCHES "${one_by_one}" AND line MATCHES "^  ([^ ]+)")
    add_entry("${suite}.${CMAKE_MATCH_1}" "${suite}.${CMAKE_MATCH_1}")
  endif()
endforeach()
file(WRITE "${CTEST_FILE}.new" "${script}")
file(RENAME "${CTEST_FILE}.new" "${CTEST_FILE}")
