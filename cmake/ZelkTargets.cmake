# Helpers that every folder uses: one library per folder, one line per test.

# Warnings that apply to our own code only (generated stock protobuf code is built without them).
# They become errors only with ZELK_WERROR (on in our scripts and CI), so that a user's plain
# build never fails on a warning that a newer or older compiler invents.
# GCC 12 reports maybe-uninitialized and restrict falsely inside Boost.Multiprecision's inlined
# code (for example for a cpp_int held in std::optional, or its string conversion at -O3), and
# array-bounds and stringop-overflow falsely inside std::string's inlined copy for
# `std::string(a) + " text"` (a memcpy out of the 32-byte string object itself, or of a long
# text into its 16-byte local buffer), so those four are off for GCC.
option(ZELK_WERROR "Treat warnings in our own code as errors" OFF)
function(zelk_warnings target)
  # A dropped error value (a [[nodiscard]] Result or Status) is an error in every build.
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror=unused-result)
  if(ZELK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized -Wno-restrict
      -Wno-array-bounds -Wno-stringop-overflow)
  endif()
  # Clang checks the locking annotations (platform/core/thread_annotations.h); a member used
  # without the lock that guards it fails the build whatever ZELK_WERROR says.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE -Wthread-safety -Werror=thread-safety)
  endif()
endfunction()

