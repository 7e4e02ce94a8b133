// The miner's read-only connection to a chain node's CometBFT RPC: the node's chain id and ABCI
// queries of consensus state (storage views, agent keys, bank balances, the EVM fee market's
// parameters, accounts). One client serves every worker at once: it keeps no state but the
// request id counter, which it advances atomically, and its HTTP client, which is safe for
// concurrent use.
//
// Every operation takes the caller's cancel token first; a request in flight is abandoned when
// the token ends or the 5 s time-out strikes, and the transport's error comes back unchanged.
// The client never falls back to the gateway by itself.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/bigint.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/core/retry.h"
#include "platform/http/cancel_token.h"
#include "platform/http/client.h"
#include "platform/proto/message.h"
#include "proto/cosmos/auth/v1beta1/query.zpb.h"
#include "proto/zelk/agentkey/v1/agentkey.zpb.h"
#include "proto/zelk/storage/query.zpb.h"

namespace zelk::miner {

// The per-request time-out of the client's HTTP calls (connection, headers and body together).
inline constexpr std::chrono::seconds kChainQueryTimeout{5};

// The step of the intent lookup's waits after an attempt that timed out (1 s, then 2 s),
// instead of 150 ms: a node too slow to answer in time is given a moment before it is asked
// again.
inline constexpr std::chrono::milliseconds kIntentRetryAfterTimeOut{1000};

// Waits `delay` or until `cancel` ends, whichever is first; gives the token's error when it
// ended first. The retrying operations wait through it, so tests can record the waits.
using RetryWait = std::function<core::Status(const http::CancelToken& cancel,
                                             std::chrono::milliseconds delay)>;
core::Status WaitOrCancel(const http::CancelToken& cancel, std::chrono::milliseconds delay);

// The HTTP client a chain query client makes for itself: `timeout` per request (5 s unless
// given), bodies cut at 8 MiB.
std::shared_ptr<http::Client> NewChainHttpClient(
    std::chrono::milliseconds timeout = kChainQueryTimeout);

class ChainQueryClient {
 public:
  // `rpc_url` with surrounding blanks and every trailing "/" removed is the node's base URL.
  explicit ChainQueryClient(std::string_view rpc_url,
                            std::shared_ptr<http::Client> http = NewChainHttpClient(),
                            RetryWait wait = WaitOrCancel);

  const std::string& Url() const { return url_; }

  // GET <url>/status: result.node_info.network. See node_status.h for the errors.
  [[nodiscard]] core::Result<std::string> ChainId(const http::CancelToken& cancel);
  // GET <url>/status: the latest block's time in Unix seconds (ReadNodeStatusBlockTime).
  [[nodiscard]] core::Result<int64_t> LatestBlockTime(const http::CancelToken& cancel);

  // One ABCI query: the answer's protobuf bytes. Errors: "encode %s query: %w" (path, cause)
  // and those of ReadAbciQueryAnswer (abci_query_wire.h); transport errors unchanged.
  [[nodiscard]] core::Result<core::Bytes> AbciQuery(const http::CancelToken& cancel,
                                                    std::string_view path,
                                                    const proto::Message& request);

  // The rewards view's claimable amount; 0 when absent. "decode mining rewards: %w".
  [[nodiscard]] core::Result<core::BigInt> MiningRewardsWei(const http::CancelToken& cancel,
                                                            std::string_view miner_address);
  // The balance's amount; 0 when the balance or its amount is absent. "decode bank balance: %w".
  [[nodiscard]] core::Result<core::BigInt> BankBalanceWei(const http::CancelToken& cancel,
                                                          std::string_view address,
                                                          std::string_view denom);
  // The fee market's min_gas_price in wei per gas, its fraction dropped (0.5 gives 0). Errors:
  // "decode fee-market params: %w", "fee-market params carry no minimum gas price" (absent,
  // zero or negative), "fee-market minimum gas price %s wei/gas does not fit 64 bits".
  [[nodiscard]] core::Result<uint64_t> MinGasPriceWei(const http::CancelToken& cancel);

