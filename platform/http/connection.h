// One accepted connection's request loop: read a header block (Beast's parser), route it to
// the handler with the body left on the socket, send the reply, and repeat while the
// connection is kept alive.
#pragma once

#include <chrono>

#include "platform/http/cancel_token.h"
#include "platform/http/serve_mux.h"

namespace zelk::http {

struct ServerOptions;

struct ConnectionState {
  int fd = -1;
  // Waiting for the first byte of a next request (guarded by the server's lock).
  bool idle = false;
  // The context of the connection's requests; cancelled when the server gives up on them.
  CancelToken context;
};

// What a connection asks of its server around its waits for a next request.
class IdleGate {
 public:
  virtual ~IdleGate() = default;
  // Marks the connection idle; false when the server is shutting down (the connection
  // closes instead of waiting).
  virtual bool EnterIdle(ConnectionState& conn) = 0;
  virtual void LeaveIdle(ConnectionState& conn) = 0;
  virtual bool Closing() const = 0;
};

// Serves requests on conn.fd until the connection ends; does not close the descriptor.
void ServeConnection(ConnectionState& conn, const Handler& handler, const ServerOptions& options,
                     IdleGate& gate, std::chrono::steady_clock::time_point accepted);

}  // namespace zelk::http