# In the fuzzing build, libraries carry coverage and address instrumentation. The fuzz targets
# themselves (fuzz/CMakeLists.txt), with the readers they compile in, take ZELK_FUZZ_SANITIZERS,
# which adds undefined-behaviour checks; undefined behaviour stops the run like a crash, so the
# fuzzer reports it. The libraries go without those checks because they cost two fifths of
# clang's time on every file of the fuzzing tree, against under a tenth for the other two.
set(ZELK_FUZZ_SANITIZERS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
function(zelk_fuzz_instrument target)
  if(ZELK_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address)
  endif()
endfunction()

# Precompiled headers. Reading the standard library's headers is over a quarter of a library
# file's compile time and, with GoogleTest's, a fifth of a test file's, so each kind of code
# shares one precompiled header: zelk_pch for the libraries, zelk_test_pch for the tests. A
# header goes in when most files of its kind include it; nlohmann/json.hpp stays out, since the
# files that do not use it would pay more for loading it than those that do would save. A
# precompiled header is only used by a file compiled with the same options (GCC checks the
# optimisation level and the macros defined before it, -Winvalid-pch says when it falls back to
# reading the headers), so the two hosts get the compile options of their kind and only the
# definitions every file of their kind has. With ccache the launcher (top-level CMakeLists.txt)
# sets the sloppiness that lets ccache cache both the headers' compile and the files that use
# them. Every file still includes what it uses: a build with ZELK_PCH=OFF must compile too.
# ZELK_PCH=OFF (or CMAKE_DISABLE_PRECOMPILE_HEADERS) builds without them.
option(ZELK_PCH "Compile the libraries and tests with shared precompiled headers" ON)
set(ZELK_PCH_HEADERS
  <algorithm> <any> <array> <chrono> <cstddef> <cstdint> <cstring> <expected> <filesystem>
  <functional> <limits> <map> <memory> <mutex> <optional> <span> <sstream> <string>
  <string_view> <system_error> <tuple> <unordered_map> <utility> <vector>)
set(ZELK_TEST_PCH_HEADERS ${ZELK_PCH_HEADERS}
  <atomic> <cassert> <cmath> <condition_variable> <deque> <iterator> <numeric> <ranges> <set>
  <thread> <gtest/gtest.h>)

# Defines the two hosts of the shared precompiled headers (from the top-level CMakeLists.txt,
# once the packages are found).
function(zelk_precompiled_headers)
  if(NOT ZELK_PCH)
    return()
  endif()
  set(host ${CMAKE_BINARY_DIR}/zelk_pch_host.cc)
  file(CONFIGURE OUTPUT ${host} CONTENT "// The precompiled headers' host file.\n" @ONLY)
  add_library(zelk_pch OBJECT ${host})
  set_property(TARGET zelk_pch PROPERTY ZELK_PCH_HOST_TARGET ON)
  target_precompile_headers(zelk_pch PRIVATE ${ZELK_PCH_HEADERS})
  zelk_warnings(zelk_pch)
  zelk_fuzz_instrument(zelk_pch)
  if(NOT ZELK_FUZZ)
    add_library(zelk_test_pch OBJECT ${host})
    set_property(TARGET zelk_test_pch PROPERTY ZELK_PCH_HOST_TARGET ON)
    target_link_libraries(zelk_test_pch PRIVATE GTest::gtest)
    target_precompile_headers(zelk_test_pch PRIVATE ${ZELK_TEST_PCH_HEADERS})
    zelk_warnings(zelk_test_pch)
    zelk_test_options(zelk_test_pch)
  endif()
endfunction()

# zelk_use_pch(target HOST): `target` compiles with the host's precompiled header, unless it
# compiles with -pthread (GTK's and libsecret's packages ask for it), which defines a macro the
# standard headers read: such a target reads the headers itself. The choice is made once the
# folder's CMakeLists.txt is read, when the target's links are all known and the folder's
# imported package targets can be seen.
function(zelk_use_pch target host)
  if(NOT ZELK_PCH OR NOT TARGET ${host})
    return()
  endif()
  get_property(queued DIRECTORY PROPERTY ZELK_PCH_USERS)
  if(NOT queued)
    cmake_language(DEFER CALL zelk_apply_pch)
  endif()
  set_property(DIRECTORY APPEND PROPERTY ZELK_PCH_USERS ${target})
  set_property(TARGET ${target} PROPERTY ZELK_PCH_HOST ${host})
endfunction()

# Whether `target` compiles with -pthread: its own options, or the usage requirements of what it
# links (and of what those pass on to it).
function(zelk_compiles_with_pthread target out)
  get_target_property(todo ${target} LINK_LIBRARIES)
  get_target_property(options ${target} COMPILE_OPTIONS)
  set(seen "")
  while(todo)
    list(POP_FRONT todo t)
    # A private link of a static library ($<LINK_ONLY:...>) passes on no compile options.
    if(NOT TARGET "${t}" OR t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(aliased ${t} ALIASED_TARGET)
    if(aliased)
      list(APPEND todo ${aliased})
      continue()
    endif()
    get_target_property(iface ${t} INTERFACE_COMPILE_OPTIONS)
    get_target_property(links ${t} INTERFACE_LINK_LIBRARIES)
    list(APPEND options ${iface})
    if(links)
      list(APPEND todo ${links})
    endif()
  endwhile()
  if("-pthread" IN_LIST options)
    set(${out} ON PARENT_SCOPE)
  else()
    set(${out} OFF PARENT_SCOPE)
  endif()
endfunction()

function(zelk_apply_pch)
  get_property(users DIRECTORY PROPERTY ZELK_PCH_USERS)
  # A target queued after this call (the folder's test executable) queues another one.
  set_property(DIRECTORY PROPERTY ZELK_PCH_USERS "")
  foreach(target ${users})
    zelk_compiles_with_pthread(${target} pthread)
    if(NOT pthread)
      get_target_property(host ${target} ZELK_PCH_HOST)
      target_precompile_headers(${target} REUSE_FROM ${host})
    endif()
  endforeach()
endfunction()

# A library's files compile as a unity build, ZELK_UNITY_BATCH files to a translation unit:
# a library file spends most of its compile time reading and instantiating the same headers
# (the chain framework's, the generated messages', the standard library's), which a unit of
# several files does once. Files of one unit share it: a helper or constant in an unnamed
# namespace needs a name no other file of the library uses, and a file-scope using-directive
# or macro reaches the files after it (or the file gets the source property
# SKIP_UNITY_BUILD_INCLUSION).
set(ZELK_UNITY_BATCH 8 CACHE STRING
  "Library files compiled as one translation unit (0 or 1: each file alone)")

# zelk_library(name SOURCES ... [DEPS ...] [PUBLIC_DEPS ...])
function(zelk_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  if(ZELK_UNITY_BATCH GREATER 1)
    add_library(${name} STATIC)
    zelk_unity_sources(${name} "${ARG_SOURCES}" ${ZELK_UNITY_BATCH})
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_DEPS})
  zelk_warnings(${name})
  zelk_fuzz_instrument(${name})
  zelk_use_pch(${name} zelk_pch)
endfunction()

# zelk_test(name SOURCES ... [DEPS ...] [OWN_EXECUTABLE]): one test file (or a few) of a folder.
# A folder's tests link into one GoogleTest executable, <folder path with _>_tests, which
# ctest runs once per test (gtest_discover_tests: each test its own process, named
# Suite.Test), so a test's process state, signals and forks reach no other test. `name` stays a
# target of its own (an object library) for definitions and dependencies of that file alone.
# OWN_EXECUTABLE keeps a test in an executable of its own, for a test that compiles a library's
# source with other definitions or must not have the folder's other libraries linked in.
#
# The files of the tests that keep what zelk_test gave them (no definitions, options or include
# folders added to `name` afterwards) compile in the folder's executable as a unity build,
# ZELK_TEST_UNITY_BATCH files to a translation unit, so that GoogleTest's and the libraries'
# headers are read once a batch instead of once a file; `name` then keeps only their
# dependencies. A test that is given its own settings compiles apart from the folder's others,
# its own files a unity build among themselves (an OWN_EXECUTABLE test's files compile as they
# are: such a test may compile a library's source with other definitions). Files of one
# batch share a translation unit: a helper or constant in an unnamed namespace needs a name no
# other test file of the folder uses (or the file gets the source property
# SKIP_UNITY_BUILD_INCLUSION).
set(ZELK_TEST_UNITY_BATCH 8 CACHE STRING
  "Test files of a folder compiled as one translation unit (0 or 1: each file alone)")

# What a test's object library holds when zelk_test is done with it, to tell afterwards whether
# the folder gave it settings of its own.
set(ZELK_TEST_OWN_SETTINGS COMPILE_DEFINITIONS COMPILE_OPTIONS INCLUDE_DIRECTORIES
  COMPILE_FEATURES PRECOMPILE_HEADERS)

# Test code compiles at ZELK_TEST_OPT (by default -Og) whatever the build type: the code under
# test is the libraries', built with the build type's flags, while GoogleTest bodies and
# fixtures optimised at -O2 cost two fifths of a test file's compile time and no test needs them
# fast. Empty keeps the build type's flags.
set(ZELK_TEST_OPT "-Og" CACHE STRING "Optimisation flag for test code (empty: the build type's)")
function(zelk_test_options target)
  if(ZELK_TEST_OPT)
    target_compile_options(${target} PRIVATE ${ZELK_TEST_OPT})
  endif()
endfunction()

function(zelk_test name)
  if(ZELK_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "OWN_EXECUTABLE" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_OWN_EXECUTABLE)
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
    zelk_warnings(${name})
    zelk_test_options(${name})
    zelk_use_pch(${name} zelk_test_pch)
    zelk_discover_tests(${name})
    return()
  endif()
  add_library(${name} OBJECT ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} GTest::gtest GTest::gmock)
  zelk_warnings(${name})
  zelk_test_options(${name})
  set_property(TARGET ${name} PROPERTY ZELK_TEST_PART ON)
  foreach(p ${ZELK_TEST_OWN_SETTINGS})
    get_property(v TARGET ${name} PROPERTY ${p})
    set_property(TARGET ${name} PROPERTY ZELK_TEST_GIVEN_${p} "${v}")
  endforeach()
  get_property(parts DIRECTORY PROPERTY ZELK_TEST_PARTS)
  if(NOT parts)
    cmake_language(DEFER CALL zelk_link_folder_tests)
  endif()
  set_property(DIRECTORY APPEND PROPERTY ZELK_TEST_PARTS ${name})
