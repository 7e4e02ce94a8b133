// The identity chunked staging keys an HTTP uploader's staged upload by.
#pragma once

#include <string>
#include <string_view>

namespace zelk::miner {

// "ip:" and the host part of a remote "host:port" address (brackets of an IPv6 literal
// removed; the whole text when it has no host-and-port form); "" for an empty address.
std::string UploaderIdentity(std::string_view remote_addr);

}  // namespace zelk::miner
