// The provider store's rules against an injected clock: records live 48 hours from their last
// addition, a renewal restarts the time and replaces addresses only when new ones are given,
// keys are apart, and expiry drops exactly the old records.
#include "platform/libp2p/kad/provider_store.h"

#include <gtest/gtest.h>

#include "platform/libp2p/kad/tests/test_peers.h"

namespace zelk::libp2p::kad {
namespace {

using namespace std::chrono_literals;

TEST(ProviderStoreTest, ExpiryAndRenewalTable) {
  ProviderStore::Clock::time_point now{};
  ProviderStore store([&] { return now; });
  const PeerId a = testing::NewPeer(), b = testing::NewPeer();
  const core::Bytes k1 = {1}, k2 = {2};
  enum class Op { kAdd, kAdvance };
  struct Step {
    const char* name;
    Op op;
    core::Bytes key;
    PeerRecord record;
    ProviderStore::Clock::duration advance;
    std::vector<PeerRecord> want_k1, want_k2;
  };
  const PeerRecord a1{a, {"/ip4/127.0.0.1/tcp/1"}}, a2{a, {"/ip4/127.0.0.1/tcp/2"}},
      a_none{a, {}}, b1{b, {"/ip4/127.0.0.1/tcp/3"}};
  const Step steps[] = {
      {"a provides k1", Op::kAdd, k1, a1, {}, {a1}, {}},
      {"b provides k2", Op::kAdd, k2, b1, {}, {a1}, {b1}},
      {"47 hours later both hold", Op::kAdvance, {}, a1, 47h, {a1}, {b1}},
      {"a renews with new addresses", Op::kAdd, k1, a2, {}, {a2}, {b1}},
      {"b also provides k1", Op::kAdd, k1, b1, {}, {a2, b1}, {b1}},
      {"48 hours after b's first record it is gone from k2", Op::kAdvance, {}, a1, 1h,
       {a2, b1}, {}},
      {"a renews without addresses keeps them", Op::kAdd, k1, a_none, {}, {a2, b1}, {}},
      {"just before a's renewal expires", Op::kAdvance, {}, a1, 48h - 1s, {a2}, {}},
      {"at the expiry instant", Op::kAdvance, {}, a1, 1s, {}, {}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.op == Op::kAdd) {
      store.Add(s.key, s.record);
    } else {
      now += s.advance;
    }
    auto check = [](const std::vector<PeerRecord>& got, const std::vector<PeerRecord>& want) {
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].id, want[i].id);
        EXPECT_EQ(got[i].addrs, want[i].addrs);
      }
    };
    check(store.Get(k1), s.want_k1);
    check(store.Get(k2), s.want_k2);
  }
  EXPECT_EQ(store.Size(), 0u);
}

TEST(ProviderStoreTest, ExpireDropsOnlyOldRecords) {
  ProviderStore::Clock::time_point now{};
  ProviderStore store([&] { return now; }, 10s);
  store.Add({1}, {testing::NewPeer(), {}});
  now += 6s;
  store.Add({2}, {testing::NewPeer(), {}});
  store.Add({2}, {testing::NewPeer(), {}});
  EXPECT_EQ(store.Expire(), 0u);
  now += 4s;
  EXPECT_EQ(store.Expire(), 1u);
  EXPECT_EQ(store.Size(), 2u);
  now += 6s;
  EXPECT_EQ(store.Expire(), 2u);
  EXPECT_EQ(store.Size(), 0u);
}

// One peer cannot fill the store: past its share its new records are refused (its renewals
// and other peers' records still pass), the store as a whole stays within its total, and
// records that expire make room again.
TEST(ProviderStoreTest, LimitsPerPeerAndInTotal) {
  ProviderStore::Clock::time_point now{};
  ProviderStore store([&] { return now; }, 10s, {.per_peer = 3, .total = 5});
  const PeerId flooder = testing::NewPeer(), other = testing::NewPeer();
  const std::vector<std::string> addrs = {"/ip4/127.0.0.1/tcp/1"};
  for (uint8_t key = 0; key < 100; ++key) {
    EXPECT_EQ(store.Add({key}, {flooder, addrs}), key < 3) << int(key);
  }
  EXPECT_EQ(store.Size(), 3u);
  EXPECT_TRUE(store.Add({1}, {flooder, {}}));  // a renewal
  EXPECT_TRUE(store.Get({50}).empty());
  EXPECT_TRUE(store.Add({50}, {other, addrs}));
  EXPECT_TRUE(store.Add({51}, {other, addrs}));
  EXPECT_FALSE(store.Add({52}, {testing::NewPeer(), addrs}));  // the total is reached
  EXPECT_EQ(store.Size(), 5u);
  now += 11s;
  EXPECT_TRUE(store.Add({60}, {flooder, addrs}));
  EXPECT_EQ(store.Size(), 1u);
  EXPECT_EQ(store.Expire(), 0u);
}

}  // namespace
}  // namespace zelk::libp2p::kad
