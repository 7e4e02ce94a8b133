// The storage module's registration: its five errors, its messages under type URLs and amino
// names in registration order, the Msg service's responses, and the start-up sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/proto/registry.h"
#include "x/storage/types/module/module_codec.h"
#include "x/storage/types/module/module_errors.h"
#include "x/storage/types/module/module_init.h"

namespace zelk::storage {
namespace {

// Registration order: the service's, with ReassignShards fourth.
const std::vector<std::string> kRegistrationOrder = {"CreateIntent",
                                                     "BatchCommit",
                                                     "FinalizeDeal",
                                                     "ReassignShards",
                                                     "CreateUploadSession",
                                                     "CloseUploadSession",
                                                     "RenewDeal",
                                                     "TerminateDeal",
                                                     "SettleDeal",
                                                     "TopUpPermanentFund",
                                                     "CreateCollection",
                                                     "AppendRecord",
                                                     "RemoveRecord",
                                                     "RegisterMiner",
                                                     "AdjustCapacity",
                                                     "DeregisterMiner",
                                                     "AnnounceProvider",
                                                     "TransferIntent",
                                                     "TransferIntentWithSig",
                                                     "PutKeyEnvelope",
                                                     "RevokeShare",
                                                     "SubmitProof",
                                                     "ExpireChallenge",
                                                     "UpdateParams",
                                                     "ReimburseRelayer",
                                                     "RequestRepair",
                                                     "ClaimRepair",
                                                     "CompleteRepair",
                                                     "CompleteDelete"};

// Works on a registry of its own, so neither the count of five nor the refused second registration
// depends on what start-up puts into the global one.
TEST(ModuleRegistrationTest, Errors) {
  chain::ErrorRegistry registry;
  auto errors = RegisterModuleErrors(registry);
  ASSERT_TRUE(errors.has_value());
  // The cases hold references into `errors`, which outlives the loop, so the handles under test
  // are the returned ones.
  struct Case {
    const chain::RegisteredError& err;
    uint32_t code;
    const char* description;
  } cases[] = {
      {errors->invalid_request, 1101, "invalid request"},
      {errors->intent_not_found, 1102, "intent not found"},
      {errors->invalid_intent_state, 1103, "intent is not in a valid state for this operation"},
      {errors->insufficient_funds, 1105, "insufficient funds"},
      {errors->solvency_mismatch, 1119, "storage module solvency mismatch"},
  };
  // The trace adds the description to a failure, which tells the cases apart in the shared checks.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(c.err.Codespace(), "storagev2");
    EXPECT_EQ(c.err.Code(), c.code);
    EXPECT_EQ(c.err.Description(), c.description);
    EXPECT_EQ(c.err.GrpcCode(), 2u);
  }
  EXPECT_EQ(registry.All().size(), 5u);
  // 1104 lies in the gap between 1103 and 1105, so a lookup there must find nothing.
  EXPECT_EQ(registry.Find("storagev2", 1104), nullptr);
  // Wrapping puts the detail in front of the description but keeps the identity: the wrapped error
  // still matches its own handle and no longer reads the same as the plain text.
  const core::Error wrapped = errors->intent_not_found.Wrap("intent 00ff");
  EXPECT_EQ(wrapped.Text(), "intent 00ff: intent not found");
  EXPECT_TRUE(errors->intent_not_found.Is(wrapped));
  // The negative check shows that Is tells two errors of one codespace apart.
  EXPECT_FALSE(errors->invalid_request.Is(wrapped));
  // A second registration of the same codes is refused.
  EXPECT_FALSE(RegisterModuleErrors(registry).has_value());
}

// Covers both passes of RegisterInterfaces: the message interface keeps the order of the first,
// and the response interface takes the order of the second.
TEST(ModuleRegistrationTest, InterfacesInRegistrationOrderThenServiceResponses) {
  chain::InterfaceRegistry registry;
  ASSERT_TRUE(RegisterInterfaces(registry).has_value());
  std::vector<std::string> want;
  for (const std::string& m : kRegistrationOrder) want.push_back("/zelk.storage.Msg" + m);
  // Comparing the whole list checks order and count at once. Each request is registered in both
  // passes, so an entry kept twice would also fail here.
  EXPECT_EQ(registry.ListImplementations(chain::kMsgInterface), want);
  const auto responses = registry.ListImplementations(chain::kMsgResponseInterface);
  ASSERT_EQ(responses.size(), 29u);
  EXPECT_EQ(responses.front(), "/zelk.storage.MsgCreateIntentResponse");
  // ReassignShards has index 3 in registration order but index 12 here, after the twelve methods
  // from CreateIntent to RemoveRecord. This is the entry that tells the two orders apart.
  EXPECT_EQ(responses[12], "/zelk.storage.MsgReassignShardsResponse");  // service order
  EXPECT_EQ(responses.back(), "/zelk.storage.MsgCompleteDeleteResponse");
  // Resolving by type URL must give a usable message, and its full name is the URL without the
  // leading slash.
  auto m = registry.ResolveFor(chain::kMsgInterface, "/zelk.storage.MsgSubmitProof");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ((*m)->FullName(), "zelk.storage.MsgSubmitProof");
  // A response belongs to the response interface alone; were it listed as a message too, it could
  // pass for a transaction request.
  EXPECT_FALSE(
      registry.IsImplementation(chain::kMsgInterface, "/zelk.storage.MsgSubmitProofResponse"));
  // Again: nothing changes.
  ASSERT_TRUE(RegisterInterfaces(registry).has_value());
  // Still 29 and not 58, since registering a known type again adds no entry.
  EXPECT_EQ(registry.ListImplementations(chain::kMsgInterface).size(), 29u);
}

// Uses a local codec, which leaves the module's own sealed table out of the test.
TEST(ModuleRegistrationTest, AminoNames) {
  chain::LegacyAmino amino;
  ASSERT_TRUE(RegisterLegacyAminoCodec(amino).has_value());
  // A fatal check, because the loop below indexes Entries() by the positions of
  // kRegistrationOrder.
  ASSERT_EQ(amino.Entries().size(), kRegistrationOrder.size());
  size_t longest = 0;
  for (size_t i = 0; i < kRegistrationOrder.size(); ++i) {
    SCOPED_TRACE(kRegistrationOrder[i]);
    EXPECT_EQ(amino.Entries()[i].first, "zelk.storage.Msg" + kRegistrationOrder[i]);
    EXPECT_EQ(amino.Entries()[i].second, "ostrel/storage/" + kRegistrationOrder[i]);
    longest = std::max(longest, amino.Entries()[i].second.size());
  }
  // The longest name is "ostrel/storage/TransferIntentWithSig": 15 characters of prefix plus 21 of
  // message name make 36. A longer message name would change this number.
  EXPECT_EQ(longest, 36u);
  EXPECT_EQ(amino.NameOf("zelk.storage.MsgTransferIntentWithSig"),
            "ostrel/storage/TransferIntentWithSig");
  // Responses get no amino name, and an unregistered type gives empty text rather than an error.
  EXPECT_EQ(amino.NameOf("zelk.storage.MsgSubmitProofResponse"), "");
}

// Runs the real start-up against the process-wide registries, so the lists below hold what the
// whole sequence left behind.
TEST(ModuleRegistrationTest, StartUpOnce) {
  ASSERT_TRUE(InitStorageModule().has_value());
  // The second call returns the stored result. Running the sequence again would fail, because the
  // error codes are already taken in the global registry.
  ASSERT_TRUE(InitStorageModule().has_value());  // runs once
  // Events and genesis, then (after the amino step) query, storage and transactions, each file
  // after its own types.
  EXPECT_EQ(proto::RegisteredFiles(),
            (std::vector<std::string>{"zelk/storage/events.proto", "zelk/storage/genesis.proto",
                                      "zelk/storage/query.proto", "zelk/storage/storage.proto",
                                      "zelk/storage/tx.proto"}));
  const std::vector<std::string>& types = proto::RegisteredTypes();
  // Gives a type's index in registration order. A missing name is reported with its text, and the
  // helper then returns the list's size.
  auto position = [&](std::string_view name) {
    const auto it = std::find(types.begin(), types.end(), name);
    EXPECT_NE(it, types.end()) << name;
    return it - types.begin();
  };
  // The events file registers its types first, and within it the detail type comes before the
  // message at index 1.
  EXPECT_EQ(types.front(), "zelk.storage.StorageChangedDetail");
  EXPECT_EQ(position("zelk.storage.StorageChanged"), 1);
  EXPECT_LT(position("zelk.storage.StorageChanged"), position("zelk.storage.GenesisState"));
  EXPECT_LT(position("zelk.storage.GenesisState"), position("zelk.storage.QueryIntentRequest"));
  // The query file's 86 types in schema order, then the storage file's, then the transaction
  // file's, which end the list.
  const auto first_query = position("zelk.storage.QueryIntentRequest");
  // These offsets count from the first query type, so adding an event or genesis type does not
  // shift them.
  EXPECT_EQ(types[first_query + 4], "zelk.storage.ErasurePolicy");
  EXPECT_EQ(types[first_query + 34], "zelk.storage.StorageProviderRecord");
  EXPECT_EQ(types[first_query + 35], "zelk.storage.QueryParamsRequest");
  EXPECT_EQ(types[first_query + 85], "zelk.storage.QueryRecordResponse");
  // The 86 query types take offsets 0 to 85, so the storage file's first type must sit at offset
  // 86. A query type added or removed moves this boundary.
  EXPECT_EQ(position("zelk.storage.SegmentPlan"), first_query + 86);
  EXPECT_LT(position("zelk.storage.Params"), position("zelk.storage.MsgCreateIntent"));
  EXPECT_EQ(types.back(), "zelk.storage.MsgCompleteDeleteResponse");
  // One query type and one transaction type are created by URL, which shows that registered names
  // can also be turned into messages.
  EXPECT_NE(proto::NewMessageByTypeUrl("/zelk.storage.QueryIntentViewResponse"), nullptr);
  EXPECT_NE(proto::NewMessageByTypeUrl("/zelk.storage.MsgCreateIntent"), nullptr);
  // The amino step must have filled the table before sealing it, hence both the seal and the full
  // count.
  EXPECT_TRUE(StorageModuleAmino().Sealed());
  EXPECT_EQ(StorageModuleAmino().Entries().size(), 29u);
  // Start-up registers into the global registry, so the entry found there must equal the handle
  // that StorageModuleErrors gives out. That accessor may be used here because InitStorageModule
  // succeeded above.
  const chain::RegisteredError* e = chain::GlobalErrorRegistry().Find("storagev2", 1119);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(*e, StorageModuleErrors().solvency_mismatch);
}

}  // namespace
}  // namespace zelk::storage
