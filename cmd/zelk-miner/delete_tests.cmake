# The deletion duty's and the provider announcement's own tests (their fakenet tests are in
# testing/fakenet/tests). Included from daemon.cmake.
zelk_test(miner_delete_task_id_test SOURCES tests/delete_task_id_test.cc
  DEPS zelk_miner_daemon zelk_storage_rules)
zelk_test(miner_delete_task_board_test SOURCES tests/delete_task_board_test.cc
  DEPS zelk_miner_daemon)
