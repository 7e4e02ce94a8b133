// The check of the mining settings before any start: every bad setting is reported at once,
// except a bad capacity, which is reported alone.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/core/error.h"

namespace zelk::desktop::mining {

inline constexpr uint64_t kMaxCapacityBytes = uint64_t{1} << 50;  // 1 PiB

inline constexpr const char* kListenMessage =
    "监听地址格式不正确：要写成 `:9090`、`127.0.0.1:19091` 或 `[::1]:9090`（必须有冒号和端口）。";
inline constexpr const char* kEndpointMessage =
    "对外公告地址必须是 http(s) URL，例如 http://1.2.3.4:9090；留空则按监听地址推导。";
inline constexpr const char* kP2pListenMessage =
    "p2p 监听地址必须是 multiaddr，例如 /ip4/0.0.0.0/tcp/4001；留空表示不提供 p2p 服务。";
inline constexpr const char* kP2pPeersMessage =
    "p2p 引导节点必须是逗号分隔的 multiaddr 列表，例如 /ip4/1.2.3.4/tcp/4001/p2p/<id>。";
inline constexpr const char* kChainRpcMessage =
    "链 RPC 必须是 http(s) URL，例如 http://127.0.0.1:26657；留空由桌面按网络决定。";
inline constexpr const char* kCapacityMessage =
    "公布容量必须是 0（自动推导）或不超过 1 PiB 的正整数字节数。";
inline constexpr const char* kStakeMessage = "质押数量必须是 ZELK 十进制数（最多 18 位小数）。";

struct CheckedMiningConfig {
  std::string listen;      // "addr", trimmed
  std::string endpoint;    // "endpoint", trimmed
  std::string p2p_listen;  // "p2pListen", trimmed
  std::string p2p_peers;   // "p2pPeers", trimmed
  std::string stake;       // the stake's JSON text without surrounding quotes; not trimmed
  uint64_t capacity = 0;   // bytes; 0 lets the miner derive it
};

// The checked settings, or an error whose text is the messages above of every failing check
// joined by "\n" in the order listen, endpoint, p2p listen, p2p peers, chain RPC, stake (a bad
// capacity fails alone with its message).
[[nodiscard]] core::Result<CheckedMiningConfig> ValidateMiningConfig(const nlohmann::json& config);

}  // namespace zelk::desktop::mining
