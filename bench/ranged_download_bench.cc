// The native ranged path of clients/desktop/ui/bench/download-transfer.mjs (run by hand through
// bench/transfer_bench.sh download): one whole-file download through the desktop's DownloadManager
// (RangedDownloads::Start: the gateway's HEAD, the file's ranges four at a time written at their
// offsets with the session file kept, then the check against the segment roots and the move
// into place), timed, and the downloaded bytes' SHA-256.
//
//   ranged_download_bench JOB.json
//
// The ranged path reads a file from the gateway's GET /download/{intent} (or a retrieval node's
// signed URL the gateway hands out); fakenet serves neither. So this program serves a loopback
// gateway stand-in that answers /download/{intent} as a gateway does, from the miners: a segment
// is made of its data shards, fetched from the miners that hold them (all at once) and joined.
// Every segment is fetched and kept before the download starts, so that the download and the
// reference after it (curl writing the whole file from the stand-in, then its fsync) are served
// alike from memory. /retrieval/nodes is not served, so the download reads from the gateway.
//
// JOB holds intentId, fileName, fileSize, segmentSize, fileRoot, segmentRoots, dataShards,
// dataShardUrls (for each segment the URLs of its data shards in shard order) and workDir (the
// application data folder to download into). Prints one JSON line: status, error, ms (the
// Start call), transferMs (from the start until the last range was written; the rest is the
// completion: flush, root check, move), bytes, sha256, gatewayFetchMs (the stand-in's fetch of
// every segment from the miners, before the timing), verifyMs (the segment-root check alone,
// run again on the final file) and curlWriteMs (the reference).
// Exit status 1 when the download fails or the job cannot be read.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clients/desktop/src/command/event_sink.h"
#include "clients/desktop/src/downloads/download_manager.h"
#include "clients/desktop/src/downloads/ranged/segment_verify.h"
#include "platform/core/hex.h"
#include "platform/http/curl_client.h"
#include "platform/http/server.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Job {
  std::string intent_id;
  std::string file_name;
  uint64_t file_size = 0;
  uint64_t segment_size = 0;
  std::string file_root;
  std::vector<std::string> segment_roots;
  std::vector<std::vector<std::string>> shard_urls;
  std::filesystem::path work_dir;
};

