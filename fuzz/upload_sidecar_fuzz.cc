// The upload client's and the upload sidecar's readers of outside bytes: the gateway's upload
// plan, the sidecar's upload body and the miner's receipt (checked against a fixed plan, its
// signature recovered). Any bytes give a value or an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cmd/zelk-miner/sidecar/receipt_check.h"
#include "cmd/zelk-miner/sidecar/upload_request.h"
#include "uploadclient/plan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zelk;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto plan = uploadclient::ParsePlan(text)) {
    (void)uploadclient::CheckPlan(*plan, "i", 1);
    for (const auto& s : plan->Shards) (void)uploadclient::NormalShardHash(s.ShardHash);
  }
  if (auto req = miner::sidecar::DecodeUploadRequest(text)) (void)req->Auth.Validate(1700000000);
  uploadclient::Plan plan;
  plan.IntentID = "i";
  plan.User = "0x0000000000000000000000000000000000000001";
  plan.FileRoot = "f";
  uploadclient::PlanShard shard;
  shard.ShardHash = "0xab";
  shard.ShardSize = 1;
  shard.MinerEVM = "0x0000000000000000000000000000000000000002";
  (void)miner::sidecar::ValidateSidecarReceipt(core::AsBytes(text), plan, shard);
  return 0;
}
