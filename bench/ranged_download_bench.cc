// The native ranged path of clients/desktop/ui/bench/download-transfer.mjs (run by hand through
// bench/transfer_bench.sh download): whole-file downloads through the desktop's DownloadManager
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
// Every segment is fetched into a memory file before anything is timed, and ranges are sent from
// it with sendfile, so that the downloads and the reference (curl writing the whole file from the
// stand-in, then its fsync) are served alike, without a copy into a reply. /retrieval/nodes is
// not served, so the download reads from the gateway.
//
// It runs rounds (3 unless the job says), each one download into a fresh folder, one curl
// reference and one write of the same bytes from memory (the disk alone: what any download to
// this disk takes at the least), the order turned round every round, after an untimed write of
// a file of the same size (see WarmPageCache); the first round's file is checked. The program
// takes the desktop's allocator settings, so the download's buffers come and go as in the
// desktop.
//
// JOB holds intentId, fileName, fileSize, segmentSize, fileRoot, segmentRoots, dataShards,
// dataShardUrls (for each segment the URLs of its data shards in shard order), workDir (the
// folder the rounds' application data folders are made in) and optionally rounds (1-20). Prints
// one JSON line: status, error, bytes, sha256 and verifyMs (the segment-root check alone, run
// again on the first round's file), gatewayFetchMs (the stand-in's fetch of every segment from
// the miners, before the timing); ms (the Start call), transferMs (from the start until the last
// range was written; the rest is the completion: flush, root check, move), curlWriteMs (the
// reference) and diskWriteMs (the disk alone) of the round with the median ratio; and rounds,
// each round's ms, transferMs, cpuMs and minorFaults (the process's processor time and page
// faults during the download, the stand-in's sending included), curlWriteMs, curlFsyncMs,
// diskWriteMs, status and error.
// Exit status 1 when a download fails or the job cannot be read.
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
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
#include "platform/core/mutex.h"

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
  int rounds = 3;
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
    job.rounds = j.value("rounds", 3);
    if (job.rounds < 1 || job.rounds > 20) return std::nullopt;
    if (job.segment_size == 0 || job.shard_urls.empty()) return std::nullopt;
    return job;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// The file as a gateway rebuilds it from the miners, held in a memory file: a public file's
// segment is its data shards joined, cut to the segment's length. Ranges are answered from it
// with sendfile, so that serving copies nothing into a reply and the figures are the clients'.
class JoinedFile {
 public:
  JoinedFile() : fd_(::memfd_create("ranged-stand-in", MFD_CLOEXEC)) {}
  ~JoinedFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  JoinedFile(const JoinedFile&) = delete;
  JoinedFile& operator=(const JoinedFile&) = delete;

  int Fd() const { return fd_; }

  // Every segment fetched from the miners (each segment's shards at once) and written at its
  // offset; the index of the first segment that cannot be had, or nothing.
  std::optional<size_t> Fill(const Job& job) {
    if (fd_ < 0) return 0;
    for (size_t index = 0; index < job.shard_urls.size(); ++index) {
      auto segment = Fetch(job, index);
      if (!segment || !WriteAt(*segment, index * job.segment_size)) return index;
    }
    return std::nullopt;
  }

 private:
  std::optional<std::string> Fetch(const Job& job, size_t index) {
    const std::vector<std::string>& urls = job.shard_urls.at(index);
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
    const uint64_t start = index * job.segment_size;
    if (start >= job.file_size) return std::nullopt;
    const uint64_t length = std::min(job.segment_size, job.file_size - start);
    std::string segment;
    segment.reserve(length);
    for (const auto& shard : shards) {
      if (!shard) return std::nullopt;
      segment.append(*shard);
    }
    if (segment.size() < length) return std::nullopt;
    segment.resize(length);
    return segment;
  }

  bool WriteAt(std::string_view bytes, uint64_t offset) {
    while (!bytes.empty()) {
      const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
      offset += static_cast<uint64_t>(n);
    }
    return true;
  }

  int fd_;
  zelk::http::CurlClient client_{zelk::http::ClientOptions{std::chrono::seconds(120)}};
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
    zelk::core::MutexLock lock(mu_);
    if (done->get<uint64_t>() == file_size_ && *status == "running" && !at_) at_ = Clock::now();
  }
  std::optional<Clock::time_point> At() {
    zelk::core::MutexLock lock(mu_);
    return at_;
  }

 private:
  const uint64_t file_size_;
  zelk::core::Mutex mu_;
  std::optional<Clock::time_point> at_ GUARDED_BY(mu_);
};

// "bytes=<first>-<last>" within a file of `size` bytes.
std::optional<std::pair<uint64_t, uint64_t>> ParseRange(const std::string& value, uint64_t size) {
  unsigned long long first = 0, last = 0;
  char tail = 0;
  if (std::sscanf(value.c_str(), "bytes=%llu-%llu%c", &first, &last, &tail) != 2) return std::nullopt;
  if (first > last || last >= size) return std::nullopt;
  return std::pair<uint64_t, uint64_t>{first, last};
}

