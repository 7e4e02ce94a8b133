#include "x/storage/types/params/genesis.h"

#include <nlohmann/json.hpp>

#include "platform/core/status_macros.h"
#include "platform/proto/json.h"
#include "x/storage/types/params/params_defaults.h"
#include "x/storage/types/params/params_normalize.h"
#include "x/storage/types/params/params_validate.h"

namespace zelk::storage {

GenesisState DefaultGenesis() {
  GenesisState g;
  g.Params = DefaultParams();
  return g;
}

core::Status ValidateGenesis(const GenesisState& genesis) {
  // The set is completed before it is validated, so a negative task window in a genesis
  // document is clamped to 0 rather than refused.
  Params p = genesis.Params;
  Normalize(p);
  return Validate(p);
}

core::Status ValidateGenesisJSON(std::string_view json) {
  GenesisState genesis;
  if (auto st = proto::UnmarshalJson(json, genesis); !st) {
    return core::Fail(core::Error::Wrap("storage genesis", st.error()));
  }
  return ValidateGenesis(genesis);
}

std::string GenesisJSON(const GenesisState& genesis) {
  // Invalid UTF-8 in a text field becomes U+FFFD, as Go's encoding/json writes it.
  return genesis.ToJson(proto::JsonStyle::kProto)
      .dump(-1, ' ', false, proto::Json::error_handler_t::replace);
}

}  // namespace zelk::storage
