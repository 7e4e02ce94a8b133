/*
 * Pins the command line handed to the miner, for both a mining run and a cleanup run. Settings
 * pass through ValidateMiningConfig first, and MinerArgs then combines the raw JSON, the checked
 * values and the run's gateway, listen address, data folder, endpoint and disk floor. Whole lists
 * are compared, so the order of the arguments is part of what is tested.
 */
#include "clients/desktop/src/mining/config/miner_args.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zelk::desktop::mining {
namespace {

using nlohmann::json;
using Args = std::vector<std::string>;

TEST(MinerArgsTest, TheExactArgumentList) {
  const json config = {{"capacity", 50000000000}, {"stake", "500"},
                       {"p2pListen", "/ip4/0.0.0.0/tcp/4001"}};
  auto checked = ValidateMiningConfig(config);
  ASSERT_TRUE(checked.has_value());
  // The JSON has no chainUrl, so the gateway is the default. The stake "500" gains 18 zeros as
  // wei, and the mainnet floor appears as 322122547200 bytes, which is 300 GiB.
  EXPECT_EQ(MinerArgs(config, *checked,
                      {GatewayOf(config), ":9090", "/d", "http://localhost:9090",
                       kMainnetFreeDiskFloor}),
            (Args{"-gateway", "http://localhost:8080", "-addr", ":9090", "-data", "/d",
                  "-endpoint", "http://localhost:9090", "-capacity", "50000000000", "-stake",
                  "500000000000000000000", "-min-free-disk", "322122547200", "-p2p-listen",
                  "/ip4/0.0.0.0/tcp/4001", "-p2p-quic", "-upload-auth", "off", "-key-stdin"}));
}

TEST(MinerArgsTest, PeersChainRpcAndGateway) {
  // The stake is a JSON number here: it is read as the text "1.5" and becomes 1500000000000000000
  // wei. The missing capacity is passed as "0", and the blanks around the chain RPC are dropped.
  const json config = {{"chainUrl", "http://gw:1"}, {"chainRpc", "  http://rpc:26657 "},
                       {"p2pPeers", "/ip4/1.2.3.4/tcp/1"}, {"stake", 1.5}};
  auto checked = ValidateMiningConfig(config);
  ASSERT_TRUE(checked.has_value()) << checked.error().Text();
  EXPECT_EQ(MinerArgs(config, *checked,
                      {GatewayOf(config), ":1", "/d", "http://e", kTestnetFreeDiskFloor}),
            (Args{"-gateway", "http://gw:1", "-addr", ":1", "-data", "/d", "-endpoint", "http://e",
                  "-capacity", "0", "-stake", "1500000000000000000", "-min-free-disk",
                  "107374182400", "-p2p-peers", "/ip4/1.2.3.4/tcp/1", "-chain-rpc",
                  "http://rpc:26657", "-upload-auth", "enforce", "-key-stdin"}));
  // A chainUrl that is not text falls back to the default gateway.
  EXPECT_EQ(GatewayOf({{"chainUrl", 5}}), kDefaultGateway);
}

TEST(MinerArgsTest, AFloorBelowTheMinersOwnReserveBoundsIt) {
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  // An empty want means the miner's own reserve stands and no override is passed. For 50 GiB a
  // tenth is 5 GiB, above the 2 GiB floor, so the floor wins; for 5 GiB a tenth is 0.5 GiB,
  // already below it. A floor of 0 gives 1.
  struct Case {
    uint64_t capacity, floor;
    std::optional<uint64_t> want;
  } cases[] = {
      {500 * kGiB, kTestnetFreeDiskFloor, std::nullopt},  // the networks' floors: the miner's own
      {500 * kGiB, kMainnetFreeDiskFloor, std::nullopt},
      {500 * kGiB, 1000000000, 1000000000},               // 20 GiB kept, 1 GB asked: 1 GB
      {500 * kGiB, 0, 1},                                 // no floor: the guard stays on
      {5 * kGiB, 2 * kGiB, std::nullopt},                 // a tenth of 5 GiB is under 2 GiB
      {50 * kGiB, 2 * kGiB, 2 * kGiB},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DiskReserveUnderFloor(c.capacity, c.floor), c.want) << c.capacity << " " << c.floor;
  }
  const json config = {{"capacity", 500 * kGiB}, {"stake", "500"}};
  auto checked = ValidateMiningConfig(config);
  ASSERT_TRUE(checked.has_value()) << checked.error().Text();
  // A floor of 1000 bytes is far below the reserve for 500 GiB, so the override must show up as a
  // flag followed by its value.
  const Args args = MinerArgs(config, *checked, {GatewayOf(config), ":1", "/d", "http://e", 1000});
  auto at = std::find(args.begin(), args.end(), "-disk-reserve");
  ASSERT_NE(at, args.end());
  // Guards the read of the value below when the flag is the last argument.
  ASSERT_NE(at + 1, args.end());
  EXPECT_EQ(*(at + 1), "1000");
}

TEST(MinerArgsTest, CleanupArgumentsAreEightTexts) {
  EXPECT_EQ(CleanupArgs("http://gw", "/d"),
            (Args{"-cleanup-only", "-gateway", "http://gw", "-data", "/d", "-cleanup-idle", "20s",
                  "-key-stdin"}));
}

}  // namespace
}  // namespace zelk::desktop::mining
