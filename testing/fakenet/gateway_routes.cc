// The fake gateway's routes:
//   GET  /status                      {"chain_id", "params", ...status_extra}
//   GET  /params                      the params record
//   GET  /p2p/relay                   {"relay_addrs": [...]}
//   GET  /miners/{addr}               the miner record, 404 when absent
//   GET  /miners/{addr}/rewards       the rewards record, 404 when absent
//   GET  /challenges?pending=true&miner=<m>   {"challenges": [...]}
//   GET  /intents/{id}                the intent plan, 404 when absent
//   GET  /delete-tasks?status=&miner=&limit=&offset=   {"tasks": [...]}
//   POST /tx/broadcast                {"tx_bytes" (base64), "signature", "public_key"} in;
//                                     {"txhash", "code"} out (see gateway_state.h)
//   GET  /txs/{hash}/result           {"log"} of a refused transaction, 404 when unknown
//   GET  /mempool/txs/{hash}          {"txhash", "in_mempool"}: whether the pool holds it
//   GET  /accounts/{addr}             the account record, else the node's account, else 404
//   POST /tx/build, POST /tx/exec     unsigned transactions from the node's state (tx_build.h)
//   POST /evm/                        the Ethereum JSON-RPC of the fake EVM (evm_routes.cc)
//   GET  /fee-market                  the fee market record
//   GET  /intents/{id}/shards, GET /shards/{hash}   the repair path (repair_routes.h)
//   GET  /upload/plan?intent=<id>     the intent's upload plan, 404 when absent (the node mode
//                                     builds it from the chain: node/upload_plans.h)
//   POST /upload                      the gateway's upload relay: answered by the relay a test
//                                     installs (FakeNet::SetUploadRelay), else 502
//   POST /sign-batch                  the gateway's relay of a batch signature: the same relay
//   GET  /manifests/{id}, /repairs/chain, /upload-sessions, /user-intents, /agent-keys,
//        /agent-keys/encryption-key, /agent-keys/{addr}/allowance
//                                     the node mode's alone (node/node_state_routes.h): 404
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/base64.h"
#include "platform/core/hex.h"
#include "platform/core/json_reader.h"
#include "platform/core/parse_number.h"
#include "platform/core/sha256.h"
#include "testing/fakenet/broadcast_check.h"
#include "testing/fakenet/repair_chain.h"
#include "testing/fakenet/repair_routes.h"
#include "testing/fakenet/request_target.h"
#include "testing/fakenet/routes.h"
#include "testing/fakenet/tx_build.h"

