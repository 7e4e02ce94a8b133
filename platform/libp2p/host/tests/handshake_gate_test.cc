// The handshake gate's turns, driven directly: who runs, who waits, and who may give way.
#include "platform/libp2p/host/handshake_gate.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/libp2p/host/resource_limits.h"
#include "platform/libp2p/host/resource_manager.h"

namespace zelk::libp2p {
namespace {

// A connection that never has input.
class QuietConn final : public RawConn {
 public:
  core::Result<size_t> Read(std::span<uint8_t>) override { return size_t{0}; }
  core::Status Write(core::ByteView) override { return {}; }
  void SetReadDeadline(Deadline) override {}
  void SetWriteDeadline(Deadline) override {}
  void Close() override {}
  std::string LocalAddr() const override { return "/ip4/127.0.0.1/tcp/1"; }
  std::string RemoteAddr() const override { return "/ip4/127.0.0.2/tcp/2"; }
};

std::shared_ptr<HandshakeGate::Pending> NewPending(uint64_t id) {
  return std::make_shared<HandshakeGate::Pending>(std::make_shared<QuietConn>(), "127.0.0.2",
                                                  HandshakeGate::Clock::now(), id);
}

TEST(HandshakeGateTest, OneWaitingConnectionTakesTheTurnOfOneRunningConnectionOnly) {
  ResourceLimits limits;
  limits.handshakes_per_ip = 4;
  ResourceManager handshakes(limits);
  HandshakeGate gate(handshakes, 8, std::chrono::seconds(60));
  std::vector<std::shared_ptr<HandshakeGate::Pending>> running;
  for (uint64_t i = 0; i < 4; ++i) {
    running.push_back(NewPending(i));
    ASSERT_EQ(gate.Admit(running.back()).outcome, HandshakeGate::Outcome::kRun);
  }
  EXPECT_FALSE(gate.ClaimGiveWay(*running[0])) << "nobody waits yet";
  auto newcomer = NewPending(9);
  ASSERT_EQ(gate.Admit(newcomer).outcome, HandshakeGate::Outcome::kQueued);
  // All four look at once: only the first may give way, and its claim holds when it looks
  // again; the others keep their turns.
  EXPECT_TRUE(gate.ClaimGiveWay(*running[0]));
  EXPECT_TRUE(gate.ClaimGiveWay(*running[0]));
  for (size_t i = 1; i < running.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(gate.ClaimGiveWay(*running[i]));
  }
  std::vector<std::shared_ptr<HandshakeGate::Pending>> dropped;
  EXPECT_EQ(gate.Finished(*running[0], dropped), newcomer);
  EXPECT_TRUE(dropped.empty());
  EXPECT_EQ(handshakes.Handshakes("127.0.0.2"), 4u);
  // With nobody waiting again, no one gives way.
  EXPECT_FALSE(gate.ClaimGiveWay(*running[1]));
  EXPECT_FALSE(gate.ClaimGiveWay(*newcomer));
  // A second newcomer frees exactly one more turn.
  auto second = NewPending(10);
  ASSERT_EQ(gate.Admit(second).outcome, HandshakeGate::Outcome::kQueued);
  EXPECT_TRUE(gate.ClaimGiveWay(*running[2]));
  EXPECT_FALSE(gate.ClaimGiveWay(*running[3]));
  EXPECT_EQ(gate.Finished(*running[2], dropped), second);
  EXPECT_EQ(handshakes.Handshakes("127.0.0.2"), 4u);
}

}  // namespace
}  // namespace zelk::libp2p
