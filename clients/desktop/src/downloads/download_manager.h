// The managed state of every download command: the downloads directory, the two HTTP clients,
// the record writers, the ranged downloads and the shard sessions.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "clients/desktop/src/command/event_sink.h"
#include "clients/desktop/src/downloads/files/record_writer.h"
#include "clients/desktop/src/downloads/ranged/ranged_downloads.h"
#include "clients/desktop/src/downloads/shards/shard_sessions.h"
#include "platform/core/mutex.h"
#include "platform/http/client.h"

namespace zelk::desktop::downloads {

struct DownloadManagerOptions {
  // The application's data folder; downloads go to its "downloads" folder.
  std::filesystem::path app_data_dir;
  EventSink* events = nullptr;
  // Gateways, retrieval nodes and the URLs they hand out are outside input: loopback, private
  // and link-local hosts are refused unless the network's settings allow them (tests do), or
  // the network is one on this machine (a gateway on loopback, IsLocalGateway), as the
  // interface allows them there.
  bool allow_private_targets = false;
  std::function<int64_t()> now_ms;
  uint64_t chunk_size = kChunkSize;
};

class DownloadManager {
 public:
  explicit DownloadManager(DownloadManagerOptions options);
  ~DownloadManager();
  DownloadManager(const DownloadManager&) = delete;
  DownloadManager& operator=(const DownloadManager&) = delete;

  // Starts the resume of the unfinished downloads (RangedDownloads::ResumeOnStartup) on the
  // manager's own thread. At most once; nothing after Close.
  void StartResume() EXCLUDES(resume_mu_);
  // At the application's exit: ends the requests and transfers in flight (their sessions stay
  // for the next run) and joins the resume thread, so no download work runs after it returns.
  // Commands still running on the command pool end promptly, their transfers stopped. Also
  // run by the destructor; later calls do nothing.
  void Close() EXCLUDES(resume_mu_);

  const std::filesystem::path& Dir() const { return dir_; }
  RangedDownloads& Ranged() { return *ranged_; }
  ShardSessions& Shards() { return *shards_; }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<http::Client> gateway_;
  std::unique_ptr<http::Client> retrieval_;
  std::unique_ptr<http::Client> local_gateway_;  // for a gateway on this machine
  std::unique_ptr<http::Client> local_retrieval_;
  RecordWriters writers_;
  std::unique_ptr<RangedDownloads> ranged_;
  std::unique_ptr<ShardSessions> shards_;
  core::Mutex resume_mu_;
  std::thread resume_ GUARDED_BY(resume_mu_);
  bool closed_ GUARDED_BY(resume_mu_) = false;
};

}  // namespace zelk::desktop::downloads
