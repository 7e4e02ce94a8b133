/*
 * Drives both transfer entry points against a fixture and compares responses, the stored intent,
 * active counts per miner, events and exact error texts. Each test stores a deal with f.Deal,
 * adjusts the message or the stored state, and runs the transfer on a context from f.Ctx(). The
 * table tests build a new fixture for each case, so no case inherits another's owner or nonce.
 * Where events are checked, they are taken once before the transfer, so that those of the setup
 * are not counted with its own.
 */
#include "x/storage/keeper/deal/transfer/intent_transfer.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/core/hex.h"
#include "platform/eth/address.h"
#include "testing/vectors/vector_file.h"
#include "x/storage/keeper/deal/transfer/tests/transfer_fixture.h"

namespace zelk::storage::keeper::testing {
namespace {

// Shared by the tests that do not read an id from a vector. The unknown-id case uses bytes of
// 0x01, which cannot match it.
const Hash kDealId = [] {
  Hash h{};
  h.fill(0x5D);
  return h;
}();

// Builds a well-formed message; the refusal cases then spoil one field of it, so the error can be
// traced to that field.
MsgTransferIntent Direct(const Address& signer, const Hash& id, core::ByteView to) {
  MsgTransferIntent m;
  m.Signer = Bech32(signer);
  m.IntentId.assign(id.begin(), id.end());
  m.NewOwner.assign(to.begin(), to.end());
  return m;
}

// A missing key gives a marker text, so the comparison fails readably and an absent attribute is
// told apart from an empty one.
std::string Attr(const chain::Event& e, std::string_view key) {
  for (const auto& a : e.attributes) {
    if (a.key == key) return a.value;
  }
  return "<absent>";
}

// Transfers one deal twice to show that the active rows follow the owner. Miners 1 and 2 run the
// accounts of the first two owners, so the counts go from 0, 2, 2 to 2, 0, 2, and then to 2, 2, 2
// under an owner who runs none of the miners.
TEST(IntentTransfer, DirectTransferMovesTheDealAndRebuildsItsActiveRows) {
  TransferFixture f;
  // Miner 1 runs the owner's account, so its two shards are not active storage.
  const Address miner1 = eth::AddressOf(MinerKey(1));
  const Address miner2 = eth::AddressOf(MinerKey(2));
  f.Deal(miner1, kDealId);
  EXPECT_EQ(f.ActiveByMiner(), (std::array<uint64_t, 3>{0, 2, 2}));
  // Two different nonzero numbers, so that swapped counts in the response would be noticed.
  f.registry.owner_envelopes[kDealId] = 3;
  f.registry.intent_records[kDealId] = 2;
  f.events.Take();

  chain::Context ctx = f.Ctx();
  auto first = TransferStorageIntent(f.keeper, ctx, Direct(miner1, kDealId, miner2));
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(first->TransferNonce, 1u);
  EXPECT_EQ(first->EnvelopesRevoked, 3u);
  EXPECT_EQ(first->RecordsDropped, 2u);
  EXPECT_EQ(first->From, core::Bytes(miner1.begin(), miner1.end()));
  EXPECT_EQ(first->To, core::Bytes(miner2.begin(), miner2.end()));
  Intent after = f.Stored();
  EXPECT_EQ(after.Owner, miner2);
  EXPECT_EQ(after.TransferNonce, 1u);
  EXPECT_EQ(after.Status, kIntentStatusFinalized);
  // Now miner 2 is the owner's and miner 1 counts again.
  EXPECT_EQ(f.ActiveByMiner(), (std::array<uint64_t, 3>{2, 0, 2}));
  // The result holds a bool, so that the check ran and that its answer is true are asserted
  // separately.
  auto valid = validateActiveIndexes(f.keeper, ctx, kDealId, after);
  ASSERT_TRUE(valid) << valid.error().Text();
  EXPECT_TRUE(*valid);
  ASSERT_EQ(f.registry.revocations.size(), 1u);
  // The revocation has to name miner 1, who gave the deal up, and not the new owner.
  EXPECT_EQ(f.registry.revocations[0].second, miner1);
  const auto events = f.events.Take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, "ostrel.storage_transfer_intent");
  std::vector<std::string> keys;
  for (const auto& a : events[0].attributes) keys.push_back(a.key);
  // Compares the whole list, so a missing, extra or reordered attribute fails.
  EXPECT_EQ(keys, (std::vector<std::string>{"intent_id", "from", "to", "transfer_nonce",
                                            "envelopes_revoked", "records_dropped"}));
  EXPECT_EQ(Attr(events[0], "intent_id"), core::HexEncode(kDealId));
  EXPECT_EQ(Attr(events[0], "from"), core::HexEncode(miner1));
  EXPECT_EQ(Attr(events[0], "to"), core::HexEncode(miner2));
  EXPECT_EQ(Attr(events[0], "transfer_nonce"), "1");
  EXPECT_EQ(Attr(events[0], "envelopes_revoked"), "3");

