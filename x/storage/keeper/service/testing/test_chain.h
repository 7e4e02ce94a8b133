// The chain under a keeper test: an application of the modules the test adds, under a block
// driver with the chain id kChainId, and the clock the test's blocks move. A test's own chain
// derives from it and adds its modules, fakes and readings.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/chain/any.h"
#include "platform/chain/application.h"
#include "platform/chain/block_driver.h"
#include "platform/chain/context.h"
#include "platform/chain/module.h"
#include "platform/chain/tests/test_blocks.h"
#include "platform/proto/message.h"
#include "x/storage/keeper/core/testing/keeper_fixture.h"

namespace zelk::storage::keeper::testing {

class TestChain {
 public:
  // Adds `modules` in their order, starts the application and puts the driver over it; the
  // chain itself is not started.
  void Mount(std::initializer_list<chain::Module*> modules) {
    for (chain::Module* m : modules) ASSERT_TRUE(app.Add(*m));
    auto started = app.Start();
    ASSERT_TRUE(started) << started.error().Text();
    driver = std::make_unique<chain::BlockDriver>(app, std::string(kChainId));
  }
  // Mount, then the chain from the default genesis at `time`.
  void Start(std::initializer_list<chain::Module*> modules) {
    ASSERT_NO_FATAL_FAILURE(Mount(modules));
    auto init = driver->InitChain(app.DefaultGenesis(), time);
    ASSERT_TRUE(init) << init.error().Text();
  }

  // The committed state at `time`.
  chain::Context Ctx() { return driver->CommittedContext(time); }

  // One block at `at` (the clock moves there) holding one transaction per message.
  chain::BlockResult Block(int64_t at, const std::vector<const proto::Message*>& msgs) {
    time = at;
    std::vector<wkt::Any> packed;
    for (const proto::Message* m : msgs) {
      auto any = chain::PackAny(*m);
      EXPECT_TRUE(any.has_value());
      packed.push_back(any ? std::move(*any) : wkt::Any{});
    }
    return chain::testing::RunTestBlock(*driver, at, std::move(packed));
  }
  // One block at `at` with one transaction of `msg`: the transaction's result.
  chain::TxResult Run(int64_t at, const proto::Message& msg) {
    chain::BlockResult r = Block(at, {&msg});
    return r.txs.empty() ? chain::TxResult{} : r.txs[0];
  }

  int64_t time = kNow;
  chain::Application app;
  std::unique_ptr<chain::BlockDriver> driver;
};

}  // namespace zelk::storage::keeper::testing
