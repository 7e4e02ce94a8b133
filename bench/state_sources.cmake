# Writes OUT, the header that names the revision of the sources a chain state is made by: a
# digest of their content at HEAD and, when the worktree differs from it, one of the differences. The
# scale benchmark stamps the states it saves with it and refuses a saved state of another
# revision. Rewritten only when its text changes, so that nothing is compiled again for nothing.
#
#   cmake -DSOURCE=<repository> -DOUT=<header> -P state_sources.cmake
set(paths app platform/chain platform/core platform/encoding platform/eth platform/proto proto x
  testing/fakenet/node/testing bench/steady_network.h bench/steady_network.cc bench/lmdb_store.h bench/lmdb_store.cc
  bench/saved_state.h bench/saved_state.cc)
set(revision "unknown")
# The objects git holds for those paths at HEAD name their content whatever commit holds it (a
# rebase keeps the revision of sources it does not change).
execute_process(COMMAND git ls-tree HEAD -- ${paths}
  WORKING_DIRECTORY ${SOURCE} RESULT_VARIABLE rc OUTPUT_VARIABLE tree ERROR_QUIET)
if(rc EQUAL 0 AND NOT tree STREQUAL "")
  string(SHA256 digest "${tree}")
  string(SUBSTRING "${digest}" 0 24 revision)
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
