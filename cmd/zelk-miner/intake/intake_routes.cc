#include "cmd/zelk-miner/intake/intake_routes.h"

#include <mutex>
#include <optional>
#include <string>

#include "cmd/zelk-miner/core/disk_guard.h"
#include "cmd/zelk-miner/core/miner.h"
#include "cmd/zelk-miner/intake/arriving_shard_file.h"
#include "cmd/zelk-miner/intake/batch_answer.h"
#include "cmd/zelk-miner/intake/chunked_staging.h"
#include "cmd/zelk-miner/intake/p2p_intake.h"
#include "cmd/zelk-miner/intake/slots.h"
#include "cmd/zelk-miner/intake/status_capture.h"
#include "cmd/zelk-miner/intake/uploader_identity.h"
#include "cmd/zelk-miner/intake/serve_gate.h"
#include "cmd/zelk-miner/intake/shard_serve_line.h"
#include "cmd/zelk-miner/intake/served_shard.h"
#include "cmd/zelk-miner/intake/sign_batch.h"
#include "cmd/zelk-miner/intake/upload_body.h"
#include "cmd/zelk-miner/service/upload_server.h"
#include "cmd/zelk-miner/store/shard_hash_rules.h"
#include "cmd/zelk-miner/store/shard_keys.h"
#include "cmd/zelk-miner/text/lower_text.h"
#include "legacysign/receipt.h"
#include "p2pnet/shard_upload.h"
#include "platform/core/go_json.h"
#include "platform/core/parse_number.h"
#include "platform/core/strconv.h"
#include "platform/http/errors.h"
#include "platform/os/errno_error.h"
#include "uploadauth/envelope.h"
#include "uploadauth/errors.h"

namespace zelk::miner {
namespace {

constexpr uint64_t kMaxUploadBody = kMaxUploadDocument;

void WriteReceipt(http::ResponseWriter& w, const legacysign::MinerReceipt& r) {
  w.header().Set("Content-Type", "application/json");
  w.WriteHeader(201);
  (void)w.Write(core::GoJsonOrdered(legacysign::ToJson(r)) + "\n");
}

class IntakeRoutes final : public UploadRoutes {
 public:
  explicit IntakeRoutes(WallClock clock) : clock_(std::move(clock)) {}

  void Register(http::ServeMux& mux, Miner& miner) override {
    Bind(miner);
    mux.Handle("POST /upload",
               [this](http::ResponseWriter& w, http::ServerRequest& r) { Upload(w, r); });
    mux.Handle("GET /upload/resume",
               [this](http::ResponseWriter& w, http::ServerRequest& r) { Resume(w, r); });
    mux.Handle("POST /sign-batch",
               [this](http::ResponseWriter& w, http::ServerRequest& r) { SignBatch(w, r); });
    mux.Handle("GET /shards/{name}",
               [this](http::ResponseWriter& w, http::ServerRequest& r) { GetShard(w, r); });
  }

  P2PIntake& P2P(Miner& miner) override {
    Bind(miner);
    return *p2p_;
  }

 private:
  // The state both sides share, made once for the miner record.
  void Bind(Miner& miner) {
    std::call_once(bound_, [&] {
      miner_ = &miner;
      auth_ = std::make_unique<UploadAuthorizer>(miner, nonces_, clock_);
      intake_ = std::make_unique<UploadIntake>(miner, *auth_);
      staging_ = std::make_unique<ChunkStaging>(*intake_);
      gate_ = std::make_unique<ServeGate>(miner, clock_);
      signer_ = std::make_unique<BatchSigner>(miner, *auth_);
      p2p_ = std::make_unique<P2PIntake>(miner, *auth_, *intake_, *staging_, *gate_, uploads_,
                                          *signer_, sign_batches_);
    });
  }