endfunction()

# Whether a test's object library still holds only what zelk_test gave it.
function(zelk_test_part_is_plain part out)
  set(plain ON)
  foreach(p ${ZELK_TEST_OWN_SETTINGS})
    get_property(now TARGET ${part} PROPERTY ${p})
    get_property(given TARGET ${part} PROPERTY ZELK_TEST_GIVEN_${p})
    if(NOT "${now}" STREQUAL "${given}")
      set(plain OFF)
    endif()
  endforeach()
  set(${out} ${plain} PARENT_SCOPE)
endfunction()

# Adds to `target` the translation units of a unity build of `sources`, `batch` files each, in
# their order. Each unit includes its files by their path under the source root (an include
# folder of every target), not by an absolute path as CMake's own unity files do, so a unit's
# text is the same in every clone of the repository and the compiler cache can share its object
# between clones in different folders. Files outside the source tree (generated ones), files
# other than C++ sources, files marked SKIP_UNITY_BUILD_INCLUSION and a lone file compile as
# they are.
#   zelk_unity_sources(target sources batch [GENERATED])
# GENERATED: the files made in the build folder (by a command of this folder) go in units too,
# included by their path under the build folder, which must be an include folder of `target`;
# each stays a source of the target that compiles nothing itself, so the command that makes it
# runs before the units are compiled.
function(zelk_unity_sources target sources batch)
  set(generated OFF)
  if("GENERATED" IN_LIST ARGN)
    set(generated ON)
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_unity)
  set(text "")
  set(count 0)
  set(unit 0)
  set(seen 0)
  set(kept "")
  foreach(src ${sources})
    get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${abs})
    get_source_file_property(skip ${src} SKIP_UNITY_BUILD_INCLUSION)
    string(FIND "${abs}" "${CMAKE_BINARY_DIR}/" in_build)
    if(in_build EQUAL 0 AND generated AND NOT skip AND abs MATCHES "\\.cc$")
      target_sources(${target} PRIVATE ${abs})
      set_source_files_properties(${abs} PROPERTIES HEADER_FILE_ONLY ON)
      list(APPEND kept ${abs})
    elseif(skip OR in_build EQUAL 0 OR rel MATCHES "^\\.\\./" OR NOT rel MATCHES "\\.cc$")
      target_sources(${target} PRIVATE ${src})
    else()
      list(APPEND kept ${abs})
    endif()
  endforeach()
  list(LENGTH kept total)
  if(total EQUAL 1)
    set_source_files_properties(${kept} PROPERTIES HEADER_FILE_ONLY OFF)
    target_sources(${target} PRIVATE ${kept})
    return()
  endif()
  foreach(abs ${kept})
    string(FIND "${abs}" "${CMAKE_BINARY_DIR}/" in_build)
    if(in_build EQUAL 0)
      file(RELATIVE_PATH rel ${CMAKE_BINARY_DIR} ${abs})
    else()
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${abs})
    endif()
    string(APPEND text "#include \"${rel}\"\n")
    math(EXPR count "${count} + 1")
    math(EXPR seen "${seen} + 1")
    if(count EQUAL batch OR seen EQUAL total)
      # Written only when its text changes, so a new configure rebuilds nothing.
      file(CONFIGURE OUTPUT ${dir}/unity_${unit}.cc CONTENT "${text}" @ONLY)
      target_sources(${target} PRIVATE ${dir}/unity_${unit}.cc)
      set(text "")
      set(count 0)
      math(EXPR unit "${unit} + 1")
    endif()
  endforeach()
