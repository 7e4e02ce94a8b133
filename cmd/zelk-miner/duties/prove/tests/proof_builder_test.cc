// The proof of one challenge over the shard store: what it carries, that the storage rules
// accept it, and every refusal before anything is sent.
#include "cmd/zelk-miner/duties/prove/proof_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cmd/zelk-miner/core/tests/miner_fixture.h"
#include "cmd/zelk-miner/duties/proofs/tests/proof_check.h"
#include "cmd/zelk-miner/store/hex_values.h"
#include "platform/core/strconv.h"

namespace zelk::miner {
namespace {

using testing::ScriptedChallenge;
using testing::ShardBytes;

// Runs BuildProof against a real shard store and checks both the finished message and the exact
// text of each refusal. A test describes a challenge as a ScriptedChallenge, puts its shard in the
// store, takes the ChallengeView from it and passes that to Build, which adds the fixture's reader
// and prover account. Successful proofs go through CheckSubmittedProof against the scripted
// challenge, not the view, so a view can be altered without moving the yardstick. The shard has to
// be stored before Build, since the reader opens the store only when it is called.
class ProofBuilderTest : public ::testing::Test {
 protected:
  ProofBuilderTest() : fx_("proof-builder-test") {
    miner_ = *Addr20FromHex(fx_.miner->address_hex);
    who_ = {fx_.miner->address_hex, fx_.miner->address};
  }

  // The put is checked with EXPECT_TRUE because gtest's ASSERT macros return void and cannot be
  // used in a helper that returns a value. A failed put therefore marks the test as failed but
  // lets it run on.
  ScriptedChallenge Stored(std::string label, std::string shard, int32_t leaf_size,
                           std::vector<int32_t> indices) {
    ScriptedChallenge c;
    c.label = std::move(label);
    c.shard = std::move(shard);
    c.leaf_size = leaf_size;
    c.leaf_indices = std::move(indices);
    c.miner = miner_;
    EXPECT_TRUE(testing::PutChallengeShard(fx_.miner->Store(), c).has_value());
    return c;
  }

  // Uses the members as they stand at the call, so a test can change who_ first and see the effect
  // here.
  core::Result<storage::MsgSubmitProof> Build(const storage::ChallengeView& v) {
    return BuildProof(v, read_, who_);
  }

