// The queries of intents, upload sessions and receipts.
#include "platform/chain/sdk_context.h"
#include "platform/core/shard_geometry.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/keys/intent_keys.h"
#include "x/storage/keeper/core/keys/key_bytes.h"
#include "x/storage/keeper/core/keys/session_keys.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/core/state/prefix_rows.h"
#include "x/storage/keeper/service/queries/deal_views.h"
#include "x/storage/keeper/service/queries/query_scans.h"
#include "x/storage/keeper/service/queries/query_server.h"
#include "x/storage/keeper/service/queries/query_text.h"
#include "x/storage/keeper/upload/sessions/session_store.h"
#include "x/storage/types/module/module_errors.h"

namespace zelk::storage::keeper {
namespace {

constexpr uint32_t kInvalidRequestCode = 1101;

// A status error of the walk (an invalid page key) unchanged; any other failure as internal.
core::Error PassOrInternal(const core::Error& e) {
  return chain::QueryStatusCode(e) ? e : Internal(e);
}

// The key must hold at least at + 32 bytes; walkIndexPage checks the full width before a visitor
// sees a key.
Hash HashAt(core::ByteView key, size_t at) {
  Hash id{};
  std::copy(key.begin() + static_cast<std::ptrdiff_t>(at),
            key.begin() + static_cast<std::ptrdiff_t>(at + 32), id.begin());
  return id;
}

// The module's registered "invalid request" behind a detail.
core::Error InvalidRequest(const std::string& detail) {
  return core::Error::OfKind({kModuleCodespace, kInvalidRequestCode}, detail + ": invalid request");
}

// The length is tested before the copy because the target is a fixed 32 bytes; a longer input
// would write past it.
core::Result<Hash> queryIntentID(core::ByteView bytes) {
  if (bytes.size() != 32) {
    return std::unexpected(
        InvalidArgument("intent id must be 32 bytes, got " + std::to_string(bytes.size())));
  }
  Hash id{};
  std::copy(bytes.begin(), bytes.end(), id.begin());
  return id;
}

// The intent under a 32-byte id: internal on a failed read, "intent %x not found".
core::Result<storage::Intent> IntentByBytes(const Keeper& k, chain::Context& ctx,
                                            core::ByteView bytes, Hash& id) {
  ASSIGN_OR_RETURN(id, queryIntentID(bytes));
  auto got = GetIntent(k, ctx, id);
  if (!got) return std::unexpected(Internal(got.error()));
  if (!got->found) return std::unexpected(NotFound("intent " + hex32(id) + " not found"));
  return std::move(got->value);
}

// The intent named by request text: internal on a failed read, "intent %s not found".
core::Result<storage::Intent> IntentByText(const Keeper& k, chain::Context& ctx,
                                           std::string_view text, Hash& id) {
  ASSIGN_OR_RETURN(id, queryHash32(text, "intent_"));
  auto got = GetIntent(k, ctx, id);
  if (!got) return std::unexpected(Internal(got.error()));
  if (!got->found) return std::unexpected(NotFound("intent " + std::string(text) + " not found"));
  return std::move(got->value);
}

// Visits the intents that `owner` holds now, in ascending intent id, through the owner index
// (entries of intents that changed hands are passed over). The visitor answers true to go on.
core::Status ScanOwnerIntents(const Keeper& k, chain::Context& ctx, const Address& owner,
                              const IdVisitor<storage::Intent>& visit) {
  // Holds a failure met inside the walk, since a false answer alone looks like a visitor that has
  // seen enough.
  std::optional<core::Error> failed;
  RETURN_IF_ERROR(ScanPrefixRows(
      k, ctx, OwnerIntentPrefix(owner), [&](const PrefixRow& row) -> core::Result<bool> {
        // The width is tested first because the id is taken from the key's end; a key of another
        // width fails the scan and is not passed over.
        if (row.key.size() != kOwnerIntentKeyLen) {
          failed = core::Error::New("unexpected key width " + std::to_string(row.key.size()) +
                                    " under prefix 0x" + byteHex(prefix::kOwnerIntents));
          return false;
        }
        Hash id{};
        std::copy(row.key.end() - 32, row.key.end(), id.begin());
        auto got = GetIntent(k, ctx, id);
        if (!got) {
          failed = got.error();
          return false;
        }
        // The intent record decides who owns it, not the index row. True here means go on, so a
        // stale row is neither visited nor counted by UserIntents.
        if (!got->found || got->value.Owner != owner) return true;
        return visit(id, got->value);
      }));
  if (failed) return std::unexpected(*failed);
  return {};
}

}  // namespace

core::Result<QueryParamsResponse> StorageQueryServer::Params(const Call& c,
                                                             const QueryParamsRequest&) {
  auto p = GetParams(k_, chain::UnwrapContext(c));
  if (!p) return std::unexpected(Internal(p.error()));
  QueryParamsResponse r;
  r.Params = std::move(*p);
  return r;
}

// Takes the id as raw bytes, as CommitSummary does; IntentView and Receipts take it as text and go
// through IntentByText.
core::Result<QueryIntentResponse> StorageQueryServer::Intent(const Call& c,
                                                             const QueryIntentRequest& req) {
  Hash id{};
  ASSIGN_OR_RETURN(storage::Intent in,
                   IntentByBytes(k_, chain::UnwrapContext(c), req.IntentId, id));
  QueryIntentResponse r;
  r.Intent = intentInfoView(in);
  return r;
}

core::Result<QueryCommitSummaryResponse> StorageQueryServer::CommitSummary(
    const Call& c, const QueryCommitSummaryRequest& req) {
  chain::Context& ctx = chain::UnwrapContext(c);
  Hash id{};
  ASSIGN_OR_RETURN(storage::Intent in, IntentByBytes(k_, ctx, req.IntentId, id));
  // The read needs the intent's segment count, which is why the intent is loaded first. That also
  // gives an unknown intent and an intent without a summary different not-found messages.
  auto summary = GetCommitSummary(k_, ctx, id, in.SegmentCount);
  if (!summary) return std::unexpected(Internal(summary.error()));
  if (!summary->found) {
    return std::unexpected(NotFound("commit summary for " + hex32(id) + " not found"));
  }
  QueryCommitSummaryResponse r;
  r.Summary = commitSummaryView(summary->value);
  return r;
}

core::Result<QueryIntentViewResponse> StorageQueryServer::IntentView(
    const Call& c, const QueryIntentViewRequest& req) {
  chain::Context& ctx = chain::UnwrapContext(c);
  Hash id{};
  ASSIGN_OR_RETURN(storage::Intent in, IntentByText(k_, ctx, req.IntentId, id));
  auto view = intentView(k_, ctx, id, in);
  // A missing segment row or release tranche reported by intentView reaches the client as an
  // internal error, not as not-found.
  if (!view) return std::unexpected(Internal(view.error()));
  QueryIntentViewResponse r;
  r.Intent = std::move(*view);
  return r;
}

// Answers in full or fails: there is no page key, and passing the cap refuses the whole query
// instead of returning a cut list. An empty User walks the intents of the whole chain; otherwise
// the owner index is walked.
core::Result<QueryUserIntentsResponse> StorageQueryServer::UserIntents(
    const Call& c, const QueryUserIntentsRequest& req) {
  chain::Context& ctx = chain::UnwrapContext(c);
  std::optional<Address> user;
  if (!req.User.empty()) {
    ASSIGN_OR_RETURN(Address a, queryAddr20(req.User));
    user = a;
  }
  QueryUserIntentsResponse r;
  std::optional<core::Error> recorded;
  uint64_t count = 0;
  auto visit = [&](const Hash& id, const storage::Intent& in) {
    // Incremented before the test, so exactly kUserIntentsCap intents pass and the next one fails
    // before its view is built. With a cap of 3, the fourth visit would be refused.
    if (++count > kUserIntentsCap) {
      const std::string cap = std::to_string(kUserIntentsCap);
      recorded = InvalidRequest(user ? "user_intents: user " + req.User + " owns more than " + cap +
                                           " intents on chain; chain_stats reports the totals"
                                     : "user_intents: no user filter and more than " + cap +
                                           " intents on chain; pass user to narrow the scan");
      return false;
    }
    auto view = intentView(k_, ctx, id, in);
    if (!view) {
      recorded = view.error();
      return false;
    }
    r.Intents.push_back(std::move(*view));
    return true;
  };
  core::Status walked =
      user ? ScanOwnerIntents(k_, ctx, *user, visit) : scanIntents(k_, ctx, visit);
  if (!walked) return std::unexpected(Internal(walked.error()));
  // Returned unwrapped, so the cap's refusal keeps its module codespace and code instead of
  // becoming internal.
  if (recorded) return std::unexpected(*recorded);
  return r;
}

core::Result<QueryIntentsByRootResponse> StorageQueryServer::IntentsByRoot(
    const Call& c, const QueryIntentsByRootRequest& req) {
  chain::Context& ctx = chain::UnwrapContext(c);
  ASSIGN_OR_RETURN(Hash root, queryHash32(req.FileRoot, ""));
  QueryIntentsByRootResponse r;
  std::optional<core::Error> recorded;
  // walkIndexPage keeps the cursor: it starts at req.PageKey, or at the first row when that is
  // empty, and fills r.NextKey when rows remain after the page.
  core::Status walked = walkIndexPage(
      k_, ctx, IntentsByRootPrefix(root), kIntentByRootKeyLen, req.PageKey, PageSize(req.Limit),
      [&](core::ByteView key) -> core::Result<bool> {
        // The id follows 34 bytes, the width of two prefix bytes and a 32-byte root.
        const Hash id = HashAt(key, 34);
        ASSIGN_OR_RETURN(Found<storage::Intent> in, GetIntent(k_, ctx, id));
        // False means that the row does not use up a place in the page, and the walk goes on; in
        // ScanPrefixRows visitors false ends the walk. The root is compared with the record, so a
        // stale index row is left out.
        if (!in.found || in.value.FileRoot != root) return false;
        auto view = intentView(k_, ctx, id, in.value);
        if (!view) return std::unexpected(view.error());
        r.Intents.push_back(std::move(*view));
        return true;
      },
      r.NextKey);
  if (!walked) return std::unexpected(PassOrInternal(walked.error()));
  return r;
}

core::Result<QueryUploadSessionResponse> StorageQueryServer::UploadSession(
    const Call& c, const QueryUploadSessionRequest& req) {
  ASSIGN_OR_RETURN(Hash id, queryHash32(req.SessionId, "session_"));
  auto got = GetUploadSession(k_, chain::UnwrapContext(c), id);
  if (!got) return std::unexpected(Internal(got.error()));
  if (!got->found) {
    return std::unexpected(NotFound("upload session " + req.SessionId + " not found"));
  }
  QueryUploadSessionResponse r;
  r.Session = sessionView(id, got->value);
  return r;
}

core::Result<QueryUserUploadSessionsResponse> StorageQueryServer::UserUploadSessions(
    const Call& c, const QueryUserUploadSessionsRequest& req) {
  chain::Context& ctx = chain::UnwrapContext(c);
  ASSIGN_OR_RETURN(Address user, queryAddr20(req.User));
  QueryUserUploadSessionsResponse r;
  core::Status walked = walkIndexPage(
      k_, ctx, SessionOwnerPrefix(user), kSessionOwnerKeyLen, req.PageKey, PageSize(req.Limit),
      [&](core::ByteView key) -> core::Result<bool> {
        // Two prefix bytes and a 20-byte owner address come before the session id.
        const Hash id = HashAt(key, 22);
        ASSIGN_OR_RETURN(Found<storage::UploadSession> s, GetUploadSession(k_, ctx, id));
        // A session that is gone or has another owner takes no place in the page.
        if (!s.found || s.value.Owner != user) return false;
        r.Sessions.push_back(sessionView(id, s.value));
        return true;
      },
      r.NextKey);
  if (!walked) return std::unexpected(PassOrInternal(walked.error()));
  return r;
}

core::Result<QueryReceiptsResponse> StorageQueryServer::Receipts(const Call& c,
                                                                 const QueryReceiptsRequest& req) {
  chain::Context& ctx = chain::UnwrapContext(c);
  Hash id{};
  ASSIGN_OR_RETURN(storage::Intent in, IntentByText(k_, ctx, req.IntentId, id));
  auto views = receiptViews(k_, ctx, id, in);
  if (!views) return std::unexpected(Internal(views.error()));
  QueryReceiptsResponse r;
  r.Receipts = std::move(*views);
  return r;
}

// Goes from a shard hash to receipts through the index, then checks each row against the intent
// and the receipt before showing it. The index key carries intent id and slot, so one shard hash
// can lead to several receipts, hence the paging.
core::Result<QueryReceiptsResponse> StorageQueryServer::ReceiptsByShard(
    const Call& c, const QueryReceiptsByShardRequest& req) {
  chain::Context& ctx = chain::UnwrapContext(c);
  // Tested apart to name the missing field before the text is parsed as a hash.
  if (req.ShardHash.empty()) return std::unexpected(InvalidArgument("shard_hash is required"));
  ASSIGN_OR_RETURN(Hash shard, queryHash32(req.ShardHash, ""));
  QueryReceiptsResponse r;
  core::Status walked = walkIndexPage(
      k_, ctx, ReceiptsByShardPrefix(shard), kReceiptByShardKeyLen, req.PageKey,
      PageSize(req.Limit),
      [&](core::ByteView key) -> core::Result<bool> {
        const Hash id = HashAt(key, 34);
        // The slot is the big-endian number in bytes 66 and 67, right after the 32-byte intent id
        // at 34.
        const auto slot = static_cast<uint16_t>(ReadBigEndian(key, 66, 2));
        ASSIGN_OR_RETURN(Found<storage::Intent> in, GetIntent(k_, ctx, id));
        // receiptView requires a slot inside the intent, so the bound is tested before the receipt
        // is read. At six shards a segment, an intent of 2 segments has slots 0 to 11, and a row
        // for slot 12 is passed over.
        if (!in.found ||
            uint32_t{slot} >= uint32_t{in.value.SegmentCount} * core::kShardsPerSegment) {
          return false;
        }
        ASSIGN_OR_RETURN(Found<Receipt> receipt, GetReceipt(k_, ctx, id, slot));
        // The stored receipt has the last word: a slot that now holds a receipt for another shard
        // hash is left out.
        if (!receipt.found || receipt.value.ShardHash != shard) return false;
        r.Receipts.push_back(receiptView(k_, ctx, id, in.value, slot, receipt.value));
        return true;
      },
      r.NextKey);
  if (!walked) return std::unexpected(PassOrInternal(walked.error()));
  return r;
}

// The router gets a plain pointer and the caller keeps ownership, so the server has to stay alive
// while queries can reach it.
core::Status RegisterStorageQueryServer(chain::GrpcQueryRouter& router,
                                        StorageQueryServer& server) {
  return router.Register(storage::Query_ServiceDesc(), &server);
}

}  // namespace zelk::storage::keeper
