// A miner record over test doubles: key 1 (address 0x7e5f...5bdf), the gateway "http://gw"
// answered by a FakeHttpClient, a recording transaction client, a temporary data directory and
// the log lines it writes. The shard store writes through the local file system, or through
// the one a test gives.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cmd/zelk-miner/core/miner.h"
#include "cmd/zelk-miner/core/tests/fake_gateway_client.h"

namespace zelk::miner::testing {

inline constexpr const char* kKeyOneAddrHex = "0x7e5f4552091a69125d5dfcb7b8c2659029395bdf";
inline constexpr const char* kKeyOnePubHex =
    "0x0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";

struct MinerFixture {
  explicit MinerFixture(const std::string& name, os::FileSystem& fs = os::LocalFileSystem())
      : tx(*eth::PrivateKey::FromHex(std::string(63, '0') + "1"), "cosmos1miner", "zelk-test") {
    dir = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    partials = NewPartialCleanup([](std::string_view) {});
    auto m = Miner::New("http://gw/", tx, dir.string(), http, *partials,
                        [this](std::string_view l) { lines.emplace_back(l); }, fs);
    miner = std::move(*m);
  }
  ~MinerFixture() { std::filesystem::remove_all(dir); }

  std::filesystem::path dir;
  FakeHttpClient http;
  RecordingTxClient tx;
  std::unique_ptr<PartialCleanup> partials;
  std::unique_ptr<Miner> miner;
  std::vector<std::string> lines;
};

}  // namespace zelk::miner::testing
