// The multiaddress protocols we know, with their codes from the multiaddr protocol table.
#pragma once

#include <cstdint>
#include <string_view>

namespace zelk::encoding {

enum class ValueSize : uint8_t {
  kNone,      // no value
  kFixed,     // fixed_bytes bytes
  kVariable,  // varint(length) then length bytes
};

struct MultiaddrProtocol {
  uint32_t code;
  std::string_view name;
  ValueSize size;
  uint32_t fixed_bytes;
};

inline constexpr uint32_t kProtoIp4 = 4;
inline constexpr uint32_t kProtoTcp = 6;
inline constexpr uint32_t kProtoIp6 = 41;
inline constexpr uint32_t kProtoIp6Zone = 42;
inline constexpr uint32_t kProtoDns = 53;
inline constexpr uint32_t kProtoDns4 = 54;
inline constexpr uint32_t kProtoDns6 = 55;
inline constexpr uint32_t kProtoDnsaddr = 56;
inline constexpr uint32_t kProtoUdp = 273;
inline constexpr uint32_t kProtoP2pCircuit = 290;
inline constexpr uint32_t kProtoP2p = 421;
inline constexpr uint32_t kProtoTls = 448;
inline constexpr uint32_t kProtoQuicV1 = 461;
inline constexpr uint32_t kProtoWs = 477;
inline constexpr uint32_t kProtoWss = 478;

// nullptr when the protocol is not one of ours.
const MultiaddrProtocol* ProtocolByCode(uint64_t code);
const MultiaddrProtocol* ProtocolByName(std::string_view name);

}  // namespace zelk::encoding
