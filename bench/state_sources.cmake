# Writes OUT, the header that names the revision of the sources a chain state is made by: the
# last commit that touched them and, when they differ from it, a digest of the differences. The
# scale benchmark stamps the states it saves with it and refuses a saved state of another
# revision. Rewritten only when its text changes, so that nothing is compiled again for nothing.
#
#   cmake -DSOURCE=<repository> -DOUT=<header> -P state_sources.cmake
set(paths app platform/chain platform/core platform/encoding platform/eth platform/proto proto x
  testing/fakenet/node/testing bench/steady_network.h bench/steady_network.cc bench/lmdb_store.h bench/lmdb_store.cc
  bench/saved_state.h bench/saved_state.cc)
set(revision "unknown")
execute_process(COMMAND git log -1 --format=%H -- ${paths}
  WORKING_DIRECTORY ${SOURCE} RESULT_VARIABLE rc OUTPUT_VARIABLE commit ERROR_QUIET
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(rc EQUAL 0 AND NOT commit STREQUAL "")
  set(revision "${commit}")
  execute_process(COMMAND git diff HEAD -- ${paths}
    WORKING_DIRECTORY ${SOURCE} OUTPUT_VARIABLE diff ERROR_QUIET)
  execute_process(COMMAND git status --porcelain --untracked-files=all -- ${paths}
    WORKING_DIRECTORY ${SOURCE} OUTPUT_VARIABLE status ERROR_QUIET)
  if(NOT status STREQUAL "")
    string(SHA256 digest "${diff}${status}")
    string(SUBSTRING "${digest}" 0 16 digest)
    set(revision "${revision}+${digest}")
  endif()
endif()
file(WRITE "${OUT}.new"
  "// Made by bench/state_sources.cmake at each build.\n"
  "#pragma once\n"
  "#define ZELK_BENCH_STATE_SOURCES \"${revision}\"\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUT}.new" "${OUT}")
file(REMOVE "${OUT}.new")
