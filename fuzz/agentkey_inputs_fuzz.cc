// Feeds outside text and bytes to the agent key module's readers: the token arguments of
// policies and transfers, and genesis states (protobuf binary and protobuf JSON) with their
// check. None may crash; what the token readers accept must be in its normal form and read
// back to the same value.
//
// input := selector byte | rest (text or bytes)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/chain/genesis_json.h"
#include "platform/core/json_reader.h"
#include "proto/zelk/agentkey/v1/agentkey.zpb.h"
#include "x/agentkey/types/genesis.h"
#include "x/agentkey/types/token_args.h"

using namespace zelk;

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

void TokenArgs(std::string_view text) {
  if (auto token = agentkey::NormalizeTokenAddress(text)) {
    Require(token->size() == 42 && token->starts_with("0x"));
    Require(*agentkey::NormalizeTokenAddress(*token) == *token);
  }
  if (auto amount = agentkey::ParseTokenAmount(text)) {
    Require(amount->IsPositive());
    auto again = agentkey::ParseTokenAmount(amount->String());
    Require(again.has_value() && *again == *amount);
  }
  if (auto to = agentkey::ParseRecipient(text)) {
    bool zero = true;
    for (uint8_t b : *to) zero = zero && b == 0;
    Require(!zero);
  }
}

void GenesisBytes(core::ByteView bytes) {
  agentkey::v1::GenesisState state;
  if (!state.Unmarshal(bytes)) return;
  (void)agentkey::Validate(state);  // any answer will do; it must not crash
}

void GenesisJson(std::string_view text) {
  auto json = core::ReadJson(text);
  if (!json) return;
  agentkey::v1::GenesisState state;
  if (!chain::GenesisFromJson(*json, state)) return;
  (void)agentkey::Validate(state);  // any answer will do; it must not crash
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      TokenArgs(rest);
      break;
    case 1:
      GenesisBytes(core::ByteView(data + 1, size - 1));
      break;
    default:
      GenesisJson(rest);
      break;
  }
  return 0;
}
