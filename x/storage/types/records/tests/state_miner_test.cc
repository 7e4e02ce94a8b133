/*
 * Pins the byte form of a miner record: encoded sizes, caps on the variable-length fields, which
 * error wins, and round trips of random miners. Encode cases start from a miner with those fields
 * at their caps, so one extra byte or entry tips it over. Decode cases start from the 188 bytes of
 * a default miner, whose empty fields keep the offset constants valid. Encoding writes the current
 * schema version and zero for an unset stake, so comparisons adjust the original first.
 */
#include "x/storage/types/records/state_miner.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "x/storage/types/records/tests/record_test_util.h"

namespace zelk::storage {
namespace {

using testing::ErrText;
using testing::Pow2;
using testing::Rand;

// Variable-length fields stay within the codec's caps, since a longer draw would be refused. Stake
// is set and the version is current because a decoded miner has both.
Miner RandomMiner(Rand& r) {
  Miner m;
  m.SchemaVersion = kSchemaVersion;
  m.MinerID = r.Int<uint32_t>();
  m.Address = r.Array<20>();
  m.PublicKey = r.Bytes(kMaxMinerPublicKeyBytes);
  m.Endpoint = r.Text(kMaxMinerEndpointBytes);
  m.Status = r.Int<uint8_t>();
  for (uint64_t* v :
       {&m.RegisteredHeight, &m.DeregisteredHeight, &m.CapacityBytes, &m.ReservedBytes,
        &m.UsedBytes, &m.StoredBytes, &m.ActiveReceipts, &m.ActiveNextSeq, &m.ActiveScanCursor,
        &m.ActiveScanLimit, &m.ActiveScanStart, &m.ProofSuccess, &m.ProofFailure,
        &m.ConsecutiveFailures, &m.ChallengesAssigned}) {
    *v = r.U64();
  }
  m.ActiveScanInitialized = r.Bool();
  m.Stake = r.Amount128();
  m.LastAnnouncedAtUnix = r.Int<int64_t>();
  m.PeerId = r.Text(kMaxMinerPeerIdBytes);
  m.PeerAddrs.resize(r.Below(kMaxMinerPeerAddrs + 1));
  for (std::string& a : m.PeerAddrs) a = r.Text(kMaxMinerPeerAddrBytes);
  m.LastChallengedAtUnix = r.Int<int64_t>();
  return m;
}

// With each variable field at its cap the size is 188 + 65 + 512 + 128 + 8 * (2 + 256) = 2957;
// each address carries a two-byte length of its own.
Miner MaximalMiner() {
  Miner m;
  m.PublicKey.assign(65, 0x02);
  m.Endpoint.assign(512, 'e');
  m.PeerId.assign(128, 'p');
  m.PeerAddrs.assign(8, std::string(256, 'a'));
  m.Stake = Pow2(128) - 1;
  return m;
}

TEST(MinerRecordTest, EncodeLengthsAndRefusals) {
  struct Case {
    std::string name;
    std::function<void(Miner&)> edit;
    size_t want_len;
    std::string want_err;
  };
  const std::vector<Case> cases = {
      {"all variable fields empty", [](Miner& m) { m = Miner(); }, 188, ""},
      {"every field at its cap", [](Miner&) {}, 2957, ""},
      {"version 7 in memory", [](Miner& m) { m.SchemaVersion = 7; }, 2957, ""},
      {"66-byte key", [](Miner& m) { m.PublicKey.push_back(0); }, 0,
       "miner public key length 66 exceeds 65"},
      {"513-byte endpoint", [](Miner& m) { m.Endpoint.push_back('e'); }, 0,
       "miner endpoint length 513 exceeds 512"},
      {"129-byte peer id", [](Miner& m) { m.PeerId.push_back('p'); }, 0,
       "miner peer id length 129 exceeds 128"},
      {"nine addresses", [](Miner& m) { m.PeerAddrs.emplace_back("x"); }, 0,
       "miner peer addr count 9 exceeds 8"},
      {"a 257-byte address", [](Miner& m) { m.PeerAddrs[3].push_back('a'); }, 0,
       "miner peer addr length 257 exceeds 256"},
      {"negative stake", [](Miner& m) { m.Stake = core::BigInt(-1); }, 0, "u128 overflow"},
      {"stake of 2^128", [](Miner& m) { m.Stake = Pow2(128); }, 0, "u128 overflow"},
      {"key checked before endpoint and stake",
       [](Miner& m) {
         m.PublicKey.push_back(0);
         m.Endpoint.push_back('e');
         m.Stake = Pow2(128);
       },
       0, "miner public key length 66 exceeds 65"},
      {"address count before address length",
       [](Miner& m) {
         // Nine entries, the first of them 257 bytes long: the count must be refused before the
         // length of an address.
         m.PeerAddrs[0].push_back('a');
         m.PeerAddrs.emplace_back("x");
       },
       0, "miner peer addr count 9 exceeds 8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Miner m = MaximalMiner();
    c.edit(m);
    auto got = EncodeMiner(m);
    if (auto b = testing::EncodedAsWanted(got, c.want_len, c.want_err)) {
      EXPECT_EQ((*b)[0], 0x00);
      EXPECT_EQ((*b)[1], 0x02);
      m.SchemaVersion = kSchemaVersion;
      // Only the row that resets to Miner() has no stake; it comes back as zero and would
      // otherwise compare unequal.
      if (!m.Stake) m.Stake = core::BigInt(0);
      EXPECT_EQ(DecodeMiner(*b).value(), m);
    }
  }
}

// The offsets of a miner with an empty key, endpoint and peer id and no addresses.
constexpr size_t kKeyLenAt = 26;
// The key length takes two bytes and no key follows it, so 26 + 2 = 28. A key of 5 bytes would
// move this offset and the ones below by 5.
constexpr size_t kEndpointLenAt = 28;
constexpr size_t kScanInitializedAt = 119;
constexpr size_t kPeerIdLenAt = 160;
constexpr size_t kAddrCountAt = 162;

TEST(MinerRecordTest, DecodeRefusals) {
  const core::Bytes empty = EncodeMiner(Miner()).value();
  ASSERT_EQ(empty.size(), 188u);
  const auto with = testing::EditsOf(empty);
  // Overwrites a two-byte length or count, high byte first: 513 becomes 0x02, 0x01. The buffer
  // keeps its size, so a larger length reaches into the fields behind it.
  auto put16 = [](core::Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
  };
  struct Case {
    std::string name;
    core::Bytes value;
    std::string want_err;
  };
  const std::vector<Case> cases = {
      {"empty", {}, "miner schema version 0, want 2"},
      {"one byte", {0}, "miner schema version 0, want 2"},
      {"version 1", with([](core::Bytes& b) { b[1] = 1; }), "miner schema version 1, want 2"},
      {"one byte more", with([](core::Bytes& b) { b.push_back(0); }),
       "miner value has trailing bytes"},
      {"one byte less", with([](core::Bytes& b) { b.pop_back(); }), "truncated canonical value"},
      {"key length 66, nothing behind it", with([&](core::Bytes& b) {
         // The value ends right after the length, so the cap must be checked before the key's
         // bytes are read; otherwise this would be a truncation.
         put16(b, kKeyLenAt, 66);
         b.resize(kKeyLenAt + 2);
       }),
       "miner public key length 66 exceeds 65"},
      {"endpoint length 513", with([&](core::Bytes& b) { put16(b, kEndpointLenAt, 513); }),
       "miner endpoint length 513 exceeds 512"},
      {"peer id length 129", with([&](core::Bytes& b) { put16(b, kPeerIdLenAt, 129); }),
       "miner peer id length 129 exceeds 128"},
      {"address count 9", with([&](core::Bytes& b) { put16(b, kAddrCountAt, 9); }),
       "miner peer addr count 9 exceeds 8"},
      {"address of 257", with([&](core::Bytes& b) {
         // Count 1, then an address length of 0x0101 = 257 put in at offset 162 + 2 = 164. Fewer
         // than 257 bytes follow, so here too the cap has to be checked before the read.
         put16(b, kAddrCountAt, 1);
         b.insert(b.begin() + kAddrCountAt + 2, {0x01, 0x01});
       }),
       "miner peer addr length 257 exceeds 256"},
      {"scan flag 2", with([](core::Bytes& b) { b[kScanInitializedAt] = 2; }),
       "canonical boolean must be 0 or 1"},
      {"cut before the scan flag", with([](core::Bytes& b) { b.resize(kScanInitializedAt); }),
       "truncated canonical value"},
      {"address count 1 with no address", with([&](core::Bytes& b) { put16(b, kAddrCountAt, 1); }),
       "truncated canonical value"},
  };
  // In the last case the two bytes after the count are taken as an address length of 0, which
  // leaves the fields behind the list two bytes short.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrText(DecodeMiner(c.value)), c.want_err);
  }
}

TEST(MinerRecordTest, StatusesAreCarriedUnchanged) {
  // 9 has no name, as the last check below shows, but it is stored and read back like the others,
  // so code that needs a known status must check for it itself.
  for (uint8_t status : {0, 1, 4, 9, 255}) {
    SCOPED_TRACE(status);
    Miner m;
    m.Status = status;
    EXPECT_EQ(DecodeMiner(EncodeMiner(m).value()).value().Status, status);
  }
  EXPECT_EQ(MinerStatusName(2), "draining");
  EXPECT_EQ(MinerStatusName(9), "");
}

TEST(MinerRecordTest, RandomMinersRoundTrip) {
  Rand r(106);
  for (int i = 0; i < 200; ++i) {
    const Miner m = RandomMiner(r);
    auto b = EncodeMiner(m);
    ASSERT_TRUE(b.has_value()) << ErrText(b);
    auto back = DecodeMiner(*b);
    ASSERT_TRUE(back.has_value()) << ErrText(back);
    EXPECT_EQ(*back, m);
  }
}

}  // namespace
}  // namespace zelk::storage