endfunction()

# zelk_unity_target(target batch): the C++ files `target` has so far compile as a unity build,
# `batch` files to a translation unit (zelk_unity_sources), instead of one by one; for a target
# whose files share settings of their own (definitions, include folders, libraries that give
# options), so that they cannot join a larger unit. Called in the target's own folder.
function(zelk_unity_target target batch)
  if(NOT batch GREATER 1)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  set_property(TARGET ${target} PROPERTY SOURCES "")
  zelk_unity_sources(${target} "${sources}" ${batch})
endfunction()

# The executable of a folder's tests, once the folder's CMakeLists.txt is read.
function(zelk_link_folder_tests)
  get_property(parts DIRECTORY PROPERTY ZELK_TEST_PARTS)
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" exe "${folder}_tests")
  add_executable(${exe})
  target_link_libraries(${exe} PRIVATE ${parts} GTest::gtest GTest::gtest_main GTest::gmock)
  zelk_warnings(${exe})
  zelk_test_options(${exe})
  zelk_use_pch(${exe} zelk_test_pch)
  if(ZELK_TEST_UNITY_BATCH GREATER 1)
    set(merged "")
    foreach(part ${parts})
      zelk_test_part_is_plain(${part} plain)
      if(plain)
        get_target_property(sources ${part} SOURCES)
        list(APPEND merged ${sources})
        # The part keeps its dependencies (linked above) and compiles nothing itself.
        set_property(TARGET ${part} PROPERTY SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/CMakeLists.txt)
        set_property(TARGET ${part} PROPERTY LINKER_LANGUAGE CXX)
        set_property(TARGET ${part} PROPERTY ZELK_TEST_MERGED ON)
      endif()
    endforeach()
    if(merged)
      zelk_unity_sources(${exe} "${merged}" ${ZELK_TEST_UNITY_BATCH})
    endif()
  endif()
  # A test given settings of its own compiles its files as a unity build among themselves.
  foreach(part ${parts})
    get_property(merged_part TARGET ${part} PROPERTY ZELK_TEST_MERGED)
    if(NOT merged_part)
      zelk_unity_target(${part} ${ZELK_TEST_UNITY_BATCH})
      zelk_use_pch(${part} zelk_test_pch)
    endif()
  endforeach()
  zelk_discover_tests(${exe})
endfunction()

function(zelk_discover_tests exe)
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "ZELK_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
