# A GoogleTest program as a few CTest tests, each one process running one share of its tests (GoogleTest's
# own sharding). One process per test cost about 0.5 s of start-up and sanitizer exit each, half the suite's
# processor time; a few shares per program keep `ctest -j` busy on every core.
#   zq_gtest_shards(TARGET t [SHARDS n] [ALONE gtest-filter] [TIMEOUT s])
#     ALONE: tests that need a process of their own (process-wide state such as a loaded library); each is
#     discovered and run as a CTest test of its own and left out of the shares.
#     TIMEOUT bounds one share (a hang), 900 s unless given.
# A share's failure names its failed tests in its output; run one test with bin/<t> --gtest_filter=Suite.Name.
function(zq_gtest_shards)
  cmake_parse_arguments(S "" "TARGET;SHARDS;ALONE;TIMEOUT" "" ${ARGN})
  if(NOT S_SHARDS)
    set(S_SHARDS 4)
  endif()
  if(NOT S_TIMEOUT)
    set(S_TIMEOUT 900)
  endif()
  set(filter)
  if(S_ALONE)
    gtest_discover_tests(${S_TARGET} DISCOVERY_TIMEOUT 60 TEST_FILTER "${S_ALONE}")
    set(filter "--gtest_filter=-${S_ALONE}")
  endif()
  math(EXPR last "${S_SHARDS} - 1")
  foreach(k RANGE ${last})
    math(EXPR shown "${k} + 1")
    set(name ${S_TARGET}.${shown}of${S_SHARDS})
    add_test(NAME ${name} COMMAND ${S_TARGET} ${filter} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${S_TIMEOUT}
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${S_SHARDS};GTEST_SHARD_INDEX=${k}")
  endforeach()
endfunction()