void ServeDownload(const Job& job, const JoinedFile& file, zelk::http::ResponseWriter& w,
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
  w.header().Set("Content-Length", std::to_string(last - first + 1));
  w.header().Set("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                      "/" + std::to_string(job.file_size));
  w.WriteHeader(206);
  (void)w.SendFile(file.Fd(), first, last - first + 1);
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

// Writes `size` bytes to a scratch file in `dir`, fsyncs and removes it, untimed: on a virtual
// machine the first write into memory the guest has not used lately costs several times the
// later ones (a plain loop of 8 MiB pwrites: 0.63 s for 256 MiB, then 0.08-0.12 s), and the
// round that met it first, download or reference, would carry it alone.
void WarmPageCache(const std::filesystem::path& dir, uint64_t size) {
  const std::filesystem::path scratch = dir / "warm.bin";
  const int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string piece(size_t{8} << 20, 'w');
  for (uint64_t at = 0; at < size; at += piece.size()) {
    const size_t take = static_cast<size_t>(std::min<uint64_t>(piece.size(), size - at));
    if (::pwrite(fd, piece.data(), take, static_cast<off_t>(at)) != static_cast<ssize_t>(take)) break;
  }
  (void)::fsync(fd);
  ::close(fd);
  std::error_code ignored;
  std::filesystem::remove(scratch, ignored);
}

// The processor time (user and system) and minor page faults of the whole process so far.
std::pair<double, long> ProcessUsage() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return {ms(usage.ru_utime) + ms(usage.ru_stime), usage.ru_minflt};
}

// One download through the desktop's DownloadManager into a fresh application data folder
// `dir`: ms, transferMs, status, error, and with `check` the file's sha256, bytes and
// verifyMs (the segment-root check run again on the final file).
json DownloadOnce(const Job& job, uint16_t port, const std::filesystem::path& dir, bool check) {
  json result;
  TransferEnd transfer_end(job.file_size);
  zelk::desktop::downloads::DownloadManagerOptions options;
  options.app_data_dir = dir;
  options.events = &transfer_end;
  // The gateway stand-in and the miners are on loopback.
  options.allow_private_targets = true;
  zelk::desktop::downloads::DownloadManager manager(options);
  nlohmann::ordered_json start = {
      {"intentId", job.intent_id},
      {"gatewayUrl", "http://127.0.0.1:" + std::to_string(port)},
      {"fileSize", job.file_size},
      {"fileRoot", job.file_root},
      {"segmentRoots", job.segment_roots},
      {"segmentSize", job.segment_size},
      {"fileName", job.file_name},
      {"etag", ""},
  };
  const auto [cpu0, faults0] = ProcessUsage();
  const auto t0 = Clock::now();
  auto snapshot = manager.Ranged().Start(start);
  result["ms"] = MsSince(t0);
  const auto [cpu1, faults1] = ProcessUsage();
  result["cpuMs"] = cpu1 - cpu0;
  result["minorFaults"] = faults1 - faults0;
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
    if (check && !path.empty()) {
      uint64_t bytes = 0;
      result["sha256"] = FileSha256(path, bytes).value_or("");
      result["bytes"] = bytes;
      const auto v0 = Clock::now();
      auto verified = zelk::desktop::downloads::VerifyDownloadedFile(
          path, job.file_size, job.file_root, job.segment_roots, job.segment_size);
      result["verifyMs"] = MsSince(v0);
      if (!verified) result["error"] = verified.error().Text();
    }
  }
  manager.Close();
  return result;
}

// The reference: curl writing the whole file from the same stand-in into `dir`, then its
// fsync; the time in milliseconds and that of the fsync alone, or nothing when curl or the
// fsync failed.
std::optional<std::pair<double, double>> CurlWriteOnce(const Job& job, uint16_t port, const std::filesystem::path& dir) {
  const std::filesystem::path copy = dir / "curl-reference.bin";
  const std::string command = "curl -sSf -r 0-" + std::to_string(job.file_size - 1) + " -o '" +
                              copy.string() + "' 'http://127.0.0.1:" + std::to_string(port) +
                              "/download/" + job.intent_id + "'";
  const auto c0 = Clock::now();
  const int status = std::system(command.c_str());
  const auto s0 = Clock::now();
  const int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
  const bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  std::optional<std::pair<double, double>> ms;
  if (status == 0 && synced) ms = std::pair{MsSince(c0), MsSince(s0)};
  std::filesystem::remove(copy);
  return ms;
}

