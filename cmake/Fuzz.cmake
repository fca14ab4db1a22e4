# A fuzz target per reader of outside input: with clang and ZQ_FUZZ a libFuzzer program; otherwise the fixed
# replay driver over its seed files. Both run under CTest over the seeds and every file of the target's
# corpus folder (a small start corpus and the inputs fuzzing found).
#   zq_fuzz_target(NAME fuzz_x SOURCE tests/fuzz_x.cpp LINKS zq_lib SEEDS a b ... CORPUS folder)
option(ZQ_FUZZ "Build libFuzzer programs (clang)" OFF)

if(ZQ_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ZQ_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  # The libraries too, not only each target's own file: libFuzzer's coverage comes from their edges.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

function(zq_fuzz_target)
  cmake_parse_arguments(F "" "NAME;SOURCE;CORPUS" "LINKS;SEEDS" ${ARGN})
  if(NOT ZQ_BUILD_TESTS)
    return()
  endif()
  set(seeds ${F_SEEDS})
  if(F_CORPUS)
    file(GLOB corpus CONFIGURE_DEPENDS ${F_CORPUS}/*)
    list(SORT corpus)
    list(APPEND seeds ${corpus})
  endif()
  if(ZQ_FUZZ)
    add_executable(${F_NAME} ${F_SOURCE})
    target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    # Given files, libFuzzer runs each once and stops.
    add_test(NAME ${F_NAME} COMMAND ${F_NAME} ${seeds})
  else()
    add_executable(${F_NAME} ${F_SOURCE} ${CMAKE_SOURCE_DIR}/testsupport/fuzz_driver.cpp)
    add_test(NAME ${F_NAME} COMMAND ${F_NAME} ${seeds})
  endif()
  target_link_libraries(${F_NAME} PRIVATE ${F_LINKS})
endfunction()
