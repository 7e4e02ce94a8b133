// The fakes keep their records in their module stores as compact JSON text (nlohmann's
// ordered_json dump: keys in the order written), so their state follows the context's
// branches like any module's. Not a format anything outside the fakes reads.
#pragma once

#include <optional>

#include "platform/chain/store/kv_store.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/proto/json.h"

namespace zelk::chain::fakes {

core::Result<std::optional<proto::Json>> GetJson(KVStore& store, core::ByteView key);
core::Status PutJson(KVStore& store, core::ByteView key, const proto::Json& value);

// Key bytes: a prefix byte followed by the given parts, as raw bytes.
core::Bytes RecordKey(uint8_t prefix, std::initializer_list<core::ByteView> parts);

}  // namespace zelk::chain::fakes
