// The store suite (kv_store_suite.h) over the in-memory store, alone and under branch stacks
// of depth 1 and 3.
#include "platform/chain/store/tests/kv_store_suite.h"

namespace zelk::chain::testing {
namespace {

INSTANTIATE_TEST_SUITE_P(Depths, KVStoreSuite,
                         ::testing::Values(StoreCase{"depth0", 0, {}}, StoreCase{"depth1", 1, {}},
                                           StoreCase{"depth3", 3, {}}),
                         StoreCaseName);

}  // namespace
}  // namespace zelk::chain::testing
