/*
 * Looks up host names with a time limit that the system resolver does not offer. Each lookup runs
 * on a detached thread that leaves its answer in a shared Pending, while ResolveProbeHost waits
 * for it up to the bound. ResolveProbeHosts runs this for several hosts at once and returns the
 * results in the order of the hosts.
 */
#include "clients/desktop/src/network/dns_probe.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "clients/desktop/src/network/error_class.h"
#include "clients/desktop/src/network/probe_exchange.h"
#include "platform/encoding/ip_address.h"
#include "platform/core/mutex.h"

namespace zelk::desktop::network {
namespace {

// What a lookup thread hands back; shared so that an abandoned lookup can still write it.
struct Pending {
  core::Mutex mu;
  std::condition_variable cv;
  // Kept apart from the addresses because an empty optional there is also an answer: the resolver
  // failed.
  bool done GUARDED_BY(mu) = false;
  std::optional<std::vector<std::string>> addresses GUARDED_BY(mu);
};

std::string AddressText(const sockaddr* addr) {
  std::array<uint8_t, 16> b{};
  if (addr->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
    std::array<uint8_t, 4> v4;
    std::memcpy(v4.data(), &in->sin_addr, 4);
    return encoding::IpAddress::FromV4(v4).ToString();
  }
  const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
  std::memcpy(b.data(), &in6->sin6_addr, 16);
  return encoding::Ip6Text(b);
}

}  // namespace

std::optional<std::vector<std::string>> SystemResolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps getaddrinfo from listing each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), "0", &hints, &list) != 0) return std::nullopt;
  std::vector<std::string> out;
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    // AddressText takes whatever is not IPv4 to be IPv6, so other families must be dropped here.
    if (a->ai_family == AF_INET || a->ai_family == AF_INET6) out.push_back(AddressText(a->ai_addr));
  }
  freeaddrinfo(list);
  return out;
}

DnsProbe ResolveProbeHost(const std::string& host, const Resolver& resolver,
                          std::chrono::milliseconds bound) {
  DnsProbe probe;
  probe.host = host;
  probe.state = kStateFailed;
  const auto start = std::chrono::steady_clock::now();
  auto pending = std::make_shared<Pending>();
  bool started = true;
  try {
    // The thread may outlive this call, so it holds its own copies of the resolver and host and a
    // share of the record. No reference to a local may be captured here.
    std::thread([pending, resolver, host] {
      // The lookup runs before the lock is taken. Under the lock it would keep the waiting side
      // from returning at its time limit.
      auto addresses = resolver(host);
      core::MutexLock lock(pending->mu);
      pending->addresses = std::move(addresses);
      pending->done = true;
      pending->cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    started = false;  // no thread to be had: the lookup fails like a resolver failure
  }
  std::optional<std::vector<std::string>> addresses;
  bool answered = false;
  if (started) {
    core::MutexLock lock(pending->mu);
    // The predicate covers an answer that came before the wait began as well as wakeups without
    // cause.
    answered = pending->cv.wait_for(lock.native(), bound, [&]() REQUIRES(pending->mu) { return pending->done; });
    if (answered) addresses = std::move(pending->addresses);
  }
  probe.latency_ms = Millis(std::chrono::steady_clock::now() - start);
  if (started && !answered) {
    probe.error = std::string(kTimeout);
    return probe;
  }
  // A thread that could not start, a failed lookup and an empty address list all end here as a DNS
  // failure; only a lookup still running at the bound is a timeout.
  if (!addresses || addresses->empty()) {
    probe.error = std::string(kDns);
    return probe;
  }
  std::sort(addresses->begin(), addresses->end());
  addresses->erase(std::unique(addresses->begin(), addresses->end()), addresses->end());
  probe.state = kStateOk;
  probe.addresses = std::move(*addresses);
  return probe;
}

std::vector<DnsProbe> ResolveProbeHosts(const std::vector<std::string>& hosts,
                                        const Resolver& resolver, std::chrono::milliseconds bound) {
  std::vector<std::future<DnsProbe>> running;
  std::vector<DnsProbe> out(hosts.size());
  for (const std::string& host : hosts) {
    try {
      running.push_back(std::async(std::launch::async, [&resolver, host, bound] {
        return ResolveProbeHost(host, resolver, bound);
      }));
    } catch (const std::system_error&) {
      // An empty future holds the host's place, so that index i still means the same host in both
      // lists.
      running.emplace_back();
    }
  }
  for (size_t i = 0; i < hosts.size(); ++i) {
    // A host without a thread is looked up here on the calling thread, so such lookups add their
    // waiting times together.
    out[i] = running[i].valid() ? running[i].get() : ResolveProbeHost(hosts[i], resolver, bound);
  }
  return out;
}

}  // namespace zelk::desktop::network
