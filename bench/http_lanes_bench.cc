// GET /health's latency while uploads run: its 99th percentile during concurrent uploads
// (by default 200 at once, 8 MiB each, every client starting its next as soon as one ends)
// against its 99th percentile on the idle server, both measured in this run on one
// platform/http server. Each probe is a fresh connection, as a monitor's would be. The goal is
// a ratio of at most 2: a cheap route must not wait behind bodies.
//
//   http_lanes_bench [--uploads 200] [--size 8388608] [--probes 300] [--keep-alive 0|1]
//
// The upload handler reads its body as the miner's does, to its end in pieces, under a 64 MiB
// limit; the bodies come from clients in this process, so the machine's cores are shared by
// both ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/serve_mux.h"
#include "platform/http/server.h"

using namespace zelk;
using Clock = std::chrono::steady_clock;

namespace {

int Connect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool SendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t sent = ::send(fd, p, n, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    p += sent;
    n -= static_cast<size_t>(sent);
  }
  return true;
}

// Reads one reply's head and its Content-Length body; false when the connection fails first.
bool ReadReply(int fd, std::string& buf) {
  buf.clear();
  char chunk[4096];
  for (;;) {
    size_t end = buf.find("\r\n\r\n");
    if (end != std::string::npos) {
      size_t length = 0;
      if (size_t at = buf.find("Content-Length: "); at != std::string::npos && at < end) {
        length = std::strtoul(buf.c_str() + at + 16, nullptr, 10);
      }
      if (buf.size() >= end + 4 + length) return buf.starts_with("HTTP/1.1 200 ");
    }
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
  }
}

// Probes on one kept-alive connection instead (--keep-alive 1): the server's path without its
// accept.
bool g_keep_alive = false;

// One GET /health on a fresh connection: its time in microseconds, or -1 when it failed.
double Probe(uint16_t port) {
  static const std::string kRequest = "GET /health HTTP/1.1\r\nHost: bench\r\n\r\n";
  std::string buf;
  if (g_keep_alive) {
    static int kept = Connect(port);
    const auto start = Clock::now();
    if (!SendAll(kept, kRequest.data(), kRequest.size()) || !ReadReply(kept, buf)) return -1;
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  }
  const auto start = Clock::now();
  int fd = Connect(port);
  if (fd < 0) return -1;

  const bool ok = SendAll(fd, kRequest.data(), kRequest.size()) && ReadReply(fd, buf);
  ::close(fd);
  if (!ok) return -1;
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

struct Percentiles {
  double p50 = 0, p99 = 0;
  size_t failed = 0;
};

Percentiles Measure(uint16_t port, size_t probes) {
  std::vector<double> times;
  Percentiles out;
  for (size_t i = 0; i < probes; ++i) {
    double t = Probe(port);
    if (t < 0) {
      ++out.failed;
    } else {
      times.push_back(t);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (times.empty()) return out;
  std::sort(times.begin(), times.end());
  out.p50 = times[times.size() / 2];
  out.p99 = times[std::min(times.size() - 1, times.size() * 99 / 100)];
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  size_t uploads = 200, size = 8 << 20, probes = 300;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const size_t value = std::strtoull(argv[i + 1], nullptr, 10);
    if (flag == "--uploads") {
      uploads = value;
    } else if (flag == "--size") {
      size = value;
    } else if (flag == "--probes") {
      probes = value;
    } else if (flag == "--keep-alive") {
      g_keep_alive = value != 0;
    } else {
      std::fprintf(stderr, "usage: %s [--uploads N] [--size BYTES] [--probes N] [--keep-alive 0|1]\n",
                   argv[0]);
      return 2;
    }
  }

  http::ServeMux mux;
  mux.Handle("GET /health", [](http::ResponseWriter& w, http::ServerRequest&) {
    w.header().Set("Content-Type", "application/json");
    (void)w.Write("{\"status\":\"ok\"}\n");
  });
  std::atomic<uint64_t> received{0};
  mux.Handle("POST /upload", [&](http::ResponseWriter& w, http::ServerRequest& r) {
    r.LimitBody(64 << 20);
    static thread_local std::vector<char> piece(256 << 10);
    uint64_t total = 0;
    for (;;) {
      auto n = r.ReadBody(piece);
      if (!n) {
        http::WriteError(w, n.error().Text(), 400);
        return;
      }
      if (*n == 0) break;
      total += *n;
    }
    received += total;
    (void)w.Write(std::to_string(total));
  });
  http::Server server(mux.AsHandler());
  if (auto st = server.Listen("127.0.0.1:0"); !st) {
    std::fprintf(stderr, "%s\n", st.error().Text().c_str());
    return 1;
  }
  auto serving = std::async(std::launch::async, [&] { return server.Serve(); });
  const uint16_t port = server.Port();

  const Percentiles idle = Measure(port, probes);

  const std::string body(size, 'u');
  const std::string head = "POST /upload HTTP/1.1\r\nHost: bench\r\nContent-Length: " +
                           std::to_string(size) + "\r\n\r\n";
  std::atomic<bool> stop{false};
  std::atomic<size_t> in_flight{0}, done{0}, failed{0};
  std::vector<std::thread> clients;
  for (size_t i = 0; i < uploads; ++i) {
    clients.emplace_back([&] {
      std::string buf;
      while (!stop) {
        int fd = Connect(port);
        if (fd < 0) {
          ++failed;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          continue;
        }
        ++in_flight;
        bool ok = SendAll(fd, head.data(), head.size()) && SendAll(fd, body.data(), body.size()) &&
                  ReadReply(fd, buf);
        --in_flight;
        ::close(fd);
        ++(ok ? done : failed);
      }
    });
  }
  // The probes start once every upload is under way.
  const auto until = Clock::now() + std::chrono::seconds(30);
  while (in_flight < uploads && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto loaded_start = Clock::now();
  const uint64_t received_before = received;
  const Percentiles loaded = Measure(port, probes);
  const double seconds = std::chrono::duration<double>(Clock::now() - loaded_start).count();
  const uint64_t moved = received - received_before;
  stop = true;
  for (auto& t : clients) t.join();
  server.Close();
  (void)serving.get();

  std::printf("idle    GET /health: p50 %8.0f us  p99 %8.0f us  (%zu probes, %zu failed)\n",
              idle.p50, idle.p99, probes, idle.failed);
  std::printf("uploads GET /health: p50 %8.0f us  p99 %8.0f us  (%zu probes, %zu failed)\n",
              loaded.p50, loaded.p99, probes, loaded.failed);
  std::printf("during %zu concurrent uploads of %zu bytes: %.0f MB/s taken, %zu uploads done, "
              "%zu failed\n",
              uploads, size, static_cast<double>(moved) / seconds / 1e6, done.load(),
              failed.load());
  std::printf("p99 under uploads / idle p99: %.2f (goal: at most 2)\n",
              idle.p99 > 0 ? loaded.p99 / idle.p99 : 0.0);
  return loaded.failed == 0 && idle.failed == 0 ? 0 : 1;
}
