/*
 * Derives two URLs from a miner's listen address and fetches both at once. ProbeLocalMiner checks
 * the address, starts the metrics fetch on a second thread and reads the status on its own. The
 * status alone decides the probe's state, error and latency; failed metrics just leave their field
 * empty.
 */
#include "clients/desktop/src/network/miner_probe.h"

#include <future>
#include <system_error>

#include "clients/desktop/src/network/error_class.h"
#include "clients/desktop/src/network/miner_answers.h"
#include "clients/desktop/src/network/probe_exchange.h"
#include "clients/desktop/src/network/probe_url.h"
#include "platform/core/strconv.h"

namespace zelk::desktop::network {

MinerStatusAnswer ProbeMinerStatus(http::Client& client, std::string_view status_url) {
  MinerStatusAnswer out;
  auto url = ParseProbeUrl(status_url);
  if (!url) {
    out.error = std::string(kInvalidUrl);
    return out;
  }
  ProbeAnswer answer =
      RunProbeGet(client, ProbeGet{url->Serialize(), {}, BodyUse::kRead, kMinerBodyLimit});
  out.latency_ms = answer.latency_ms;
  // The HTTP status is judged before the error, so a 404 that also carries a body error is still
  // "unsupported".
  if (answer.status && (*answer.status == 404 || *answer.status == 405)) {
    out.error = std::string(kUnsupported);
  } else if (answer.status && (*answer.status < 200 || *answer.status > 299)) {
    out.error = std::string(kHttp);
  } else if (answer.error) {
    out.error = answer.error;
  } else {
    auto status = ReadMinerStatus(answer.body);
    if (status) {
      out.status = std::move(*status);
    } else {
      out.error = std::string(status.error());
    }
  }
  return out;
}

std::optional<MinerMetrics> FetchMinerMetrics(http::Client& client, std::string_view metrics_url) {
  ProbeAnswer answer =
      RunProbeGet(client, ProbeGet{std::string(metrics_url), {}, BodyUse::kRead, kMinerBodyLimit});
  if (answer.error || !answer.status || *answer.status < 200 || *answer.status > 299) {
    return std::nullopt;
  }
  return ReadMinerMetrics(answer.body);
}

MinerProbe SkippedOrFailedProbe(std::string_view text, std::string_view error_class) {
  MinerProbe probe;
  if (core::TrimSpace(text).empty()) {
    probe.state = kStateSkipped;
    return probe;
  }
  probe.state = kStateFailed;
  probe.target = SanitizeProbeUrl(text);
  probe.error = std::string(error_class);
  return probe;
}

MinerProbe ProbeLocalMiner(http::Client* client, std::string_view miner_addr) {
  // A blank address comes out as "skipped" even without a client, because SkippedOrFailedProbe
  // looks at the text before it uses the class.
  if (client == nullptr) return SkippedOrFailedProbe(miner_addr, kTls);
  const std::string_view addr = core::TrimSpace(miner_addr);
  if (addr.empty()) return SkippedOrFailedProbe(miner_addr, kInvalidUrl);
  // Any of these would let the text bring its own path, query, fragment or user info into the URL
  // built below.
  if (addr.find_first_of("/?#@") != std::string_view::npos) {
    return SkippedOrFailedProbe(miner_addr, kInvalidUrl);
  }
  const std::string host_port =
      addr.starts_with(":") ? "127.0.0.1" + std::string(addr) : std::string(addr);
  auto url = encoding::ParseWebUrl("http://" + host_port);
  if (!url || !url->host || url->host->empty() || !url->username.empty() ||
      !url->password.empty() || url->path != "/" || url->query || url->fragment || !url->port ||
      *url->port == 0) {
    return SkippedOrFailedProbe(miner_addr, kInvalidUrl);
  }
  if (*url->host == "0.0.0.0") url->host = "127.0.0.1";
  if (*url->host == "[::]") url->host = "[::1]";
  url->path = "/status";
  // One URL object serves both requests, so this text must be taken before the path is changed
  // again.
  const std::string status_url = url->Serialize();
  url->path = "/metrics";
  const std::string metrics_url = url->Serialize();

  MinerProbe probe;
  probe.target = SanitizeProbeUrl(status_url);
  std::future<std::optional<MinerMetrics>> metrics;
  try {
    // The task owns a copy of the URL but borrows the client, which therefore has to serve two
    // requests at once. A future from std::async waits in its destructor, so the task cannot
    // outlive this function, even when the status probe throws.
    metrics = std::async(std::launch::async,
                         [client, metrics_url] { return FetchMinerMetrics(*client, metrics_url); });
  } catch (const std::system_error&) {
    // No thread to be had: the counters are read after the status instead.
  }
  MinerStatusAnswer status = ProbeMinerStatus(*client, status_url);
  // The future is invalid only if no thread could be started. Otherwise get() waits for the fetch,
  // so the call lasts as long as the slower request, while latency_ms covers the status alone.
  probe.metrics = metrics.valid() ? metrics.get() : FetchMinerMetrics(*client, metrics_url);
  probe.latency_ms = status.latency_ms;
  probe.status = std::move(status.status);
  probe.error = std::move(status.error);
  probe.state = probe.status ? kStateOk : kStateFailed;
  return probe;
}

}  // namespace zelk::desktop::network
