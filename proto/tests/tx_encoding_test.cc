// Encoding of the storage transaction messages: always-written amounts and records, present
// empty proofs, repeated entries with empty payloads, negative varints, and round trips.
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

using proto::testing::Make;

// Each row pairs a message with the hex its Marshal must give. A key byte is the field number
// times 8 plus the wire type, so 2a is 42 = 5 * 8 + 2, field 5 with a length; then 01 is one byte
// and 30 the text "0". Likewise 62 00 is field 12 with an empty payload. A field left at its
// default shows up in a row only when the message writes it regardless.
TEST(TxEncodingTest, EncodingsAndRoundTrips) {
  struct Case {
    const char* name;
    // Held through the base class so one loop can drive every message type. A unique_ptr can't be
    // copied, which is why the rows sit in a plain array and not in a vector filled from an
    // initializer list.
    std::unique_ptr<proto::Message> msg;
    std::string hex;
  };
  // In the rows with -1, the negative number goes out as a 64-bit two's complement varint. At
  // seven bits a byte that takes ten bytes, nine ff or fe-like full groups ending in 01: after key
  // 50 (field 10) come nine ff and one 01.
  Case cases[] = {
      {"empty create intent: locked fee and empty encryption", Make<MsgCreateIntent>(),
       "2a01306200"},
      {"encryption with algorithm 1",
       Make<MsgCreateIntent>([](auto& m) { m.Encryption.AlgorithmId = 1; }), "2a013062020801"},
      {"auto finalize ends the encoding",
       Make<MsgCreateIntent>([](auto& m) { m.AutoFinalize = true; }), "2a013062007001"},
      {"empty shard hash kept", Make<MsgCreateIntent>([](auto& m) { m.ShardHashes.push_back({}); }),
       "2a01304a006200"},
      {"duration -1 takes ten bytes",
       Make<MsgCreateIntent>([](auto& m) { m.DurationSeconds = -1; }),
       "2a013050ffffffffffffffffff016200"},
      {"empty segment entry kept",
       Make<MsgCreateIntent>([](auto& m) { m.Segments.emplace_back(); }), "2a01303a006200"},
      {"empty receipt and signature entries", Make<MsgBatchCommit>([](auto& m) {
         // One entry without content in each list must still produce a key and a zero length, 1a
         // 00 and 22 00, or the reader would count fewer entries than the writer held.
         m.Receipts.emplace_back();
         m.Signatures.emplace_back();
       }),
       "1a002200"},
      {"finalize response ok", Make<MsgFinalizeDealResponse>([](auto& m) { m.Ok = true; }), "0801"},
      {"finalize response not ok", Make<MsgFinalizeDealResponse>(), ""},
      {"top-up response ok", Make<MsgTopUpPermanentFundResponse>([](auto& m) { m.Ok = true; }),
       "0801"},
      {"reassign response zero", Make<MsgReassignShardsResponse>(), ""},
      {"terminate response amounts", Make<MsgTerminateDealResponse>(),
       "0a0130120130"
       "1a0130"},
      {"settle response amounts", Make<MsgSettleDealResponse>(),
       "0a0130120130"
       "1a0130"},
      {"renew response amount", Make<MsgRenewDealResponse>(), "220130"},
      {"top-up amount", Make<MsgTopUpPermanentFund>(), "1a0130"},
      {"create intent response id key",
       Make<MsgCreateIntentResponse>([](auto& m) { m.IntentId = {0xaa}; }), "0a01aa"},
      {"upload session budgets", Make<MsgCreateUploadSession>(), "1a0130220130"},
      {"close session refunds", Make<MsgCloseUploadSessionResponse>(), "0a0130120130"},
      {"reimburse amount", Make<MsgReimburseRelayer>(), "1a0130"},
      {"reimburse response", Make<MsgReimburseRelayerResponse>([](auto& m) { m.Ok = true; }),
       "08011a0130"},
      {"session reused without id",
       Make<MsgCreateUploadSessionResponse>([](auto& m) { m.Reused = true; }), "1001"},
      {"remove record ok", Make<MsgRemoveRecordResponse>([](auto& m) { m.Ok = true; }), "0801"},
      {"register miner stake", Make<MsgRegisterMiner>(), "220130"},
      {"deregister with signer", Make<MsgDeregisterMiner>([](auto& m) { m.Signer = "ab"; }),
       "0a026162"},
      {"deregister empty", Make<MsgDeregisterMiner>(), ""},
      {"empty peer address kept",
       Make<MsgAnnounceProvider>([](auto& m) { m.PeerAddrs.push_back(""); }), "4200"},
      {"announce expiry -1", Make<MsgAnnounceProvider>([](auto& m) { m.ExpiresAtUnix = -1; }),
       "30ffffffffffffffffff01"},
      {"announce response expiry -1",
       Make<MsgAnnounceProviderResponse>([](auto& m) { m.ExpiresAtUnix = -1; }),
       "10ffffffffffffffffff01"},
      {"signed transfer price", Make<MsgTransferIntentWithSig>(), "320130"},
      {"submit proof without proof", Make<MsgSubmitProof>(), ""},
      {"submit proof with present empty proof", Make<MsgSubmitProof>([](auto& m) {
         // A present but empty proof writes 1a 00, while the null proof of the row before writes
         // nothing, so presence itself survives the wire.
         m.Proof = proto::Nullable<ProofSubmission>(ProofSubmission());
       }),
       "1a00"},
      {"complete repair writes empty completion", Make<MsgCompleteRepair>(), "1a00"},
      {"proof response", Make<MsgSubmitProofResponse>([](auto& m) {
         m.Accepted = true;
         m.MinerId = 7;
       }),
       "08011007"},
      {"claim deadline -1", Make<MsgClaimRepairResponse>([](auto& m) { m.ClaimDeadlineUnix = -1; }),
       "28ffffffffffffffffff01"},
      {"update params response ok", Make<MsgUpdateParamsResponse>([](auto& m) { m.Ok = true; }),
       "0801"},
      {"update params response not ok", Make<MsgUpdateParamsResponse>(), ""},
      {"complete delete response miner is field 6", Make<MsgCompleteDeleteResponse>([](auto& m) {
         // Key 30 is 6 * 8 + 0, a varint in field 6. The repair response in the next row has the
         // same two members but uses key 20, field 4.
         m.Accepted = true;
         m.MinerId = 3;
       }),
       "08013003"},
      {"complete repair response miner is field 4", Make<MsgCompleteRepairResponse>([](auto& m) {
         m.Accepted = true;
         m.MinerId = 3;
       }),
       "08012003"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = c.msg->Marshal();
    // ASSERT leaves the whole test, so a message that fails to marshal also keeps the later rows
    // from running; the EXPECT checks let the loop go on.
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(core::HexEncode(*bytes), c.hex);
    // Two hex digits make one byte: "2a01306200" has 10 digits, so Size must say 5.
    EXPECT_EQ(c.msg->Size(), c.hex.size() / 2);
    auto back = c.msg->New();
    ASSERT_TRUE(back->Unmarshal(*bytes).has_value());
    // Encoding again compares the content without knowing the concrete type. A dropped empty
    // entry, or a present record read back as null, would change the bytes.
    EXPECT_EQ(core::HexEncode(back->Marshal().value()), c.hex);
  }
}

TEST(TxEncodingTest, CreateIntentWithoutEncryptionGainsIt) {
  // Field 12 missing on the wire: the record stays empty and is written again as 62 00.
  MsgCreateIntent m;
  // The input is field 1 holding the single letter "a". The amount is missing too, so the output
  // gains both 2a 01 30 and 62 00, placed after the signer in field order.
  ASSERT_TRUE(m.Unmarshal(Hex("0a0161")).has_value());
  EXPECT_EQ(m.Encryption, Encryption());
  EXPECT_EQ(core::HexEncode(m.Marshal().value()), "0a01612a01306200");
}

TEST(TxEncodingTest, UpdateParamsAlwaysWritesParams) {
  MsgUpdateParams m;
  const core::Bytes params = Params().Marshal().value();
  ASSERT_FALSE(params.empty());  // the set writes its amounts even when zero
  const core::Bytes out = m.Marshal().value();
  ASSERT_GE(out.size(), 2u);
  // 0x12 is field 2 with a length. It is the first byte because the signer, field 1, is empty and
  // therefore not written.
  EXPECT_EQ(out[0], 0x12);
  // The length after the key is a varint whose width depends on the payload's size, so the payload
  // is compared from the end and not at a fixed offset.
  EXPECT_EQ(core::Bytes(out.end() - static_cast<long>(params.size()), out.end()), params);
}

}  // namespace
}  // namespace zelk::storage