  // Succeeds only if the first transfer was really stored: miner 2 must match the stored Owner,
  // and the nonce goes on from 1 to 2.
  auto second = TransferStorageIntent(f.keeper, ctx, Direct(miner2, kDealId, Addr(0x21)));
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_EQ(second->TransferNonce, 2u);
  EXPECT_EQ(f.ActiveByMiner(), (std::array<uint64_t, 3>{2, 2, 2}));
}

// Each case spoils one thing, either the stored intent or the message, and expects the exact error
// text. Owner, nonce and active counts must then read as they did before the attempt.
TEST(IntentTransfer, DirectRefusalsChangeNothing) {
  struct Case {
    std::string name;
    // Applied to the intent that Deal stores; a null function leaves it as it is. `edit` does the
    // same for the message.
    std::function<void(Intent&)> change;
    std::function<void(MsgTransferIntent&)> edit;
    std::string want;
  };
  const Address owner = Addr(0x0C);
  const std::vector<Case> cases = {
      {"not the owner", nullptr, [](MsgTransferIntent& m) { m.Signer = Bech32(Addr(0x0D)); },
       "intent owner mismatch"},
      {"self", nullptr,
       [&](MsgTransferIntent& m) { m.NewOwner.assign(owner.begin(), owner.end()); },
       "intent transfer is not allowed in this state: self transfer"},
      {"zero", nullptr, [](MsgTransferIntent& m) { m.NewOwner.assign(20, 0); },
       "intent transfer is not allowed in this state: new owner is zero"},
      {"19-byte owner", nullptr, [](MsgTransferIntent& m) { m.NewOwner.resize(19); },
       "address must be 20 bytes, got 19"},
      {"31-byte id", nullptr, [](MsgTransferIntent& m) { m.IntentId.resize(31); },
       "intent_id must be 32 bytes"},
      {"unknown id", nullptr, [](MsgTransferIntent& m) { m.IntentId.assign(32, 0x01); },
       "intent 0101010101010101010101010101010101010101010101010101010101010101 not found"},
      {"bad signer", nullptr, [](MsgTransferIntent& m) { m.Signer = "cosmos1xyz"; },
       "invalid signer: decoding bech32 failed: invalid separator index 6"},
      {"uploaded", [](Intent& in) { in.Status = kIntentStatusUploaded; }, nullptr,
       "intent transfer is not allowed in this state: intent is not finalized"},
      {"committed storage", [](Intent& in) { in.StorageStatus = kStorageStatusCommitted; },
       nullptr,
       "intent transfer is not allowed in this state: storage status 2 is not active or expired"},
      {"session-backed", [](Intent& in) { in.HasSession = true; }, nullptr,
       "intent transfer is not allowed in this state: session-backed intents cannot transfer "
       "in Phase 1"},
      {"frozen",
       [](Intent& in) {
         // The storage status is left alone, so the refusal comes from the access reason and not
         // from the earlier status test.
         in.AccessReason = kAccessReasonGovernanceFreeze;
       },
       nullptr, "intent transfer is not allowed in this state: access reason 1 blocks transfer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransferFixture f;
    f.Deal(owner, kDealId, c.change);
    // Read for each case after Deal, because a changed intent may start with other active rows
    // than an unchanged one.
    const auto before = f.ActiveByMiner();
    MsgTransferIntent m = Direct(owner, kDealId, Addr(0x21));
    if (c.edit) c.edit(m);
    chain::Context ctx = f.Ctx();
    auto got = TransferStorageIntent(f.keeper, ctx, m);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.want);
    EXPECT_EQ(f.Stored().Owner, owner);
    EXPECT_EQ(f.Stored().TransferNonce, 0u);
    EXPECT_EQ(f.ActiveByMiner(), before);
  }
}

// An expired deal has no active rows before the transfer and must have none after it. Its access
// reason is carried over too, so a change of owner does not lift the billing block.
TEST(IntentTransfer, AnExpiredDealTransfersWithoutActivatingAnything) {
  TransferFixture f;
  f.Deal(Addr(0x0C), kDealId, [](Intent& in) {
    in.StorageStatus = kStorageStatusExpired;
    in.AccessReason = kAccessReasonBillingExpired;
  });
  EXPECT_EQ(f.ActiveByMiner(), (std::array<uint64_t, 3>{0, 0, 0}));
  chain::Context ctx = f.Ctx();
  auto got = TransferStorageIntent(f.keeper, ctx, Direct(Addr(0x0C), kDealId, Addr(0x21)));
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(f.Stored().Owner, Addr(0x21));
  EXPECT_EQ(f.Stored().AccessReason, kAccessReasonBillingExpired);
  EXPECT_EQ(f.ActiveByMiner(), (std::array<uint64_t, 3>{0, 0, 0}));
}

// Both cases fail inside applyTransfer after the old rows were taken down in the branch, the
// second even after the new owner was committed there. The old values read back only if that
// branch was dropped.
TEST(IntentTransfer, AFailedStepLeavesNoTraceOfTheTransfer) {
  struct Case {
    std::string name;
    std::function<void(TransferFixture&)> arrange;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"nonce exhausted",
       [](TransferFixture& f) {
         // Set directly in the store, as no test could reach 2^64 - 1 by making transfers.
         Intent in = f.Stored();
         in.TransferNonce = std::numeric_limits<uint64_t>::max();
         chain::Context ctx = f.Ctx();
         // A failed ASSERT here leaves only the lambda, not the test around it.
         ASSERT_TRUE(SetIntent(f.keeper, ctx, kDealId, in));
       },
       "counter exhausted"},
      {"records", [](TransferFixture& f) {
         // This is the last step that can fail before the branch is written, so the earlier
         // changes are all pending when it does.
         f.registry.failures.FailOn("DropRecordsForIntent", core::Error::New("records broken"));
       },
       "records broken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransferFixture f;
    f.Deal(eth::AddressOf(MinerKey(1)), kDealId);
    c.arrange(f);
    f.events.Take();
    // Read after arrange, so the nonce compared later is the one the first case planted and not
    // the 0 of a new deal.
    const Intent before = f.Stored();
    chain::Context ctx = f.Ctx();
    auto got = TransferStorageIntent(f.keeper, ctx,
                                     Direct(before.Owner, kDealId, eth::AddressOf(MinerKey(2))));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.want);
    EXPECT_EQ(f.Stored().Owner, before.Owner);
    EXPECT_EQ(f.Stored().TransferNonce, before.TransferNonce);
    // The counts under miner 1 as owner. A kept rebuild would show 2, 0, 2 instead.
    EXPECT_EQ(f.ActiveByMiner(), (std::array<uint64_t, 3>{0, 2, 2}));
    EXPECT_TRUE(f.events.Events().empty());
  }
}

