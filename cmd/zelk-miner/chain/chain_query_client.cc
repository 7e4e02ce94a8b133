/*
 * Sends typed protobuf queries to a chain node over JSON-RPC and gives back typed answers or
 * errors. A typical call fills in a request message and goes through Query, which has AbciQuery
 * marshal and POST it, then decodes the returned bytes into the wanted response type; chain id and
 * block time come from a plain fetch of /status. Two lookups add up to three attempts on top of
 * the single calls and pause through the wait function given to the constructor. Calls share the
 * URL, the HTTP client and an atomic id counter. No answer is cached, so each call asks the node
 * anew.
 */
#include "cmd/zelk-miner/chain/chain_query_client.h"

#include <limits>
#include <thread>
#include <utility>

#include "cmd/zelk-miner/chain/abci_query_wire.h"
#include "cmd/zelk-miner/chain/errors.h"
#include "cmd/zelk-miner/chain/node_status.h"
#include "cmd/zelk-miner/chain/query_paths.h"
#include "platform/core/outside_text.h"
#include "platform/core/retry.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "platform/http/curl_client.h"
#include "platform/http/errors.h"
#include "proto/cosmos/bank/v1beta1/query.zpb.h"
#include "proto/cosmos/evm/feemarket/v1/query.zpb.h"

