// Test helpers around the registered schema descriptors: gunzip of a compressed descriptor
// (platform/proto/tests/gunzip.h), and the storage Msg service's methods in service order as
// the tests expect them.
#pragma once

#include <string>
#include <vector>

#include "platform/proto/tests/gunzip.h"

namespace zelk::proto::testing {

// The zelk.storage.Msg service's methods in service order.
inline const std::vector<std::string> kStorageMsgMethods = {
    "CreateIntent",       "BatchCommit",      "FinalizeDeal",          "CreateUploadSession",
    "CloseUploadSession", "RenewDeal",        "TerminateDeal",         "SettleDeal",
    "TopUpPermanentFund", "CreateCollection", "AppendRecord",          "RemoveRecord",
    "ReassignShards",     "RegisterMiner",    "AdjustCapacity",        "DeregisterMiner",
    "AnnounceProvider",   "TransferIntent",   "TransferIntentWithSig", "PutKeyEnvelope",
    "RevokeShare",        "SubmitProof",      "ExpireChallenge",       "UpdateParams",
    "ReimburseRelayer",   "RequestRepair",    "ClaimRepair",           "CompleteRepair",
    "CompleteDelete"};

}  // namespace zelk::proto::testing
