// The managed state of every download command: the downloads directory, the two HTTP clients,
// the record writers, the ranged downloads and the shard sessions.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "clients/desktop/src/command/event_sink.h"
#include "clients/desktop/src/downloads/files/record_writer.h"
#include "clients/desktop/src/downloads/ranged/ranged_downloads.h"
#include "clients/desktop/src/downloads/shards/shard_sessions.h"
#include "platform/http/client.h"

namespace zelk::desktop::downloads {

struct DownloadManagerOptions {
  // The application's data folder; downloads go to its "downloads" folder.
  std::filesystem::path app_data_dir;
  EventSink* events = nullptr;
  // Gateways, retrieval nodes and the URLs they hand out are outside input: loopback, private
  // and link-local hosts are refused unless the network's settings allow them (tests do).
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

  const std::filesystem::path& Dir() const { return dir_; }
  RangedDownloads& Ranged() { return *ranged_; }
  ShardSessions& Shards() { return *shards_; }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<http::Client> gateway_;
  std::unique_ptr<http::Client> retrieval_;
  RecordWriters writers_;
  std::unique_ptr<RangedDownloads> ranged_;
  std::unique_ptr<ShardSessions> shards_;
};

}  // namespace zelk::desktop::downloads
