// Wires between network namespaces that behave like internet links, for the network soak's
// namespace profile (bench/soak/soak.py --net netns). This machine's kernel has no netem, so
// delay and loss are made here: each link is a pair of TAP devices, one inside a namespace and
// one in this program's own (the host side, which the soak puts on its bridge), and every
// Ethernet frame read from one is written to the other after its direction's LinkShaper
// (link_shaper.h) let it through: the rate, a bounded queue, the loss and the delay.
//
//   soak_links [--threads N] [--seed S] LINK...
//   LINK := <namespace path>,<inner device>,<outer device>,<delay ms>,<loss %>,<rate Mbit/s>
//
// The delay and loss apply to each direction. Once every device exists the program prints
// "ready" on standard output; it runs until standard input closes or SIGTERM/SIGINT comes, and
// its devices go with it (TAP devices live while their descriptor does). At the end it prints
// one line per link: frames passed, lost and dropped in each direction.
// Errors (a namespace that cannot be entered, a device that cannot be made) end it with
// status 1 before "ready".
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "bench/soak/link_shaper.h"

namespace {

using zelk::bench::LinkParams;
using zelk::bench::LinkShaper;
using Time = LinkShaper::Time;

constexpr size_t kMaxFrame = 65536;

std::atomic<bool> stopping{false};

Time Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

struct LinkSpec {
  std::string netns, inner, outer;
  double delay_ms = 0, loss_pct = 0, rate_mbit = 100;
};

bool ParseLink(const std::string& text, LinkSpec& out) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (true) {
    const size_t comma = text.find(',', at);
    parts.push_back(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  if (parts.size() != 6) return false;
  out.netns = parts[0];
  out.inner = parts[1];
  out.outer = parts[2];
  char* end = nullptr;
  out.delay_ms = std::strtod(parts[3].c_str(), &end);
  if (*end != '\0' || out.delay_ms < 0) return false;
  out.loss_pct = std::strtod(parts[4].c_str(), &end);
  if (*end != '\0' || out.loss_pct < 0 || out.loss_pct > 100) return false;
  out.rate_mbit = std::strtod(parts[5].c_str(), &end);
  if (*end != '\0' || out.rate_mbit <= 0) return false;
  return out.inner.size() < IFNAMSIZ && out.outer.size() < IFNAMSIZ && !out.inner.empty() &&
         !out.outer.empty();
}

// A TAP device named `name` in the calling thread's namespace; -1 with errno on failure.
int OpenTap(const std::string& name) {
  const int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  ifreq req{};
  req.ifr_flags = IFF_TAP | IFF_NO_PI;
  std::strncpy(req.ifr_name, name.c_str(), IFNAMSIZ - 1);
  if (ioctl(fd, TUNSETIFF, &req) < 0) {
    const int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

// A TAP device inside the namespace at `path`, made from there and used from here.
int OpenTapIn(const std::string& path, const std::string& name, std::string& error) {
  const int here = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  const int there = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (here < 0 || there < 0) {
    error = "cannot open namespace " + path + ": " + std::strerror(errno);
    if (here >= 0) close(here);
    if (there >= 0) close(there);
    return -1;
  }
  int fd = -1;
  if (setns(there, CLONE_NEWNET) != 0) {
    error = "cannot enter namespace " + path + ": " + std::strerror(errno);
  } else {
    fd = OpenTap(name);
    if (fd < 0) error = "cannot make " + name + " in " + path + ": " + std::strerror(errno);
    if (setns(here, CLONE_NEWNET) != 0) {
      std::fprintf(stderr, "soak_links: cannot come back to this namespace: %s\n",
                   std::strerror(errno));
      std::exit(1);
    }
  }
  close(here);
  close(there);
  return fd;
}

struct Direction {
  int from = -1, to = -1;
  std::unique_ptr<LinkShaper> shaper;
  uint64_t passed = 0;
};

struct Link {
  LinkSpec spec;
  Direction out;  // inner -> outer
  Direction in;   // outer -> inner
};

struct Pending {
  Time at;
  uint64_t order;
  Direction* dir;
  std::vector<uint8_t> frame;
  bool operator>(const Pending& o) const { return at != o.at ? at > o.at : order > o.order; }
};

// One thread's links: reads every readable device, holds each frame until its time.
void Serve(std::vector<Link*> links) {
  const int ep = epoll_create1(EPOLL_CLOEXEC);
  for (Link* l : links) {
    for (Direction* d : {&l->out, &l->in}) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.ptr = d;
      epoll_ctl(ep, EPOLL_CTL_ADD, d->from, &ev);
    }
  }
  std::priority_queue<Pending, std::vector<Pending>, std::greater<Pending>> due;
  uint64_t order = 0;
  std::vector<uint8_t> buf(kMaxFrame);
  epoll_event events[64];
  while (!stopping.load()) {
    int timeout_ms = 200;
    if (!due.empty()) {
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due.top().at - Now());
      timeout_ms = static_cast<int>(std::clamp<int64_t>(wait.count(), 0, 200));
    }
    const int n = epoll_wait(ep, events, 64, timeout_ms);
    const Time now = Now();
    for (int i = 0; i < n; ++i) {
      auto* d = static_cast<Direction*>(events[i].data.ptr);
      for (int reads = 0; reads < 64; ++reads) {
        const ssize_t got = read(d->from, buf.data(), buf.size());
        if (got <= 0) break;
        auto at = d->shaper->Admit(now, static_cast<uint64_t>(got));
        if (!at) continue;
        due.push(Pending{*at, order++, d, std::vector<uint8_t>(buf.begin(), buf.begin() + got)});
      }
    }
    const Time after = Now();
    while (!due.empty() && due.top().at <= after) {
      const Pending& p = due.top();
      // A full device queue on the far side drops the frame, as a link would.
      if (write(p.dir->to, p.frame.data(), p.frame.size()) > 0) ++p.dir->passed;
      due.pop();
    }
  }
  close(ep);
}

void PrintCounts(const std::vector<std::unique_ptr<Link>>& links) {
  for (const auto& l : links) {
    std::printf("link %s: out %llu passed %llu lost %llu dropped; in %llu passed %llu lost %llu "
                "dropped\n",
                l->spec.outer.c_str(), static_cast<unsigned long long>(l->out.passed),
                static_cast<unsigned long long>(l->out.shaper->Lost()),
                static_cast<unsigned long long>(l->out.shaper->Dropped()),
                static_cast<unsigned long long>(l->in.passed),
                static_cast<unsigned long long>(l->in.shaper->Lost()),
                static_cast<unsigned long long>(l->in.shaper->Dropped()));
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 4;
  uint64_t seed = 1;
  std::vector<LinkSpec> specs;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--threads" && i + 1 < argc) {
      threads = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--seed" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else {
      LinkSpec s;
      if (!ParseLink(a, s)) {
        std::fprintf(stderr, "soak_links: bad link %s (want ns,inner,outer,delay_ms,loss_pct,rate_mbit)\n",
                     a.c_str());
        return 2;
      }
      specs.push_back(s);
    }
  }
  std::vector<std::unique_ptr<Link>> links;
  for (size_t i = 0; i < specs.size(); ++i) {
    auto l = std::make_unique<Link>();
    l->spec = specs[i];
    std::string error;
    const int inner = OpenTapIn(l->spec.netns, l->spec.inner, error);
    if (inner < 0) {
      std::fprintf(stderr, "soak_links: %s\n", error.c_str());
      return 1;
    }
    const int outer = OpenTap(l->spec.outer);
    if (outer < 0) {
      std::fprintf(stderr, "soak_links: cannot make %s: %s\n", l->spec.outer.c_str(),
                   std::strerror(errno));
      return 1;
    }
    const LinkParams p{.delay = std::chrono::nanoseconds(static_cast<int64_t>(l->spec.delay_ms * 1e6)),
                       .loss = l->spec.loss_pct / 100.0,
                       .rate_bits_per_s = l->spec.rate_mbit * 1e6};
    l->out = {inner, outer, std::make_unique<LinkShaper>(p, seed * 1000 + 2 * i), 0};
    l->in = {outer, inner, std::make_unique<LinkShaper>(p, seed * 1000 + 2 * i + 1), 0};
    links.push_back(std::move(l));
  }
  struct sigaction sa{};
  sa.sa_handler = [](int) { stopping.store(true); };
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  std::printf("ready\n");
  std::fflush(stdout);
  std::vector<std::vector<Link*>> shares(static_cast<size_t>(threads));
  for (size_t i = 0; i < links.size(); ++i) shares[i % shares.size()].push_back(links[i].get());
  std::vector<std::thread> workers;
  for (auto& share : shares) {
    if (!share.empty()) workers.emplace_back(Serve, share);
  }
  // Standard input's end (the soak gone, however it ended) stops the links.
  while (!stopping.load()) {
    pollfd in{0, POLLIN, 0};
    if (poll(&in, 1, 1000) > 0) {
      char c[256];
      if (read(0, c, sizeof c) <= 0) stopping.store(true);
    }
  }
  for (auto& w : workers) w.join();
  PrintCounts(links);
  return 0;
}
