# The mining daemon: start-up, admission gates, registration, information routes, status
# report. Included from this folder's CMakeLists.txt.
zelk_library(zelk_miner_daemon
  SOURCES
    account_forms.cc
    amount_text.cc
    announce_loop.cc
    auto_claim.cc
    auto_claim_rules.cc
    capacity_scale.cc
    challenge_batches.cc
    chain_lookups.cc
    chain_clients.cc
    chunked_staging.cc
    cleanup_only.cc
    context.cc
    daemon.cc
    daemon_services.cc
    delete_task_board.cc
    delete_task_id.cc
    delete_tasks.cc
    disk_guards.cc
    duties.cc
    duties_standin.cc
    ensure_registered.cc
    gateway_reads.cc
    hex_values.cc
    info_routes.cc
    intake_routes.cc
    intent_plan.cc
    json_fields.cc
    leaf_proof.cc
    legacy_import.cc
    lifecycle.cc
    metrics.cc
    miner.cc
    mining_gates.cc
    mining_params.cc
    cap_announce_addrs.cc
    p2p_intake.cc
    peer_addrs.cc
    shard_discovery_kad.cc
    shard_network.cc
    shard_network_start.cc
    partial_cleanup.cc
    peer_snapshot.cc
    proof_builder.cc
    prove_loop.cc
    reachability.cc
    receipt_builder.cc
    repair_executor.cc
    repair_loop.cc
    repair_messages.cc
    repair_selection.cc
    repair_task_id.cc
    reconnect.cc
    reply_capture.cc
    serve_gate.cc
    serving_decision.cc
    shard_leaves.cc
    shard_acquire.cc
    shard_grid.cc
    shard_hash_rules.cc
    sign_batch.cc
    sign_batch_request.cc
    status_chain_id.cc
    status_loop.cc
    status_report.cc
    text_parts.cc
    upload_routes_standin.cc
    upload_authorizer.cc
    upload_intake.cc
    upload_request.cc
    upload_server.cc
    volume_locks.cc
  PUBLIC_DEPS zelk_core zelk_eth zelk_http zelk_miner_cli zelk_miner_store zelk_uploadauth
    zelk_legacysign zelk_storage_proto zelk_agentkey_proto zelk_miner_txclient zelk_miner_evm
  DEPS zelk_miner_chain zelk_miner_gateway zelk_miner_text zelk_miner_version zelk_config zelk_encoding zelk_proto zelk_storage_proto zelk_storage_params zelk_storage_peer zelk_storage_rules
       zelk_agentkey_types zelk_p2pnet zelk_erasure zelk_storage_query
       nlohmann_json::nlohmann_json)

zelk_test(miner_amount_text_test SOURCES tests/amount_text_test.cc DEPS zelk_miner_daemon)
zelk_test(miner_mining_gates_test SOURCES tests/mining_gates_test.cc DEPS zelk_miner_daemon)
zelk_test(miner_reconnect_test SOURCES tests/reconnect_test.cc DEPS zelk_miner_daemon)
zelk_test(miner_metrics_test SOURCES tests/metrics_test.cc DEPS zelk_miner_daemon)
zelk_test(miner_status_report_test SOURCES tests/status_report_test.cc DEPS zelk_miner_daemon)
zelk_test(miner_gateway_reads_test SOURCES tests/gateway_reads_test.cc DEPS zelk_miner_daemon)
zelk_test(miner_ensure_registered_test SOURCES tests/ensure_registered_test.cc
  DEPS zelk_miner_daemon zelk_storage_proto)
zelk_test(miner_reachability_test SOURCES tests/reachability_test.cc DEPS zelk_miner_daemon)
zelk_test(miner_lifecycle_test SOURCES tests/lifecycle_test.cc DEPS zelk_miner_daemon)
zelk_test(miner_daemon_test SOURCES tests/daemon_test.cc DEPS zelk_miner_daemon)
zelk_test(miner_upload_server_test SOURCES tests/upload_server_test.cc DEPS zelk_miner_daemon nlohmann_json::nlohmann_json)
zelk_test(miner_status_loop_test SOURCES tests/status_loop_test.cc DEPS zelk_miner_daemon)
zelk_test(miner_reply_capture_test SOURCES tests/reply_capture_test.cc DEPS zelk_miner_daemon)
zelk_test(miner_volume_locks_test SOURCES tests/volume_locks_test.cc DEPS zelk_miner_daemon)
zelk_test(miner_capacity_scale_test SOURCES tests/capacity_scale_test.cc
  DEPS zelk_miner_daemon zelk_storage_proto)
zelk_test(miner_shard_hash_rules_test SOURCES tests/shard_hash_rules_test.cc
  DEPS zelk_miner_daemon zelk_encoding zelk_storage_rules)
zelk_test(miner_upload_authorizer_test SOURCES tests/upload_authorizer_test.cc
  DEPS zelk_miner_daemon zelk_config zelk_uploadauth)
zelk_test(miner_serve_gate_test SOURCES tests/serve_gate_test.cc DEPS zelk_miner_daemon)
zelk_test(miner_serving_decision_test SOURCES tests/serving_decision_test.cc DEPS zelk_miner_daemon)
zelk_test(miner_intake_routes_test SOURCES tests/intake_routes_test.cc
  DEPS zelk_miner_daemon zelk_config zelk_uploadauth zelk_legacysign)
zelk_test(miner_auto_claim_test SOURCES tests/auto_claim_test.cc DEPS zelk_miner_daemon)
zelk_test(miner_leaf_proof_test SOURCES tests/leaf_proof_test.cc DEPS zelk_miner_daemon
  zelk_storage_rules)
zelk_test(miner_challenge_batches_test SOURCES tests/challenge_batches_test.cc
  DEPS zelk_miner_daemon zelk_storage_proto)
zelk_test(miner_proof_builder_test SOURCES tests/proof_builder_test.cc
  DEPS zelk_miner_daemon zelk_storage_rules zelk_storage_proto)
zelk_test(miner_prove_loop_test SOURCES tests/prove_loop_test.cc
  DEPS zelk_miner_daemon zelk_storage_rules zelk_storage_proto nlohmann_json::nlohmann_json)
include(repair_tests.cmake)
zelk_test(miner_shard_leaves_test SOURCES tests/shard_leaves_test.cc
  DEPS zelk_miner_daemon zelk_storage_rules zelk_os)
include(delete_tests.cmake)
zelk_test(miner_shard_network_test SOURCES tests/shard_network_test.cc
  DEPS zelk_miner_daemon zelk_p2pnet zelk_libp2p_relay_testing zelk_eth)
