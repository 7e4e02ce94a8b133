// The agent key module's key-value layout. Texts are their raw bytes, with no length and no
// terminator; 0x00 separates two texts.
//
//   0x01 agent address                 -> AgentKey
//   0x02 agent address                 -> Allowance
//   0x03 owner account                 -> EncryptionKeyRecord
//   0x04 master 0x00 agent address     -> the agent address text (the master index)
//   0x05 agent address 0x00 token      -> TokenPolicy
//   0x06 agent address                 -> the fee allowance's spend limit as the module last
//                                         wrote it: decimal text, empty for none (its mark)
//   0x10                               -> Params
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/core/bytes.h"

namespace zelk::agentkey {

inline constexpr uint8_t kKeyPrefix = 0x01;
inline constexpr uint8_t kAllowancePrefix = 0x02;
inline constexpr uint8_t kEncryptionKeyPrefix = 0x03;
inline constexpr uint8_t kMasterIndexPrefix = 0x04;
inline constexpr uint8_t kTokenPolicyPrefix = 0x05;
inline constexpr uint8_t kFeeGrantMarkPrefix = 0x06;
inline constexpr uint8_t kParamsKey = 0x10;

core::Bytes KeyStoreKey(std::string_view agent_address);
core::Bytes AllowanceStoreKey(std::string_view agent_address);
core::Bytes EncryptionKeyStoreKey(std::string_view owner);
core::Bytes MasterKeyStoreKey(std::string_view master, std::string_view agent_address);
core::Bytes MasterKeysScanPrefix(std::string_view master);
core::Bytes TokenPolicyStoreKey(std::string_view agent_address, std::string_view token);
core::Bytes TokenPolicyScanPrefix(std::string_view agent_address);
core::Bytes FeeGrantMarkStoreKey(std::string_view agent_address);
core::Bytes ParamsStoreKey();

}  // namespace zelk::agentkey
