/*
 * Answers the gateway's storage reads (key envelopes and shares, collections and their records and
 * files, storage quotes, shard providers, miner exit status) from the node's chain.
 * AnswerNodeStorageRoute picks a handler by the matched route; the handler turns the query string,
 * path segment or body into a module query, sends it through Ask, and shapes the answer as JSON.
 * The quote instead computes its figures with keeper functions inside ReadState. Failures travel
 * as ready-made FakeReply values, which handlers pass on or, for some lookups, turn from 400 into
 * 404. Nothing is kept between requests.
 */
#include "testing/fakenet/node/node_storage_routes.h"

#include <map>
#include <set>
#include <string>

#include "platform/core/bigint.h"
#include "platform/core/json_reader.h"
#include "platform/core/parse_number.h"
#include "platform/core/status_macros.h"
#include "proto/zelk/storage/query.zpb.h"
#include "testing/fakenet/node/node_query.h"
#include "testing/fakenet/node/node_state_routes.h"
#include "testing/fakenet/request_target.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/money/economics/quotes.h"
#include "x/storage/types/params/fees.h"

namespace zelk::fakenet {
namespace {

using nlohmann::json;

// Envelope pages read for a share id filter, and the most envelopes read for it.
constexpr uint32_t kEnvelopePage = 1000;
constexpr size_t kEnvelopesMost = 10'000;

// A whole number of the query string: absent gives `fallback`, unreadable nothing.
std::optional<int64_t> QueryInt(const RequestTarget& t, std::string_view key, int64_t fallback) {
  const std::string text = t.Query(key);
  // Empty text counts as absent, so "limit=" gives the fallback, while "limit=abc" gives nothing
  // and the caller answers 400.
  if (text.empty()) return fallback;
  auto v = core::ParseInt(text, 10, 64);
  return v ? std::optional(static_cast<int64_t>(*v)) : std::nullopt;
}

// Used by both /key-envelopes and /shares, so an envelope reads alike in each. Shares also copies
// its share fields out of this JSON, so a key renamed here would silently drop from the shares.
json EnvelopeJson(const storage::KeyEnvelope& e) {
  json doc = Plain(e);
  BareIntentId(doc);
  return doc;
}

// The envelopes of `ask`'s filters, all pages of them up to kEnvelopesMost, kept when `keep`
// holds.
template <typename Keep>
std::expected<json, FakeReply> EnvelopesWhere(ChainNode& node, storage::QueryKeyEnvelopesRequest ask,
                                              Keep keep) {
  json list = json::array();
  // Overwrites any limit and offset the caller set: this loop does its own paging from the start.
  ask.Limit = kEnvelopePage;
  ask.Offset = 0;
  size_t read = 0;
  // The cap counts envelopes read, not envelopes kept, so a filter that matches little still ends.
  // It is tested between pages, and a page once fetched is looked through whole; with full pages
  // of 1000 the tenth is the last.
  while (read < kEnvelopesMost) {
    auto page = Ask<storage::QueryKeyEnvelopesResponse>(node, "/zelk.storage.Query/KeyEnvelopes",
                                                        ask);
    // A failure on a later page drops what was gathered so far: the caller gets the whole list or
    // the error, not a part of it.
    if (!page) return std::unexpected(page.error());
    for (const storage::KeyEnvelope& e : page->Envelopes) {
      if (keep(e)) list.push_back(EnvelopeJson(e));
    }
    read += page->Envelopes.size();
    // The empty-page test guards the loop: a page marked truncated but holding nothing would move
    // neither the count nor the offset, and the same query would repeat without end.
    if (!page->Truncated || page->Envelopes.empty()) break;
    // Steps by what the page really held, not by the limit asked, so a page shorter than 1000
    // skips nothing. For 2500 envelopes in full pages the offsets are 0, 1000 and 2000.
    ask.Offset += static_cast<uint32_t>(page->Envelopes.size());
  }
  return list;
}

// Reads the filters that /key-envelopes and /shares have in common; paging and the owner are left
// for the caller to set. The recipient is converted only when given, so an absent one stays an
// empty field. Only the exact text "true" includes revoked envelopes; "1" does not.
storage::QueryKeyEnvelopesRequest EnvelopeAsk(const RequestTarget& t) {
  storage::QueryKeyEnvelopesRequest ask;
  ask.IntentId = t.Query("intent_id");
  if (const std::string r = t.Query("recipient"); !r.empty()) ask.Recipient = AskedAddress(r);
  ask.RecipientType = t.Query("recipient_type");
  ask.IncludeRevoked = t.Query("include_revoked") == "true";
  return ask;
}

FakeReply KeyEnvelopes(ChainNode& node, const RequestTarget& t) {
  storage::QueryKeyEnvelopesRequest ask = EnvelopeAsk(t);
  const std::string share = t.Query("share_id");
  // The share id is matched here rather than in the module's query, so matches may lie on
  // different pages and the pages must be walked. On this path limit and offset are not read at
  // all, and "returned" counts the matches.
  if (!share.empty()) {
    auto list = EnvelopesWhere(node, ask, [&](const storage::KeyEnvelope& e) {
      return e.ShareId == share;
    });
    if (!list) return list.error();
    return JsonReply(200, {{"envelopes", *list},
                           {"returned", list->size()},
                           {"truncated", false}});
  }
  auto limit = QueryInt(t, "limit", 0), offset = QueryInt(t, "offset", 0);
  // The range is checked before the casts to 32 bits below; without it a limit of 4294967296 would
  // wrap to 0 and ask for something else.
  if (!limit || !offset || *limit < 0 || *offset < 0 || *limit > UINT32_MAX ||
      *offset > UINT32_MAX) {
    return ErrorReply(400, "invalid limit or offset");
  }
  ask.Limit = static_cast<uint32_t>(*limit);
  ask.Offset = static_cast<uint32_t>(*offset);
  auto answer =
      Ask<storage::QueryKeyEnvelopesResponse>(node, "/zelk.storage.Query/KeyEnvelopes", ask);
  if (!answer) return answer.error();
  json list = json::array();
  for (const storage::KeyEnvelope& e : answer->Envelopes) list.push_back(EnvelopeJson(e));
  return JsonReply(200, {{"envelopes", list},
                         {"returned", answer->Returned},
                         {"truncated", answer->Truncated}});
}

FakeReply Shares(ChainNode& node, const RequestTarget& t) {
  storage::QueryKeyEnvelopesRequest ask = EnvelopeAsk(t);
  const std::string owner = t.Query("owner"), intent_owner = t.Query("intent_owner");
  // Both parameters end up in the one Owner filter, so two different addresses can match nothing
  // and the answer is empty without a query. They are compared after conversion, so one account
  // written as "0x" and as bech32 counts as the same.
  if (!owner.empty() && !intent_owner.empty() &&
      AskedAddress(owner) != AskedAddress(intent_owner)) {
    return JsonReply(200, {{"shares", json::array()}, {"envelopes", json::array()}});
  }
  if (!owner.empty()) ask.Owner = AskedAddress(owner);
  if (!intent_owner.empty()) ask.Owner = AskedAddress(intent_owner);
  const std::string share = t.Query("share_id");
  auto envelopes = EnvelopesWhere(node, ask, [&](const storage::KeyEnvelope& e) {
    // An envelope without a share id belongs to no share and is left out of both lists, even when
    // no share_id is asked for.
    return !e.ShareId.empty() && (share.empty() || e.ShareId == share);
  });
  if (!envelopes) return envelopes.error();
  json shares = json::array();
  std::set<std::string> seen;
  for (const json& e : *envelopes) {
    const std::string id = e.value("share_id", "");
    // A share sent to several recipients has one envelope for each. The first one met gives the
    // share its fields, recipient included; the later ones appear only under "envelopes". Three
    // envelopes with ids a, a, b give two shares and three envelopes.
    if (!seen.insert(id).second) continue;
    json s = {{"share_id", id}};
    for (const char* key : {"intent_id", "owner", "owner_evm", "creator", "recipient",
                            "recipient_evm", "recipient_type", "data_key_hash", "created_at_unix",
                            "expires_at_unix", "revoked"}) {
      // Copies only the keys the envelope has, since the plain form leaves empty fields out;
      // indexing a missing key of a const json is undefined behaviour.
      if (e.contains(key)) s[key] = e[key];
    }
    // The plain form may leave out a false flag, so it is written explicitly and a reader finds
    // "revoked" in every share.
    if (!s.contains("revoked")) s["revoked"] = false;
    shares.push_back(std::move(s));
  }
  return JsonReply(200, {{"shares", shares}, {"envelopes", *envelopes}});
}

FakeReply Collection(ChainNode& node, const std::string& id) {
  storage::QueryCollectionRequest ask;
  ask.CollectionId = id;
  auto answer = Ask<storage::QueryCollectionResponse>(node, "/zelk.storage.Query/Collection", ask);
  // A 400 here means the module refused the id, which the gateway reports as an unknown
  // collection; other failures pass through unchanged. An answer with an empty collection id is
  // also read as absent.
  if (!answer) return answer.error().status == 400 ? ErrorReply(404, "collection not found")
                                                   : answer.error();
  if (answer->Collection.CollectionId.empty()) return ErrorReply(404, "collection not found");
  return JsonReply(200, Plain(answer->Collection));
}

// Shared by Records and CollectionFiles so that both give the same 404 for an unknown collection.
// On success the returned Collection has a non-empty id.
std::expected<storage::QueryCollectionRecordsResponse, FakeReply> RecordsOf(
    ChainNode& node, const std::string& id, const storage::CollectionFilter& filter) {
  storage::QueryCollectionRecordsRequest ask;
  ask.CollectionId = id;
  ask.Filter = filter;
  auto answer = Ask<storage::QueryCollectionRecordsResponse>(
      node, "/zelk.storage.Query/CollectionRecords", ask);
  if (!answer) {
    return std::unexpected(answer.error().status == 400 ? ErrorReply(404, "collection not found")
                                                        : answer.error());
  }
  if (answer->Collection.CollectionId.empty()) {
    return std::unexpected(ErrorReply(404, "collection not found"));
  }
  return answer;
}

FakeReply Records(ChainNode& node, const std::string& id, const RequestTarget& t) {
  storage::CollectionFilter filter;
  filter.Kind = t.Query("kind");
  filter.Key = t.Query("key");
  filter.ParentRecord = t.Query("parent");
  auto after = QueryInt(t, "after", 0), before = QueryInt(t, "before", 0);
  auto limit = QueryInt(t, "limit", 0), offset = QueryInt(t, "offset", 0);
  // The time bounds need only be readable and may be negative. Limit and offset must fit the
  // filter's signed 32-bit fields: 2147483647 passes, 2147483648 answers 400 instead of turning
  // negative in the cast.
  if (!after || !before || !limit || !offset || *limit < 0 || *offset < 0 || *limit > INT32_MAX ||
      *offset > INT32_MAX) {
    return ErrorReply(400, "invalid record filter");
  }
  filter.AfterUnix = *after;
  filter.BeforeUnix = *before;
  filter.Limit = static_cast<int32_t>(*limit);
  filter.Offset = static_cast<int32_t>(*offset);
  filter.Reverse = t.Query("reverse") == "true";
  auto answer = RecordsOf(node, id, filter);
  if (!answer) return answer.error();
  json doc = Plain(*answer);
  // Must come before the loop: an empty list is left out of the plain form, and the answer
  // promises an array.
  ListAt(doc, "records");
  for (json& r : doc["records"]) BareIntentId(r);
  return JsonReply(200, doc);
}

FakeReply UserCollections(ChainNode& node, const RequestTarget& t) {
  storage::QueryUserCollectionsRequest ask;
  ask.User = AskedAddress(t.Query("user"));
  auto answer = Ask<storage::QueryUserCollectionsResponse>(
      node, "/zelk.storage.Query/UserCollections", ask);
  if (!answer) return answer.error();
  json doc = Plain(*answer);
  ListAt(doc, "collections");
  return JsonReply(200, doc);
}

// Joins the collection's records to their intents, with one further query for each record that
// names an intent. Two records naming the same intent give two rows.
FakeReply CollectionFiles(ChainNode& node, const std::string& id) {
  auto answer = RecordsOf(node, id, storage::CollectionFilter{});
  if (!answer) return answer.error();
  json files = json::array();
  for (const storage::DataRecord& r : answer->Records) {
    if (r.IntentId.empty()) continue;
    auto view = NodeIntentView(node, r.IntentId);
    // A record whose intent cannot be read is passed over, whatever the failure, so that one lost
    // intent does not cost the whole listing.
    if (!view) continue;
    json file = {{"record_id", r.RecordId},
                 {"intent_id", view->IntentId},
                 {"file_name", view->FileName},
                 {"file_root", view->FileRoot},
                 {"file_size", view->FileSize},
                 {"kind", r.Kind},
                 {"key", r.Key},
                 {"encrypted", view->GetEncryption() != nullptr &&
                                   !view->GetEncryption()->Algorithm.empty()},
                 {"status", view->Status}};
    BareIntentId(file);
    files.push_back(std::move(file));
  }
  return JsonReply(200, {{"collection_id", answer->Collection.CollectionId}, {"files", files}});
}

// A whole number of a JSON body member: a number or decimal text; absent gives 0.
std::optional<int64_t> BodyInt(const json& doc, const char* key) {
  auto it = doc.find(key);
  // An explicit null counts as absent. Zero therefore stands for both "missing" and "given as 0",
  // and callers must decide what it means.
  if (it == doc.end() || it->is_null()) return 0;
  if (it->is_number_integer()) return it->get<int64_t>();
  // The fraction is cut off, not rounded: 3600.9 gives 3600. Booleans, arrays and objects fall
  // through to the end and give nothing.
  if (it->is_number_float()) return static_cast<int64_t>(it->get<double>());
  if (it->is_string()) {
    auto v = core::ParseInt(it->get<std::string>(), 10, 64);
    if (v) return static_cast<int64_t>(*v);
  }
  return std::nullopt;
}

FakeReply StorageQuote(ChainNode& node, const FakeRequest& request) {
  auto doc = core::ReadJson(request.body);
  if (!doc || !doc->is_object()) return ErrorReply(400, "invalid JSON body");
  // Passing through text gives a value of the json type that BodyInt takes.
  const json body = json::parse(doc->dump());
  auto size = BodyInt(body, "file_size");
  // A missing policy, or one that is not an object, becomes an empty object, so the lookup below
  // finds no duration and moves on to the body's own field.
  const json policy = body.contains("policy") && body["policy"].is_object() ? body["policy"]
                                                                            : json::object();
  auto duration = BodyInt(policy, "duration");
  // The policy's duration wins when it is readable and not zero. With policy.duration 0 and
  // duration_seconds 86400 the quote is for 86400 seconds. With neither given the duration is 0,
  // which passes the check below and goes to the keeper.
  if (!duration || *duration == 0) duration = BodyInt(body, "duration_seconds");
  // Also catches an absent file_size, which BodyInt reads as 0.
  if (!size || *size <= 0) return ErrorReply(400, "file_size must be a positive integer");
  if (!duration || *duration < 0) return ErrorReply(400, "duration must be a whole number of seconds");
  struct Figures {
    core::BigInt deposit, create, batch, finalize, service;
  };
  // The figures are worked out in one callback and returned by value, so they share one context
  // and nothing of the keeper is used after it ends. A failing step leaves the callback with its
  // error, which becomes the text of a 400.
  auto figures = node.ReadState([&](app::ZelkApp& app, chain::Context& ctx) -> core::Result<Figures> {
    if (app.Storage() == nullptr) return core::Fail("storage module is not wired");
    const storage::keeper::Keeper& k = app.Storage()->keeper();
    ASSIGN_OR_RETURN(storage::keeper::IntentQuote quote,
                     storage::keeper::Quote(k, ctx, *size, *duration));
    ASSIGN_OR_RETURN(storage::Params p, storage::keeper::GetParams(k, ctx));
    ASSIGN_OR_RETURN(core::BigInt create, storage::CreateIntentFee(p, *size));
    // A fee the quote leaves unset counts as zero.
    return Figures{quote.storage_fee.value_or(core::BigInt(0)), create,
                   storage::keeper::ParamAmount(p.ServiceFees.BatchCommit),
                   storage::keeper::ParamAmount(p.ServiceFees.Finalize),
                   quote.service_fee.value_or(core::BigInt(0))};
  });
  if (!figures) return ErrorReply(400, figures.error().Text());
  const Figures& f = *figures;
  // Amounts are decimal text because wei values can exceed what a JSON number holds exactly. The
  // total is deposit plus service: 700 and 30 give required_fee 700, non_refundable_fee 30 and
  // total_fee 730. The create, batch and finalize amounts are shown for information and not added
  // again.
  return JsonReply(200, {{"file_size", *size},
                         {"duration_seconds", *duration},
                         {"required_fee", core::ToDecimal(f.deposit)},
                         {"non_refundable_fee", core::ToDecimal(f.service)},
                         {"total_fee", core::ToDecimal(f.deposit + f.service)},
                         {"fee_breakdown",
                          {{"deposit_wei", core::ToDecimal(f.deposit)},
                           {"create_intent_wei", core::ToDecimal(f.create)},
                           {"batch_commit_wei", core::ToDecimal(f.batch)},
                           {"finalize_wei", core::ToDecimal(f.finalize)},
                           {"service_total_wei", core::ToDecimal(f.service)}}}});
}

// The registered endpoint of each miner, read once per answer.
class EndpointBook {
 public:
  explicit EndpointBook(ChainNode& node) : node_(node) {}
  std::string Of(const std::string& miner) {
    // The entry is made before the query, so a failed lookup stays in the book as an empty
    // endpoint: the row is still listed, and the miner is not asked for again in this answer.
    auto [it, fresh] = endpoints_.try_emplace(miner);
    if (fresh) {
      storage::QueryMinerViewRequest ask;
      ask.MinerAddress = AskedAddress(miner);
      auto view = Ask<storage::QueryMinerViewResponse>(node_, "/zelk.storage.Query/MinerView", ask);
      if (view) it->second = view->Miner.Endpoint;
    }
    return it->second;
  }