namespace zelk::miner {
namespace {

using std::chrono::milliseconds;

// Blanks go first, since a trailing blank would hide the slashes behind it: " host/rpc// " becomes
// "host/rpc", and NodeStatus can append "/status" without doubling the slash.
std::string TrimUrl(std::string_view url) {
  std::string_view u = core::TrimSpace(url);
  while (!u.empty() && u.back() == '/') u.remove_suffix(1);
  return std::string(u);
}

// An unset amount and an explicit 0 look the same to the caller afterwards.
core::BigInt AmountOrZero(const proto::BigIntField& v) { return v ? *v : core::BigInt(0); }

// The 10^18 of a fixed-point decimal with 18 fractional digits, as carried on the wire.
const core::BigInt& DecimalScale() {
  // Each factor of 10^9 fits an int literal, and the product is formed in BigInt. The static is
  // built once, on first use, also when several threads arrive together.
  static const core::BigInt scale = core::BigInt(1000000000) * core::BigInt(1000000000);
  return scale;
}

core::Error Attempts(int n, const core::Error& last) {
  return core::Error::Wrap(std::to_string(n) + " attempts", last);
}

// Counts the first try, so three attempts mean at most two waits. Both retrying lookups use it,
// and it also ends up in their "3 attempts" text.
constexpr int kAttempts = 3;

// The lookups' retries: kAttempts attempts, `step` after the first failure, twice that after the
// second.
core::RetryPolicy LookupRetry(milliseconds step) {
  return {.backoff = {.initial = step, .growth = core::Backoff::Growth::kLinear},
          .max_attempts = kAttempts};
}

}  // namespace

// The closure holds `this` and a reference to the token, so it must not be kept beyond the call
// that made it. The cast to milliseconds drops any fraction: a wait below 1 ms would become 0.
core::RetryEnv ChainQueryClient::WaitEnv(const http::CancelToken& cancel) const {
  return {.sleep = [this, &cancel](std::chrono::nanoseconds d) {
    return wait_(cancel, std::chrono::duration_cast<milliseconds>(d));
  }};
}

core::Status WaitOrCancel(const http::CancelToken& cancel, milliseconds delay) {
  // CancelToken offers no wake-up, so the wait looks at it in short slices.
  constexpr milliseconds kSlice{5};
  // A fixed deadline on the steady clock keeps oversleeping slices from adding up and leaves the
  // wait untouched by changes to the wall clock.
  const auto end = std::chrono::steady_clock::now() + delay;
  while (true) {
    // The token is looked at before the time, so even a delay of 0 reports a token that has
    // already ended.
    if (auto err = cancel.Err()) return core::Fail(*err);
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return {};
    // The last slice is cut to what remains: a delay of 12 ms sleeps about 5, 5 and 2 ms, and a
    // cancellation is noticed after roughly one slice.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, kSlice));
  }
}

std::shared_ptr<http::Client> NewChainHttpClient(milliseconds timeout) {
  http::ClientOptions options;
  options.timeout = timeout;
  // The same constant bounds the JSON reader and the cut in AbciQuery, so the three limits move
  // together.
  options.max_body_bytes = kMaxAbciAnswerBytes;
  options.cut_body_at_limit = true;
  return std::make_shared<http::CurlClient>(options);
}

// `http` and `wait` are later called without a check, so neither may be empty.
ChainQueryClient::ChainQueryClient(std::string_view rpc_url, std::shared_ptr<http::Client> http,
                                   RetryWait wait)
    : url_(TrimUrl(rpc_url)), http_(std::move(http)), wait_(std::move(wait)) {}

// The HTTP status is not judged here: it travels with the body to the readers in ChainId and
// LatestBlockTime, which turn both into a value or an error.
core::Result<http::Response> ChainQueryClient::NodeStatus(const http::CancelToken& cancel) {
  http::Request request;
  request.url = url_ + "/status";
  // Only the first 1 MiB of a status answer is read.
  request.max_body_bytes = kMaxNodeStatusBytes;
  request.cut_body_at_limit = true;
  ASSIGN_OR_RETURN(http::Response response, http_->Do(request, cancel));
  // The same cut for a client that does not apply the request's limit.
  if (response.body.size() > kMaxNodeStatusBytes) response.body.resize(kMaxNodeStatusBytes);
  return response;
}

core::Result<std::string> ChainQueryClient::ChainId(const http::CancelToken& cancel) {
  ASSIGN_OR_RETURN(http::Response response, NodeStatus(cancel));
  return ReadNodeStatusNetwork(response.status, response.body);
}

// Makes its own /status request, so calling this after ChainId asks the node twice, and the two
// answers may come from different moments.
core::Result<int64_t> ChainQueryClient::LatestBlockTime(const http::CancelToken& cancel) {
  ASSIGN_OR_RETURN(http::Response response, NodeStatus(cancel));
  return ReadNodeStatusBlockTime(response.status, response.body);
}

core::Result<core::Bytes> ChainQueryClient::AbciQuery(const http::CancelToken& cancel,
                                                      std::string_view path,
                                                      const proto::Message& request) {
  // Encoding comes before anything else, so a message that cannot be encoded uses up neither a
  // request nor an id.
  auto data = request.Marshal();
  if (!data) {
    return core::Fail(core::Error::Wrap("encode " + std::string(path) + " query", data.error()));
  }
  http::Request post;
  post.method = "POST";
  post.url = url_;
  post.header.Set("Content-Type", "application/json");
  // fetch_add gives the value before the addition, so the first request carries id 1, and calls
  // running at the same time get different ids.
  post.body = AbciQueryRequestJson(next_id_.fetch_add(1) + 1, path, *data);
  // The transport's error is passed on unwrapped, here and in Query; QueryIntentWithRetry tests it
  // for kClientTimeout.
  ASSIGN_OR_RETURN(http::Response response, http_->Do(post, cancel));
  std::string_view body = response.body;
  // Covers a client that was passed in with a larger limit or none; narrowing the view copies
  // nothing.
  if (body.size() > kMaxAbciAnswerBytes) body = body.substr(0, kMaxAbciAnswerBytes);
  return ReadAbciQueryAnswer(response.status, body);
}

// T appears only in the return type, so each caller has to name it. An error from AbciQuery passes
// through without decode_context, which therefore marks an answer that arrived but could not be
// decoded. Zero bytes are a valid protobuf message, so an empty answer gives a T with its fields
// at their defaults; callers that need a field must check it themselves.
template <typename T>
core::Result<T> ChainQueryClient::Query(const http::CancelToken& cancel, std::string_view path,
                                        const proto::Message& request,
                                        std::string_view decode_context) {
  ASSIGN_OR_RETURN(core::Bytes bytes, AbciQuery(cancel, path, request));
  T response;
  if (auto st = proto::UnmarshalFresh(response, bytes); !st) {
    return core::Fail(core::Error::Wrap(decode_context, st.error()));
  }
  return response;
}

core::Result<core::BigInt> ChainQueryClient::MiningRewardsWei(const http::CancelToken& cancel,
                                                              std::string_view miner_address) {
  storage::QueryMiningRewardsRequest request;
  request.MinerAddress = std::string(miner_address);
  ASSIGN_OR_RETURN(auto response, Query<storage::QueryMiningRewardsResponse>(
                                      cancel, kMiningRewardsPath, request,
                                      "decode mining rewards"));
  return AmountOrZero(response.Rewards.Claimable);
}

core::Result<core::BigInt> ChainQueryClient::BankBalanceWei(const http::CancelToken& cancel,
                                                            std::string_view address,
                                                            std::string_view denom) {
  cosmos::bank::v1beta1::QueryBalanceRequest request;
  request.Address = std::string(address);
  request.Denom = std::string(denom);
  ASSIGN_OR_RETURN(auto response, Query<cosmos::bank::v1beta1::QueryBalanceResponse>(
                                      cancel, kBankBalancePath, request, "decode bank balance"));
  // The balance is itself optional, so it has to be tested before its amount is read.
  if (!response.Balance) return core::BigInt(0);
  return AmountOrZero(response.Balance->Amount);
}

core::Result<uint64_t> ChainQueryClient::MinGasPriceWei(const http::CancelToken& cancel) {
  cosmos::evm::feemarket::v1::QueryParamsRequest request;
  ASSIGN_OR_RETURN(auto response, Query<cosmos::evm::feemarket::v1::QueryParamsResponse>(
                                      cancel, kFeeMarketParamsPath, request,
                                      "decode fee-market params"));
  const core::BigInt scaled = AmountOrZero(response.Params.MinGasPrice);
  // Tested before the division, so that only a price that is absent, zero or negative is refused.
  // A price of 0.5 is carried as 5 * 10^17, passes this test and gives 0 below; 2.5 is carried as
  // 2.5 * 10^18 and gives 2.
  if (scaled <= 0) return ChainQueryFail(ChainQueryReason::kNoMinGasPrice);
  const core::BigInt wei = scaled / DecimalScale();
  // Has to come before the conversion, which then only sees values from 0 to 2^64 - 1.
  if (wei > core::BigInt(std::numeric_limits<uint64_t>::max())) {
    return ChainQueryFail(ChainQueryReason::kMinGasPriceTooWide, {core::ToDecimal(wei)});
  }
  return wei.convert_to<uint64_t>();
}

core::Result<storage::QueryIntentViewResponse> ChainQueryClient::QueryIntent(
    const http::CancelToken& cancel, std::string_view intent_id) {
  storage::QueryIntentViewRequest request;
  request.IntentId = std::string(intent_id);
  return Query<storage::QueryIntentViewResponse>(cancel, kIntentViewPath, request,
                                                 "decode intent response");
}

// Every kind of failure is retried, a refusal by the node included. With the default client, three
// attempts that all time out take about 18 s: 3 * 5 s of requests and 1 s + 2 s of waits.
core::Result<storage::QueryIntentViewResponse> ChainQueryClient::QueryIntentWithRetry(
    const http::CancelToken& cancel, std::string_view intent_id) {
  for (int attempt = 1;; ++attempt) {
    auto response = QueryIntent(cancel, intent_id);
    if (response) return response;
    // Tested before the wait, so the last failure is returned at once. Only that failure is
    // reported; the earlier ones are dropped.
    if (attempt == kAttempts) return core::Fail(Attempts(kAttempts, response.error()));
    // A node that let the request time out is most likely still working on it: the next
    // attempt gives it time to catch up rather than piling another request on at once.
    const milliseconds step = response.error().Is(http::kClientTimeout)
                                  ? kIntentRetryAfterTimeOut
                                  : milliseconds(150);
    // The latest failure picks the step and the attempt number multiplies it, which LookupRetry's
    // fixed step could not express: a first attempt that is refused and a second that times out
    // wait 150 ms and then 2000 ms. With WaitOrCancel, a token that ended during the request also
    // stops the loop here.
    if (auto st = wait_(cancel, step * attempt); !st) return core::Fail(st.error());
  }
}

core::Result<storage::IntentView> ChainQueryClient::IntentForAuth(const http::CancelToken& cancel,
                                                                  std::string_view intent_id) {
  ASSIGN_OR_RETURN(auto response, QueryIntentWithRetry(cancel, intent_id));
  // An answer can decode well and still hold no intent, with the id left at its empty default. The
  // test follows the retries, so an intent that is not found is not asked for again.
  if (response.Intent.IntentId.empty()) {
    // The id as an uploader sent it: at most a reason's length of it.
    return ChainQueryFail(ChainQueryReason::kIntentNotFound,
                          {core::OutsideText(intent_id, core::kOutsideReasonBytes)});
  }
  return std::move(response.Intent);
}

// Unlike IntentForAuth, this does not test for an empty record: the key is returned as decoded.
core::Result<agentkey::v1::AgentKey> ChainQueryClient::QueryAgentKey(
    const http::CancelToken& cancel, std::string_view address) {
  agentkey::v1::QueryAgentKeyRequest request;
  request.Address = std::string(address);
  ASSIGN_OR_RETURN(auto response, Query<agentkey::v1::QueryAgentKeyResponse>(
                                      cancel, kAgentKeyPath, request,
                                      "decode agent key response"));
  return std::move(response.Key);
}

// Status, limit and offset go to the node as given. One call makes one request, so a caller that
// wants the whole list has to advance the offset itself.
core::Result<storage::QueryRepairTasksResponse> ChainQueryClient::QueryRepairTasks(
    const http::CancelToken& cancel, std::string_view status, uint32_t limit, uint32_t offset) {
  storage::QueryRepairTasksRequest request;
  request.Status = std::string(status);
  request.Limit = limit;
  request.Offset = offset;
  return Query<storage::QueryRepairTasksResponse>(cancel, kRepairTasksPath, request,
                                                  "decode repair tasks response");
}

core::Result<storage::QueryRepairTaskResponse> ChainQueryClient::QueryRepairTask(
    const http::CancelToken& cancel, std::string_view task_id) {
  storage::QueryRepairTaskRequest request;
  request.TaskId = std::string(task_id);
  return Query<storage::QueryRepairTaskResponse>(cancel, kRepairTaskPath, request,
                                                 "decode repair task response");
}

// Response and error are not exclusive: after a refusal both can be set, so a caller must look at
// the error to know whether the response was accepted.
ChainQueryClient::RepairTaskLookup ChainQueryClient::QueryRepairTaskWithRetry(
    const http::CancelToken& cancel, std::string_view task_id, const TaskAcceptance& accept) {
  RepairTaskLookup out;
  core::Retrier retry(LookupRetry(milliseconds(1000)), WaitEnv(cancel));
  while (true) {
    auto response = QueryRepairTask(cancel, task_id);
    // A placeholder only: both branches that reach retry.Next assign a real error first.
    core::Error failure = core::Error::New("");
    if (!response) {
      failure = response.error();
    } else if (!accept || accept(*response)) {
      out.response = std::move(*response);
      out.error.reset();
      return out;
    } else {
      // Built before the move below, because it reads the status and assignee out of the response.
      failure = ChainQueryError(ChainQueryReason::kTaskStill,
                                {response->Task.Status, response->Task.Assignee});
      // Kept across attempts: if the first response is refused and the next two calls fail, the
      // caller gets that first response together with the last call's error.
      out.response = std::move(*response);
    }
    // Next does the waiting as well; success means the pause is over and another attempt is due.
    if (auto st = retry.Next(failure); !st) {
      // The count is put in front only when the attempts ran out; an ended token's error is
      // returned bare.
      out.error = retry.End() == core::RetryEnd::kAttempts ? Attempts(kAttempts, st.error())
                                                           : st.error();
      return out;
    }
  }
}

core::Result<storage::QueryMinerViewResponse> ChainQueryClient::QueryMiner(
    const http::CancelToken& cancel, std::string_view miner_address) {
  storage::QueryMinerViewRequest request;
  request.MinerAddress = std::string(miner_address);
  return Query<storage::QueryMinerViewResponse>(cancel, kMinerViewPath, request,
                                                "decode miner response");
}

core::Result<storage::QueryMinersResponse> ChainQueryClient::QueryMiners(
    const http::CancelToken& cancel, uint32_t limit, uint32_t offset) {
  storage::QueryMinersRequest request;
  request.Limit = limit;
  request.Offset = offset;
  return Query<storage::QueryMinersResponse>(cancel, kMinersPath, request,
                                             "decode miners response");
}

core::Result<storage::QueryParamsResponse> ChainQueryClient::QueryParams(
    const http::CancelToken& cancel) {
  // No field is set, and protobuf encodes such a message as zero bytes, so the request's "data" is
  // an empty string.
  storage::QueryParamsRequest request;
  return Query<storage::QueryParamsResponse>(cancel, kStorageParamsPath, request,
                                             "decode params response");
}

// The status is not checked against the known states here; it is passed on as text for the node to
// interpret.
core::Result<storage::QueryDeleteTasksResponse> ChainQueryClient::QueryDeleteTasks(
    const http::CancelToken& cancel, std::string_view miner_address, std::string_view status,
    uint32_t limit, uint32_t offset) {
  storage::QueryDeleteTasksRequest request;
  request.MinerAddress = std::string(miner_address);
  request.Status = std::string(status);
  request.Limit = limit;
  request.Offset = offset;
  return Query<storage::QueryDeleteTasksResponse>(cancel, kDeleteTasksPath, request,
                                                  "decode delete tasks response");
}

// An answer without receipts is a success with an empty list, and a failed call is not retried.
core::Result<storage::QueryReceiptsResponse> ChainQueryClient::QueryIntentReceipts(
    const http::CancelToken& cancel, std::string_view intent_id) {
  storage::QueryReceiptsRequest request;
  request.IntentId = std::string(intent_id);
  return Query<storage::QueryReceiptsResponse>(cancel, kReceiptsPath, request,
                                               "decode receipts response");
}

// The account stays packed in its Any, so the caller has to check the type and unpack it.
core::Result<cosmos::auth::v1beta1::QueryAccountResponse> ChainQueryClient::QueryAccount(
    const http::CancelToken& cancel, std::string_view address) {
  cosmos::auth::v1beta1::QueryAccountRequest request;
  request.Address = std::string(address);
  return Query<cosmos::auth::v1beta1::QueryAccountResponse>(cancel, kAccountPath, request,
                                                            "decode account response");
}

}  // namespace zelk::miner
