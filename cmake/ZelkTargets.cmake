# Helpers that every folder uses: one library per folder, one line per test.

# Warnings that apply to our own code only (generated stock protobuf code is built without them).
# GCC 12 reports maybe-uninitialized falsely inside Boost.Multiprecision's inlined code (for
# example for a cpp_int held in std::optional), so that one warning is off for GCC.
function(zelk_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
endfunction()

# In the fuzzing build, libraries carry coverage and address-sanitizer instrumentation.
function(zelk_fuzz_instrument target)
  if(ZELK_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address)
  endif()
endfunction()

# zelk_library(name SOURCES ... [DEPS ...] [PUBLIC_DEPS ...])
function(zelk_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_DEPS})
  zelk_warnings(${name})
  zelk_fuzz_instrument(${name})
endfunction()

# zelk_test(name SOURCES ... [DEPS ...]): one GoogleTest binary registered with ctest.
function(zelk_test name)
  if(ZELK_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  zelk_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "ZELK_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