namespace zelk::fakenet {
namespace {

using nlohmann::json;

// Lower-cases the key but not the records, so an address matches in any letter case only if the
// map's keys are lower-case. The pointer is into the map and lasts as long as the record does.
const json* Find(const std::map<std::string, json>& records, std::string_view key) {
  auto it = records.find(LowerAscii(key));
  return it == records.end() ? nullptr : &it->second;
}

// A decimal text or number of an account record; 0 when absent or unreadable.
uint64_t AccountField(const json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end()) return 0;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (!it->is_string()) return 0;
  auto v = core::ParseUint(it->get<std::string>(), 10, 64);
  return v ? *v : 0;
}

// Unlike Find, this compares the address exactly as given. The pointer is mutable so that
// AnswerBroadcast can raise the record's nonce in place.
json* GatewayAccount(GatewayState& state, const std::string& bech32) {
  auto it = state.accounts.find(bech32);
  return it == state.accounts.end() ? nullptr : &it->second;
}

// Decides a broadcast in a fixed order, where the first step with an answer ends it: a scripted
// answer, a standing rejection, the check of signer and account, the repair messages, then the
// transfers. Only a transaction that passes them all moves the account counters or enters the
// pool. Answers from the script onwards leave through `finish`; only an unreadable request gets a
// 400.
FakeReply AnswerBroadcast(GatewayState& state, ChainState& chain, const FakeRequest& request) {
  auto doc = core::ReadJson(request.body);
  if (!doc || !doc->is_object()) return ErrorReply(400, "invalid JSON body");
  // A missing member and one that is not text both read as an empty string, so a wrong type never
  // throws here.
  auto text = [&](const char* key) {
    auto it = doc->find(key);
    return it != doc->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto tx = core::Base64DecodeStrict(text("tx_bytes"));
  // A request without "tx_bytes" ends here too, since its text is empty.
  if (!tx || tx->empty()) return ErrorReply(400, "tx_bytes must be non-empty base64");
  // Recorded before any verdict, so `broadcasts` also holds the transactions that are refused
  // below.
  state.broadcasts.push_back({*tx, text("signature"), text("public_key")});
  std::string hash = core::HexEncode(core::Sha256(*tx));
  // The cast to unsigned char is needed because toupper is undefined for negative char values. The
  // hash ends up in upper-case hex, and the lookups by hash compare it exactly.
  for (char& c : hash) c = char(std::toupper(static_cast<unsigned char>(c)));
  // Completes an answer without overriding it: a "txhash" or "code" already there is kept. Filling
  // both in first lets the log test below read them without checking that they exist.
  auto finish = [&](json answer) {
    if (!answer.contains("txhash")) answer["txhash"] = hash;
    if (!answer.contains("code")) answer["code"] = 0;
    // Only a non-zero code with a text log is kept for GET /txs/{hash}/result. It is stored under
    // the hash the client is told, which may be one the answer brought itself.
    if (answer["code"] != 0 && answer.contains("log") && answer["log"].is_string() &&
        answer["txhash"].is_string()) {
      state.tx_logs[answer["txhash"].get<std::string>()] = answer["log"].get<std::string>();
    }
    return JsonReply(200, answer);
  };
  // A scripted answer skips the check altogether, so even one with code 0 leaves the nonce, the
  // sequence and the pool as they were.
  if (!state.broadcast_script.empty()) {
    json next = std::move(state.broadcast_script.front());
    state.broadcast_script.pop_front();
    return finish(std::move(next));
  }
  // Unlike a script entry this is not spent: it refuses each broadcast that reaches it until the
  // test changes broadcast_answer.
  if (state.broadcast_answer.contains("code") && state.broadcast_answer["code"] != 0) {
    return finish(state.broadcast_answer);
  }
  // The check asks for the signer's account through the callback, which looks in the gateway's
  // records first and then in the node's. An empty result means that neither knows the signer.
  const BroadcastCheck check = CheckBroadcast(
      *tx, text("signature"), state.chain_id,
      [&](const std::string& signer) -> std::optional<CheckedAccount> {
        // A gateway record hides the node's account of the same address, even where its fields are
        // missing: those read as 0 and do not fall back to the node's values.
        if (const json* rec = GatewayAccount(state, signer)) {
          return CheckedAccount{AccountField(*rec, "account_number"), AccountField(*rec, "nonce")};
        }
        auto it = chain.accounts.find(signer);
        if (it == chain.accounts.end()) return std::nullopt;
        return CheckedAccount{it->second.AccountNumber, it->second.Sequence};
      });
  if (check.refusal) {
    return finish({{"code", check.refusal->code}, {"log", check.refusal->log}});
  }
  // A refusal here returns before either account counter is raised, so the signer's next
  // transaction is checked against the same sequence.
  if (auto refused = ApplyRepairMessages(chain, *tx, check.signer)) {
    return finish({{"code", refused->code}, {"log", refused->log}});
  }
  if (state.include_broadcasts) {
    // Transfers run before the counters go up, so a refused transfer uses up no nonce.
    if (auto refused = ApplyTransfers(chain, *tx, check.signer)) {
      return finish({{"code", refused->code}, {"log", refused->log}});
    }
    // A signer may have a record in both places, and both are raised so that they stay in step.
    // The nonce is written back as decimal text whatever it was before: 7 or "7" becomes "8", and
    // a missing one becomes "1".
    if (json* rec = GatewayAccount(state, check.signer)) {
      (*rec)["nonce"] = std::to_string(AccountField(*rec, "nonce") + 1);
    }
    if (auto it = chain.accounts.find(check.signer); it != chain.accounts.end()) {
      ++it->second.Sequence;
    }
  }
  // A copy, because `finish` adds this transaction's hash to the answer; in the shared
  // broadcast_answer that hash would be given to later transactions as well.
  json answer = state.broadcast_answer;
  if (!state.include_broadcasts) {
    // The pool holds the same hash that `finish` reports, the answer's own or else the computed
    // one, so a client that asks GET /mempool/txs/{hash} with the hash it was given finds its
    // transaction.
    state.pool.insert(answer.contains("txhash") && answer["txhash"].is_string()
                          ? answer["txhash"].get<std::string>()
                          : hash);
  }
  return finish(std::move(answer));
}

// Looks for a prepared page first and cuts one from the status's rows otherwise. The request's
// miner is not used.
FakeReply AnswerDeleteTasks(const GatewayState& state, const RequestTarget& t) {
  const std::string status = t.Query("status");
  const std::string offset_text = t.Query("offset");
  // The page key takes the offset text as sent, before any default: a request without an offset
  // looks for "pending@", one with offset=0 for "pending@0". A prepared page also answers before
  // limit and offset are parsed, so their values are not checked for it.
  if (auto it = state.delete_task_pages.find(status + "@" + offset_text);
      it != state.delete_task_pages.end()) {
    return JsonReply(200, it->second);
  }
  // Only the offset has a default; the limit goes to the parser as the query gives it.
  auto offset = core::ParseUint(offset_text.empty() ? "0" : offset_text, 10, 32);
  auto limit = core::ParseUint(t.Query("limit"), 10, 32);
  if (!offset || !limit) return ErrorReply(400, "invalid limit or offset");
  json list = json::array();
  // A status without rows is no error and answers an empty list.
  if (auto it = state.delete_tasks.find(status); it != state.delete_tasks.end()) {
    // With 5 rows, offset 3 and limit 4 this gives rows 3 and 4. An offset at or past the end
    // gives none, which is how a client paging through sees the end.
    for (size_t i = *offset; i < it->second.size() && list.size() < *limit; ++i) {
      list.push_back(it->second[i]);
    }
  }
  return JsonReply(200, {{"tasks", list}});
}

}  // namespace

// Maps a request to the name of its route, or to the reply that turns it away. The name is the
// text that AnswerGateway compares with, so a route's spelling must be the same in both places.
RouteMatch MatchGatewayRoute(const FakeRequest& request) {
  const RequestTarget t = SplitTarget(request.target);
  const std::vector<std::string> seg = t.segments;
  // `matches` is about the path alone; the method is compared later, which lets a known path with
  // a wrong method be told apart from an unknown path.
  struct Pattern {
    const char* method;
    const char* route;
    bool matches;
  };
  // The first row whose path matches wins, so a fixed path must stand before a placeholder that
  // would also take it: "blocks/latest" comes before "blocks/{height}", or "latest" would be read
  // as a height. Placeholders refuse an empty segment, so "/miners/" does not count as a miner
  // with an empty address. The size test comes first in each condition because it guards the
  // indexing after it.
  const Pattern patterns[] = {
      {"GET", "GET /status", seg == std::vector<std::string>{"status"}},
      {"GET", "GET /params", seg == std::vector<std::string>{"params"}},
      {"GET", "GET /p2p/relay", seg == std::vector<std::string>{"p2p", "relay"}},
      {"GET", "GET /miners", seg == std::vector<std::string>{"miners"}},
      {"GET", "GET /miners/{addr}", seg.size() == 2 && seg[0] == "miners" && !seg[1].empty()},
      {"GET", "GET /miners/{addr}/rewards",
       seg.size() == 3 && seg[0] == "miners" && !seg[1].empty() && seg[2] == "rewards"},
      {"GET", "GET /challenges", seg == std::vector<std::string>{"challenges"}},
      {"GET", "GET /delete-tasks", seg == std::vector<std::string>{"delete-tasks"}},
      {"GET", "GET /intents/{id}", seg.size() == 2 && seg[0] == "intents" && !seg[1].empty()},
      {"POST", "POST /tx/broadcast", seg == std::vector<std::string>{"tx", "broadcast"}},
      {"POST", "POST /tx/build", seg == std::vector<std::string>{"tx", "build"}},
      {"POST", "POST /tx/exec", seg == std::vector<std::string>{"tx", "exec"}},
      {"POST", "POST /evm/",
       seg == std::vector<std::string>{"evm"} || seg == std::vector<std::string>{"evm", ""}},
      {"GET", "GET /txs/{hash}/result",
       seg.size() == 3 && seg[0] == "txs" && !seg[1].empty() && seg[2] == "result"},
      {"GET", "GET /mempool/txs/{hash}",
       seg.size() == 3 && seg[0] == "mempool" && seg[1] == "txs" && !seg[2].empty()},
      {"GET", "GET /accounts/{addr}", seg.size() == 2 && seg[0] == "accounts" && !seg[1].empty()},
      {"GET", "GET /fee-market", seg == std::vector<std::string>{"fee-market"}},
      {"GET", "GET /intents/{id}/shards",
       seg.size() == 3 && seg[0] == "intents" && !seg[1].empty() && seg[2] == "shards"},
      {"GET", "GET /shards/{hash}", seg.size() == 2 && seg[0] == "shards" && !seg[1].empty()},
      {"GET", "GET /upload/plan", seg == std::vector<std::string>{"upload", "plan"}},
      {"POST", "POST /upload", seg == std::vector<std::string>{"upload"}},
      {"POST", "POST /sign-batch", seg == std::vector<std::string>{"sign-batch"}},
      // Read from the chain in the node mode alone (node/node_state_routes.h); the scripted
      // gateway answers them 404.
      {"GET", "GET /repairs/chain", seg == std::vector<std::string>{"repairs", "chain"}},
      {"GET", "GET /manifests/{id}", seg.size() == 2 && seg[0] == "manifests" && !seg[1].empty()},
      {"GET", "GET /upload-sessions", seg == std::vector<std::string>{"upload-sessions"}},
      {"GET", "GET /user-intents", seg == std::vector<std::string>{"user-intents"}},
      {"GET", "GET /agent-keys", seg == std::vector<std::string>{"agent-keys"}},
      {"GET", "GET /agent-keys/encryption-key",
       seg == std::vector<std::string>{"agent-keys", "encryption-key"}},
      {"GET", "GET /agent-keys/{addr}/allowance",
       seg.size() == 3 && seg[0] == "agent-keys" && !seg[1].empty() && seg[2] == "allowance"},
      {"GET", "GET /agent-keys/{addr}/token-policies",
       seg.size() == 3 && seg[0] == "agent-keys" && !seg[1].empty() && seg[2] == "token-policies"},
      // The web client's reads and requests, node mode alone (node/node_storage_routes.h,
      // node/node_history_routes.h, node/node_staking_routes.h, node/node_token_routes.h,
      // message_builds.h).
      {"GET", "GET /txs/{hash}", seg.size() == 2 && seg[0] == "txs" && !seg[1].empty()},
      {"GET", "GET /blocks/latest", seg == std::vector<std::string>{"blocks", "latest"}},
      {"GET", "GET /blocks/{height}", seg.size() == 2 && seg[0] == "blocks" && !seg[1].empty()},
      {"GET", "GET /accounts/{addr}/txs",
       seg.size() == 3 && seg[0] == "accounts" && !seg[1].empty() && seg[2] == "txs"},
      {"POST", "POST /faucet", seg == std::vector<std::string>{"faucet"}},
      {"GET", "GET /key-envelopes", seg == std::vector<std::string>{"key-envelopes"}},
      {"GET", "GET /shares", seg == std::vector<std::string>{"shares"}},
      {"POST", "POST /collections", seg == std::vector<std::string>{"collections"}},
      {"GET", "GET /collections/{id}", seg.size() == 2 && seg[0] == "collections" && !seg[1].empty()},
      {"GET", "GET /collections/{id}/records",
       seg.size() == 3 && seg[0] == "collections" && !seg[1].empty() && seg[2] == "records"},
      {"POST", "POST /records", seg == std::vector<std::string>{"records"}},
      {"GET", "GET /user-collections", seg == std::vector<std::string>{"user-collections"}},
      {"GET", "GET /collection/{id}/files",
       seg.size() == 3 && seg[0] == "collection" && !seg[1].empty() && seg[2] == "files"},
      {"POST", "POST /storage/quote", seg == std::vector<std::string>{"storage", "quote"}},
      {"GET", "GET /storage/providers", seg == std::vector<std::string>{"storage", "providers"}},
      {"GET", "GET /miners/{addr}/exit-status",
       seg.size() == 3 && seg[0] == "miners" && !seg[1].empty() && seg[2] == "exit-status"},
      {"GET", "GET /validators", seg == std::vector<std::string>{"validators"}},
      {"GET", "GET /validators/delegations",
       seg == std::vector<std::string>{"validators", "delegations"}},
      {"GET", "GET /validators/unbonding", seg == std::vector<std::string>{"validators", "unbonding"}},
      {"GET", "GET /validators/rewards", seg == std::vector<std::string>{"validators", "rewards"}},
      {"POST", "POST /validators/undelegate",
       seg == std::vector<std::string>{"validators", "undelegate"}},
      {"GET", "GET /wasm/contracts", seg == std::vector<std::string>{"wasm", "contracts"}},
      {"GET", "GET /wasm/contracts/{addr}",
       seg.size() == 3 && seg[0] == "wasm" && seg[1] == "contracts" && !seg[2].empty()},
      {"GET", "GET /wasm/contracts/{addr}/kv",
       seg.size() == 4 && seg[0] == "wasm" && seg[1] == "contracts" && !seg[2].empty() &&
           seg[3] == "kv"},
      {"GET", "GET /accounts/{addr}/tokens",
       seg.size() == 3 && seg[0] == "accounts" && !seg[1].empty() && seg[2] == "tokens"},
      // An intent's health reads, node mode alone (node/node_intent_routes.h).
      {"GET", "GET /intents/{id}/stuck-diagnosis",
       seg.size() == 3 && seg[0] == "intents" && !seg[1].empty() && seg[2] == "stuck-diagnosis"},
      {"GET", "GET /intents/{id}/health",
       seg.size() == 3 && seg[0] == "intents" && !seg[1].empty() && seg[2] == "health"},
      {"GET", "GET /das/sample/{intent}",
       seg.size() == 3 && seg[0] == "das" && seg[1] == "sample" && !seg[2].empty()},
      // A stored file's bytes from its miners' shards, node mode alone
      // (node/node_download_routes.h); HEAD as GET.
      {"GET", "GET /download/{id}", seg.size() == 2 && seg[0] == "download" && !seg[1].empty()},
      {"GET", "GET /intents/{id}/text",
       seg.size() == 3 && seg[0] == "intents" && !seg[1].empty() && seg[2] == "text"},
  };
  // The first matching path settles the request even when its method is wrong, so a second row for
  // the same path with another method would never be reached.
  for (const Pattern& p : patterns) {
    if (!p.matches) continue;
    // HEAD is accepted wherever GET is and gets the GET route's name, so AnswerGateway needs no
    // case for it. A GET of /tx/build, on the other hand, is answered as a method not allowed.
    const bool get_like = std::string_view(p.method) == "GET" && request.method == "HEAD";
    if (request.method != p.method && !get_like) return {"", "", MethodNotAllowedReply()};
    // An empty last member means the route was found; in the other returns it holds the finished
    // reply and the route name is empty.
    return {p.route, "", std::nullopt};
  }
  return {"", "", NotFoundReply()};
}

// Expects the match that MatchGatewayRoute made for this same request. The target is split again
// here, and the segments are indexed without a size test because the matched pattern already
// proved that they exist.
FakeReply AnswerGateway(GatewayState& state, ChainState& chain, const RouteMatch& match,
                        const FakeRequest& request) {
  const RequestTarget t = SplitTarget(request.target);
  const std::string& r = match.route;
  if (r == "GET /status") {
    // Starts from a copy of status_extra and sets the two fixed members afterwards, so a
    // "chain_id" or "params" in status_extra is replaced by the state's own.
    json doc = state.status_extra;
    doc["chain_id"] = state.chain_id;
    doc["params"] = state.params;
    return JsonReply(200, doc);
  }
  if (r == "GET /params") return JsonReply(200, state.params);
  if (r == "GET /p2p/relay") return JsonReply(200, {{"relay_addrs", state.relay_addrs}});
  if (r == "GET /miners") {
    // Every miner record in address order, each naming its address as a gateway's list does.
    json list = json::array();
    for (const auto& [addr, record] : state.miners) {
      json row = record;
      // A record that is not an object is listed as it stands, since it can take no member; an
      // address the record already names is kept.
      if (row.is_object() && !row.contains("miner_address")) row["miner_address"] = addr;
      list.push_back(std::move(row));
    }
    return JsonReply(200, {{"miners", list}});
  }
  if (r == "GET /miners/{addr}") {
    // Find folds the letter case, so the address may come in mixed case while the map holds it in
    // lower case.
    const json* rec = Find(state.miners, t.segments[1]);
    return rec ? JsonReply(200, *rec) : ErrorReply(404, "miner not found");
  }
  if (r == "GET /miners/{addr}/rewards") {
    const json* rec = Find(state.rewards, t.segments[1]);
    return rec ? JsonReply(200, *rec) : ErrorReply(404, "rewards not found");
  }
  if (r == "GET /challenges") {
    const std::string miner = t.Query("miner");
    json list = json::array();
    for (const auto& [key, views] : state.challenges) {
      // Other keys must equal the miner text exactly, but a key starting with "0x" matches in any
      // letter case: "0xab" answers a request for "0xAB". The loop goes over all keys, so keys
      // that differ only in case add their challenges to one list. The "pending" query is not
      // read.
      if (key == miner || (key.starts_with("0x") && LowerAscii(key) == LowerAscii(miner))) {
        for (const auto& v : views) list.push_back(v);
      }
    }
    return JsonReply(200, {{"challenges", list}});
  }
  if (r == "GET /delete-tasks") return AnswerDeleteTasks(state, t);
  if (r == "GET /intents/{id}") {
    // Intent ids are compared as given, with no change of letter case.
    auto it = state.intents.find(t.segments[1]);
    return it != state.intents.end() ? JsonReply(200, it->second)
                                     : ErrorReply(404, "intent not found");
  }
  if (r == "POST /tx/broadcast") return AnswerBroadcast(state, chain, request);
  if (r == "POST /tx/build") return AnswerTxBuild(state, ReadsOf(chain), request);
  if (r == "POST /tx/exec") return AnswerTxExec(state, ReadsOf(chain), request);
  if (r == "GET /txs/{hash}/result") {
    // The hash must be written as the broadcast answer gave it. For a computed hash that is
    // upper-case hex, and the same hash in lower case is answered 404.
    auto it = state.tx_logs.find(t.segments[1]);
    return it != state.tx_logs.end() ? JsonReply(200, {{"log", it->second}})
                                     : ErrorReply(404, "tx not found");
  }
  if (r == "GET /mempool/txs/{hash}") {
    // A hash the pool does not hold is no error: the answer is still 200, with "in_mempool" false.
    return JsonReply(200, {{"in_mempool", state.pool.contains(t.segments[2])},
                           {"txhash", t.segments[2]}});
  }
  if (r == "GET /accounts/{addr}") {
    const std::string& addr = t.segments[1];
    // Only "0x" addresses are lower-cased, to fit the map's keys; other addresses, such as bech32,
    // are looked up unchanged.
    auto it = state.accounts.find(addr.starts_with("0x") || addr.starts_with("0X") ? LowerAscii(addr)
                                                                                   : addr);
    if (it != state.accounts.end()) return JsonReply(200, it->second);
    // The node's account is only a fallback, so a record in the gateway's state wins, in the same
    // order as the broadcast check. The address is passed on as requested, not lower-cased.
    if (auto record = ChainAccountRecord(chain, addr)) return JsonReply(200, *record);
    return ErrorReply(404, "account not found");
  }
  if (r == "GET /fee-market") return JsonReply(200, state.fee_market);
  if (r == "GET /intents/{id}/shards") return AnswerShardGrid(state, t.segments[1]);
  if (r == "GET /shards/{hash}") return AnswerRelayShard(state, t.segments[1]);
  if (r == "GET /upload/plan") {
    // A query without "intent" goes the same way as an unknown id and gets the 404, unless a plan
    // is stored under the text that Query gives for it.
    auto it = state.upload_plans.find(t.Query("intent"));
    return it != state.upload_plans.end() ? JsonReply(200, it->second)
                                          : ErrorReply(404, "upload plan not found");
  }
  if (r == "POST /upload") return ErrorReply(502, "no miner to relay the upload to");
  if (r == "POST /sign-batch") return ErrorReply(502, "no miner to relay the batch to");
  // Routes that the table knows but no branch above answers end here, GET /validators for one.
  // Being in the table still matters to them: a wrong method on such a path is refused as a
  // method, not as an unknown path.
  return NotFoundReply();
}

}  // namespace zelk::fakenet