  testing::MinerFixture fx_;
  storage::Address miner_{};
  ProverAccount who_;
  // Captures the fixture and looks up the store on each call, so shards stored after construction
  // are found.
  ShardReader read_ = [this](std::string_view intent, std::string_view shard) {
    return fx_.miner->Store().Open(intent, shard);
  };
};

// The sizes sit on the edges of the accepted input. With leaves of 1 << 20 bytes a 3000-byte shard
// is one short leaf, and a zero-byte shard still has a leaf 0 with an empty payload. The
// eight-leaf case lists index 3 twice and out of order, so a builder that sorted or dropped
// duplicates would fail.
TEST_F(ProofBuilderTest, ProofsTheStorageRulesAccept) {
  struct Case {
    const char* name;
    size_t size;
    int32_t leaf_size;
    std::vector<int32_t> indices;
    // Runs parallel to `indices`: entry j is the expected byte count of the leaf named by
    // indices[j].
    std::vector<size_t> payload_sizes;
  } cases[] = {
      {"2,500 bytes at 1,024: three leaves, the third of 452 bytes", 2500, 1024, {0, 1, 2},
       {1024, 1024, 452}},
      {"the smallest leaf size", 1024 * 3, 1024, {2}, {1024}},
      {"the largest leaf size", 3000, 1 << 20, {0}, {3000}},
      {"eight leaves, in the challenge's order", 4096 * 10, 4096, {9, 0, 3, 3, 8, 1, 2, 7},
       {4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096}},
      {"a zero-byte shard", 0, 4096, {0}, {0}},
  };
  // Raised before each use, so the cases get seeds 1 to 5 for their shard bytes.
  int seed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScriptedChallenge ch =
        Stored(c.name, ShardBytes(c.size, static_cast<uint8_t>(++seed)), c.leaf_size, c.indices);
    auto msg = Build(ch.View());
    ASSERT_TRUE(msg.has_value()) << msg.error().Text();
    EXPECT_TRUE(testing::CheckSubmittedProof(*msg, ch, miner_).has_value());
    EXPECT_EQ(msg->Signer, fx_.miner->address);
    const storage::ProofSubmission& p = *msg->Proof;
    EXPECT_EQ(p.ProofType, "merkle-por");
    // The evidence travels in the leaf hashes, payloads and Merkle paths; this field stays empty.
    EXPECT_TRUE(p.Proof.empty());
    EXPECT_EQ(p.LeafSize, static_cast<uint32_t>(c.leaf_size));
    EXPECT_EQ(p.ShardSize, c.size);
    const storage::Hash seal = ch.Seal();
    EXPECT_EQ(p.MinerSeal, core::Bytes(seal.begin(), seal.end()));
    // "02" and 64 digits make 66 hex digits, so the message carries the key as 33 raw bytes, not
    // as text.
    EXPECT_EQ(p.MinerPublicKey, *core::HexDecode("02" + std::string(64, 'a')));
    // Has to be an ASSERT: the loop below indexes the payloads by the expected count and would
    // read past the end of a shorter list.
    ASSERT_EQ(p.LeafPayloadsBase64.size(), c.payload_sizes.size());
    for (size_t j = 0; j < c.payload_sizes.size(); ++j) {
      // Despite the field's name the payload is held as raw bytes: the short leaf counts 452 here,
      // where base64 text would take 604.
      EXPECT_EQ(p.LeafPayloadsBase64[j].size(), c.payload_sizes[j]) << j;
      // The offset uses the full leaf size even for a short last leaf: index 2 at 1024 starts at
      // 2048, and its 452 bytes end at 2500. Widening both factors first keeps the product out of
      // 32-bit arithmetic.
      const size_t from = static_cast<size_t>(c.indices[j]) * static_cast<size_t>(c.leaf_size);
      EXPECT_EQ(p.LeafPayloadsBase64[j],
                core::Bytes(ch.shard.begin() + static_cast<std::ptrdiff_t>(from),
                            ch.shard.begin() + static_cast<std::ptrdiff_t>(from + c.payload_sizes[j])));
    }
    // The challenge lists signed indices and the proof unsigned ones, so the list is converted
    // before comparing. Order and repeats must match too.
    std::vector<uint32_t> want_indices(c.indices.begin(), c.indices.end());
    EXPECT_EQ(p.LeafIndices, want_indices);
  }
}

TEST_F(ProofBuilderTest, AZeroByteShardProvesTheHashOfNothing) {
  const ScriptedChallenge ch = Stored("empty", "", 4096, {0});
  const std::string nothing = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  EXPECT_EQ(ch.View().SectorCommitment, nothing);
  auto msg = Build(ch.View());
  ASSERT_TRUE(msg.has_value()) << msg.error().Text();
  ASSERT_EQ(msg->Proof->LeafHashes.size(), 1u);
  EXPECT_EQ(core::HexEncode(msg->Proof->LeafHashes[0]), nothing);
  EXPECT_EQ(core::HexEncode(msg->Proof->SectorCommitment), nothing);
  // With a single leaf the root is the leaf hash itself, which is why the commitment equals it
  // above and the path has no siblings to list.
  EXPECT_TRUE(msg->Proof->MerklePaths[0].Nodes.empty());
}

// The index list is left empty and leaf_index set to 2, one of the shard's four leaves 0 to 3. The
// proof must still name its leaf in the list form.
TEST_F(ProofBuilderTest, WithoutListedIndicesTheSingleLeafIndexIsAnswered) {
  ScriptedChallenge ch = Stored("single", ShardBytes(4096 * 4, 9), 4096, {});
  ch.leaf_index = 2;
  auto msg = Build(ch.View());
  ASSERT_TRUE(msg.has_value()) << msg.error().Text();
  EXPECT_EQ(msg->Proof->LeafIndices, (std::vector<uint32_t>{2}));
  EXPECT_TRUE(testing::CheckSubmittedProof(*msg, ch, miner_).has_value());
}

// A view can show a missing seal as an empty string or as 64 zero digits, and both must leave the
// proof's seal empty. The second pass stores the same label and bytes again, so a repeated put has
// to succeed as well.
TEST_F(ProofBuilderTest, ASealOfZeroBytesIsNoSeal) {
  for (bool zero_hex : {false, true}) {
    SCOPED_TRACE(zero_hex ? "64 zero digits" : "empty");
    ScriptedChallenge ch = Stored("unsealed", ShardBytes(5000, 4), 1024, {4});
    ch.sealed = false;
    storage::ChallengeView v = ch.View();
    if (zero_hex) v.MinerSeal = std::string(64, '0');
    auto msg = Build(v);
    ASSERT_TRUE(msg.has_value()) << msg.error().Text();
    EXPECT_TRUE(msg->Proof->MinerSeal.empty());
    // The proof hash leaves the seal out: the rules accept it for a record without a seal.
    EXPECT_TRUE(testing::CheckSubmittedProof(*msg, ch, miner_).has_value());
  }
}

// The type comes from the challenge; a builder that wrote a fixed "merkle-por" would fail here.
TEST_F(ProofBuilderTest, AnotherProofTypeIsCopied) {
  ScriptedChallenge ch = Stored("probe", ShardBytes(2048, 5), 1024, {1});
  ch.proof_type = "retrieval-probe";
  auto msg = Build(ch.View());
  ASSERT_TRUE(msg.has_value()) << msg.error().Text();
  EXPECT_EQ(msg->Proof->ProofType, "retrieval-probe");
  EXPECT_TRUE(testing::CheckSubmittedProof(*msg, ch, miner_).has_value());
}

// Each case spoils one aspect of a valid challenge. Texts starting "locally built proof rejected"
// come from the check on the finished proof, the others from earlier steps. The two leaf limits
// are separate: 65 indices break the limit of 64 at once, while nine pass it and meet the cap of
// 8. Index -1 is read as unsigned, 2^32 - 1 = 4294967295, and so falls to the ordinary range
// check.
TEST_F(ProofBuilderTest, Refusals) {
  // Ten leaves, the last of 100 bytes.
  const ScriptedChallenge base = Stored("base", ShardBytes(4096 * 9 + 100, 6), 4096, {1, 2});
  // Only the prefix is at fault: the same digits behind a lower-case 0x are accepted. The lambda
  // below captures this string by reference, so it must outlive the cases.
  const std::string upper_hex = "0X" + testing::Hex(base.ChallengeID());
  struct Case {
    const char* name;
    std::function<void(storage::ChallengeView&)> change;
    std::string error;  // whole text, or its beginning when `prefix`
    // Set where the message goes on with a detail that the test does not pin down.
    bool prefix = false;
  } cases[] = {
      {"leaf size 1,023", [](auto& v) { v.LeafSize = 1023; },
       "challenge leaf size 1023 is outside the accepted range [1024, 1048576]"},
      {"leaf size 1,048,577", [](auto& v) { v.LeafSize = 1048577; },
       "challenge leaf size 1048577 is outside the accepted range [1024, 1048576]"},
      {"no leaf size", [](auto& v) { v.LeafSize = 0; }, "challenge names no leaf size"},
      {"a negative leaf size", [](auto& v) { v.LeafSize = -4096; }, "challenge names no leaf size"},
      {"65 leaf indices", [](auto& v) { v.LeafIndices.assign(65, 0); },
       "challenge carries 65 leaf indices (limit 64)"},
      {"nine leaves", [](auto& v) { v.LeafIndices = {0, 1, 2, 3, 4, 5, 6, 7, 8}; },
       "locally built proof rejected: challenge asks for 9 leaves, above the 8 cap"},
      {"sample count 9", [](auto& v) { v.SampleCount = 9; },
       "locally built proof rejected: challenge sample_count 9 is above the 8 cap"},
      {"an index past the leaves", [](auto& v) { v.LeafIndices = {1, 10}; },
       "leaf index 10 out of range [0, 10)"},
      {"a negative index reads as unsigned", [](auto& v) { v.LeafIndices = {-1}; },
       "leaf index 4294967295 out of range [0, 10)"},
      {"a shard size beyond the stored bytes",
       [](auto& v) {
         // The size grows from 36964 to 37064, still ten leaves, so index 9 passes the range
         // check. That leaf would then run from 36864 to 37064, 100 bytes past the stored end. The
         // other leaves are full either way and would not show the difference.
         v.ShardSize += 100;
         v.LeafIndices = {9};
       },
       "leaf range out of shard bounds"},
      {"a shard size short of the stored bytes",
       [](auto& v) {
         // At 36963 bytes leaf 9 has 99 bytes instead of 100. The range lies inside the stored
         // bytes, so the build completes and only the hash comparison notices.
         v.ShardSize -= 1;
         v.LeafIndices = {9};
       },
       "locally built proof rejected: proof leaf payload hash mismatch"},
      {"an upper-case 0X prefix", [&](auto& v) { v.ChallengeId = upper_hex; },
       "challenge id: decode hex hash: ", true},
      {"no challenge hash", [](auto& v) { v.ChallengeHash = ""; },
       "challenge hash: hash is 0 bytes, want 32"},
      {"odd public key", [](auto& v) { v.MinerPublicKey = "0xabc"; }, "miner public key: ",
       true},
      {"bad sector commitment", [](auto& v) { v.SectorCommitment = "12"; },
       "sector commitment: hash is 1 bytes, want 32"},
      {"a commitment of other bytes", [](auto& v) { v.SectorCommitment = std::string(64, '1'); },
       "locally built proof rejected: ", true},
      {"bad seal", [](auto& v) { v.MinerSeal = "xy"; }, "miner seal: decode hex hash: ", true},
      {"another miner's seal", [](auto& v) { v.MinerSeal = std::string(64, 'f'); },
       "locally built proof rejected: challenge miner seal does not match commitment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh view for each case keeps one change from leaking into the next.
    storage::ChallengeView v = base.View();
    c.change(v);
    auto msg = Build(v);
    ASSERT_FALSE(msg.has_value());
    if (c.prefix) {
      // Searching from position 0 finds the text only at the very start, so a result of 0 means
      // "begins with"; a miss gives npos.
      EXPECT_EQ(msg.error().Text().rfind(c.error, 0), 0u) << msg.error().Text();
    } else {
      EXPECT_EQ(msg.error().Text(), c.error);
    }
  }
}

// Blanks, a tab, a newline and a lower-case 0x around the digits must not change the decoded
// bytes. The proof is checked against the untouched challenge, so a value that decoded differently
// would show up.
TEST_F(ProofBuilderTest, HexFieldsReadWithBlanksAndALowerCasePrefix) {
  const ScriptedChallenge ch = Stored("blanks", ShardBytes(3000, 7), 1024, {2});
  storage::ChallengeView v = ch.View();
  v.ChallengeId = " 0x" + v.ChallengeId + "\n";
  v.ChallengeHash = "0x" + v.ChallengeHash;
  v.SectorCommitment = "\t" + v.SectorCommitment;
  auto msg = Build(v);
  ASSERT_TRUE(msg.has_value()) << msg.error().Text();
  EXPECT_TRUE(testing::CheckSubmittedProof(*msg, ch, miner_).has_value());
}

// The intake stores a shard under the intent id its upload names (the chain views' "intent_"
// form, as a real upload copies it), a gateway's challenge list may name the intent by its bare
// digits or in that same form, and an older store may hold the shard in a directory of another
// form: each pairing is proved.
TEST_F(ProofBuilderTest, AShardIsProvedWhicheverFormOfTheIntentTheUploadAndTheChallengeUse) {
  struct Case {
    std::string name, upload, challenge;  // the prefixes before the 64 digits
    bool older_store = false;  // the upload's form names a directory of an older store
  };
  const std::vector<Case> cases = {
      {"upload intent_, challenge bare", "intent_", ""},
      {"upload bare, challenge intent_", "", "intent_"},
      {"upload 0x, challenge bare", "0x", ""},
      {"upload intent_, challenge intent_", "intent_", "intent_"},
      {"older store bare, challenge intent_", "", "intent_", true},
      {"older store intent_0x, challenge bare", "intent_0x", "", true},
  };
  // New bytes for each case, so a shard left by an earlier one cannot answer a later challenge.
  int seed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled in by hand because Stored gives no say in the form of the intent under which the
    // shard is kept.
    ScriptedChallenge ch;
    ch.label = c.name;
    ch.shard = ShardBytes(5000, static_cast<uint8_t>(++seed));
    ch.leaf_size = 1024;
    ch.leaf_indices = {1, 4};
    ch.miner = miner_;
    const std::string hex = testing::Hex(ch.IntentID());
    const std::string shard_hash = testing::Hex(ch.ShardHash());
    // Writes the file directly, past PutShard, so that the directory is named exactly by the
    // prefix and digits, such as "intent_0x" and the 64 digits.
    if (c.older_store) {
      const std::string dir = fx_.miner->shard_dir + "/" + c.upload + hex;
      std::filesystem::create_directories(dir);
      // The stream is a temporary, closed at the end of this statement, so the whole file is on
      // hand before Build opens it. Binary mode keeps the bytes from being translated.
      std::ofstream(dir + "/" + shard_hash + ".bin", std::ios::binary) << ch.shard;
    } else {
      ASSERT_TRUE(
          fx_.miner->Store().PutShard(c.upload + hex, shard_hash, core::AsBytes(ch.shard)));
    }
    storage::ChallengeView v = ch.View();
    // Only the spelling differs from the upload; the 64 digits are the same.
    v.IntentId = c.challenge + hex;
    auto msg = Build(v);
    ASSERT_TRUE(msg.has_value()) << msg.error().Text();
    EXPECT_TRUE(testing::CheckSubmittedProof(*msg, ch, miner_).has_value());
  }
}

TEST_F(ProofBuilderTest, AShardNotStored) {
  ScriptedChallenge ch;
  ch.label = "absent";
  ch.shard = ShardBytes(100, 8);
  ch.miner = miner_;
  const storage::ChallengeView v = ch.View();
  auto msg = Build(v);
  ASSERT_FALSE(msg.has_value());
  EXPECT_EQ(msg.error().Text(), "shard " + v.ShardHash + " not stored: no such shard " +
                                    core::Quote(v.ShardHash) + " for intent " +
                                    core::Quote(v.IntentId));
  // The added "not stored" text must wrap the store's error, not replace it, so that callers can
  // still tell a missing shard by its kind.
  EXPECT_TRUE(msg.error().Is(kNoSuchShard));
}

// The shard is really stored, but the reader passed in ignores the names it is given, so the
// failure can come only from reading. It reports 3000, the shard's true length, so the size gives
// no earlier reason to refuse.
TEST_F(ProofBuilderTest, AShardThatCannotBeReadIsNotStored) {
  const ScriptedChallenge ch = Stored("unreadable", ShardBytes(3000, 11), 1024, {1});
  const storage::ChallengeView v = ch.View();
  // The store opens a file that then gives no bytes: a directory in place of the shard file.
  const ShardReader dir_reader = [this](std::string_view, std::string_view) -> core::Result<OpenShard> {
    auto dir = os::File::Open(fx_.dir.string(), os::File::Mode::kRead);
    if (!dir) return core::Fail(dir.error());
    return OpenShard{std::move(*dir), 3000, {}, {}};
  };
  // Calls BuildProof directly, since Build would use the fixture's own reader.
  auto msg = BuildProof(v, dir_reader, who_);
  ASSERT_FALSE(msg.has_value());
  // A failed read gets the same "not stored" opening as a missing shard; the rest of the text is
  // left unchecked.
  EXPECT_EQ(msg.error().Text().rfind("shard " + v.ShardHash + " not stored: read ", 0), 0u)
      << msg.error().Text();
}

TEST_F(ProofBuilderTest, AMinerAddressThatDoesNotRead) {
  const ScriptedChallenge ch = Stored("address", ShardBytes(3000, 9), 1024, {0});
  // Four digits decode to 2 bytes. Only the hex form is spoiled, after the shard is stored, so the
  // refusal shows that the builder decodes this text itself.
  who_.address_hex = "0x1234";
  auto msg = Build(ch.View());
  ASSERT_FALSE(msg.has_value());
  EXPECT_EQ(msg.error().Text(), "miner address: address is 2 bytes, want 20");
}

// Decoding the transaction value must give back an equal message, so a field lost in encoding
// would fail the comparison. The type URL has to name the same message, as it tells the receiver
// how to decode the bytes.
TEST_F(ProofBuilderTest, TheTransactionMessageCarriesTheEncodedProof) {
  const ScriptedChallenge ch = Stored("tx", ShardBytes(3000, 10), 1024, {1});
  auto msg = Build(ch.View());
  ASSERT_TRUE(msg.has_value());
  auto tx = ProofTxMessage(*msg);
  ASSERT_TRUE(tx.has_value());
  EXPECT_EQ(tx->type_url, "/zelk.storage.MsgSubmitProof");
  storage::MsgSubmitProof back;
  ASSERT_TRUE(back.Unmarshal(tx->value).has_value());
  EXPECT_EQ(back, *msg);
}

}  // namespace
}  // namespace zelk::miner
