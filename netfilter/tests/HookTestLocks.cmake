# Each suite that loads the kernel hook runs alone: every loaded hook sees every connection of the
# machine, where the filter only ever runs once, so two of them at a time test nothing real.
foreach(suite IN LISTS NetFilterCoreTests_TESTS)
  if(suite MATCHES "NetFilterHook|WhereTheHookIs")
    set_tests_properties("${suite}" PROPERTIES RESOURCE_LOCK kernel-connection-hook)
  endif()
endforeach()
