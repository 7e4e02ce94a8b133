// The decoded response of a transaction's only message, for chain tests.
#pragma once

#include <gtest/gtest.h>

#include "platform/chain/tx_runner.h"
#include "platform/proto/message.h"

namespace zelk::storage::keeper::testing {

template <typename Resp>
Resp ResponseOf(const chain::TxResult& r) {
  Resp out;
  EXPECT_EQ(r.responses.size(), 1u);
  if (r.responses.size() == 1) {
    EXPECT_TRUE(proto::UnmarshalFresh(out, r.responses[0].Value));
  }
  return out;
}

}  // namespace zelk::storage::keeper::testing
