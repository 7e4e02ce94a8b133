// What the fake services see and say, independent of the HTTP server that carries them: a
// request (method, target with its query, body) and a reply (status, content type, body). The
// handlers map one to the other and are tested without a socket.
#pragma once

#include <string>
#include <string_view>

#include "platform/http/header.h"

namespace zelk::fakenet {

enum class Service { kGateway, kChainRpc, kEvmRpc };

std::string_view ServiceName(Service s);

struct FakeRequest {
  std::string method;
  // The request target: path and query ("/challenges?pending=true&miner=0xab").
  std::string target;
  std::string body;
  // The header fields as received (the upload relay reads the authorisation headers).
  http::Header header{};
};

struct FakeReply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
};

// One request as a fake service received it.
struct RecordedRequest {
  Service service;
  std::string method;
  std::string target;
  std::string body;
};

}  // namespace zelk::fakenet
