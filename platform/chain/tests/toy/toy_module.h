// A toy module for the framework's tests (schema: tests/proto/zelk/chaintest/toy.proto):
// named counters in its store "toy" (0x01 | name -> decimal value), block hook counts
// (0x02 begin, 0x03 end, decimal), a Msg service whose Add pays through the bank's own message
// handler (a cross-module call by type URL) and a Query service.
//
// Registered errors, codespace "toy": 2 "invalid counter", 3 "counter not found" (gRPC
// NotFound), 4 "failed on request".
#pragma once

#include "platform/chain/int.h"
#include "platform/chain/module.h"
#include "proto/zelk/chaintest/toy.zpb.h"

namespace zelk::chain::toy {

inline constexpr std::string_view kCodespace = "toy";

class ToyModule final : public Module, public chaintest::MsgServer, public chaintest::QueryServer {
 public:
  std::string_view Name() const override { return "toy"; }
  std::vector<StoreKey> StoreKeys() const override { return {StoreKey("toy")}; }
  core::Status RegisterInterfaces(Registries& registries) override;
  core::Status RegisterServices(MsgServiceRouter& msgs, GrpcQueryRouter& queries) override;

  std::optional<proto::Json> DefaultGenesis() const override;
  core::Status ValidateGenesis(const proto::Json& state) const override;
  core::Status InitGenesis(Context& ctx, const proto::Json& state) override;
  core::Result<proto::Json> ExportGenesis(Context& ctx) override;
  core::Status BeginBlock(Context& ctx) override;
  core::Status EndBlock(Context& ctx) override;

  core::Result<chaintest::MsgAddResponse> Add(const proto::CallContext& ctx,
                                              const chaintest::MsgAdd& msg) override;
  core::Result<chaintest::QueryCounterResponse> Counter(
      const proto::CallContext& ctx, const chaintest::QueryCounterRequest& request) override;

  // A counter's value (0 when absent) and the hook counts, read on `ctx`.
  core::Result<Int> Value(Context& ctx, std::string_view name) const;
  core::Result<uint64_t> BeginBlocks(Context& ctx) const;
  core::Result<uint64_t> EndBlocks(Context& ctx) const;

  // Makes the next begin-block hooks fail after their work (for the block driver's tests).
  void FailBeginBlock(bool fail) { fail_begin_ = fail; }

 private:
  const MsgServiceRouter* router_ = nullptr;
  bool fail_begin_ = false;
};

}  // namespace zelk::chain::toy
