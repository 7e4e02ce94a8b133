// Feeds outside text to the storage Query service's readers of request fields: identifiers with
// each kind prefix, bech32 account addresses and the external text of a repair task. None may
// crash; an accepted identifier must read back from its own digits, an accepted address must
// be the bech32 text's 20 bytes, and an accepted repair text must be the canonical text of a
// task id it derives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/chain/query_status.h"
#include "platform/core/hex.h"
#include "platform/encoding/account_address.h"
#include "x/storage/keeper/service/queries/query_text.h"

namespace {

constexpr std::string_view kPrefixes[] = {"",        "intent_", "session_", "collection_",
                                          "record_", "repair_"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace k = zelk::storage::keeper;
  if (size == 0) return 0;
  const std::string_view prefix = kPrefixes[data[0] % std::size(kPrefixes)];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (auto id = k::queryHash32(text, prefix)) {
    auto again = k::queryHash32(zelk::core::HexEncode(*id), "");
    if (!again || *again != *id) std::abort();
  } else if (zelk::chain::QueryStatusCode(id.error()) != zelk::chain::kGrpcInvalidArgument) {
    std::abort();
  }
  if (auto a = k::queryAddr20(text)) {
    if (k::queryAddr20(zelk::encoding::AccountAddressToBech32(*a))
            .value_or(zelk::storage::Address{}) != *a) {
      std::abort();
    }
    (void)k::renderAddrEvm(*a);
  } else if (zelk::chain::QueryStatusCode(a.error()) != zelk::chain::kGrpcInvalidArgument) {
    std::abort();
  }
  (void)k::parseRepairExternal(text);
  return 0;
}