  // "decode intent response: %w".
  [[nodiscard]] core::Result<storage::QueryIntentViewResponse> QueryIntent(
      const http::CancelToken& cancel, std::string_view intent_id);
  // Up to 3 attempts of QueryIntent, waiting 150 ms and then 300 ms between them, or 1 s and
  // then 2 s after an attempt the time-out ended (kIntentRetryAfterTimeOut); a token that ends
  // during a wait gives its error; after the third failure "3 attempts: %w".
  [[nodiscard]] core::Result<storage::QueryIntentViewResponse> QueryIntentWithRetry(
      const http::CancelToken& cancel, std::string_view intent_id);
  // QueryIntentWithRetry's view; "intent %s not found" when its intent_id is empty.
  [[nodiscard]] core::Result<storage::IntentView> IntentForAuth(const http::CancelToken& cancel,
                                                                std::string_view intent_id);

  // The answer's key. "decode agent key response: %w"; the node's refusal of an unknown key
  // comes back as its query error.
  [[nodiscard]] core::Result<agentkey::v1::AgentKey> QueryAgentKey(
      const http::CancelToken& cancel, std::string_view address);

  // Repair tasks of every intent with this status. "decode repair tasks response: %w".
  [[nodiscard]] core::Result<storage::QueryRepairTasksResponse> QueryRepairTasks(
      const http::CancelToken& cancel, std::string_view status, uint32_t limit, uint32_t offset);
  // "decode repair task response: %w".
  [[nodiscard]] core::Result<storage::QueryRepairTaskResponse> QueryRepairTask(
      const http::CancelToken& cancel, std::string_view task_id);

  // A repair task lookup's outcome: the last response seen (the accepted one, or the last one
  // the test refused), and the error when no attempt was accepted.
  struct RepairTaskLookup {
    std::optional<storage::QueryRepairTaskResponse> response;
    std::optional<core::Error> error;
  };
  using TaskAcceptance = std::function<bool(const storage::QueryRepairTaskResponse&)>;
  // Up to 3 attempts, each failing also when `accept` (if given) refuses the response, with
  // "task still %q (assignee %q)" (the task's status and assignee); waits of 1 s and 2 s between
  // them. A token that ends during a wait gives the remembered response with its error; after
  // the third failure the remembered response with "3 attempts: %w".
  RepairTaskLookup QueryRepairTaskWithRetry(const http::CancelToken& cancel,
                                            std::string_view task_id,
                                            const TaskAcceptance& accept = nullptr);

  // One page of a miner's delete tasks in one state ("pending", "completed", "expired").
  // "decode delete tasks response: %w".
  [[nodiscard]] core::Result<storage::QueryDeleteTasksResponse> QueryDeleteTasks(
      const http::CancelToken& cancel, std::string_view miner_address, std::string_view status,
      uint32_t limit, uint32_t offset);

  // "decode miner response: %w".
  [[nodiscard]] core::Result<storage::QueryMinerViewResponse> QueryMiner(
      const http::CancelToken& cancel, std::string_view miner_address);
  // One page of the registered miners' views, in the registry's order. "decode miners
  // response: %w".
  [[nodiscard]] core::Result<storage::QueryMinersResponse> QueryMiners(
      const http::CancelToken& cancel, uint32_t limit, uint32_t offset);
  // The storage module's parameters. "decode params response: %w".
  [[nodiscard]] core::Result<storage::QueryParamsResponse> QueryParams(
      const http::CancelToken& cancel);
  // The receipt views of an intent. "decode receipts response: %w".
  [[nodiscard]] core::Result<storage::QueryReceiptsResponse> QueryIntentReceipts(
      const http::CancelToken& cancel, std::string_view intent_id);
  // The account record, packed in an Any (a BaseAccount for an ordinary account).
  // "decode account response: %w".
  [[nodiscard]] core::Result<cosmos::auth::v1beta1::QueryAccountResponse> QueryAccount(
      const http::CancelToken& cancel, std::string_view address);

 private:
  // GET <url>/status, its body cut at kMaxNodeStatusBytes.
  core::Result<http::Response> NodeStatus(const http::CancelToken& cancel);
  // AbciQuery, then the answer decoded into a fresh T; a decoding failure is wrapped with
  // `decode_context`.
  template <typename T>
  core::Result<T> Query(const http::CancelToken& cancel, std::string_view path,
                        const proto::Message& request, std::string_view decode_context);

  // The retrying lookups' waits: wait_ on `cancel`, which must outlive the value.
  core::RetryEnv WaitEnv(const http::CancelToken& cancel) const;

  std::string url_;
  std::shared_ptr<http::Client> http_;
  RetryWait wait_;
  std::atomic<int64_t> next_id_{0};
};

}  // namespace zelk::miner
