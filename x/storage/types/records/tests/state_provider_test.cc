/*
 * Checks the provider record's codec, whose public key and endpoint each carry a length in front
 * and have a cap. Encoding is tried at and just past the caps; decoding is tried on an empty
 * provider's bytes with small edits, and the exact texts pin the order of the checks. Random
 * providers then go through both directions.
 */
#include "x/storage/types/records/state_provider.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "x/storage/types/records/codec.h"
#include "x/storage/types/records/tests/record_test_util.h"

namespace zelk::storage {
namespace {

using testing::ErrText;
using testing::Rand;

Provider RandomProvider(Rand& r) {
  Provider p;
  p.SchemaVersion = kSchemaVersion;
  p.MinerID = r.Int<uint32_t>();
  p.Address = r.Array<20>();
  // Key and endpoint are drawn from the codec's own caps, so the encoder has no reason to refuse
  // the result.
  p.PublicKey = r.Bytes(kMaxProviderPublicKeyBytes);
  p.Endpoint = r.Text(kMaxProviderEndpointBytes);
  p.CapacityBytes = r.U64();
  p.StoredBytes = r.U64();
  p.ShardCount = r.U64();
  p.LastSeenUnix = r.Int<int64_t>();
  p.ExpiresAtUnix = r.Int<int64_t>();
  return p;
}

TEST(ProviderRecordTest, EncodeLengthsAndRefusals) {
  struct Case {
    std::string name;
    size_t key;
    size_t endpoint;
    uint16_t version;
    size_t want_len;
    std::string want_err;
  };
  // An empty provider takes 70 bytes, and the key and endpoint add their own lengths: 70 + 65 +
  // 512 = 647.
  const std::vector<Case> cases = {
      {"empty", 0, 0, 2, 70, ""},
      {"both at their caps", 65, 512, 2, 647, ""},
      {"version 0 in memory", 0, 0, 0, 70, ""},
      {"version 7 in memory", 1, 1, 7, 72, ""},
      {"66-byte key", 66, 0, 2, 0, "provider public key length 66 exceeds 65"},
      {"513-byte endpoint", 0, 513, 2, 0, "provider endpoint length 513 exceeds 512"},
      {"key checked first", 66, 513, 2, 0, "provider public key length 66 exceeds 65"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Provider p;
    p.SchemaVersion = c.version;
    p.PublicKey.assign(c.key, 0x03);
    p.Endpoint.assign(c.endpoint, 'h');
    auto got = EncodeProvider(p);
    if (auto b = testing::EncodedAsWanted(got, c.want_len, c.want_err)) {
      EXPECT_EQ((*b)[1], 2);
      // The encoder writes version 2 whatever the field holds, so the expected record needs it
      // before the comparison.
      p.SchemaVersion = kSchemaVersion;
      EXPECT_EQ(DecodeProvider(*b).value(), p);
    }
  }
}

TEST(ProviderRecordTest, DecodeRefusals) {
  const core::Bytes empty = EncodeProvider(Provider()).value();
  const auto with = testing::EditsOf(empty);
  struct Case {
    std::string name;
    core::Bytes value;
    std::string want_err;
  };
  // A value too short to hold a version reports version 0 rather than truncation.
  const std::vector<Case> cases = {
      {"empty value", {}, "provider schema version 0, want 2"},
      {"version 1", with([](core::Bytes& b) { b[1] = 1; }), "provider schema version 1, want 2"},
      {"version 3", with([](core::Bytes& b) { b[1] = 3; }), "provider schema version 3, want 2"},
      {"69 bytes", with([](core::Bytes& b) { b.pop_back(); }), "truncated canonical value"},
      {"71 bytes", with([](core::Bytes& b) { b.push_back(0); }),
       "provider value has trailing bytes"},
      {"key length 66", with([](core::Bytes& b) {
         // The key length occupies offsets 26 and 27. The value ends right after it, yet the cap
         // is reported and not the truncation, so the length is judged before any key byte is
         // read.
         b[27] = 66;
         b.resize(28);
       }),
       "provider public key length 66 exceeds 65"},
      {"endpoint length 513", with([](core::Bytes& b) {
         // With an empty key the endpoint length follows at offsets 28 and 29, and 0x0201 is 513.
         b[28] = 0x02;
         b[29] = 0x01;
       }),
       "provider endpoint length 513 exceeds 512"},
      {"cut before the key length", with([](core::Bytes& b) { b.resize(26); }),
       "truncated canonical value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrText(DecodeProvider(c.value)), c.want_err);
  }
}

TEST(ProviderRecordTest, RandomProvidersRoundTrip) {
  Rand r(107);
  for (int i = 0; i < 200; ++i) {
    const Provider p = RandomProvider(r);
    auto back = DecodeProvider(EncodeProvider(p).value());
    ASSERT_TRUE(back.has_value()) << ErrText(back);
    EXPECT_EQ(*back, p);
  }
}

}  // namespace
}  // namespace zelk::storage
