// GET /health's latency while uploads run: its 99th percentile during concurrent uploads
// (by default 200 at once, 8 MiB each, every client starting its next as soon as one ends)
// against its 99th percentile on the idle server, both measured in this run on one
// platform/http server. Each probe is a fresh connection, as a monitor's would be (or one
// kept-alive connection with --keep-alive 1). The goal is a ratio of at most 2: a cheap route
// must not wait behind bodies.
//
//   http_lanes_bench [--uploads 200] [--size 8388608] [--probes 300] [--keep-alive 0|1]
//                    [--pin 0|1] [--miner-heap 0|1]
//
// The /health route never blocks (it answers on the I/O thread, as the miner's does); the
// upload handler reads its body as the miner's does, to its end in pieces, under a 64 MiB
// limit. With --miner-heap 1 the server's process sets its allocator as the miner does
// (os::ReuseLargeAllocations: one heap for every thread, large blocks kept in it) and each upload
// is held whole in a block of its own, as the miner holds a body, so that the I/O threads share
// the heap's one lock with the upload threads. The bodies come from one child process of this program and the probes from another,
// each in a session of its own (see Spawn), so that the figure is the server's and not that of
// clients sharing its process or its scheduling group; with --pin 1 (the default on four
// processors or more) the uploading child runs on the upper half of the processors and the
// server with its probes on the lower half, so that the clients' sending does not take the
// server's processors either. The load average is printed with the figures: on a shared
// machine the idle and loaded figures see the same other work only roughly. Where the time
// goes is printed beside them: how long each probe itself waited for a processor (the
// scheduler's count for its thread; no server can shorten it) and the 99th percentile without
// it, and how long the server's I/O threads waited for a processor in each phase.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/serve_mux.h"
#include "platform/os/heap_reuse.h"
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

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// How long the calling thread has waited for a processor while runnable, in nanoseconds (the
// scheduler's own count, /proc/thread-self/schedstat's second field); 0 where unreadable.
int64_t RunQueueWaitNs() {
  std::ifstream in("/proc/thread-self/schedstat");
  int64_t on_cpu = 0, waiting = 0;
  in >> on_cpu >> waiting;
  return waiting;
}

// One probe's times in microseconds: in all; of the connect (the kernel's handshake); from the
// request's send (after the connect) to the handler, which names the moment it ran in
// X-Handled-Ns (the same clock); from the handler to the reply's last byte here; and the part
// of it all that the probe itself spent waiting for a processor (no server can shorten that).
struct ProbeTimes {
  double total = 0, connect = 0, to_handler = 0, back = 0, own_wait = 0;
};

// One GET /health, on a fresh connection unless --keep-alive; false when it failed.
bool Probe(uint16_t port, ProbeTimes& out) {
  static const std::string kRequest = "GET /health HTTP/1.1\r\nHost: bench\r\n\r\n";
  static int kept = -1;
  std::string buf;
  const int64_t waited_before = RunQueueWaitNs();
  const int64_t start = NowNs();
  int fd = kept;
  if (!g_keep_alive || fd < 0) {
    fd = Connect(port);
    if (fd < 0) return false;
    if (g_keep_alive) kept = fd;
  }
  const int64_t sent = NowNs();
  const bool ok = SendAll(fd, kRequest.data(), kRequest.size()) && ReadReply(fd, buf);
  const int64_t end = NowNs();
  const int64_t waited = RunQueueWaitNs() - waited_before;
  if (!g_keep_alive) ::close(fd);
  if (!ok) return false;
  int64_t handled = sent;
  if (size_t at = buf.find("X-Handled-Ns: "); at != std::string::npos) {
    handled = std::strtoll(buf.c_str() + at + 14, nullptr, 10);
  }
  out.total = static_cast<double>(end - start) / 1e3;
  out.connect = g_keep_alive ? 0 : static_cast<double>(sent - start) / 1e3;
  out.to_handler = static_cast<double>(handled - sent) / 1e3;
  out.back = static_cast<double>(end - handled) / 1e3;
  out.own_wait = static_cast<double>(waited) / 1e3;
  return true;
}

struct Percentiles {
  double p50 = 0, p99 = 0;
  // The 99th percentiles of the parts, each over every probe (so they need not add up).
  ProbeTimes parts_p99;
  // The 99th percentile of the probes' times less their own waits for a processor.
  double p99_less_own_wait = 0;
  double wake_late_p99 = 0;  // of a thread that only sleeps, meanwhile
  // How long the server's I/O threads waited for a processor, together, per second.
  double io_wait_ms_per_s = 0;
  size_t failed = 0;
};