std::optional<Job> ReadJob(const std::string& path) {
  std::ifstream in(path);
  json j = json::parse(in, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  try {
    Job job;
    job.intent_id = j.at("intentId").get<std::string>();
    job.file_name = j.at("fileName").get<std::string>();
    job.file_size = j.at("fileSize").get<uint64_t>();
    job.segment_size = j.at("segmentSize").get<uint64_t>();
    job.file_root = j.at("fileRoot").get<std::string>();
    job.segment_roots = j.at("segmentRoots").get<std::vector<std::string>>();
    job.shard_urls = j.at("dataShardUrls").get<std::vector<std::vector<std::string>>>();
    job.work_dir = j.at("workDir").get<std::string>();
    if (job.segment_size == 0 || job.shard_urls.empty()) return std::nullopt;
    return job;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// The file's segments as a gateway rebuilds them from the miners: a public file's segment is
// its data shards joined, cut to the segment's length. Each segment is fetched once.
class SegmentSource {
 public:
  explicit SegmentSource(const Job& job) : job_(job) {}

  using Segment = std::shared_ptr<const std::string>;

  // The segment, or null when a shard could not be fetched.
  Segment Get(size_t index) {
    Slot* slot = nullptr;
    bool fetch = false;
    {
      std::lock_guard lock(mu_);
      auto& held = slots_[index];
      if (!held) {
        held = std::make_unique<Slot>();
        held->ready = held->promise.get_future().share();
        fetch = true;
      }
      slot = held.get();
    }
    if (fetch) slot->promise.set_value(Fetch(index));
    return slot->ready.get();
  }

 private:
  Segment Fetch(size_t index) {
    const std::vector<std::string>& urls = job_.shard_urls.at(index);
    std::vector<std::optional<std::string>> shards(urls.size());
    std::vector<std::thread> threads;
    for (size_t r = 0; r < urls.size(); ++r) {
      threads.emplace_back([&, r] {
        zelk::http::Request req;
        req.url = urls[r];
        req.max_body_bytes = size_t{256} << 20;
        auto resp = client_.Do(req, zelk::http::CancelToken());
        if (resp && resp->status == 200) shards[r] = std::move(resp->body);
      });
    }
    for (auto& t : threads) t.join();
    const uint64_t start = index * job_.segment_size;
    const uint64_t length = std::min(job_.segment_size, job_.file_size - start);
    auto segment = std::make_shared<std::string>();
    segment->reserve(length);
    for (const auto& shard : shards) {
      if (!shard) return nullptr;
      segment->append(*shard);
    }
    if (segment->size() < length) return nullptr;
    segment->resize(length);
    return segment;
  }

  const Job& job_;
  zelk::http::CurlClient client_{zelk::http::ClientOptions{std::chrono::seconds(120)}};
  std::mutex mu_;
  struct Slot {
    std::promise<Segment> promise;
    std::shared_future<Segment> ready;
  };
  std::map<size_t, std::unique_ptr<Slot>> slots_;  // GUARDED_BY(mu_)
};

// The moment the last range of the file was written (the progress event that counts every
// byte while the download still runs): what follows it is the completion.
class TransferEnd final : public zelk::desktop::EventSink {
 public:
  explicit TransferEnd(uint64_t file_size) : file_size_(file_size) {}
  void Emit(std::string_view name, const nlohmann::json& payload) override {
    if (name != "downloads:progress" || !payload.is_object()) return;
    const auto done = payload.find("bytesDone");
    const auto status = payload.find("status");
    if (done == payload.end() || !done->is_number_unsigned() || status == payload.end()) return;
    std::lock_guard lock(mu_);
    if (done->get<uint64_t>() == file_size_ && *status == "running" && !at_) at_ = Clock::now();
  }
  std::optional<Clock::time_point> At() {
    std::lock_guard lock(mu_);
    return at_;
  }

 private:
  const uint64_t file_size_;
  std::mutex mu_;
  std::optional<Clock::time_point> at_;  // GUARDED_BY(mu_)
};

// "bytes=<first>-<last>" within a file of `size` bytes.
std::optional<std::pair<uint64_t, uint64_t>> ParseRange(const std::string& value, uint64_t size) {
  unsigned long long first = 0, last = 0;
  char tail = 0;
  if (std::sscanf(value.c_str(), "bytes=%llu-%llu%c", &first, &last, &tail) != 2) return std::nullopt;
  if (first > last || last >= size) return std::nullopt;
  return std::pair<uint64_t, uint64_t>{first, last};
}

void ServeDownload(const Job& job, SegmentSource& source, zelk::http::ResponseWriter& w,
                   zelk::http::ServerRequest& r) {
  if (r.PathValue("id") != job.intent_id) {
    w.WriteHeader(404);
    return;
  }
  w.header().Set("Accept-Ranges", "bytes");
  w.header().Set("Content-Type", "application/octet-stream");
  if (r.Method() == "HEAD" || !r.header().Has("range")) {
    // Whole-file answers are not needed by the ranged path: HEAD only says the size.
    w.header().Set("Content-Length", std::to_string(job.file_size));
    w.WriteHeader(r.Method() == "HEAD" ? 200 : 416);
    return;
  }
  auto range = ParseRange(r.header().Get("range"), job.file_size);
  if (!range) {
    w.WriteHeader(416);
    return;
  }
  const auto [first, last] = *range;
  std::vector<std::pair<SegmentSource::Segment, std::pair<size_t, size_t>>> pieces;
  for (uint64_t at = first; at <= last;) {
    const size_t index = at / job.segment_size;
    auto segment = source.Get(index);
    if (!segment) {
      w.WriteHeader(502);
      return;
    }
    const uint64_t offset = at - index * job.segment_size;
    const uint64_t take = std::min<uint64_t>(segment->size() - offset, last - at + 1);
    pieces.push_back({segment, {offset, take}});
    at += take;
  }
  w.header().Set("Content-Length", std::to_string(last - first + 1));
  w.header().Set("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                      "/" + std::to_string(job.file_size));
  w.WriteHeader(206);
  for (const auto& [segment, span] : pieces) {
    if (!w.Write(std::string_view(*segment).substr(span.first, span.second))) return;
  }
}

std::optional<std::string> FileSha256(const std::filesystem::path& path, uint64_t& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<char> buf(size_t{8} << 20);
  bytes = 0;
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const auto got = static_cast<size_t>(in.gcount());
    if (got == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), got);
    bytes += got;
  }
  uint8_t digest[32];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  return zelk::core::HexEncode(zelk::core::ByteView(digest, length));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: ranged_download_bench JOB.json\n";
    return 2;
  }
  auto job = ReadJob(argv[1]);
  if (!job) {
    std::cerr << "ranged_download_bench: cannot read the job " << argv[1] << "\n";
    return 1;
  }
  SegmentSource source(*job);
  zelk::http::ServeMux mux;
  mux.Handle("GET /download/{id}", [&](zelk::http::ResponseWriter& w, zelk::http::ServerRequest& r) {
    ServeDownload(*job, source, w, r);
  });
  zelk::http::Server server(mux.AsHandler());
  if (auto listened = server.Listen("127.0.0.1:0"); !listened) {
    std::cerr << "ranged_download_bench: " << listened.error().Text() << "\n";
    return 1;
  }
  std::thread serving([&] { (void)server.Serve(); });

  json result;
  // Every segment is fetched from the miners before anything is timed, so that the download and
  // the curl reference after it are served alike from memory and the figures are the clients'.
  {
    const auto w0 = Clock::now();
    for (size_t i = 0; i < job->shard_urls.size(); ++i) {
      if (!source.Get(i)) {
        std::cerr << "ranged_download_bench: segment " << i << " cannot be fetched from the miners\n";
        return 1;
      }
    }
    result["gatewayFetchMs"] = MsSince(w0);
  }
  {
    TransferEnd transfer_end(job->file_size);
    zelk::desktop::downloads::DownloadManagerOptions options;
    options.app_data_dir = job->work_dir;
    options.events = &transfer_end;
    // The gateway stand-in and the miners are on loopback.
    options.allow_private_targets = true;
    zelk::desktop::downloads::DownloadManager manager(options);
    nlohmann::ordered_json start = {
        {"intentId", job->intent_id},
        {"gatewayUrl", "http://127.0.0.1:" + std::to_string(server.Port())},
        {"fileSize", job->file_size},
        {"fileRoot", job->file_root},
        {"segmentRoots", job->segment_roots},
        {"segmentSize", job->segment_size},
        {"fileName", job->file_name},
        {"etag", ""},
    };
    const auto t0 = Clock::now();
    auto snapshot = manager.Ranged().Start(start);
    const double ms = MsSince(t0);
    result["ms"] = ms;
    if (auto end = transfer_end.At()) {
      result["transferMs"] = std::chrono::duration<double, std::milli>(*end - t0).count();
    }
    if (!snapshot) {
      result["status"] = "error";
      result["error"] = snapshot.error().Text();
    } else {
      result["status"] = (*snapshot)["status"];
      result["error"] = (*snapshot)["error"];
      const std::filesystem::path path = (*snapshot)["path"].get<std::string>();
      uint64_t bytes = 0;
      if (!path.empty()) {
        result["sha256"] = FileSha256(path, bytes).value_or("");
        const auto v0 = Clock::now();
        auto verified = zelk::desktop::downloads::VerifyDownloadedFile(
            path, job->file_size, job->file_root, job->segment_roots, job->segment_size);
        result["verifyMs"] = MsSince(v0);
        if (!verified) result["error"] = verified.error().Text();
      }
      result["bytes"] = bytes;
    }
    manager.Close();
  }
  // The reference: curl writing the whole file from the same stand-in, then its fsync.
  {
    const std::filesystem::path copy = job->work_dir / "curl-reference.bin";
    const std::string command = "curl -sSf -r 0-" + std::to_string(job->file_size - 1) + " -o '" +
                                copy.string() + "' 'http://127.0.0.1:" +
                                std::to_string(server.Port()) + "/download/" + job->intent_id + "'";
    const auto c0 = Clock::now();
    const int status = std::system(command.c_str());
    const int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (status == 0 && synced) result["curlWriteMs"] = MsSince(c0);
    std::filesystem::remove(copy);
  }
  server.Close();
  serving.join();
  std::cout << result.dump() << "\n";
  return result["status"] == "completed" ? 0 : 1;
}