  void Upload(http::ResponseWriter& raw, http::ServerRequest& r) {
    StatusCapture w(raw);
    struct Count {
      StatusCapture& w;
      Miner& m;
      ~Count() { m.metrics.RecordUpload(w.StatusCode() >= 200 && w.StatusCode() <= 299); }
    } count{w, *miner_};
    if (!uploads_.TryAcquire()) {
      WriteJSON(w, 429, {{"error", p2pnet::kTooManyUploadsText}});
      return;
    }
    SlotHold hold(uploads_);
    // Without a connection (a handler test) there is no deadline to set.
    (void)w.SetReadDeadline(std::chrono::steady_clock::now() + UploadServer::kBodyReadTimeout);
    if (DiskGuard* disk = miner_->disk.load(); disk != nullptr && disk->Low()) {
      WriteJSON(w, 507, {{"error", DataVolumeNearlyFull().Text()},
                         {"free_bytes", disk->FreeBytes()},
                         {"reserve_bytes", disk->Reserve()}});
      return;
    }
    r.LimitBody(kMaxUploadBody);
    const std::string offset_text = r.QueryValue("offset");
    // A body of a declared length has its shard decoded and hashed while it arrives, and a
    // single-shot one has the decoded bytes written to disk meanwhile as well. A refusal drops
    // that file before its answer goes out.
    std::optional<ShardStreamDecoder> stream;
    std::optional<ArrivingShardFile> early;
    if (auto n = r.ContentLength(); n && *n <= kMaxUploadBody) {
      stream.emplace(*n);
      if (offset_text.empty()) {
        early.emplace(miner_->Store(), miner_->disk.load(), stream->Capacity());
      }
    }
    auto body = stream ? r.ReadAllBody([&](std::string_view so_far) {
      stream->Feed(so_far);
      if (early) early->Offer(stream->Settled());
    })
                       : r.ReadAllBody();
    if (!body) {
      if (early) early->Drop();
      if (body.error().Is(http::kRequestTooLarge)) {
        WriteJSON(w, 413, {{"error", "upload body exceeds the 64 MiB limit"}});
      } else {
        WriteJSON(w, 400, {{"error", body.error().Text()}});
      }
      return;
    }
    // The document's refusal comes before its data's; the envelope headers below refuse
    // nothing, so the data is decoded with the document.
    auto upload = ReadUploadBody(*body, stream ? &*stream : nullptr);
    if (!upload) {
      if (early) early->Drop();
      WriteJSON(w, 400, {{"error", miner_->Store().PeerText(upload.error())}});
      return;
    }
    body->clear();
    body->shrink_to_fit();
    UploadRequest* doc = &upload->doc;
    if (!doc->auth && !core::TrimSpace(r.header().Get(uploadauth::kSignatureHeader)).empty()) {
      // Malformed headers leave the document without an envelope; the checks then decide.
      // The window is the chain's: judged by the local clock less its known skew.
      const int64_t now = miner_->chain_clock.ChainNow(UnixSeconds(clock_()));
      if (auto env = uploadauth::EnvelopeFromHeaders(r.header(), now)) {
        doc->auth = std::move(*env);
      } else if (env.error().Is(uploadauth::KindOf(uploadauth::Reason::kExpired)) ||
                 env.error().Is(uploadauth::KindOf(uploadauth::Reason::kTooFarAhead))) {
        doc->auth_refused = env.error();
      }
    }
    const core::ByteView data = upload->shard.View();
    // Bytes written early that are not this shard's (its data was decoded afresh) go at once;
    // a file that holds them gets the rest now.
    if (early && early->FileFor(data) == nullptr) early->Drop();
    if (early) early->Complete(data);
    if (offset_text.empty()) {
      Acceptance a = intake_->AcceptUpload(r.Context(), data, false, std::move(*doc),
                                           &upload->digests, early ? &*early : nullptr);
      if (early) early->Drop();
      if (a.error) {
        WriteJSON(w, a.status, {{"error", miner_->Store().PeerText(*a.error)}});
      } else {
        WriteReceipt(w, *a.receipt);
      }
      return;
    }
    auto offset = core::ParseInt(offset_text, 10, 64);
    if (!offset) {
      WriteJSON(w, 400, {{"error", "invalid offset"}});
      return;
    }
    const std::string final_text = r.QueryValue("final");
    const bool final = final_text == "1" || final_text == "true";
    ChunkOutcome c = staging_->AcceptChunk(r.Context(), UploaderIdentity(r.RemoteAddr()), data,
                                           *offset, final, false, *doc);
    if (c.error) {
      const int status = c.error->Is(kOffsetMismatch)     ? 409
                         : IsStorageClassError(*c.error) ? 507
                                                         : 400;
      WriteJSON(w, status,
                {{"error", miner_->Store().PeerText(*c.error)}, {"received", c.received}});
    } else if (final && c.receipt) {
      WriteReceipt(w, *c.receipt);
    } else {
      WriteJSON(w, 202, {{"received", c.received}});
    }
  }

  void Resume(http::ResponseWriter& w, http::ServerRequest& r) {
    const std::string intent = r.QueryValue("intent"), hash = r.QueryValue("hash");
    if (intent.empty() || hash.empty()) {
      WriteJSON(w, 400, {{"error", "intent and hash are required"}});
      return;
    }
    const std::string owner = staging_->StagingOwner(intent, hash);
    if (!owner.empty() && ChunkStaging::OwnerClient(owner) != UploaderIdentity(r.RemoteAddr())) {
      WriteJSON(w, 404, {{"error", "no staged upload for this client"}});
      return;
    }
    WriteJSON(w, 200, {{"received", staging_->PartialSize(intent, hash)}});
  }