double P99(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

// The machine's own share of a probe's wait: a thread of this process that sleeps 1 ms at a
// time, for as long as `running`, and how late each wake-up is (what any thread of the server
// waits for a processor at least).
struct WakeLateness {
  std::atomic<bool> running{true};
  std::vector<double> late_us;
  std::thread thread{[this] {
    while (running) {
      const auto start = Clock::now();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      late_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() -
                        1000);
    }
  }};
  double StopP99() {
    running = false;
    thread.join();
    return late_us.empty() ? 0 : P99(late_us);
  }
};

Percentiles Measure(uint16_t port, size_t probes) {
  std::vector<double> total, connect, to_handler, back, own_wait, less_own_wait;
  Percentiles out;
  for (size_t i = 0; i < probes; ++i) {
    ProbeTimes t;
    if (!Probe(port, t)) {
      ++out.failed;
    } else {
      total.push_back(t.total);
      connect.push_back(t.connect);
      to_handler.push_back(t.to_handler);
      back.push_back(t.back);
      own_wait.push_back(t.own_wait);
      less_own_wait.push_back(t.total - t.own_wait);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (total.empty()) return out;
  out.p99 = P99(total);
  std::sort(total.begin(), total.end());
  out.p50 = total[total.size() / 2];
  out.parts_p99 = {out.p99, P99(connect), P99(to_handler), P99(back), P99(own_wait)};
  out.p99_less_own_wait = P99(less_own_wait);
  return out;
}

// The server's threads that ran the /health handler (its I/O threads), and how long they have
// waited for a processor while runnable, summed, in nanoseconds.
struct IoThreads {
  std::mutex mu;
  std::set<pid_t> tids;
  void Note() {
    const pid_t self = static_cast<pid_t>(::gettid());
    std::lock_guard lock(mu);
    tids.insert(self);
  }
  int64_t WaitedNs() {
    std::lock_guard lock(mu);
    int64_t sum = 0;
    for (pid_t tid : tids) {
      std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
      int64_t on_cpu = 0, waiting = 0;
      in >> on_cpu >> waiting;
      sum += waiting;
    }
    return sum;
  }
};

// Runs this thread and the threads it starts on processors [first, first + count).
void PinTo(unsigned first, unsigned count) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (unsigned c = first; c < first + count; ++c) CPU_SET(c, &set);
  ::sched_setaffinity(0, sizeof set, &set);
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five;
  in >> one >> five;
  return one + " " + five;
}

// The child's part: `uploads` clients that each send one body after another to the server on
// `port` until the parent closes the child's standard input. It writes "ready" on standard
// output once every client has a body under way, and at the end "done <n> failed <n>".
int RunClients(uint16_t port, size_t uploads, size_t size) {
  ::signal(SIGPIPE, SIG_IGN);
  const std::string body(size, 'u');
  const std::string head =
      "POST /upload HTTP/1.1\r\nHost: bench\r\nContent-Length: " + std::to_string(size) +
      "\r\n\r\n";
  std::atomic<bool> stop{false};
  std::atomic<size_t> started{0}, done{0}, failed{0};
  std::vector<std::thread> clients;
  for (size_t i = 0; i < uploads; ++i) {
    clients.emplace_back([&] {
      std::string buf;
      bool first = true;
      while (!stop) {
        int fd = Connect(port);
        if (fd < 0) {
          ++failed;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          continue;
        }
        if (std::exchange(first, false)) ++started;
        bool ok = SendAll(fd, head.data(), head.size()) && SendAll(fd, body.data(), body.size()) &&
                  ReadReply(fd, buf);
        ::close(fd);
        if (!stop) ++(ok ? done : failed);
      }
    });
  }
  const auto until = Clock::now() + std::chrono::seconds(30);
  while (started < uploads && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::printf("ready\n");
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  stop = true;
  for (auto& t : clients) t.join();
  std::printf("done %zu failed %zu\n", done.load(), failed.load());
  return 0;
}

// The probes' part: `probes` GET /health to the server on `port`, and one line of their
// figures on standard output.
int RunProbes(uint16_t port, size_t probes) {
  const Percentiles p = Measure(port, probes);
  std::printf("%f %f %f %f %f %f %f %zu\n", p.p50, p.p99, p.parts_p99.connect,
              p.parts_p99.to_handler, p.parts_p99.back, p.parts_p99.own_wait, p.p99_less_own_wait,
              p.failed);
  return 0;
}

// A part's process: this program with --clients or --probes-of, its standard input and output
// on pipes.
struct Child {
  pid_t pid = -1;
  int to = -1;  // its standard input; closing it ends the uploads
  FILE* from = nullptr;
};

// Starts this program with `args` after its name.
//
// Each part runs in a session of its own, as other programs do: where the scheduler groups a
// session's threads (Linux's autogroups), the clients' 200 busy threads would otherwise share
// the server's group and take its weight to their processors, so that a waking I/O thread
// waited for a processor behind every other session's work (seen in a trace as runnable for up
// to seconds while other programs ran); and a probe in the server's process would wait for its
// own wake-ups behind the server's upload work, which a monitor, another program, does not.
Child Spawn(const char* self, const std::vector<std::string>& args) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> argv{const_cast<char*>(self)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  Child child;
  if (posix_spawn(&child.pid, "/proc/self/exe", &actions, &attributes, argv.data(), environ) != 0) {
    child.pid = -1;
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  child.to = in[1];
  child.from = ::fdopen(out[0], "r");
  return child;
}

// Runs the probes in a process of their own, with a thread of this one noting meanwhile how
// late it wakes.
Percentiles ProbeFromAside(const char* self, uint16_t port, size_t probes, bool pin) {
  WakeLateness lateness;
  Child child =
      Spawn(self, {"--probes-of", std::to_string(port), "--probes", std::to_string(probes),
                   "--keep-alive", g_keep_alive ? "1" : "0", "--pin", pin ? "1" : "0"});
  Percentiles out;
  out.failed = probes;
  char line[256] = {};
  if (child.pid >= 0 && child.from != nullptr && std::fgets(line, sizeof line, child.from)) {
    std::sscanf(line, "%lf %lf %lf %lf %lf %lf %lf %zu", &out.p50, &out.p99,
                &out.parts_p99.connect, &out.parts_p99.to_handler, &out.parts_p99.back,
                &out.parts_p99.own_wait, &out.p99_less_own_wait, &out.failed);
  }
  if (child.from != nullptr) std::fclose(child.from);
  if (child.to >= 0) ::close(child.to);
  int status = 0;
  if (child.pid >= 0) ::waitpid(child.pid, &status, 0);
  out.wake_late_p99 = lateness.StopP99();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  size_t uploads = 200, size = 8 << 20, probes = 300, clients_of = 0, probes_of = 0;
  bool miner_heap = false;
  const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
  bool pin = cpus >= 4;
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
    } else if (flag == "--pin") {
      pin = value != 0 && cpus >= 2;
    } else if (flag == "--miner-heap") {
      miner_heap = value != 0;
    } else if (flag == "--clients") {
      clients_of = value;  // the clients' part
    } else if (flag == "--probes-of") {
      probes_of = value;  // the probes' part
    } else {
      std::fprintf(stderr,
                   "usage: %s [--uploads N] [--size BYTES] [--probes N] [--keep-alive 0|1] "
                   "[--pin 0|1] [--miner-heap 0|1]\n",
                   argv[0]);
      return 2;
    }
  }
  const unsigned half = cpus / 2;
  if (clients_of != 0) {
    if (pin) PinTo(half, cpus - half);
    return RunClients(static_cast<uint16_t>(clients_of), uploads, size);
  }
  if (probes_of != 0) {
    if (pin) PinTo(0, half);
    return RunProbes(static_cast<uint16_t>(probes_of), probes);
  }
  if (pin) PinTo(0, half);
  if (miner_heap && !os::ReuseLargeAllocations()) {
    std::fprintf(stderr, "http_lanes_bench: this C library has no such allocator settings\n");
    return 1;
  }

  http::ServeMux mux;
  IoThreads io_threads;
  mux.Handle(
      "GET /health",
      [&io_threads](http::ResponseWriter& w, http::ServerRequest&) {
        io_threads.Note();
        w.header().Set("Content-Type", "application/json");
        w.header().Set("X-Handled-Ns", std::to_string(NowNs()));
        (void)w.Write("{\"status\":\"ok\"}\n");
      },
      http::Blocking::kNever);
  std::atomic<uint64_t> received{0};
  mux.Handle("POST /upload", [&](http::ResponseWriter& w, http::ServerRequest& r) {
    r.LimitBody(64 << 20);
    static thread_local std::vector<char> piece(256 << 10);
    // The miner's way: the whole body in a block of its own, freed with the request.
    std::vector<char> whole(miner_heap ? r.ContentLength().value_or(0) : 0);
    uint64_t total = 0;
    for (;;) {
      std::span<char> into(piece);
      if (total < whole.size()) into = std::span<char>(whole).subspan(total);
      auto n = r.ReadBody(into);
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
  http::ServerOptions options;
  options.non_blocking = mux.NonBlockingRequests();
  http::Server server(mux.AsHandler(), std::move(options));
  if (auto st = server.Listen("127.0.0.1:0"); !st) {
    std::fprintf(stderr, "%s\n", st.error().Text().c_str());
    return 1;
  }
  auto serving = std::async(std::launch::async, [&] { return server.Serve(); });
  const uint16_t port = server.Port();

  // The I/O threads' waits for a processor, per second of each phase.
  auto io_wait_ms_per_s = [&](auto&& phase) {
    const int64_t before = io_threads.WaitedNs();
    const auto start = Clock::now();
    Percentiles p = phase();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    p.io_wait_ms_per_s = static_cast<double>(io_threads.WaitedNs() - before) / 1e6 / seconds;
    return p;
  };
  const std::string idle_load = LoadAverage();
  const Percentiles idle =
      io_wait_ms_per_s([&] { return ProbeFromAside(argv[0], port, probes, pin); });

  Child child =
      Spawn(argv[0], {"--clients", std::to_string(port), "--uploads", std::to_string(uploads),
                      "--size", std::to_string(size), "--pin", pin ? "1" : "0"});
  char line[128] = {};
  if (child.pid < 0 || child.from == nullptr ||
      std::fgets(line, sizeof line, child.from) == nullptr || std::string(line) != "ready\n") {
    std::fprintf(stderr, "http_lanes_bench: the upload clients did not start\n");
    return 1;
  }
  const std::string loaded_load = LoadAverage();
  const auto loaded_start = Clock::now();
  const uint64_t received_before = received;
  const Percentiles loaded =
      io_wait_ms_per_s([&] { return ProbeFromAside(argv[0], port, probes, pin); });
  const double seconds = std::chrono::duration<double>(Clock::now() - loaded_start).count();
  const uint64_t moved = received - received_before;
  ::close(child.to);
  size_t done = 0, failed = 0;
  if (std::fgets(line, sizeof line, child.from) != nullptr) {
    std::sscanf(line, "done %zu failed %zu", &done, &failed);
  }
  std::fclose(child.from);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  server.Close();
  (void)serving.get();

  std::printf("probes on %s from a process of their own; clients in another%s\n",
              g_keep_alive ? "one kept-alive connection" : "fresh connections",
              pin ? ", pinned apart from the server" : "");
  auto print = [&](const char* what, const Percentiles& p, const std::string& load) {
    std::printf("%s GET /health: p50 %8.0f us  p99 %8.0f us  (%zu probes, %zu failed; load %s)\n",
                what, p.p50, p.p99, probes, p.failed, load.c_str());
    std::printf(
        "        p99 of its parts: connect %8.0f us, to the handler %8.0f us, "
        "back from it %8.0f us\n",
        p.parts_p99.connect, p.parts_p99.to_handler, p.parts_p99.back);
    std::printf(
        "        the probe's own wait for a processor: p99 %8.0f us; p99 less that wait %8.0f us\n",
        p.parts_p99.own_wait, p.p99_less_own_wait);
    std::printf("        a thread of this process that sleeps 1 ms wakes late by %8.0f us at p99\n",
                p.wake_late_p99);
    std::printf("        the server's I/O threads waited for a processor %6.1f ms a second\n",
                p.io_wait_ms_per_s);
  };
  print("idle   ", idle, idle_load);
  print("uploads", loaded, loaded_load);
  std::printf(
      "during %zu concurrent uploads of %zu bytes: %.0f MB/s taken, %zu uploads done, "
      "%zu failed\n",
      uploads, size, static_cast<double>(moved) / seconds / 1e6, done, failed);
  std::printf("p99 under uploads / idle p99: %.2f (goal: at most 2)\n",
              idle.p99 > 0 ? loaded.p99 / idle.p99 : 0.0);
  return loaded.failed == 0 && idle.failed == 0 ? 0 : 1;
}
