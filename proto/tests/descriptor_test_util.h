// Test helpers around the registered schema descriptors: gunzip of a compressed descriptor, and
// the storage Msg service's methods in service order as the tests expect them.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "platform/core/bytes.h"

namespace zelk::proto::testing {

// The gzip stream `in`, decompressed.
inline std::string Gunzip(core::ByteView in) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  std::string out;
  char buf[4096];
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  } while (rc == Z_OK);
  EXPECT_EQ(rc, Z_STREAM_END);
  inflateEnd(&z);
  return out;
}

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
