/*
 * Checks the upload session record, the fee snapshot nested inside it, and the fee formulas that
 * run on a snapshot. The record tests fill structs at random, encode them, and then compare
 * offsets, sizes, refusals and the decoded copy. The formula tests use small hand-worked prices,
 * and the vector tests repeat the formulas and the gas account derivation on cases read from a
 * JSON file. A session encodes only when both it and its snapshot carry the expected schema
 * version, so the helpers that build encodable sessions set both.
 */
#include "x/storage/types/records/state_session.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/core/hex.h"
#include "testing/vectors/vector_file.h"
#include "x/storage/types/records/tests/record_test_util.h"

namespace zelk::storage {
namespace {

using nlohmann::json;
using testing::ErrText;
using testing::Pow2;
using testing::Rand;

// Fills each field so that a round trip would show one that was dropped or swapped. The encoded
// width is 2 for the version, 12 * 16 for the amounts, 7 * 2 for the basis points and 4 * 8 for
// the durations, 240 in total.
FeeSnapshot RandomSnapshot(Rand& r) {
  FeeSnapshot s;
  s.SchemaVersion = kSchemaVersion;
  for (Amount* a :
       {&s.BaseFeePerBytePerDay, &s.FixedFeePerIntent, &s.CreateIntentFeePerGib,
        &s.CreateIntentFeeFloor, &s.BatchCommitFee, &s.FinalizeFee, &s.ServiceFeeBundle,
        &s.RenewFee, &s.TerminateFee, &s.SettleFee, &s.PermanentTopUpFee, &s.MinCancellationFee}) {
    *a = r.Amount128();
  }
  s.PermanentReserveBPS = r.Int<uint16_t>();
  s.PermanentDurationSeconds = r.Int<int64_t>();
  s.MaxIntentDurationSeconds = r.Int<int64_t>();
  s.FoundationShareBps = r.Int<uint16_t>();
  s.ValidatorShareBps = r.Int<uint16_t>();
  s.RetrievalShareBps = r.Int<uint16_t>();
  s.CancellationFeeBps = r.Int<uint16_t>();
  s.VoluntaryCancellationFeeBPS = r.Int<uint16_t>();
  s.EarlyTerminationFeeBPS = r.Int<uint16_t>();
  s.ReleaseEpochSeconds = r.Int<int64_t>();
  s.PermanentWindowSeconds = r.Int<int64_t>();
  return s;
}

// Status may be any byte here, since the round-trip tests expect the codec to carry it without
// checking it against the named statuses.
UploadSession RandomSession(Rand& r) {
  UploadSession s;
  s.SchemaVersion = kSchemaVersion;
  s.Owner = r.Array<20>();
  s.Agent = r.Array<20>();
  s.GasAccount = r.Array<20>();
  s.Status = r.Int<uint8_t>();
  for (Amount* a :
       {&s.TotalLocked, &s.FeeRemaining, &s.GasBudget, &s.RefundedFee, &s.RefundedGas}) {
    *a = r.Amount128();
  }
  s.FeeSnapshot = RandomSnapshot(r);
  s.ExpiresUnix = r.Int<int64_t>();
  s.CreatedAtUnix = r.Int<int64_t>();
  s.ClosedAtUnix = r.Int<int64_t>();
  s.IntentCount = r.Int<uint32_t>();
  s.OpenIntents = r.Int<uint32_t>();
  s.PlannedIntents = r.Int<uint32_t>();
  s.ClientRefHash = r.Array<32>();
  s.HasClientRef = r.Bool();
  return s;
}

// The smallest session that encodes: both versions are set, and the amounts stay unset, which the
// encoder writes as zeros.
UploadSession ValidSession() {
  UploadSession s;
  s.SchemaVersion = kSchemaVersion;
  s.FeeSnapshot.SchemaVersion = kSchemaVersion;
  return s;
}

TEST(FeeSnapshotRecordTest, EncodeAndDecode) {
  Rand r(105);
  const FeeSnapshot s = RandomSnapshot(r);
  const core::Bytes b = EncodeFeeSnapshot(s).value();
  ASSERT_EQ(b.size(), 240u);
  EXPECT_EQ(DecodeFeeSnapshot(b).value(), s);

  FeeSnapshot v0 = s;
  v0.SchemaVersion = 0;
  EXPECT_EQ(ErrText(EncodeFeeSnapshot(v0)), "fee snapshot schema version 0, want 2");
  FeeSnapshot big = s;
  // An amount is stored in 16 bytes, so 2^128 is the first value that does not fit. A negative
  // amount is refused with the same overflow text.
  big.MinCancellationFee = Pow2(128);
  EXPECT_EQ(ErrText(EncodeFeeSnapshot(big)), "u128 overflow");
  FeeSnapshot negative = s;
  negative.BaseFeePerBytePerDay = core::BigInt(-1);
  EXPECT_EQ(ErrText(EncodeFeeSnapshot(negative)), "u128 overflow");
  // Unset amounts are accepted and come back as set zeros, so this decoded snapshot is not a
  // field-by-field copy of its source.
  FeeSnapshot unset;
  unset.SchemaVersion = kSchemaVersion;
  auto zero = DecodeFeeSnapshot(EncodeFeeSnapshot(unset).value());
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(zero->RenewFee, Amount(core::BigInt(0)));

  struct Case {
    std::string name;
    core::Bytes value;
    std::string want_err;
  };
  core::Bytes longer = b;
  longer.insert(longer.end(), {1, 2, 3});
  core::Bytes v3 = b;
  // The version is two bytes with the high byte first, so index 1 holds its low byte.
  v3[1] = 3;
  // The version is judged before the length: an input too short to hold one reads as version 0,
  // while a cut further on is reported as truncated.
  const std::vector<Case> cases = {
      {"empty", {}, "fee snapshot schema version 0, want 2"},
      {"one byte", {0}, "fee snapshot schema version 0, want 2"},
      {"version 3", v3, "fee snapshot schema version 3, want 2"},
      {"three extra bytes", longer, "fee snapshot value has 3 trailing bytes"},
      {"cut by one", core::Bytes(b.begin(), b.end() - 1), "truncated canonical value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrText(DecodeFeeSnapshot(c.value)), c.want_err);
  }
}

TEST(UploadSessionRecordTest, EncodeRefusalsInOrder) {
  struct Case {
    std::string name;
    std::function<void(UploadSession&)> edit;
    std::string want_err;
  };
  // The first edit breaks both versions to show that the session's own is checked first. On
  // encoding, the snapshot error starts with "session fee snapshot"; on decoding it lacks the word
  // "session".
  const std::vector<Case> cases = {
      {"valid", [](UploadSession&) {}, ""},
      {"session version 1 with a bad snapshot too",
       [](UploadSession& s) {
         s.SchemaVersion = 1;
         s.FeeSnapshot.SchemaVersion = 0;
       },
       "upload session schema version 1, want 2"},
      {"snapshot version 0", [](UploadSession& s) { s.FeeSnapshot.SchemaVersion = 0; },
       "session fee snapshot schema version 0, want 2"},
      {"snapshot amount too large", [](UploadSession& s) { s.FeeSnapshot.SettleFee = Pow2(128); },
       "u128 overflow"},
      {"negative gas budget", [](UploadSession& s) { s.GasBudget = core::BigInt(-3); },
       "u128 overflow"},
      {"largest amounts",
       [](UploadSession& s) {
         s.TotalLocked = Pow2(128) - 1;
         s.RefundedGas = Pow2(128) - 1;
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row edits a fresh session, so no change leaks into the next row.
    UploadSession s = ValidSession();
    c.edit(s);
    auto got = EncodeUploadSession(s);
    if (auto b = testing::EncodedAsWanted(got, 452, c.want_err)) {
      // Unset amounts read back as set zeros, which encode alike.
      EXPECT_EQ(EncodeUploadSession(DecodeUploadSession(*b).value()).value(), *b);
    }
  }
}

TEST(UploadSessionRecordTest, SnapshotSitsAtOffset143) {
  Rand r(1051);
  const UploadSession s = RandomSession(r);
  const core::Bytes b = EncodeUploadSession(s).value();
  const core::Bytes snap = EncodeFeeSnapshot(s.FeeSnapshot).value();
  ASSERT_EQ(b.size(), 452u);
  // The version, three 20-byte addresses, the status byte and five 16-byte amounts come first: 2 +
  // 60 + 1 + 80 = 143. The nested bytes must equal the standalone encoding of the same snapshot.
  EXPECT_TRUE(std::equal(snap.begin(), snap.end(), b.begin() + 143));
  EXPECT_EQ(b[62], s.Status);
  EXPECT_EQ(b[451], s.HasClientRef ? 1 : 0);
}

TEST(UploadSessionRecordTest, DecodeOfEveryCutAndRefusal) {
  Rand r(1052);
  UploadSession s = RandomSession(r);
  const core::Bytes b = EncodeUploadSession(s).value();
  for (size_t len = 0; len < b.size(); ++len) {
    SCOPED_TRACE(len);
    // The snapshot fills bytes 143 to 382. Until all 240 of them are present it counts as version
    // 0, even where its version bytes survived the cut, so a cut at 200 reports the version and a
    // cut at 383 reports truncation.
    const std::string want = len < 2     ? "upload session schema version 0, want 2"
                             : len < 383 ? "fee snapshot schema version 0, want 2"
                                         : "truncated canonical value";
    EXPECT_EQ(ErrText(DecodeUploadSession(core::ByteView(b.data(), len))), want);
  }
  core::Bytes longer = b;
  longer.push_back(9);
  EXPECT_EQ(ErrText(DecodeUploadSession(longer)), "upload session value has 1 trailing bytes");
  core::Bytes bad_flag = b;
  bad_flag[451] = 2;
  EXPECT_EQ(ErrText(DecodeUploadSession(bad_flag)), "canonical boolean must be 0 or 1");
  core::Bytes v1 = b;
  v1[1] = 1;
  EXPECT_EQ(ErrText(DecodeUploadSession(v1)), "upload session schema version 1, want 2");
  core::Bytes snap_v5 = b;
  // The low byte of the nested version, at 143 + 1.
  snap_v5[144] = 5;
  EXPECT_EQ(ErrText(DecodeUploadSession(snap_v5)), "fee snapshot schema version 5, want 2");
}

TEST(UploadSessionRecordTest, RandomSessionsRoundTrip) {
  Rand r(1053);
  for (int i = 0; i < 200; ++i) {
    const UploadSession s = RandomSession(r);
    auto back = DecodeUploadSession(EncodeUploadSession(s).value());
    ASSERT_TRUE(back.has_value()) << ErrText(back);
    EXPECT_EQ(*back, s);
  }
}

// Prices chosen for mental arithmetic: 946,080,000 seconds is 10,950 days, 3,153,600,000 is 36,500
// days, and a reserve of 2000 basis points adds a fifth.
FeeSnapshot StandardSnapshot() {
  FeeSnapshot s;
  s.SchemaVersion = kSchemaVersion;
  s.BaseFeePerBytePerDay = core::BigInt(1);
  s.FixedFeePerIntent = core::BigInt(5);
  s.PermanentReserveBPS = 2000;
  s.PermanentDurationSeconds = 946'080'000;
  s.MaxIntentDurationSeconds = 3'153'600'000;
  return s;
}

TEST(FeeSnapshotFormulasTest, RequiredFeeCases) {
  struct Case {
    std::string name;
    int64_t size;
    int64_t duration;
    core::BigInt want;
  };
  // A started day is charged in full, so 86,401 seconds cost 2 * 1000 + 5. Duration 0 means
  // permanent: (1000 * 10,950 + 5) * 1.2 = 13,140,006, with the reserve applied to the fixed fee
  // as well. A negative duration is charged as one day instead. The limit of 1,135,296,000 is the
  // permanent duration plus the reserve, or 13,140 days. A size of zero or less costs the bare
  // fixed fee, without the reserve even when the duration is 0.
  const std::vector<Case> cases = {
      {"one day", 1000, 86400, core::BigInt(1005)},
      {"a second into day two", 1000, 86401, core::BigInt(2005)},
      {"one second", 1000, 1, core::BigInt(1005)},
      {"negative duration", 1000, -5, core::BigInt(1005)},
      {"permanent", 1000, 0, core::BigInt(13'140'006)},
      {"at the limit, priced by the day", 1, 1'135'296'000, core::BigInt(13'140 + 5)},
      {"past the limit, permanent", 1, 1'135'296'001, core::BigInt((10'950 + 5) * 12 / 10)},
      {"size 0", 0, 86400, core::BigInt(5)},
      {"negative size", -1, 0, core::BigInt(5)},
  };
  const FeeSnapshot s = StandardSnapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(s.RequiredFee(c.size, c.duration).value(), c.want);
  }
  // Unset prices count as zero, so the result is a valid fee of 0 and not an error.
  FeeSnapshot unset;
  EXPECT_EQ(unset.RequiredFee(0, 0).value(), core::BigInt(0));
  EXPECT_EQ(unset.RequiredFee(10, 0).value(), core::BigInt(0));
}

TEST(FeeSnapshotFormulasTest, DefaultDurationsAndLimit) {
  FeeSnapshot s = StandardSnapshot();
  s.PermanentDurationSeconds = 0;
  s.MaxIntentDurationSeconds = -1;
  // Both count as 946,080,000, which is also the limit: one second more is permanent.
  EXPECT_EQ(s.RequiredFee(1, 946'080'000).value(), core::BigInt(10'950 + 5));
  // With the maximum at its default, the limit is 946,080,000 and not the 1,135,296,000 that the
  // reserve alone would allow.
  EXPECT_EQ(s.RequiredFee(1, 946'080'001).value(), core::BigInt((10'950 + 5) * 12 / 10));
}

TEST(FeeSnapshotFormulasTest, CreateIntentFeeAndServiceBundle) {
  FeeSnapshot s;
  s.CreateIntentFeePerGib = core::BigInt(7);
  s.CreateIntentFeeFloor = core::BigInt(10);
  EXPECT_EQ(s.CreateIntentFee(0).value(), core::BigInt(10));
  // A started GiB is charged in full. One byte and exactly 1 GiB both come to 7, below the floor
  // of 10, so the floor is returned.
  EXPECT_EQ(s.CreateIntentFee(1).value(), core::BigInt(10));
  EXPECT_EQ(s.CreateIntentFee(1'073'741'824).value(), core::BigInt(10));
  // One byte over 2 GiB is charged as three: 3 * 7 = 21, above the floor.
  EXPECT_EQ(s.CreateIntentFee(2'147'483'649).value(), core::BigInt(21));
  s.BatchCommitFee = core::BigInt(100);
  s.FinalizeFee = core::BigInt(1000);
  s.ServiceFeeBundle = core::BigInt(999'999);  // not read by the formula
  // The sum is 100 for the batch commit, 1000 for finalizing and 21 for creating the intent.
  EXPECT_EQ(s.ServiceBundle(2'147'483'649).value(), core::BigInt(1121));
  EXPECT_EQ(FeeSnapshot().ServiceBundle(5).value(), core::BigInt(0));
}

TEST(FeeSnapshotFormulasTest, SumsBeyond256BitsFail) {
  FeeSnapshot s = StandardSnapshot();
  s.BaseFeePerBytePerDay = Pow2(250);
  // 2^250 times 2^40 bytes times 10 days needs more than 256 bits. The formula must return an
  // error here, not a wrapped fee.
  auto got = s.RequiredFee(int64_t{1} << 40, 86400 * 10);
  EXPECT_EQ(ErrText(got), "integer overflow");
}

const json& Section(const char* name) {
  return vectors::VectorSection("testing/vectors/records/records.json", name);
}

// Amounts are kept as strings in the JSON because they can exceed what a JSON number holds
// exactly. The text must be a valid integer literal, since the result is dereferenced without a
// check.
core::BigInt Big(const json& text) { return *core::ParseIntegerLiteral(text.get<std::string>()); }

TEST(FeeSnapshotVectorsTest, GasAccountsMatchTheOracle) {
  for (const json& c : Section("session_gas_account")) {
    const std::string id_hex = c["session_id"];
    SCOPED_TRACE(id_hex);
    Hash id{};
    const core::Bytes raw = core::HexDecode(id_hex).value();
    // A Hash holds 32 bytes, so a session_id in the vectors may have at most 64 hex digits.
    std::copy(raw.begin(), raw.end(), id.begin());
    EXPECT_EQ(core::HexEncode(UploadSessionGasAccount(id)), c["account"].get<std::string>());
  }
}

TEST(FeeSnapshotVectorsTest, FeesMatchTheOracle) {
  for (const json& c : Section("required_fee")) {
    // The whole JSON case serves as the trace, as these cases carry no separate name here.
    SCOPED_TRACE(c.dump());
    FeeSnapshot s;
    s.BaseFeePerBytePerDay = Big(c["base_fee_per_byte_per_day"]);
    s.FixedFeePerIntent = Big(c["fixed_fee_per_intent"]);
    s.PermanentReserveBPS = c["permanent_reserve_bps"].get<uint16_t>();
    s.PermanentDurationSeconds = c["permanent_duration_seconds"].get<int64_t>();
    s.MaxIntentDurationSeconds = c["max_intent_duration_seconds"].get<int64_t>();
    auto got = s.RequiredFee(c["size"].get<int64_t>(), c["duration"].get<int64_t>());
    ASSERT_TRUE(got.has_value()) << ErrText(got);
    EXPECT_EQ(core::ToDecimal(*got), c["fee"].get<std::string>());
  }
  for (const json& c : Section("create_intent_fee")) {
    SCOPED_TRACE(c.dump());
    FeeSnapshot s;
    s.CreateIntentFeePerGib = Big(c["create_intent_fee_per_gib"]);
    s.CreateIntentFeeFloor = Big(c["create_intent_fee_floor"]);
    EXPECT_EQ(core::ToDecimal(s.CreateIntentFee(c["size"].get<int64_t>()).value()),
              c["fee"].get<std::string>());
  }
}

// Equal ids must give equal accounts and a change in the last byte must show. The status name
// lookup is checked here too: an unnamed status gives an empty name, not an error.
TEST(UploadSessionRecordTest, GasAccountsDependOnTheIdAlone) {
  Hash a{};
  Hash b{};
  b[31] = 1;
  EXPECT_NE(UploadSessionGasAccount(a), UploadSessionGasAccount(b));
  EXPECT_EQ(UploadSessionGasAccount(a), UploadSessionGasAccount(Hash{}));
  EXPECT_EQ(SessionStatusName(3), "cancelled");
  EXPECT_EQ(SessionStatusName(0), "");
}

}  // namespace
}  // namespace zelk::storage
