// The chain modules' start-up as the program runs it: the storage module's schema files in its
// order, then the agent key file with its enum; once started, a second registration of the
// agent key enum is refused with its own text, and a failing start-up stops the program before
// any mode runs.
#include "cmd/zelk-miner/module_startup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/zelk-miner/cli/command_line.h"
#include "cmd/zelk-miner/cli/mode_entries.h"
#include "cmd/zelk-miner/cli/tests/captured_io.h"
#include "platform/proto/registry.h"
#include "proto/zelk/agentkey/v1/agentkey.zpb.h"

namespace zelk::miner {
namespace {

TEST(ModuleStartupTest, TheProgramStartsTheModulesBeforeAnyMode) {
  EXPECT_TRUE(proto::RegisteredFiles().empty());
  testing::CapturedIo captured;
  bool ran = false;
  ModeEntries modes = BuiltInModes();
  modes.query = [&](const QueryRequest&, const ProgramIo&) -> core::Status {
    ran = true;
    // The registries are filled by the time a mode runs.
    EXPECT_NE(proto::FindEnum("zelk.agentkey.v1.TokenMode"), nullptr);
    return {};
  };
  EXPECT_EQ(RunCommandLine(std::vector<std::string>{"-gateway", "g", "-status"}, captured.Io(),
                           modes),
            0)
      << captured.err;
  EXPECT_TRUE(ran);
  EXPECT_EQ(proto::RegisteredFiles(),
            (std::vector<std::string>{"zelk/storage/events.proto", "zelk/storage/genesis.proto",
                                      "zelk/storage/query.proto", "zelk/storage/storage.proto",
                                      "zelk/storage/tx.proto",
                                      "zelk/agentkey/v1/agentkey.proto",
                                      "zelk/moderation/v1/ostrel.proto",
                                      "zelk/multisig/v1/multisig.proto",
                                      "zelk/retrieval/v1/genesis.proto",
                                      "zelk/retrieval/v1/node.proto",
                                      "zelk/retrieval/v1/params.proto",
                                      "zelk/retrieval/v1/probe.proto",
                                      "zelk/retrieval/v1/query.proto",
                                      "zelk/retrieval/v1/tx.proto",
                                      "zelk/txblacklist/v1/genesis.proto",
                                      "zelk/txblacklist/v1/params.proto",
                                      "zelk/txblacklist/v1/query.proto",
                                      "zelk/txblacklist/v1/surface_pause.proto",
                                      "zelk/txblacklist/v1/tx.proto"}));
  EXPECT_EQ(proto::RegisteredEnums(), std::vector<std::string>{"zelk.agentkey.v1.TokenMode"});
  // Started once: a later start gives the first result.
  EXPECT_TRUE(StartModules().has_value());
  EXPECT_EQ(proto::RegisteredFiles().size(), 19u);
}

TEST(ModuleStartupTest, ASecondRegistrationOfTheEnumStopsStartUp) {
  ASSERT_TRUE(StartModules().has_value());
  auto again = agentkey::v1::RegisterAgentkeyProtoFile();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Text(), "proto: duplicate enum registered: zelk.agentkey.v1.TokenMode");
  EXPECT_EQ(proto::RegisteredEnums().size(), 1u);

  // Such a failure at the program's start stops it with status 1 before any mode runs.
  testing::CapturedIo captured;
  bool ran = false;
  ModeEntries modes;
  modes.start_up = [] { return agentkey::v1::RegisterAgentkeyProtoFile(); };
  modes.daemon = [&](const Config&, const ProgramIo&) {
    ran = true;
    return 0;
  };
  EXPECT_EQ(RunCommandLine(std::vector<std::string>{}, captured.Io(), modes), 1);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(captured.err.ends_with(
      " proto: duplicate enum registered: zelk.agentkey.v1.TokenMode\n"))
      << captured.err;
}

}  // namespace
}  // namespace zelk::miner