  void SignBatch(http::ResponseWriter& w, http::ServerRequest& r) {
    const BatchAnswer answer = AnswerSignBatch(*miner_, *signer_, sign_batches_, r.Context(), [&] {
      r.LimitBody(kMaxSignBatchBody);
      return r.ReadAllBody();
    });
    WriteJSON(w, answer.status, answer.body);
  }

  void GetShard(http::ResponseWriter& w, http::ServerRequest& r) {
    // Shards are read by pages of other origins (the desktop's and the browser interface's
    // download engines fetch them by hash and check every byte against it); the serve gate
    // below decides what is served, whoever asks.
    w.header().Set("Access-Control-Allow-Origin", "*");
    std::string name = r.PathValue("name");
    if (name.ends_with(".bin")) name.resize(name.size() - 4);
    const std::string intent = r.QueryValue("intent");
    // Every shard, the flat legacy ones included, passes the gate for the intent asked for; the
    // store hands a flat legacy shard only to a request that names an intent.
    if (!gate_->ServableIntent(r.Context(), intent)) {
      http::WriteError(w, "shard is not available", 403);
      return;
    }
    // Read, checked and sent in its turn (shard_serve_line.h); a reader that went away while
    // it waited gets nothing.
    auto turn = serve_line_.Take([&] { return r.ClientGone(); }, r.Context());
    if (!turn) return;
    w.HoldUntilSent(std::move(*turn));
    auto shard = miner_->Store().Open(intent, name);
    if (!shard) {
      NoShard(w, shard.error());
      return;
    }
    // A shard whose check record still holds for the open file was checked since it was
    // last written (shard_check.h); any other is read and checked now, and recorded.
    const int64_t now = UnixSeconds(clock_());
    const std::string key = CheckKey(name);
    uint64_t size = shard->size;
    if (!miner_->Store().CheckHolds(*shard, key, now)) {
      auto bytes = shard->file.ReadAt(0, shard->size);
      if (!bytes) {
        NoShard(w, bytes.error());
        return;
      }
      const core::ByteView view(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
      if (auto st = VerifyStoredShard(name, "", shard->location, view); !st) {
        // Logged the first time only: a reader that retries every second must not fill the
        // log with one line each time (the store's health counts the repeats).
        miner_->metrics.RecordIntegrityFailure();
        miner_->Store().DropCheck(intent, name);
        if (miner_->Store().Health().IntegrityFailed(ShardKey(name))) {
          miner_->Log()("shard serve: integrity check failed for " + name + " (intent " +
                        core::Quote(intent) + "): " + st.error().Text());
        }
        http::WriteError(w, "shard failed integrity check", 500);
        return;
      }
      if (!key.empty() && bytes->size() == shard->size) {
        miner_->Store().RecordCheck(shard->location.path, shard->info, key, view, now);
      }
      size = bytes->size();
    }
    // The checked bytes go from the file itself, after the handler returns, in bounded
    // pieces; a copy read for the check is gone by then.
    w.header().Set("Content-Type", "application/octet-stream");
    w.WriteHeader(200);
    if (w.SendFile(shard->file.Fd(), 0, size)) miner_->metrics.RecordShardServed();
  }

  // A shard that cannot be read: "404 page not found" when its file went missing (ENOENT).
  static void NoShard(http::ResponseWriter& w, const core::Error& e) {
    http::WriteError(w, os::IsNotExist(e) ? "404 page not found" : "shard unavailable", 404);
  }

  // The digest a check of `name` compares the bytes with (one leading "0x" removed, lower
  // case), when that is also the shard key the store found the file by; "" otherwise (a name
  // with blanks around it): such a name is checked on every request, as the check decides.
  static std::string CheckKey(std::string_view name) {
    std::string key = LowerAscii(name.starts_with("0x") ? name.substr(2) : name);
    return key == ShardKey(name) ? key : "";
  }

  WallClock clock_;
  Miner* miner_ = nullptr;
  uploadauth::NonceCache nonces_{uploadauth::kMinerNonceCapacity};
  Slots uploads_{8}, sign_batches_{8};
  ShardServeLine serve_line_;
  std::unique_ptr<UploadAuthorizer> auth_;
  std::unique_ptr<UploadIntake> intake_;
  std::unique_ptr<ChunkStaging> staging_;
  std::unique_ptr<ServeGate> gate_;
  std::unique_ptr<BatchSigner> signer_;
  std::unique_ptr<P2PIntake> p2p_;
  std::once_flag bound_;
};

}  // namespace

std::unique_ptr<UploadRoutes> NewIntakeRoutes(WallClock clock) {
  return std::make_unique<IntakeRoutes>(std::move(clock));
}

}  // namespace zelk::miner
