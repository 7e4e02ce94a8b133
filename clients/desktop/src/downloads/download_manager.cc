/*
 * Builds the HTTP clients, the record writers and the two download services, and orders their
 * start and shutdown. The two ordinary clients refuse blocked addresses unless the options allow
 * them, and the two local ones accept any; gateway clients follow up to 10 redirects, retrieval
 * clients none.
 */
#include "clients/desktop/src/downloads/download_manager.h"

#include "p2pnet/guarded_http.h"
#include "platform/encoding/address_blocked.h"
#include "platform/http/curl_client.h"

namespace zelk::desktop::downloads {
namespace {

bool NeverBlocked(const std::optional<encoding::IpAddress>&) { return false; }

std::unique_ptr<http::Client> NewClient(bool allow_private, int max_redirects) {
  http::ClientOptions options;
  options.max_redirects = max_redirects;
  // Both arms are wrapped in BlockedFn so that the conditional has one type.
  const p2pnet::BlockedFn blocked =
      allow_private ? p2pnet::BlockedFn(NeverBlocked) : p2pnet::BlockedFn(encoding::AddressBlocked);
  // Checked at every connection, on every address a name resolves to and after redirects, so a
  // public name that resolves to a private address is refused as well.
  options.dial_guard = [blocked](const std::string& host, const std::string& port,
                                 const std::string& ip) {
    return p2pnet::CheckDial(host, port, ip, blocked);
  };
  return std::make_unique<http::CurlClient>(options);
}

}  // namespace

DownloadManager::DownloadManager(DownloadManagerOptions options)
    : dir_(options.app_data_dir / "downloads"),
      gateway_(NewClient(options.allow_private_targets, 10)),
      retrieval_(NewClient(options.allow_private_targets, 0)),
      local_gateway_(NewClient(true, 10)),
      local_retrieval_(NewClient(true, 0)) {
  // The services borrow the clients and writers_ as raw pointers. Those members are declared
  // before ranged_ and shards_, so they are destroyed after them; keep that order.
  RangedOptions ranged;
  ranged.dir = dir_;
  ranged.events = options.events;
  ranged.gateway = gateway_.get();
  ranged.retrieval = retrieval_.get();
  ranged.local_gateway = local_gateway_.get();
  ranged.local_retrieval = local_retrieval_.get();
  ranged.writers = &writers_;
  ranged.now_ms = options.now_ms;
  ranged.chunk_size = options.chunk_size;
  ranged_ = std::make_unique<RangedDownloads>(std::move(ranged));
  ShardOptions shards;
  shards.dir = dir_;
  shards.events = options.events;
  shards.writers = &writers_;
  shards.now_ms = options.now_ms;
  shards_ = std::make_unique<ShardSessions>(std::move(shards));
}

DownloadManager::~DownloadManager() { Close(); }

void DownloadManager::StartResume() {
  core::MutexLock lock(resume_mu_);
  // A joinable resume_ means the thread was already started.
  if (closed_ || resume_.joinable()) return;
  resume_ = std::thread([this] { ranged_->ResumeOnStartup(); });
}

void DownloadManager::Close() {
  std::thread resume;
  {
    core::MutexLock lock(resume_mu_);
    if (closed_) return;
    closed_ = true;
    // Moved out so that the join below runs without holding resume_mu_.
    resume = std::move(resume_);
  }
  // Must come before the join, which would otherwise wait for the resumed downloads to run to
  // their end.
  ranged_->Close();
  if (resume.joinable()) resume.join();
}

}  // namespace zelk::desktop::downloads