// The offer that ethers signed (testing/vectors/eth.json, "OstrelStorage TransferIntent offer"):
// our digest of its fields is ethers' digest, and the keeper executes it, once.
TEST(IntentTransfer, AnOfferSignedByEthersRunsOnceAndItsReplayFailsOnTheNonce) {
  // Stays null when no vector has the name, which the is_object check below turns into a clear
  // message.
  nlohmann::json e;
  for (const auto& c : vectors::VectorSection("testing/vectors/eth.json", "eip712")) {
    if (c["name"] == "OstrelStorage TransferIntent offer") e = c;
  }
  ASSERT_TRUE(e.is_object()) << "no transfer offer vector in testing/vectors/eth.json";
  const auto& td = e["typed_data"];
  const auto& msg = td["message"];
  // The keeper signs under the fixture's chain id, so a vector made for another one would recover
  // a different address.
  ASSERT_EQ(td["domain"]["chainId"], kTransferChainId);
  // Drops the leading "0x" and dereferences the result at once, so the vector's fields must be
  // valid hex.
  auto hex = [](const nlohmann::json& v) {
    std::string s = v.get<std::string>();
    return *core::HexDecode(std::string_view(s).substr(2));
  };
  auto address = [&](const nlohmann::json& v) {
    core::Bytes b = hex(v);
    Address a{};
    std::copy(b.begin(), b.end(), a.begin());
    return a;
  };
  const Hash id = HashOf(msg["intentId"].get<std::string>().substr(2));
  const Address from = address(msg["from"]);
  const Address to = address(msg["to"]);
  const Address deliverer = address(msg["deliverer"]);
  // The vector's signing account must be its from, or the keeper would refuse the offer for a
  // reason unrelated to the digest.
  ASSERT_EQ(from, address(e["address"]));

  TransferIntentFields fields;
  fields.intentId = id;
  fields.from = from;
  fields.to = to;
  fields.deliverer = deliverer;
  // Parsed as a big integer because 250000000000000000000 does not fit in 64 bits.
  fields.minPrice = *core::ParseIntegerLiteral(msg["minPrice"].get<std::string>());
  fields.currency = msg["currency"];
  fields.expiry = std::stoull(msg["expiry"].get<std::string>());
  fields.nonce = std::stoull(msg["nonce"].get<std::string>());
  auto digest = TransferIntentDigest(kTransferChainId, kStoragePrecompileAddress, fields);
  ASSERT_TRUE(digest);
  // Compared before the keeper runs, so a difference in the typed-data encoding shows up here and
  // not just as a wrong signer.
  EXPECT_EQ("0x" + core::HexEncode(*digest), e["digest"].get<std::string>());

  TransferFixture f;
  f.Deal(from, id);
  MsgTransferIntentWithSig m;
  // Submitted by the deliverer in the offer, as the keeper lets no other caller carry an offer
  // that names one.
  m.Signer = Bech32(deliverer);
  m.IntentId.assign(id.begin(), id.end());
  m.From.assign(from.begin(), from.end());
  m.To.assign(to.begin(), to.end());
  m.Deliverer.assign(deliverer.begin(), deliverer.end());
  m.MinPrice = *fields.minPrice;
  m.Currency = fields.currency;
  m.Expiry = fields.expiry;
  m.Nonce = fields.nonce;
  m.Signature = hex(e["signature"]);
  f.events.Take();
  chain::Context ctx = f.Ctx();
  auto got = TransferStorageIntentWithSig(f.keeper, ctx, m);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->TransferNonce, 1u);
  EXPECT_EQ(f.Stored().Owner, to);
  const auto events = f.events.Take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, "ostrel.storage_transfer_intent_with_sig");
  std::vector<std::string> values;
  for (const auto& a : events[0].attributes) values.push_back(a.key + "=" + a.value);
  EXPECT_EQ(values, (std::vector<std::string>{
                        "intent_id=" + core::HexEncode(id), "from=" + core::HexEncode(from),
                        "to=" + core::HexEncode(to), "deliverer=" + core::HexEncode(deliverer),
                        "min_price=250000000000000000000", "currency=aost", "transfer_nonce=1",
                        "envelopes_revoked=0", "records_dropped=0"}));

  // The new owner hands the deal back; the old offer would move it again but for its nonce.
  auto back = TransferStorageIntent(f.keeper, ctx, Direct(to, id, from));
  ASSERT_TRUE(back) << back.error().Text();
  // The same message, unchanged. `from` owns the deal again, so the owner and signature checks
  // pass once more; the two transfers have raised the nonce from 0 to 2, and the replay stops
  // there.
  auto replay = TransferStorageIntentWithSig(f.keeper, ctx, m);
  ASSERT_FALSE(replay.has_value());
  EXPECT_EQ(replay.error().Text(), "intent transfer signature is invalid: nonce 0, want 2");
  EXPECT_TRUE(replay.error().Is(ErrTransferSignatureInvalid()));
  EXPECT_EQ(f.Stored().Owner, from);
}

