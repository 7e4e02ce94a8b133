/*
 * Puts one FakeNet behind three HTTP servers. Start splits the listen address, then for each
 * service builds a server around FakeHandler, binds it and serves it on a thread of its own.
 * FakeHandler reads a request whole, passes it to the shared FakeNet and copies the reply to the
 * response. Stop shuts each server down, joins its thread and only then frees the server. It must
 * also run before a second Start, since assigning to a joinable std::thread ends the process.
 */
#include "testing/fakenet/fake_servers.h"

#include <chrono>

#include "platform/core/strconv.h"
#include "platform/http/response_writer.h"
#include "platform/http/server_request.h"

namespace zelk::fakenet {
namespace {

struct HostPort {
  std::string host;
  int port = 0;
};

// Cuts at the last colon, so the colons inside an IPv6 host stay with the host: "[::1]:8080" gives
// "[::1]" and 8080.
core::Result<HostPort> SplitListen(std::string_view listen) {
  const size_t colon = listen.rfind(':');
  if (colon == std::string_view::npos) {
    return core::Fail("listen address " + core::Quote(listen) + " has no port");
  }
  HostPort out{std::string(listen.substr(0, colon)), 0};
  std::string_view port = listen.substr(colon + 1);
  // Five digits at most keep the sum below within 99999, so the int cannot overflow.
  if (port.empty() || port.size() > 5) {
    return core::Fail("listen address " + core::Quote(listen) + " has a bad port");
  }
  for (char c : port) {
    if (c < '0' || c > '9') {
      return core::Fail("listen address " + core::Quote(listen) + " has a bad port");
    }
    out.port = out.port * 10 + (c - '0');
  }
  // The highest base port is 65533, whose third service takes 65535.
  if (out.port > 65533) return core::Fail("listen port leaves no room for three services");
  // This host only goes into URLs, where a wildcard or empty host is no address to call; Start
  // binds the host as it was written.
  if (out.host.empty() || out.host == "0.0.0.0") out.host = "127.0.0.1";
  return out;
}

}  // namespace

http::NonBlockingFilter PromptBodies(Service service) {
  if (service != Service::kGateway) {
    // Every call of the chain's and the Ethereum RPC is a small JSON-RPC document.
    return [](std::string_view method, std::string_view) { return method == "POST"; };
  }
  return [](std::string_view method, std::string_view target) {
    if (method != "POST") return false;
    const std::string_view path = target.substr(0, target.find('?'));
    return path == "/tx/broadcast" || path == "/tx/build" || path == "/tx/exec" ||
           path == "/evm/" || path == "/evm";
  };
}

http::Handler FakeHandler(FakeNet& net, Service service) {
  return [&net, service](http::ResponseWriter& w, http::ServerRequest& r) {
    // The services answer pages of any origin, as the public gateway does: the desktop's page
    // (its own scheme) and a test's page on another loopback port call them across origins.
    w.header().Set("Access-Control-Allow-Origin", "*");
    // Pages read these answer headers of byte answers (a text's encryption flag, a range).
    w.header().Set("Access-Control-Expose-Headers",
                   "Content-Length, Content-Range, Accept-Ranges, ETag, X-Ostrel-Encrypted");
    // A preflight is answered here and does not reach FakeNet. The asked header names are echoed
    // because "*" does not cover Authorization in browsers.
    if (r.Method() == "OPTIONS") {
      const std::string asked = r.header().Get("Access-Control-Request-Headers");
      w.header().Set("Access-Control-Allow-Methods", "GET, HEAD, POST, OPTIONS");
      w.header().Set("Access-Control-Allow-Headers", asked.empty() ? "*" : asked);
      w.header().Set("Access-Control-Max-Age", "600");
      w.WriteHeader(204);
      return;
    }
    r.LimitBody(kMaxFakeRequestBytes);
    auto body = r.ReadAllBody();
    if (!body) {
      http::WriteError(w, body.error().Text(), 400);
      return;
    }
    // The last member asks whether the client has left. It holds `r` by reference, so it must not
    // be called after this handler returns.
    FakeReply reply = net.Handle(service, {r.Method(), r.Target(), std::move(*body), r.header(),
                                           [&r] { return r.ClientGone(); }});
    for (const auto& [name, value] : reply.header.Fields()) w.header().Add(name, value);
    w.header().Set("Content-Type", reply.content_type);
    w.WriteHeader(reply.status);
    // A peer that left is no failure of the fake.
    (void)w.Write(reply.body);
    if (reply.file) (void)w.SendFile(reply.file->fd, reply.file->offset, reply.file->length);
  };
}

FakeServers::FakeServers(FakeNet& net) : net_(net) {}

FakeServers::~FakeServers() { Stop(); }

FakeServers::Running& FakeServers::Of(Service service) {
  return service == Service::kGateway ? gateway_ : service == Service::kChainRpc ? chain_ : evm_;
}

const FakeServers::Running& FakeServers::Of(Service service) const {
  return service == Service::kGateway ? gateway_ : service == Service::kChainRpc ? chain_ : evm_;
}

core::Status FakeServers::Start(std::string_view listen) {
  auto hp = SplitListen(listen);
  if (!hp) return core::Fail(hp.error());
  host_ = hp->host;
  const std::string bind_host = std::string(listen.substr(0, listen.rfind(':')));
  int offset = 0;
  for (Service s : {Service::kGateway, Service::kChainRpc, Service::kEvmRpc}) {
    Running& run = Of(s);
    http::ServerOptions options;
    options.prompt_bodies = PromptBodies(s);
    run.server = std::make_unique<http::Server>(FakeHandler(net_, s), std::move(options));
    // The offset moves only for a fixed port: 9000 gives 9000, 9001 and 9002, while 0 stays 0 for
    // all three.
    const int port = hp->port == 0 ? 0 : hp->port + offset++;
    // A failed bind also takes down the services started before it, so Start leaves all three
    // running or none.
    if (auto st = run.server->Listen(bind_host + ":" + std::to_string(port)); !st) {
      Stop();
      return core::Fail(core::Error::Wrap(ServiceName(s), st.error()));
    }
    http::Server* server = run.server.get();
    run.thread = std::thread([server] { (void)server->Serve(); });
  }
  return {};
}

void FakeServers::Stop() {
  for (Service s : {Service::kGateway, Service::kChainRpc, Service::kEvmRpc}) {
    Running& run = Of(s);
    if (!run.server) continue;
    // A request still running after 2 s is cut off; the fakes answer at once unless delayed.
    (void)run.server->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(2));
    // After a failed Listen the server exists but its thread was never started, hence the joinable
    // test. The join comes before the reset because the thread uses the server through a raw
    // pointer.
    if (run.thread.joinable()) run.thread.join();
    run.server.reset();
  }
}

std::string FakeServers::Url(Service service) const {
  // An IPv6 host needs brackets in a URL: "::1" becomes "[::1]", and one already bracketed is
  // kept.
  const std::string host = host_.find(':') != std::string::npos && !host_.starts_with("[")
                               ? "[" + host_ + "]"
                               : host_;
  return "http://" + host + ":" + std::to_string(Port(service));
}

uint16_t FakeServers::Port(Service service) const {
  const Running& run = Of(service);
  return run.server ? run.server->Port() : 0;
}

}  // namespace zelk::fakenet
