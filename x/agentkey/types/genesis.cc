/*
 * Supplies the default genesis state and checks a given one before it is used. Validate runs one
 * check per part of the state and stops at the first error. The key check also collects the agent
 * addresses, and the allowance and token policy checks use that set to refuse entries for agents
 * that are not in the state. Messages name the entry at fault by index, address or owner.
 */
#include "x/agentkey/types/genesis.h"

#include <set>
#include <string>

#include "platform/core/strconv.h"
#include "platform/encoding/account_address.h"
#include "x/agentkey/types/params.h"
#include "x/agentkey/types/public_key.h"
#include "x/agentkey/types/token_args.h"

namespace zelk::agentkey {
namespace {

// An unset amount counts as not negative.
bool IsNegative(const proto::BigIntField& v) { return v && v->sign() < 0; }

core::Status Plain(std::string text) { return core::Fail(std::move(text)); }
core::Status Wrapped(std::string_view text, const core::Error& cause) {
  return core::Fail(core::Error::Wrap(text, cause));
}

// Fills `addresses` while it checks, so the set is complete only when the result is success.
// Errors name a key by index until its address is known to be present and unique, then by address.
core::Status CheckKeys(const v1::GenesisState& state, std::set<std::string, std::less<>>& addresses) {
  for (size_t i = 0; i < state.Keys.size(); ++i) {
    const v1::AgentKey& k = state.Keys[i];
    const std::string n = std::to_string(i);
    if (k.Address.empty()) return Plain("agent key " + n + ": address is required");
    if (!addresses.insert(k.Address).second) {
      return Plain("agent key " + n + ": duplicate address " + k.Address);
    }
    auto master = encoding::AccountBytesFromBech32(k.Master);
    if (!master) return Wrapped("agent key " + k.Address + ": invalid master", master.error());
    // Encodes the decoded master again to compare it with the given text, since bech32 also has an
    // all-upper-case form. A decoded length other than acc.size() leaves `canonical` empty, so a
    // non-empty master is refused with an empty "want".
    encoding::AccountAddress acc{};
    std::string canonical;
    if (master->size() == acc.size()) {
      std::copy(master->begin(), master->end(), acc.begin());
      canonical = encoding::AccountAddressToBech32(acc);
    }
    if (canonical != k.Master) {
      return Plain("agent key " + k.Address + ": master " + core::Quote(k.Master) +
                   " is not canonical bech32 (want " + canonical + ")");
    }
    if (auto s = ValidatePublicKey(k.PublicKey); !s) return Wrapped("agent key " + k.Address, s.error());
    auto derived = AddressFromPublicKey(k.PublicKey);
    if (!derived) return Wrapped("agent key " + k.Address, derived.error());
    // Compares exact text, so the address must be written just as AddressFromPublicKey writes it.
    if (*derived != k.Address) {
      return Plain("agent key " + k.Address + ": address does not derive from public key (want " +
                   *derived + ")");
    }
    // The encryption key is optional, and the agent's address does not depend on it.
    if (!k.EncryptionPublicKey.empty()) {
      if (auto s = ValidatePublicKey(k.EncryptionPublicKey); !s) {
        return Wrapped("agent key " + k.Address + ": encryption public key", s.error());
      }
    }
  }
  return {};
}

// Allows at most one allowance per agent, and only for an agent in `keys`. A key without an
// allowance is fine.
core::Status CheckAllowances(const v1::GenesisState& state,
                             const std::set<std::string, std::less<>>& keys) {
  std::set<std::string, std::less<>> seen;
  for (const v1::Allowance& a : state.Allowances) {
    if (a.AgentAddress.empty()) return Plain("allowance: agent_address is required");
    if (!seen.insert(a.AgentAddress).second) {
      return Plain("allowance: duplicate agent_address " + a.AgentAddress);
    }
    if (!keys.contains(a.AgentAddress)) {
      return Plain("allowance " + a.AgentAddress + ": key not present in genesis");
    }
    // A limit of -1 passes and -2 fails, while a usage of -1 already fails. Unset fields pass.
    if (isBelowUnlimited(a.TotalLimit) || isBelowUnlimited(a.DailyLimit) ||
        IsNegative(a.TotalUsed) || IsNegative(a.DailyUsed)) {
      return Plain("allowance " + a.AgentAddress +
                   ": limits must be -1 (unlimited) or above, usage must not be negative");
    }
  }
  return {};
}

core::Status CheckTokenPolicies(const v1::GenesisState& state,
                                const std::set<std::string, std::less<>>& keys) {
  std::set<std::string, std::less<>> seen;
  for (const v1::TokenPolicy& p : state.TokenPolicies) {
    // The pair identifies a policy: an agent may have one for token A and another for token B, but
    // not two for A.
    const std::string id = p.AgentAddress + "/" + p.Token;
    if (!keys.contains(p.AgentAddress)) {
      return Plain("token policy " + id + ": key not present in genesis");
    }
    if (auto t = NormalizeTokenAddress(p.Token); !t) return Wrapped("token policy " + id, t.error());
    if (!seen.insert(id).second) return Plain("token policy: duplicate " + id);
    if (isBelowUnlimited(p.PerActionLimit) || isBelowUnlimited(p.DailyLimit) ||
        IsNegative(p.DailyUsed)) {
      return Plain("token policy " + id +
                   ": limits must be -1 (unlimited) or above, usage must not be negative");
    }
  }
  return {};
}

// Looks at the number itself because a proto3 enum field can hold values outside its declared
// names; a mode of 2 is refused here.
core::Status CheckTokenModes(const v1::GenesisState& state) {
  for (size_t i = 0; i < state.Keys.size(); ++i) {
    const int32_t mode = static_cast<int32_t>(state.Keys[i].TokenMode);
    if (mode != 0 && mode != 1) {
      return Plain("agent key " + std::to_string(i) + ": unknown token mode " + std::to_string(mode));
    }
  }
  return {};
}

// The owner need not be an agent in the state, so the address set is not passed in.
core::Status CheckEncryptionKeys(const v1::GenesisState& state) {
  std::set<std::string, std::less<>> seen;
  for (const v1::EncryptionKeyRecord& r : state.EncryptionKeys) {
    if (!seen.insert(r.Owner).second) return Plain("encryption key: duplicate owner " + r.Owner);
    if (auto o = encoding::AccountBytesFromBech32(r.Owner); !o) {
      return Wrapped("encryption key " + r.Owner + ": invalid owner", o.error());
    }
    if (auto s = ValidatePublicKey(r.EncryptionPublicKey); !s) {
      return Wrapped("encryption key " + r.Owner, s.error());
    }
  }
  return {};
}

}  // namespace

// Only the parameters are filled in; the lists stay empty, which Validate accepts.
v1::GenesisState DefaultGenesisState() {
  v1::GenesisState state;
  state.Params = DefaultParams();
  return state;
}

// Strictly below, so the unlimited marker itself is allowed; an unset amount gives false.
bool isBelowUnlimited(const proto::BigIntField& amount) {
  return amount && *amount < core::BigInt(kUnlimited);
}

// CheckKeys must run first, because the next two checks look up the addresses it collects. Params
// are not checked here; the module does that separately.
core::Status Validate(const v1::GenesisState& state) {
  std::set<std::string, std::less<>> keys;
  if (auto s = CheckKeys(state, keys); !s) return s;
  if (auto s = CheckAllowances(state, keys); !s) return s;
  if (auto s = CheckTokenPolicies(state, keys); !s) return s;
  if (auto s = CheckTokenModes(state); !s) return s;
  return CheckEncryptionKeys(state);
}

}  // namespace zelk::agentkey
