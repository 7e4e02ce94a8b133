# The repair duty's unit tests; the tests against the fakes are in testing/fakenet/tests.
zelk_test(miner_repair_task_id_test SOURCES tests/repair_task_id_test.cc
  DEPS zelk_miner_daemon zelk_storage_rules)
zelk_test(miner_repair_messages_test SOURCES tests/repair_messages_test.cc
  DEPS zelk_miner_daemon zelk_storage_rules zelk_storage_proto)
zelk_test(miner_repair_selection_test SOURCES tests/repair_selection_test.cc
  DEPS zelk_miner_daemon zelk_storage_proto)