 private:
  ChainNode& node_;
  std::map<std::string, std::string> endpoints_;
};

FakeReply Providers(ChainNode& node, const RequestTarget& t) {
  const std::string hash = t.Query("shard_hash"), cid = t.Query("shard_cid"),
                    intent = t.Query("intent_id");
  if (hash.empty() && cid.empty() && intent.empty()) {
    return ErrorReply(400, "shard_hash, shard_cid or intent_id is required");
  }
  EndpointBook book(node);
  json list = json::array();
  // A shard hash or cid takes precedence, and intent_id is then ignored. By shard, the providers
  // are the miners with receipts for it; by intent alone, they are the assigned miners, with no
  // look at receipts.
  if (!hash.empty() || !cid.empty()) {
    storage::QueryReceiptsByShardRequest ask;
    ask.ShardHash = hash;
    ask.ShardCid = cid;
    auto answer =
        Ask<storage::QueryReceiptsResponse>(node, "/zelk.storage.Query/ReceiptsByShard", ask);
    if (!answer) return answer.error();
    for (const storage::MinerReceipt& r : answer->Receipts) {
      json row = {{"miner_address", r.MinerAddress},
                  {"endpoint", r.MinerEndpoint.empty() ? book.Of(r.MinerAddress) : r.MinerEndpoint},
                  {"shard_hash", r.ShardHash},
                  {"intent_id", r.IntentId},
                  {"segment_index", r.SegmentIndex},
                  {"shard_index", r.ShardIndex}};
      BareIntentId(row);
      list.push_back(std::move(row));
    }
  } else {
    auto view = NodeIntentView(node, intent);
    if (!view) return view.error();
    for (const storage::StorageAssignment& a : view->Assignments) {
      json row = {{"miner_address", a.MinerAddress},
                  {"endpoint", book.Of(a.MinerAddress)},
                  {"shard_hash", a.ShardHash},
                  {"intent_id", view->IntentId},
                  {"segment_index", a.SegmentIndex},
                  {"shard_index", a.ShardIndex}};
      BareIntentId(row);
      list.push_back(std::move(row));
    }
  }
  return JsonReply(200, {{"providers", list}});
}

FakeReply ExitStatus(ChainNode& node, const std::string& address) {
  storage::QueryMinerExitStatusRequest ask;
  ask.MinerAddress = AskedAddress(address);
  auto answer = Ask<storage::QueryMinerExitStatusResponse>(
      node, "/zelk.storage.Query/MinerExitStatus", ask);
  // As with collections, a refused address and an answer without a status both read as an unknown
  // miner.
  if (!answer) return answer.error().status == 400 ? ErrorReply(404, "miner not found")
                                                   : answer.error();
  if (answer->Status.empty()) return ErrorReply(404, "miner not found");
  json doc = Plain(*answer);
  // Makes both lists arrays even when empty; the loop after it relies on "pending_intents" being
  // one.
  for (const char* list : {"pending_intents", "blockers"}) ListAt(doc, list);
  for (json& p : doc["pending_intents"]) BareIntentId(p);
  // Flags missing from the plain form are filled in as false, so a reader need not tell absent
  // from false.
  for (const char* key : {"draining", "truncated"}) {
    if (!doc.contains(key)) doc[key] = false;
  }
  return JsonReply(200, doc);
}

}  // namespace

// Returns nothing for a route not handled here, leaving the caller free to try elsewhere; a
// handled route that fails still returns a reply. Routes are compared as patterns, so "{id}" is
// literal text here and the actual value is taken from the request's path.
std::optional<FakeReply> AnswerNodeStorageRoute(ChainNode& node, const RouteMatch& match,
                                                const FakeRequest& request) {
  const RequestTarget t = SplitTarget(request.target);
  const std::string& r = match.route;
  // In the routes below that carry an id or address it is the second path segment:
  // /collections/abc/records gives "abc". A shorter path gives an empty string instead of reading
  // past the end.
  const std::string second = t.segments.size() > 1 ? t.segments[1] : "";
  if (r == "GET /key-envelopes") return KeyEnvelopes(node, t);
  if (r == "GET /shares") return Shares(node, t);
  if (r == "GET /collections/{id}") return Collection(node, second);
  if (r == "GET /collections/{id}/records") return Records(node, second, t);
  if (r == "GET /user-collections") return UserCollections(node, t);
  if (r == "GET /collection/{id}/files") return CollectionFiles(node, second);
  if (r == "POST /storage/quote") return StorageQuote(node, request);
  if (r == "GET /storage/providers") return Providers(node, t);
  if (r == "GET /miners/{addr}/exit-status") return ExitStatus(node, second);
  return std::nullopt;
}

}  // namespace zelk::fakenet