// Each case breaks one part of a valid offer. Where a signed field changes and the target is a
// check after signer recovery, the offer is signed again, or the signer comparison would refuse it
// first. Cases aimed at the signature itself, or at an earlier check, do not need that.
TEST(IntentTransfer, SignedOfferRefusals) {
  const eth::PrivateKey key = OwnerKey();
  const Address owner = eth::AddressOf(key);
  const Address to = Addr(0x21);
  struct Case {
    std::string name;
    std::function<void(TransferFixture&, MsgTransferIntentWithSig&)> edit;
    std::string want;  // behind "intent transfer signature is invalid: " unless it starts "="
  };
  const std::vector<Case> cases = {
      {"another chain's offer",
       [&](TransferFixture& f, MsgTransferIntentWithSig& m) { m = f.Offer(key, to, 62027); },
       "recovered signer does not match from"},
      {"changed currency",
       [](TransferFixture&, MsgTransferIntentWithSig& m) { m.Currency = "uost"; },
       "recovered signer does not match from"},
      {"someone else's signature",
       [&](TransferFixture&, MsgTransferIntentWithSig& m) {
         // A well-formed signature from a key that does not own the deal: recovery works but gives
         // another address.
         TransferFixture::Sign(m, MinerKey(9));
       },
       "recovered signer does not match from"},
      {"high s",
       [](TransferFixture&, MsgTransferIntentWithSig& m) { m.Signature = HighSTwin(m.Signature); },
       "recover signer: signature S value exceeds half curve order (EIP-2)"},
      {"64-byte signature",
       [](TransferFixture&, MsgTransferIntentWithSig& m) { m.Signature.resize(64); },
       "signature must be 65 bytes"},
      {"future nonce",
       [&](TransferFixture&, MsgTransferIntentWithSig& m) {
         // The nonce has to match exactly, so an offer signed ahead does not run before the intent
         // reaches its number.
         m.Nonce = 4;
         TransferFixture::Sign(m, key);
       },
       "nonce 4, want 0"},
      {"expiry reached",
       [&](TransferFixture&, MsgTransferIntentWithSig& m) {
         // Equal to the block time, which already counts as expired; the accepting test uses one
         // more.
         m.Expiry = kNow;
         TransferFixture::Sign(m, key);
       },
       "authorization expired"},
      {"expiry beyond int64",
       [&](TransferFixture&, MsgTransferIntentWithSig& m) {
         // The first value that does not fit in int64.
         m.Expiry = uint64_t{1} << 63;
         TransferFixture::Sign(m, key);
       },
       "expiry exceeds int64"},
      {"min price 2^256",
       [](TransferFixture&, MsgTransferIntentWithSig& m) {
         // Not signed again, because the range check runs before the digest is built.
         m.MinPrice = core::BigInt(1) << 256;
       },
       "min price is outside uint256"},
      {"negative min price",
       [](TransferFixture&, MsgTransferIntentWithSig& m) { m.MinPrice = core::BigInt(-1); },
       "min price is outside uint256"},
      {"another deliverer",
       [&](TransferFixture&, MsgTransferIntentWithSig& m) {
         // Signed again by the owner, so the caller is the only thing that does not fit.
         m.Deliverer.assign(20, 0x44);
         TransferFixture::Sign(m, key);
       },
       "caller is not the deliverer"},
      {"21-byte deliverer",
       [](TransferFixture&, MsgTransferIntentWithSig& m) { m.Deliverer.assign(21, 0x44); },
       "address must be 20 bytes, got 21"},
      {"19-byte to", [](TransferFixture&, MsgTransferIntentWithSig& m) { m.To.resize(19); },
       "address must be 20 bytes, got 19"},
      {"from not the owner",
       [&](TransferFixture&, MsgTransferIntentWithSig& m) {
         // Signed by the real owner's key, yet From is compared with the stored owner before any
         // recovery.
         m.From.assign(20, 0x0D);
         TransferFixture::Sign(m, key);
       },
       "from is not the current owner"},
      {"to the owner",
       [&](TransferFixture&, MsgTransferIntentWithSig& m) {
         // Refused by the state rule, which has its own base error, hence the "=" in front of the
         // expected text.
         m.To.assign(owner.begin(), owner.end());
         TransferFixture::Sign(m, key);
       },
       "=intent transfer is not allowed in this state: self transfer"},
      {"no EVM chain id",
       [](TransferFixture& f, MsgTransferIntentWithSig&) { f.evm.SetChainId(std::nullopt); },
       "EVM chain id is not configured"},
      // An offer signed for chain id 0 would be good on every chain that reports 0.
      {"chain id 0",
       [&](TransferFixture& f, MsgTransferIntentWithSig& m) {
         // The fixture and the offer agree on 0, so the signature would match and the refusal has
         // to come from transferEVMChainID.
         f.evm.SetChainId(0);
         m = f.Offer(key, to, 0);
       },
       "EVM chain id 0 cannot name a signing domain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransferFixture f;
    f.Deal(owner, kDealId);
    MsgTransferIntentWithSig m = f.Offer(key, to);
    c.edit(f, m);
    chain::Context ctx = f.Ctx();
    auto got = TransferStorageIntentWithSig(f.keeper, ctx, m);
    ASSERT_FALSE(got.has_value());
    const std::string want = c.want.starts_with("=")
                                 ? c.want.substr(1)
                                 : "intent transfer signature is invalid: " + c.want;
    EXPECT_EQ(got.error().Text(), want);
    EXPECT_EQ(f.Stored().Owner, owner);
    EXPECT_EQ(f.Stored().TransferNonce, 0u);
  }
}

// The accepting side of the limits that the refusals cross. Each event reports the deliverer as 40
// zeros, for an empty field as for 20 zero bytes.
TEST(IntentTransfer, OpenOffersAndTheirLimitsPass) {
  const eth::PrivateKey key = OwnerKey();
  const Address to = Addr(0x21);
  struct Case {
    std::string name;
    std::function<void(MsgTransferIntentWithSig&)> edit;
    std::string deliverer;  // as the event reports it
    std::string min_price;
  };
  const std::vector<Case> cases = {
      {"empty deliverer, unset price", nullptr, std::string(40, '0'), "0"},
      {"zero deliverer", [](MsgTransferIntentWithSig& m) { m.Deliverer.assign(20, 0); },
       std::string(40, '0'), "0"},
      {"expiry a second ahead, price 2^256 - 1",
       [](MsgTransferIntentWithSig& m) {
         // The earliest expiry that still passes, together with the largest price that fits in 256
         // bits.
         m.Expiry = kNow + 1;
         m.MinPrice = (core::BigInt(1) << 256) - 1;
       },
       std::string(40, '0'),
       "115792089237316195423570985008687907853269984665640564039457584007913129639935"},
      {"legacy v", [](MsgTransferIntentWithSig&) {}, std::string(40, '0'), "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransferFixture f;
    f.Deal(eth::AddressOf(key), kDealId);
    MsgTransferIntentWithSig m = f.Offer(key, to);
    // The edited fields are part of the digest, so the offer needs a new signature; without an
    // edit the one from f.Offer still holds.
    if (c.edit) {
      c.edit(m);
      TransferFixture::Sign(m, key);
    }
    // Done after signing, as Sign would replace the byte. A v of 0 or 1 becomes 27 or 28, and the
    // digest does not cover the signature, so the offer stays valid.
    if (c.name == "legacy v") m.Signature[64] = static_cast<uint8_t>(m.Signature[64] + 27);
    f.events.Take();
    chain::Context ctx = f.Ctx();
    auto got = TransferStorageIntentWithSig(f.keeper, ctx, m);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(f.Stored().Owner, to);
    const auto events = f.events.Take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(Attr(events[0], "deliverer"), c.deliverer);
    EXPECT_EQ(Attr(events[0], "min_price"), c.min_price);
  }
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
