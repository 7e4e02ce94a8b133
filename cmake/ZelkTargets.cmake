# Helpers that every folder uses: one library per folder, one line per test.

# Warnings that apply to our own code only (generated stock protobuf code is built without them).
# They become errors only with ZELK_WERROR (on in our scripts and CI), so that a user's plain
# build never fails on a warning that a newer or older compiler invents.
# GCC 12 reports maybe-uninitialized and restrict falsely inside Boost.Multiprecision's inlined
# code (for example for a cpp_int held in std::optional, or its string conversion at -O3), so
# those two are off for GCC.
option(ZELK_WERROR "Treat warnings in our own code as errors" OFF)
function(zelk_warnings target)
  # A dropped error value (a [[nodiscard]] Result or Status) is an error in every build.
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror=unused-result)
  if(ZELK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized -Wno-restrict)
  endif()
endfunction()

# In the fuzzing build, libraries carry coverage, address and undefined-behaviour
# instrumentation; undefined behaviour stops the run like a crash, so the fuzzer reports it.
# The fuzz targets themselves (fuzz/CMakeLists.txt) take ZELK_FUZZ_SANITIZERS.
set(ZELK_FUZZ_SANITIZERS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
function(zelk_fuzz_instrument target)
  if(ZELK_FUZZ)
    target_compile_options(${target} PRIVATE
      -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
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
