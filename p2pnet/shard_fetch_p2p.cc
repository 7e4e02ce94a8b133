/*
 * Fetches one shard from a peer over a libp2p stream. FetchShardP2P opens the stream, and
 * ReadShard sends the request, then reads and verifies the answer on the calling thread. Meanwhile
 * ResetWhenGone asks from a second thread whether the client has gone. Both threads use the same
 * stream, and a reset by the watcher makes a pending read fail instead of lasting until the
 * deadline.
 */
#include "p2pnet/shard_fetch_p2p.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <thread>

#include "p2pnet/provider_stream.h"
#include "platform/core/mutex.h"
#include "platform/core/status_macros.h"
#include "p2pnet/shard_server.h"
#include "p2pnet/shard_verify.h"
#include "platform/libp2p/stream_io.h"

namespace zelk::p2pnet {
namespace {

// Resets `stream` once `gone` says so, asking it every kReadGoneCheck until Went is called;
// nothing without a `gone`.
class ResetWhenGone {
 public:
  ResetWhenGone(std::shared_ptr<libp2p::Stream> stream, const std::function<bool()>& gone) {
    if (gone) {
      watch_ = std::thread([this, stream = std::move(stream), gone] { Watch(*stream, gone); });
    }
  }
  ResetWhenGone(const ResetWhenGone&) = delete;
  ResetWhenGone& operator=(const ResetWhenGone&) = delete;
  // Joins the thread on every way out of the scope: Watch uses this object's members, and
  // destroying a std::thread that is still joinable terminates the process.
  ~ResetWhenGone() { (void)Went(); }

  // Ends the watch; whether the stream was reset for it.
  bool Went() {
    {
      // The lock is released before the join below, since Watch needs it to come back from its
      // wait and see done_.
      core::MutexLock lock(mu_);
      done_ = true;
    }
    ended_.notify_all();
    // False without a thread and after an earlier join, so the destructor can call this again.
    // After the join went_ no longer changes.
    if (watch_.joinable()) watch_.join();
    return went_;
  }

 private:
  void Watch(libp2p::Stream& stream, const std::function<bool()>& gone) {
    core::MutexLock lock(mu_);
    for (;;) {
      if (ended_.wait_for(lock.native(), kReadGoneCheck, [&]() REQUIRES(mu_) { return done_; })) {
        return;
      }
      // mu_ is held during this call, so Went waits for a call in progress to return.
      if (gone()) {
        went_ = true;
        stream.Reset();
        return;
      }
    }
  }

  core::Mutex mu_;
  std::condition_variable ended_;
  bool done_ GUARDED_BY(mu_) = false;
  std::atomic<bool> went_{false};
  std::thread watch_;
};

// The request on `stream`, its status and the shard, checked.
core::Result<core::Bytes> ReadShard(libp2p::Stream& stream, const std::string& peer,
                                    const ShardRequest& request) {
  const std::string header = EncodeShardRequest(request);
  if (auto st = libp2p::WriteLengthPrefixed(stream, core::AsBytes(header)); !st) {
    return core::Fail(st.error());
  }
  (void)stream.CloseWrite();
  uint8_t status = 0;
  if (auto st = libp2p::ReadFull(stream, std::span<uint8_t>(&status, 1)); !st) {
    return core::Fail(st.error());
  }
  if (status != kStatusOK) {
    return core::Fail("shard peer " + peer + ": status " + std::to_string(status));
  }
  core::Bytes out;
  uint8_t buf[65536];
  for (;;) {
    auto n = stream.Read(buf);
    if (!n) return core::Fail(n.error());
    // No length is sent ahead: the shard ends where the peer closes its side.
    if (*n == 0) break;
    // Tested before appending, so out does not grow past the limit; a shard of exactly
    // kMaxShardSize bytes passes.
    if (out.size() + *n > kMaxShardSize) {
      stream.Reset();
      return core::Fail("shard from " + peer + " exceeds " + std::to_string(kMaxShardSize) +
                        " bytes");
    }
    out.insert(out.end(), buf, buf + *n);
  }
  stream.Close();
  if (auto st = VerifyShard(request.hash, request.cid, out); !st) {
    return core::Fail(core::Error::Wrap("shard peer " + peer, st.error()));
  }
  return out;
}

}  // namespace

core::Result<core::Bytes> FetchShardP2P(libp2p::Deadline deadline, libp2p::Host* host,
                                        const std::string& peer,
                                        const std::vector<std::string>& addrs,
                                        const ShardRequest& request,
                                        const std::function<bool()>& gone) {
  if (request.hash.empty()) return core::Fail("p2pnet: shard request needs a hash");
  ASSIGN_OR_RETURN(auto s, OpenProviderStream(deadline, host, peer, addrs, kShardProtocol));
  ResetWhenGone watch(s, gone);
  auto read = ReadShard(*s, peer, request);
  // Asked before the result is used, so the read error that a reset causes is reported as the
  // client's departure. A shard read completely just before the reset is dropped as well.
  if (watch.Went()) return core::Fail("shard peer " + peer + ": the client has gone");
  return read;
}

}  // namespace zelk::p2pnet
