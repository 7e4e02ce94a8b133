/*
 * Builds the byte keys under which the module's records are stored. Each builder passes its prefix
 * byte and texts to one joining helper, except the parameters key, which is a single constant
 * byte. Point keys end with their last text, while scan prefixes end with a separator.
 */
#include "x/agentkey/types/store_keys.h"

#include <initializer_list>

namespace zelk::agentkey {
namespace {

// The prefix byte, then the parts with one 0x00 between two of them.
core::Bytes Join(uint8_t prefix, std::initializer_list<std::string_view> parts, bool trailing) {
  core::Bytes key{prefix};
  bool first = true;
  for (std::string_view part : parts) {
    if (!first) key.push_back(0x00);
    first = false;
    key.insert(key.end(), part.begin(), part.end());
  }
  // Closes the last text, so that a scan for master "ab" (04 61 62 00) does not also return the
  // entries of master "abc" (04 61 62 63 00 ...).
  if (trailing) key.push_back(0x00);
  return key;
}

}  // namespace

core::Bytes KeyStoreKey(std::string_view agent) { return Join(kKeyPrefix, {agent}, false); }
core::Bytes AllowanceStoreKey(std::string_view agent) {
  return Join(kAllowancePrefix, {agent}, false);
}
core::Bytes EncryptionKeyStoreKey(std::string_view owner) {
  return Join(kEncryptionKeyPrefix, {owner}, false);
}
core::Bytes MasterKeyStoreKey(std::string_view master, std::string_view agent) {
  return Join(kMasterIndexPrefix, {master, agent}, false);
}
core::Bytes MasterKeysScanPrefix(std::string_view master) {
  return Join(kMasterIndexPrefix, {master}, true);
}
core::Bytes TokenPolicyStoreKey(std::string_view agent, std::string_view token) {
  return Join(kTokenPolicyPrefix, {agent, token}, false);
}
core::Bytes FeeGrantMarkStoreKey(std::string_view agent) {
  return Join(kFeeGrantMarkPrefix, {agent}, false);
}
core::Bytes TokenPolicyScanPrefix(std::string_view agent) {
  return Join(kTokenPolicyPrefix, {agent}, true);
}
core::Bytes ParamsStoreKey() { return core::Bytes{kParamsKey}; }

}  // namespace zelk::agentkey