// The disk alone: the file's bytes written from the stand-in's memory into `dir` in 8 MiB
// pieces, each sent on to the disk at once (as the download sends its chunks), then fsynced;
// the time in milliseconds, or nothing when a step failed.
std::optional<double> DiskWriteOnce(const JoinedFile& file, uint64_t size, const std::filesystem::path& dir) {
  const std::filesystem::path copy = dir / "disk-reference.bin";
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, file.Fd(), 0);
  if (map == MAP_FAILED) return std::nullopt;
  const auto* bytes = static_cast<const char*>(map);
  const auto t0 = Clock::now();
  const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool written = fd >= 0;
  constexpr uint64_t kPiece = uint64_t{8} << 20;
  for (uint64_t at = 0; written && at < size; at += kPiece) {
    const size_t take = static_cast<size_t>(std::min(kPiece, size - at));
    written = ::pwrite(fd, bytes + at, take, static_cast<off_t>(at)) == static_cast<ssize_t>(take);
    if (written) (void)::sync_file_range(fd, static_cast<off_t>(at), static_cast<off_t>(take), SYNC_FILE_RANGE_WRITE);
  }
  written = written && ::fsync(fd) == 0;
  const double ms = MsSince(t0);
  if (fd >= 0) ::close(fd);
  ::munmap(map, size);
  std::filesystem::remove(copy);
  return written ? std::optional<double>(ms) : std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  // The desktop's allocator settings (its main): large buffers are mapped when allocated and
  // given back when freed, so a buffer taken afresh per chunk costs its page faults every time.
  mallopt(M_ARENA_MAX, 2);
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  if (argc != 2) {
    std::cerr << "usage: ranged_download_bench JOB.json\n";
    return 2;
  }
  auto job = ReadJob(argv[1]);
  if (!job) {
    std::cerr << "ranged_download_bench: cannot read the job " << argv[1] << "\n";
    return 1;
  }
  JoinedFile file;
  zelk::http::ServeMux mux;
  mux.Handle("GET /download/{id}", [&](zelk::http::ResponseWriter& w, zelk::http::ServerRequest& r) {
    ServeDownload(*job, file, w, r);
  });
  zelk::http::Server server(mux.AsHandler());
  if (auto listened = server.Listen("127.0.0.1:0"); !listened) {
    std::cerr << "ranged_download_bench: " << listened.error().Text() << "\n";
    return 1;
  }
  std::thread serving([&] { (void)server.Serve(); });

  json result;
  // Every segment is fetched from the miners before anything is timed, so that the downloads and
  // the curl references are served alike from memory and the figures are the clients'.
  {
    const auto w0 = Clock::now();
    if (auto missing = file.Fill(*job)) {
      std::cerr << "ranged_download_bench: segment " << *missing
                << " cannot be fetched from the miners\n";
      return 1;
    }
    result["gatewayFetchMs"] = MsSince(w0);
  }
  // Rounds of one download, one curl reference and one write from memory, the order turned
  // round every round (the disk's writeback of one file meets the others alike); the first
  // round's download is checked in full, and the figures are the round whose ratio to curl is
  // the median.
  std::filesystem::create_directories(job->work_dir);
  WarmPageCache(job->work_dir, job->file_size);
  std::vector<json> rounds;
  json checked;
  for (int r = 0; r < job->rounds; ++r) {
    const std::filesystem::path dir = job->work_dir / ("round-" + std::to_string(r));
    std::filesystem::create_directories(dir);
    json round;
    std::optional<std::pair<double, double>> curl_ms;
    std::optional<double> disk_ms;
    if (r % 2 == 1) curl_ms = CurlWriteOnce(*job, server.Port(), dir);
    if (r % 2 == 0) disk_ms = DiskWriteOnce(file, job->file_size, dir);
    json ours = DownloadOnce(*job, server.Port(), dir, r == 0);
    if (r % 2 == 0) curl_ms = CurlWriteOnce(*job, server.Port(), dir);
    if (r % 2 == 1) disk_ms = DiskWriteOnce(file, job->file_size, dir);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    if (r == 0) checked = ours;
    round["ms"] = ours["ms"];
    if (ours.contains("transferMs")) round["transferMs"] = ours["transferMs"];
    round["cpuMs"] = ours["cpuMs"];
    round["minorFaults"] = ours["minorFaults"];
    if (curl_ms) {
      round["curlWriteMs"] = curl_ms->first;
      round["curlFsyncMs"] = curl_ms->second;
    }
    if (disk_ms) round["diskWriteMs"] = *disk_ms;
    round["status"] = ours["status"];
    round["error"] = ours["error"];
    rounds.push_back(round);
    if (ours["status"] != "completed") break;
  }
  const auto ratio = [](const json& round) {
    return round.contains("curlWriteMs")
               ? round["curlWriteMs"].get<double>() / round["ms"].get<double>()
               : 0.0;
  };
  std::vector<json> ordered = rounds;
  std::sort(ordered.begin(), ordered.end(),
            [&](const json& a, const json& b) { return ratio(a) < ratio(b); });
  const json& median = ordered[ordered.size() / 2];
  for (const char* key : {"status", "error", "sha256", "bytes", "verifyMs"}) {
    if (checked.contains(key)) result[key] = checked[key];
  }
  if (rounds.back()["status"] != "completed") {
    result["status"] = rounds.back()["status"];
    result["error"] = rounds.back()["error"];
  }
  for (const char* key : {"ms", "transferMs", "curlWriteMs", "curlFsyncMs", "diskWriteMs"}) {
    if (median.contains(key)) result[key] = median[key];
  }
  result["rounds"] = rounds;
  server.Close();
  serving.join();
  std::cout << result.dump() << "\n";
  return result["status"] == "completed" ? 0 : 1;
}
