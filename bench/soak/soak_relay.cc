// The network soak's circuit relay (bench/soak/soak.py --net netns --nat-share S): the relay
// that the miners behind a NAT reserve a slot on and through which the soak's upload sidecar,
// the gateway and the other miners reach them, as the network's relays do in the field.
//
//   soak_relay <listen multiaddress>        e.g. /ip4/198.18.0.1/tcp/0
//
// Once it listens it prints "ready <address>/p2p/<peer id>" on standard output; it runs until
// standard input closes or SIGTERM/SIGINT comes, then prints one line of what it relayed:
// "reservations <n> refused <n> circuits <n> refused <n> bytes <n>", and when it refused a
// circuit, "; refused circuits: <status> <n>, ..." by the status answered (a failed connection
// with its cause, as RelayCounts names them), most first. A listen address it cannot take ends
// it with status 1 before "ready".
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/libp2p/host/host.h"
#include "platform/libp2p/relay/relay_service.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
  using namespace zelk::libp2p;
  if (argc != 2) {
    std::fprintf(stderr, "usage: soak_relay <listen multiaddress>\n");
    return 2;
  }
  signal(SIGTERM, OnSignal);
  signal(SIGINT, OnSignal);
  signal(SIGPIPE, SIG_IGN);
  HostConfig config;
  config.listen_addrs = {argv[1]};
  config.allow_quic = false;
  // Every reserved peer keeps a connection: the manager trims none of them (they are protected)
  // and leaves room for the circuits' dialling peers.
  config.conn_manager = ConnManagerLimits{1024, 2048, std::chrono::seconds(60)};
  auto host = Host::New(std::move(config));
  if (!host) {
    std::fprintf(stderr, "soak_relay: %s\n", host.error().Text().c_str());
    return 1;
  }
  auto relay = relay::RelayService::Start(*host);
  const std::string addr = (*host)->Addrs().front() + "/p2p/" + (*host)->ID().ToString();
  std::printf("ready %s\n", addr.c_str());
  std::fflush(stdout);
  // Until standard input closes (the soak's end, however it ends) or a signal.
  while (!g_stop) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    const int n = poll(&in, 1, 500);
    if (n > 0) {
      char buf[256];
      if (read(STDIN_FILENO, buf, sizeof buf) <= 0) break;
    }
  }
  const relay::RelayCounts c = relay->Counts();
  relay->Close();
  (*host)->Close();
  std::printf("reservations %llu refused %llu circuits %llu refused %llu bytes %llu",
              static_cast<unsigned long long>(c.reservations),
              static_cast<unsigned long long>(c.reservations_refused),
              static_cast<unsigned long long>(c.circuits),
              static_cast<unsigned long long>(c.circuits_refused),
              static_cast<unsigned long long>(c.bytes));
  std::vector<std::pair<std::string, uint64_t>> refused(c.circuits_refused_by.begin(),
                                                        c.circuits_refused_by.end());
  std::stable_sort(refused.begin(), refused.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  for (size_t i = 0; i < refused.size(); ++i) {
    std::printf("%s%s %llu", i == 0 ? "; refused circuits: " : ", ", refused[i].first.c_str(),
                static_cast<unsigned long long>(refused[i].second));
  }
  std::printf("\n");
  return 0;
}
