// What the fake services see and say, independent of the HTTP server that carries them: a
// request (method, target with its query, body) and a reply (status, content type, body). The
// handlers map one to the other and are tested without a socket.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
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
  // Whether the client has closed its connection while the request is served (a look that
  // does not block); none when nobody can tell, as for a request a handler makes itself. A
  // handler that waits long polls it.
  std::function<bool()> client_gone{};
};

// A reply body held in a file rather than in memory: `length` bytes of the open descriptor
// `fd` from `offset`. The body owns the descriptor and closes it when the last copy goes.
struct FileBody {
  FileBody(int fd, uint64_t offset, uint64_t length) : fd(fd), offset(offset), length(length) {}
  ~FileBody();
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;
  int fd = -1;
  uint64_t offset = 0;
  uint64_t length = 0;
};

struct FakeReply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  // Further header fields of the reply (Content-Range, ETag, ...). A Content-Length given here
  // stands for a HEAD reply's body that is not sent.
  http::Header header{};
  // When set, the body: sent from the file after `body` (which is then usually empty).
  std::shared_ptr<const FileBody> file{};
};

// One request as a fake service received it.
struct RecordedRequest {
  Service service;
  std::string method;
  std::string target;
  std::string body;
};

}  // namespace zelk::fakenet
