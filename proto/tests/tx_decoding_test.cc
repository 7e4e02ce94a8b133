// Decoding of the storage transaction messages: error texts naming the message and the member,
// embedded records that merge, repeated fields that append, widths of integers, unknown fields.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/core/hex.h"
#include "proto/tests/message_test_util.h"
#include "proto/zelk/storage/tx.zpb.h"

namespace zelk::storage {
namespace {

using proto::testing::Hex;

// Decodes hand-made bytes into the storage transaction messages and checks error texts, merged and
// repeated members, integer widths and the handling of unknown fields. DecodeError gives "ok" or
// the error's text, and here takes bytes already converted from hex. The two table tests hold a
// factory per case, so one loop can run many message types through the proto::Message base, with a
// new message each time. The other tests decode into concrete types and read members, in places
// after a failure too, because what a failed decode leaves behind is part of the checked
// behaviour.
std::string DecodeError(proto::Message& m, const core::Bytes& in) {
  auto st = m.Unmarshal(in);
  return st.has_value() ? "ok" : st.error().Text();
}

// Rows cover three levels: the tag itself, the wire type of a known member, and errors raised
// inside an embedded record. In the last group the outer tag and length are valid, as in 3a 01 00,
// and the payload 00 fails in the inner record, whose text must come through without the outer
// message's name. The byte 04 is field 0 with wire type 4 and reports an end group, so that check
// comes before the one for illegal tags. The tag f8 ff ff ff 7f is 2^35 - 8; shifted right by 3 it
// is 2^32 - 1, which is -1 as a signed 32-bit field number.
TEST(TxDecodingTest, ErrorTexts) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<proto::Message>()> make;
    core::Bytes in;
    std::string err;
  };
  // Only the type of the sample message is used. decltype does not evaluate t, so the inner lambda
  // needs no capture and the factory does not depend on the sample's lifetime. Taking t by value
  // keeps decltype(t) a plain class type that make_unique accepts.
  auto of = [](auto t) {
    return []() -> std::unique_ptr<proto::Message> { return std::make_unique<decltype(t)>(); };
  };
  const Case cases[] = {
      {"end group", of(MsgCreateIntent()), Hex("0c"),
       "proto: MsgCreateIntent: wiretype end group for non-group"},
      {"end group of field 0", of(MsgCreateIntent()), Hex("04"),
       "proto: MsgCreateIntent: wiretype end group for non-group"},
      {"tag 0", of(MsgCreateIntent()), Hex("00"),
       "proto: MsgCreateIntent: illegal tag 0 (wire type 0)"},
      {"tag 0 wire type 2", of(MsgBatchCommit()), Hex("02"),
       "proto: MsgBatchCommit: illegal tag 0 (wire type 2)"},
      {"negative field number", of(MsgSubmitProof()), Hex("f8ffffff7f"),
       "proto: MsgSubmitProof: illegal tag -1 (wire type 0)"},
      {"response illegal tag", of(MsgTransferIntentWithSigResponse()), Hex("00"),
       "proto: MsgTransferIntentWithSigResponse: illegal tag 0 (wire type 0)"},
      {"last response illegal tag", of(MsgCompleteDeleteResponse()), Hex("00"),
       "proto: MsgCompleteDeleteResponse: illegal tag 0 (wire type 0)"},
      {"claim repair illegal tag", of(MsgClaimRepair()), Hex("00"),
       "proto: MsgClaimRepair: illegal tag 0 (wire type 0)"},
      {"update params end group", of(MsgUpdateParams()), Hex("0c"),
       "proto: MsgUpdateParams: wiretype end group for non-group"},
      {"register miner end group", of(MsgRegisterMiner()), Hex("0c"),
       "proto: MsgRegisterMiner: wiretype end group for non-group"},
      {"shard hashes as varint", of(MsgCreateIntent()), Hex("4800"),
       "proto: wrong wireType = 0 for field ShardHashes"},
      {"locked fee as varint", of(MsgCreateIntent()), Hex("2800"),
       "proto: wrong wireType = 0 for field LockedFee"},
      {"ok as bytes", of(MsgFinalizeDealResponse()), Hex("0a00"),
       "proto: wrong wireType = 2 for field Ok"},
      {"capacity as bytes", of(MsgRegisterMiner()), Hex("1a00"),
       "proto: wrong wireType = 2 for field CapacityBytes"},
      {"signer as varint", of(MsgRegisterMiner()), Hex("0800"),
       "proto: wrong wireType = 0 for field Signer"},
      {"planned intents as bytes", of(MsgCreateUploadSession()), Hex("3200"),
       "proto: wrong wireType = 2 for field PlannedIntents"},
      {"new capacity as bytes", of(MsgAdjustCapacity()), Hex("1200"),
       "proto: wrong wireType = 2 for field NewCapacityBytes"},
      {"task id as varint", of(MsgClaimRepair()), Hex("1000"),
       "proto: wrong wireType = 0 for field TaskId"},
      {"params as varint", of(MsgUpdateParams()), Hex("1000"),
       "proto: wrong wireType = 0 for field Params"},
      {"proof as varint", of(MsgSubmitProof()), Hex("1800"),
       "proto: wrong wireType = 0 for field Proof"},
      {"claim deadline as bytes", of(MsgClaimRepairResponse()), Hex("2a00"),
       "proto: wrong wireType = 2 for field ClaimDeadlineUnix"},
      {"segment error unchanged", of(MsgCreateIntent()), Hex("3a0100"),
       "proto: SegmentPlan: illegal tag 0 (wire type 0)"},
      {"receipt error unchanged", of(MsgBatchCommit()), Hex("1a0100"),
       "proto: ShardCommit: illegal tag 0 (wire type 0)"},
      {"signature entry error unchanged", of(MsgBatchCommit()), Hex("22010c"),
       "proto: MinerBatchSig: wiretype end group for non-group"},
      {"encryption error unchanged", of(MsgCreateIntent()), Hex("62020a00"),
       "proto: wrong wireType = 2 for field AlgorithmId"},
      {"proof error unchanged", of(MsgSubmitProof()), Hex("1a0100"),
       "proto: ProofSubmission: illegal tag 0 (wire type 0)"},
      {"params error unchanged", of(MsgUpdateParams()), Hex("120100"),
       "proto: Params: illegal tag 0 (wire type 0)"},
      {"completion error unchanged", of(MsgCompleteRepair()), Hex("1a0100"),
       "proto: RepairCompletion: illegal tag 0 (wire type 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = c.make();
    EXPECT_EQ(DecodeError(*m, c.in), c.err);
  }
}

TEST(TxDecodingTest, RepeatedFieldsAppendInOrder) {
  MsgCreateIntent m;
  // Three segments with sizes 1 to 3 are followed by 3a 00, a segment of length zero, which still
  // appends a default element. The same holds for the hash 4a 00.
  ASSERT_TRUE(m.Unmarshal(Hex("3a0208013a0208023a020803"
                              "3a00"
                              "4a00"
                              "4a01aa"))
                  .has_value());
  // The size must be asserted before indexing, since a shorter list would be read out of bounds.
  ASSERT_EQ(m.Segments.size(), 4u);
  EXPECT_EQ(m.Segments[0].Size_, 1u);
  EXPECT_EQ(m.Segments[1].Size_, 2u);
  EXPECT_EQ(m.Segments[2].Size_, 3u);
  EXPECT_EQ(m.Segments[3], SegmentPlan());
  ASSERT_EQ(m.ShardHashes.size(), 2u);
  EXPECT_TRUE(m.ShardHashes[0].empty());
  EXPECT_EQ(m.ShardHashes[1], Hex("aa"));

  MsgAnnounceProvider a;
  ASSERT_TRUE(a.Unmarshal(Hex("420161"
                              "4200"
                              "420162"))
                  .has_value());
  EXPECT_EQ(a.PeerAddrs, (std::vector<std::string>{"a", "", "b"}));

  // The element appended for a failing entry stays in the list.
  MsgBatchCommit b;
  // The second receipt is 08 02 followed by the illegal tag 00. Its miner id is stored before the
  // error, so the list ends with two elements and the second one is partly filled.
  EXPECT_NE(DecodeError(b, Hex("1a020801"
                               "1a03080200")),
            "ok");
  ASSERT_EQ(b.Receipts.size(), 2u);
  EXPECT_EQ(b.Receipts[0].MinerId, 1u);
  EXPECT_EQ(b.Receipts[1].MinerId, 2u);
}

TEST(TxDecodingTest, EmbeddedRecordsMerge) {
  MsgCreateIntent m;
  // The first occurrence sets the algorithm to 1 and the envelope id to aa; the second sets the
  // content hash and then the algorithm to 2. The id must survive while the algorithm is replaced.
  ASSERT_TRUE(m.Unmarshal(Hex("6205080112"
                              "01aa"
                              "62051a01bb0802"))
                  .has_value());
  EXPECT_EQ(m.Encryption.AlgorithmId, 2u);
  EXPECT_EQ(m.Encryption.KeyEnvelopeId, Hex("aa"));
  EXPECT_EQ(m.Encryption.ContentHash, Hex("bb"));

  MsgSubmitProof p;
  // Proof is nullable, so the second occurrence has to decode into the record that the first one
  // made. A new record would lose the hash aa and the index 1.
  ASSERT_TRUE(p.Unmarshal(Hex("1a050a01aa5001"
                              "1a0550021a0178"))
                  .has_value());
  ASSERT_TRUE(p.Proof);
  EXPECT_EQ(p.Proof->ShardHash, Hex("aa"));
  EXPECT_EQ(p.Proof->ProofType, "x");
  EXPECT_EQ(p.Proof->LeafIndices, (std::vector<uint32_t>{1, 2}));

  MsgUpdateParams u;
  ASSERT_TRUE(u.Unmarshal(Hex("12021805"
                              "12022007"))
                  .has_value());
  EXPECT_EQ(u.Params.EpochChallenges, 5u);
  EXPECT_EQ(u.Params.MinIntentSize, 7);

  MsgCompleteRepair r;
  // Three occurrences of one record: the hash comes from the first, and the path collects one node
  // from each of the other two.
  ASSERT_TRUE(r.Unmarshal(Hex("1a030a01aa"
                              "1a033201bb"
                              "1a033201cc"))
                  .has_value());
  EXPECT_EQ(r.Completion.ShardHash, Hex("aa"));
  EXPECT_EQ(r.Completion.ProofMerklePath, (std::vector<core::Bytes>{Hex("bb"), Hex("cc")}));
}

// Presence depends on the field being met with the right wire type, not on its content. Callers
// can tell a missing proof, a null pointer, from an empty one.
TEST(TxDecodingTest, NullableProof) {
  MsgSubmitProof absent;
  ASSERT_TRUE(absent.Unmarshal(Hex("0a0161")).has_value());
  EXPECT_FALSE(absent.Proof);
  EXPECT_EQ(absent.GetProof(), nullptr);

  MsgSubmitProof empty;
  // Length zero still creates the record, equal to a default one.
  ASSERT_TRUE(empty.Unmarshal(Hex("1a00")).has_value());
  ASSERT_TRUE(empty.Proof);
  EXPECT_EQ(*empty.Proof, ProofSubmission());

  MsgSubmitProof wrong;
  // The wire type is checked before the record is created, so a wrong one leaves the member
  // absent.
  EXPECT_NE(DecodeError(wrong, Hex("1800")), "ok");
  EXPECT_FALSE(wrong.Proof);

  // A failing proof payload leaves the record it made in place.
  MsgSubmitProof failing;
  // The payload sets the hash to aa and then fails on the tag 00, so the error does not undo what
  // was already decoded.
  EXPECT_NE(DecodeError(failing, Hex("1a040a01aa00")), "ok");
  ASSERT_TRUE(failing.Proof);
  EXPECT_EQ(failing.Proof->ShardHash, Hex("aa"));
}

TEST(TxDecodingTest, IntegerWidthsAndBools) {
  // Four bytes with only the continuation bit add zeros, and 10 hex at bit 28 gives 16 * 2^28 =
  // 2^32. It is the smallest value that does not fit in 32 bits, so it separates the widths.
  const std::string two_pow_32 = "8080808010";
  MsgCreateIntent c;
  ASSERT_TRUE(c.Unmarshal(Hex("50" + two_pow_32)).has_value());
  EXPECT_EQ(c.DurationSeconds, int64_t{1} << 32);
  MsgRenewDeal r;
  // The same varint that DurationSeconds held in full in MsgCreateIntent becomes 0 here, because
  // this member is 32 bits wide.
  ASSERT_TRUE(r.Unmarshal(Hex("18" + two_pow_32)).has_value());
  EXPECT_EQ(r.DurationSeconds, 0u);
  MsgAdjustCapacityResponse a;
  // One input sets both widths: the id drops to 0 and the capacity keeps 2^32.
  ASSERT_TRUE(a.Unmarshal(Hex("08" + two_pow_32 + "10" + two_pow_32)).has_value());
  EXPECT_EQ(a.MinerId, 0u);
  EXPECT_EQ(a.CapacityBytes, uint64_t{1} << 32);
  MsgPutKeyEnvelope e;
  // 85 in place of the first 80 adds 5, so the value is 2^32 + 5. The result 5 shows that the low
  // bits are kept and the value is not clamped or rejected.
  ASSERT_TRUE(e.Unmarshal(Hex("608580808010"
                              "68" +
                              two_pow_32))
                  .has_value());
  EXPECT_EQ(e.KeyEpoch, 5u);
  EXPECT_EQ(e.ExpiresAt, uint64_t{1} << 32);
  MsgAnnounceProvider p;
  ASSERT_TRUE(p.Unmarshal(Hex("30ffffffffffffffffff01")).has_value());
  EXPECT_EQ(p.ExpiresAtUnix, -1);
  MsgAnnounceProviderResponse pr;
  ASSERT_TRUE(pr.Unmarshal(Hex("10ffffffffffffffffff01")).has_value());
  EXPECT_EQ(pr.ExpiresAtUnix, -1);
  MsgClaimRepairResponse cl;
  ASSERT_TRUE(cl.Unmarshal(Hex("28ffffffffffffffffff01")).has_value());
  EXPECT_EQ(cl.ClaimDeadlineUnix, -1);
  MsgFinalizeDealResponse f;
  // A bool is true for a varint other than 0 and 1 as well; here it is 2.
  ASSERT_TRUE(f.Unmarshal(Hex("0802")).has_value());
  EXPECT_TRUE(f.Ok);
  MsgCompleteDeleteResponse d;
  ASSERT_TRUE(d.Unmarshal(Hex("0802")).has_value());
  EXPECT_TRUE(d.Accepted);
}

// Where a row has a known field too, it follows the unknown one, so the row also shows that
// decoding resumes at the right byte. The row 1a 02 aa bb needs its length honoured, or aa would
// be read as a tag.
TEST(TxDecodingTest, UnknownFieldsAreSkippedAndDropped) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<proto::Message>()> make;
    std::string hex;
    // Bytes written after decoding. They can hold more than the known input: an empty
    // MsgCreateIntent still writes its fee as "0" (2a 01 30) and its embedded encryption record
    // with length zero (62 00).
    std::string reencoded;
  };
  auto of = [](auto t) {
    return []() -> std::unique_ptr<proto::Message> { return std::make_unique<decltype(t)>(); };
  };
  const Case cases[] = {
      {"create intent field 15", of(MsgCreateIntent()),
       "7801"
       "0a0161",
       "0a01612a01306200"},
      {"finalize field 3", of(MsgFinalizeDeal()),
       "1801"
       "0a0161",
       "0a0161"},
      {"finalize response field 2", of(MsgFinalizeDealResponse()),
       "1001"
       "0801",
       "0801"},
      {"reassign field 3", of(MsgReassignShards()), "1a02aabb", ""},
      {"deregister field 2", of(MsgDeregisterMiner()), "1001", ""},
      {"signed transfer field 11", of(MsgTransferIntentWithSig()), "5801", "320130"},
      {"transfer response field 7", of(MsgTransferIntentResponse()), "3801", ""},
      {"put envelope field 16", of(MsgPutKeyEnvelope()), "800101", ""},
      {"revoke field 3", of(MsgRevokeShare()), "1801", ""},
      {"submit proof field 4", of(MsgSubmitProof()), "2001", ""},
      {"update params response field 2", of(MsgUpdateParamsResponse()), "1001", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = c.make();
    // ASSERT stops the whole test at the first row that fails to decode, so a partly decoded
    // message is not encoded.
    ASSERT_EQ(DecodeError(*m, Hex(c.hex)), "ok");
    EXPECT_EQ(core::HexEncode(m->Marshal().value()), c.reencoded);
  }
}

}  // namespace
}  // namespace zelk::storage
