#include "clients/desktop/src/network/throughput_probe.h"

#include <nlohmann/json.hpp>

#include "clients/desktop/src/network/error_class.h"
#include "clients/desktop/src/network/probe_exchange.h"
#include "clients/desktop/src/network/probe_url.h"
#include "platform/core/json_reader.h"
#include "platform/core/strconv.h"

namespace zelk::desktop::network {
namespace {

ThroughputProbe Failed(std::string target, std::string_view error_class) {
  ThroughputProbe probe;
  probe.state = kStateFailed;
  probe.target = std::move(target);
  probe.error = std::string(error_class);
  return probe;
}

// The first manifest key whose value is a non-blank string, trimmed; "" when none is.
std::string DownloadUrlOf(const nlohmann::ordered_json& manifest) {
  if (!manifest.is_object()) return {};
  for (const char* key : {"mac_arm64", "mac_x64", "win"}) {
    auto it = manifest.find(key);
    if (it == manifest.end() || !it->is_string()) continue;
    std::string_view value = core::TrimSpace(it->get_ref<const std::string&>());
    if (!value.empty()) return std::string(value);
  }
  return {};
}

bool SameHttpsOrigin(const encoding::WebUrl& manifest, std::string_view download_text) {
  auto download = encoding::ParseWebUrl(download_text);
  return download && download->scheme == "https" && download->username.empty() &&
         download->password.empty() && manifest.host && !manifest.host->empty() &&
         download->host == manifest.host && download->PortOrDefault() == manifest.PortOrDefault();
}

}  // namespace

ThroughputProbe RunThroughputTest(http::Client* client, std::string_view manifest_text) {
  if (client == nullptr) return Failed(SanitizeProbeUrl(manifest_text), kTls);
  if (core::TrimSpace(manifest_text).empty()) {
    ThroughputProbe skipped;
    skipped.state = kStateSkipped;
    return skipped;
  }
  auto manifest_url = ParseProbeUrl(manifest_text);
  if (!manifest_url) return Failed(SanitizeProbeUrl(manifest_text), manifest_url.error());
  if (manifest_url->scheme != "https") return Failed(SanitizeProbeUrl(manifest_text), kUnsupported);
  ThroughputProbe probe;
  probe.target = SanitizeProbeUrl(manifest_url->Serialize());

  ProbeAnswer manifest = RunProbeGet(
      *client, ProbeGet{manifest_url->Serialize(), {}, BodyUse::kRead, kProbeBodyLimit});
  probe.latency_ms = manifest.latency_ms;
  probe.status_code = manifest.status;
  probe.state = kStateFailed;
  if (manifest.error) {
    probe.error = manifest.error;
    return probe;
  }
  if (*manifest.status < 200 || *manifest.status > 299) {
    probe.error = std::string(kHttp);
    return probe;
  }
  auto document = core::ReadJson(manifest.body, kProbeBodyLimit);
  if (!document) {
    probe.error = std::string(kParse);
    return probe;
  }
  const std::string download_text = DownloadUrlOf(*document);
  if (download_text.empty() || !SameHttpsOrigin(*manifest_url, download_text)) {
    probe.error = std::string(kUnsupported);
    return probe;
  }
  auto download = ParseProbeUrl(download_text);
  if (!download) {
    ThroughputProbe failed = Failed(SanitizeProbeUrl(download_text), download.error());
    return failed;
  }
  probe.target = SanitizeProbeUrl(download->Serialize());
  http::Header range;
  range.Set("Range", "bytes=0-1048575");
  ProbeAnswer transfer = RunProbeGet(
      *client, ProbeGet{download->Serialize(), range, BodyUse::kCount, kThroughputBytes});
  probe.latency_ms = transfer.latency_ms;
  probe.status_code = transfer.status;
  probe.error.reset();
  const bool counted = transfer.status && (*transfer.status == 200 || *transfer.status == 206);
  if (!counted) {
    // No answer, or one whose body is not the download.
    if (transfer.error) {
      probe.error = transfer.error;
    } else {
      probe.error =
          std::string(*transfer.status >= 200 && *transfer.status <= 299 ? kUnsupported : kHttp);
    }
    return probe;
  }
  probe.bytes = transfer.counted;
  probe.duration_ms = std::max<uint64_t>(transfer.transfer_ms, 1);
  if (probe.bytes > 0) {
    probe.bytes_per_second =
        static_cast<double>(probe.bytes) * 1000.0 / static_cast<double>(probe.duration_ms);
  }
  if (transfer.error) {
    probe.error = transfer.error;
  } else if (probe.bytes == 0) {
    probe.error = std::string(kUnsupported);
  } else {
    probe.state = kStateOk;
  }
  return probe;
}

}  // namespace zelk::desktop::network
