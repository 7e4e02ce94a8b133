/*
 * Answers upload, fetch and batch signing requests of network peers with the miner's shared
 * checks, staging, store and signer. An upload is first authorised from its document and size;
 * Upload then parses the document it is given anew, takes a slot and hands a whole shard to the
 * intake or a chunk to the staging. Fetch asks the serve gate, opens the shard, reads it whole and
 * verifies it before returning bytes. The object keeps only references, so limits and caches are
 * shared with their other users.
 */
#include "cmd/zelk-miner/intake/p2p_intake.h"

#include "cmd/zelk-miner/core/miner.h"
#include "cmd/zelk-miner/text/lower_text.h"
#include "cmd/zelk-miner/intake/served_shard.h"
#include "cmd/zelk-miner/store/shard_keys.h"
#include "legacysign/receipt.h"
#include "p2pnet/shard_verify.h"
#include "platform/core/go_json.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"

namespace zelk::miner {
namespace {

core::Bytes ReceiptJson(const legacysign::MinerReceipt& r) {
  return core::ToBytes(core::GoJsonOrdered(legacysign::ToJson(r)));
}

}  // namespace

core::Error P2PIntake::PeerError(const core::Error& e) const {
  return core::Error::WrapText(miner_.Store().PeerText(e), e);
}

core::Result<UploadRequest> ParseP2PUploadDocument(std::string_view meta) {
  auto doc = ParseUploadRequest(meta);
  if (!doc) return core::Fail(core::Error::Wrap("invalid upload document", doc.error()));
  // Over p2p the shard's bytes arrive as the separate body, so a document that also carries data
  // is refused instead of one copy being silently preferred.
  if (!doc->data_base64.empty()) {
    return core::Fail("upload document must not carry data_base64 over p2p");
  }
  return doc;
}

http::CancelToken P2PIntake::Token(libp2p::Deadline deadline) const {
  http::CancelToken background;
  // A call without a deadline gets the plain token, with no time limit added here.
  return deadline ? background.WithDeadline(*deadline) : background;
}

BatchAnswer P2PIntake::SignBatch(libp2p::Deadline deadline, std::string_view body) {
  // The body is already in memory, so the callback only copies it and cannot fail. It captures the
  // view by reference and is valid only during this call.
  return AnswerSignBatch(miner_, signer_, sign_batches_, Token(deadline),
                         [&] { return core::Result<std::string>(std::string(body)); });
}

core::Status P2PIntake::Authorize(libp2p::Deadline deadline, std::string_view meta, int64_t size,
                                  int64_t offset, bool) {
  ASSIGN_OR_RETURN(auto doc, ParseP2PUploadDocument(meta));
  // A positive size argument wins over the document's: size 1000 with shard_size 4096 checks 1000,
  // size 0 checks 4096.
  const int64_t effective = size > 0 ? size : doc.shard_size;
  if (effective <= 0) return core::Fail("shard size is required for upload auth");
  // The upload routes' shared slots are full: refused before the envelope's nonce is recorded,
  // so that the same authorisation can be sent again shortly.
  if (!uploads_.TryAcquire()) return core::Fail(std::string(p2pnet::kTooManyUploadsText));
  // This was only a probe. Upload takes its own slot and can still be refused if others fill the
  // pool in between.
  uploads_.Release();
  const http::CancelToken cancel = Token(deadline);
  if (offset > 0) return auth_.AuthorizeAssignment(cancel, effective, nullptr, doc);
  // An id of whitespace alone counts as missing. Continuation chunks have returned above and do
  // not reach this check.
  if (core::TrimSpace(doc.intent_id).empty()) return core::Fail("intent id is required");
  auto signer = auth_.AuthorizeUpload(cancel, effective, doc);
  if (!signer) return core::Fail(signer.error());
  return {};
}

core::Result<core::Bytes> P2PIntake::Upload(const p2pnet::UploadContext& ctx,
                                            std::string_view meta, core::ByteView body,
                                            int64_t offset, bool final) {
  ASSIGN_OR_RETURN(auto doc, ParseP2PUploadDocument(meta));
  if (!uploads_.TryAcquire()) return core::Fail(std::string(p2pnet::kTooManyUploadsText));
  // Made only after the acquire succeeded, so the refusal above never gives back a slot it did not
  // take.
  SlotHold hold(uploads_);
  const http::CancelToken cancel = Token(ctx.deadline);
  // Offset 0 alone does not mean a whole shard: without final it is the first chunk and goes to
  // the staging below.
  if (offset == 0 && final) {
    Acceptance a = intake_.AcceptUpload(cancel, body, ctx.authorized, std::move(doc));
    if (a.error) return core::Fail(PeerError(*a.error));
    return ReceiptJson(*a.receipt);
  }
  ChunkOutcome c =
      staging_.AcceptChunk(cancel, "peer:" + ctx.peer, body, offset, final, ctx.authorized, doc);
  if (c.error) return core::Fail(PeerError(*c.error));
  if (final && c.receipt) return ReceiptJson(*c.receipt);
  return core::ToBytes(core::GoJsonOrdered({{"received", c.received}}));
}

core::Result<core::Bytes> P2PIntake::Fetch(libp2p::Deadline deadline,
                                           const p2pnet::ShardRequest& req) {
  // Asked before the store is opened, so a refused intent gets the same answer whether or not the
  // shard is held.
  if (!gate_.ServableIntent(Token(deadline), req.intent)) {
    return core::Fail("shard's deal is not servable");
  }
  std::string key = LowerAscii(req.hash);
  // Lowercasing comes first so that "0XAB12" loses its prefix too and becomes "ab12".
  if (key.starts_with("0x")) key.erase(0, 2);
  // The CID picks the shard only when no hash is left; when both are given, the CID still takes
  // part in the verification below.
  if (key.empty() && !req.cid.empty()) {
    ASSIGN_OR_RETURN(key, p2pnet::HashFromCID(req.cid));
  }
  if (key.empty()) return core::Fail("shard request needs a hash or a sha2-256 cid");
  // What the store answers goes to the peer: never with a path of this machine.
  auto shard = miner_.Store().Open(req.intent, key);
  if (!shard) return core::Fail(PeerError(shard.error()));
  auto text = shard->file.ReadAt(0, shard->size);
  if (!text) return core::Fail(PeerError(text.error()));
  core::Bytes bytes(text->begin(), text->end());
  if (auto st = VerifyStoredShard(req.hash, req.cid, shard->location, bytes); !st) {
    miner_.metrics.RecordIntegrityFailure();
    miner_.Store().DropCheck(req.intent, key);
    if (miner_.Store().Health().IntegrityFailed(ShardKey(key))) {
      miner_.Log()("shard fetch: integrity check failed for " + key + " (intent " +
                   core::Quote(req.intent) + "): " + st.error().Text());
    }
    return core::Fail(st.error());
  }
  // Counted once the bytes have passed verification, before they are sent to the peer.
  miner_.metrics.RecordShardServed();
  return bytes;
}

}  // namespace zelk::miner
