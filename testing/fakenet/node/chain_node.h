// The fake chain node over the real modules: the application of app/, with the storage module
// wired with its own services (a write-surface pause switch the node holds stands in for the
// blacklist, which has no keeper), a block driver, a mempool and blocks made on a timer or on
// demand.
//
// Submit checks a transaction as the chain's CheckTx does: the bytes decode as TxRaw whose
// AuthInfo has one Ethereum-style secp256k1 signer; the signature (sent apart, or the TxRaw's
// own when none is sent apart) recovers to that key over the SIGN_MODE_DIRECT sign document;
// the sequence is the account's plus the transactions of that signer already waiting; every
// message is a registered type whose signers are all the transaction's signer; a fee granter
// the transaction names (other than the signer) has a fee allowance to the signer that covers
// the fee ("<granter> does not allow to pay fees for <signer>: " and the fee-grant service's
// refusal); the payer's (the granter's, else the signer's) committed balance covers the fee
// together with the fees of its waiting transactions (else code 5, "spendable balance <have> is
// smaller than <fee>: insufficient funds"). An accepted transaction waits for the next block.
//
// A fee-free duty transaction (app/free_duties.h: no fee coin, only repair claims, repair
// completions and delete completions) is admitted on the node's check state, a branch of the
// committed state that lives as long as the node: its messages must pass the storage keeper's
// fee-exemption prechecks and the signer's maintenance budget must have room, and at most two
// of the signer's may wait at once. Its ante checks the prechecks again and counts one attempt
// against the signer's maintenance quota; once its block has run (or failed), its reservation
// is released on the check state.
//
// A block runs every waiting transaction in arrival order through the application's
// transaction runner. Before its messages, the ante step checks the sequence again, keeps the
// signer's public key, raises the sequence, spends the fee from the granter's fee allowance
// when one is named and moves the fee from the payer to the "fee_collector" module account; those
// stay even if a message then fails (as on the chain), and a failed ante fails the transaction
// alone. Results and events are kept per transaction hash (the upper-case hex SHA-256 of the
// bytes), the newest 100,000 of them and no more than 256 MiB of their transactions' bytes and
// events' text (NodeOptions::kept_result_bytes; the newest always kept).
//
// SubmitEvm takes a signed Ethereum transaction as the chain's EVM JSON-RPC does: the bytes
// decode (platform/eth/signed_tx.h) and pass the EVM's pool checks (the chain id, the nonce,
// which is the sender's account sequence plus its transactions already waiting, the intrinsic
// gas and the funds for gas and value; FakeEvmKeeper::CheckEthereumTx). It then waits for the
// next block like any transaction, as the EVM's transaction message, with the EVM's ante step
// in place of the one above, and is kept under its Ethereum hash (upper-case hex of the
// Keccak-256 of its bytes, no "0x"). A transaction sent as a chain transaction may not carry
// the EVM's message: its nonce would go unchecked.
//
// Bounds: at most 10,000 transactions wait ("mempool is full", code 20); a transaction of more
// than 1 MiB is refused ("tx too large", code 21).
//
// Thread-safe: every member may be called from any thread; the block timer is one of them.
// Reads of the committed state (queries, accounts, kept results, ReadState) run side by side
// under a shared lock; submissions, blocks and WithState take it alone, and a block that waits
// for it holds off the reads that come after it (writer_first_mutex.h). A submission recovers
// its signature before it takes the lock (with the signer's account number read under the
// shared one), so that reads and blocks do not wait for the curve's work; the check under the
// lock takes that answer when the account's number is the same.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/zelk_app.h"
#include "platform/chain/block_driver.h"
#include "platform/chain/context_branch.h"
#include "platform/chain/evm_keeper.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/eth/signed_tx.h"
#include "testing/fakenet/broadcast_check.h"
#include "testing/fakenet/node/node_genesis.h"
#include "testing/fakenet/node/writer_first_mutex.h"
#include "x/txblacklist/types/fake_surface_pause_reader.h"

namespace zelk::fakenet {

// A transaction as a block ran it.
struct IncludedTx {
  std::string hash;
  int64_t height = 0;
  uint32_t index = 0;
  core::Bytes tx_bytes;
  chain::TxResult result;
  chain::AccAddress signer{};
};

struct NodeOptions {
  std::string chain_id = "zelk-testnet-v2";  // the genesis file's, when it names one
  // The EVM chain id of the application's signing domains (upload and key envelope
  // authorisations); the EVM RPC's default.
  uint64_t evm_chain_id = 62026;
  // 0: blocks only on demand (MakeBlock).
  std::chrono::milliseconds block_interval{0};
  // Unix seconds of a new block; a block's time never goes back, and blocks made within one
  // second share it. Default: the wall clock.
  std::function<int64_t()> clock;
  // Called under the node's exclusive lock after each committed block with the application's interface
  // registry, the block's height and time and its transactions in block order; it must not
  // call the node.
  std::function<void(const chain::InterfaceRegistry&, int64_t height, int64_t time_unix,
                     const std::vector<IncludedTx>& txs)>
      on_block;
  // The bytes of the included transactions kept for FindTx (each counted as its bytes and its
  // events' text), beside their count.
  size_t kept_result_bytes = size_t(256) << 20;
  // Called before a submission's signature is recovered, with no lock of the node held (a
  // test's seam: it may hold the recovery back).
  std::function<void()> before_signature_recovery;
};

// The answer of a submission (CheckTx).
// The answer of an Ethereum transaction's submission: its "0x" hash, and the refusal's text
// (empty when it was taken).
struct EvmSubmitAnswer {
  std::string hash;
  std::string error;
};

struct SubmitAnswer {
  std::string hash;
  uint32_t code = 0;  // 0: accepted, waiting for a block
  std::string codespace;
  std::string log;
};

class ChainNode {
 public:
  // Starts the application, runs genesis (module states over the defaults, then the accounts
  // with their coins) and, with an interval, the block timer.
  static core::Result<std::unique_ptr<ChainNode>> Start(const NodeGenesis& genesis,
                                                        NodeOptions options = {});
  ~ChainNode();
  ChainNode(const ChainNode&) = delete;
  ChainNode& operator=(const ChainNode&) = delete;

  const std::string& ChainId() const { return chain_id_; }

  // `signature_base64` empty: the TxRaw's first signature.
  SubmitAnswer Submit(core::ByteView tx_bytes, std::string_view signature_base64 = {});
  EvmSubmitAnswer SubmitEvm(core::ByteView raw);
  // Runs every waiting transaction in a block and commits it. No hook of a module stops a
  // block (block_driver.h): the block's events name a failed one. Should the driver fail the
  // block anyway (its stores unmounted), the block's transactions are not kept waiting for a
  // block that cannot come: each is answered as refused (FindRefusal) with the block's error,
  // code 1.
  core::Result<chain::BlockResult> MakeBlock();
  // A read-only EVM call (eth_call) on the committed state: nothing it writes is kept.
  core::Result<core::Bytes> CallEvm(const chain::EvmAddress& caller, const chain::EvmAddress& to,
                                    core::ByteView input);
  // The nonce the sender's next Ethereum transaction must carry: its sequence and its waiting
  // transactions; with `pending` false the committed sequence alone.
  uint64_t EvmNonce(const chain::AccAddress& address, bool pending) const;

  std::optional<IncludedTx> FindTx(std::string_view hash) const;
  // The check-time refusal of a transaction hash, if it was refused.
  std::optional<SubmitAnswer> FindRefusal(std::string_view hash) const;
  // On the committed state; `abci_code`/`codespace` give the chain's code of a failure.
  struct QueryResult {
    chain::QueryAnswer answer;
    uint32_t abci_code = 0;
    std::string codespace;
  };
  QueryResult Query(std::string_view path, core::ByteView request) const;
  int64_t Height() const;
  int64_t BlockTime() const;
  // A number that changes whenever the committed state may have changed (a block, WithState),
  // and no later than the change can be read: what was read from the state after it was
  // asked still holds while it stays the same.
  uint64_t StateVersion() const { return state_version_.load(std::memory_order_acquire); }
  size_t Waiting() const;
  // Whether the transaction of `hash` waits for a block.
  bool IsWaiting(std::string_view hash) const;
  std::optional<chain::Account> Account(const chain::AccAddress& address) const;
  // The committed account with its sequence raised by the signer's waiting transactions: the
  // sequence the next submission must carry.
  std::optional<chain::Account> NextAccount(const chain::AccAddress& address) const;

  // Runs `fn(app, ctx)` on the committed state under the node's exclusive lock (tests that
  // seed or read state directly); what it writes is committed at once.
  template <typename F>
  auto WithState(F&& fn) {
    std::unique_lock<WriterFirstMutex> lock(mu_);
    // Before the write, under the lock: a read of the state that could see it waits for the
    // lock, and so sees the new number too.
    state_version_.fetch_add(1, std::memory_order_acq_rel);
    chain::Context ctx = driver_->CommittedContext();
    return std::forward<F>(fn)(*app_, ctx);
  }
  // Runs `fn(app, ctx)` on the committed state under the shared lock, beside other reads: `fn`
  // must only read (the context's gas meter and events are its own).
  template <typename F>
  auto ReadState(F&& fn) const {
    std::shared_lock<WriterFirstMutex> lock(mu_);
    chain::GasMeter meter = chain::GasMeter::Infinite();
    chain::EventManager events;
    chain::Context ctx =
        driver_->CommittedContext().WithGasMeter(meter).WithEventManager(events);
    return std::forward<F>(fn)(*app_, ctx);
  }

 private:
  struct Pending {
    std::string hash;
    core::Bytes tx_bytes;
    chain::AccAddress signer{};
    core::Bytes pub_key;
    uint64_t sequence = 0;
    chain::Coins fee;
    chain::Tx tx;
    // An Ethereum transaction: its decoded form, checked by the EVM's ante step.
    std::optional<eth::DecodedTx> evm;
    bool free_duty = false;  // admitted as a fee-free duty transaction
    // The fee granter named by the transaction, when it is not the signer.
    std::optional<chain::AccAddress> fee_granter;
    // Whose account the fee leaves.
    const chain::AccAddress& Payer() const { return fee_granter ? *fee_granter : signer; }
  };

  ChainNode() = default;
  core::Status Genesis(const NodeGenesis& genesis);
  core::Status Ante(chain::Context& ctx, const Pending& w);
  core::Result<chain::BlockResult> MakeBlockLocked();
  // The recovery of a submission's signature, made before the exclusive lock for the signer's
  // committed account number; none when the transaction is refused before its signature is
  // looked at, or names no account.
  std::optional<SignatureRecovery> RecoverAhead(core::ByteView tx_bytes,
                                                const std::string& signature_base64) const;
  // The check state at the last committed block's height and time.
  chain::Context CheckContext();
  // Releases the reservations of the fee-free duty transactions among `settled`.
  void SettleFreeDuties(const std::vector<Pending>& settled);
  void TimerLoop(std::chrono::milliseconds interval);

  mutable WriterFirstMutex mu_;
  // The block timer's stop signal, apart from mu_ so that waiting for it holds no lock.
  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::string chain_id_;
  std::function<int64_t()> clock_;
  std::function<void()> before_signature_recovery_;
  std::function<void(const chain::InterfaceRegistry&, int64_t, int64_t,
                     const std::vector<IncludedTx>&)>
      on_block_;
  txblacklist::FakeSurfacePauseReader pause_;
  std::unique_ptr<app::ZelkApp> app_;
  std::unique_ptr<chain::BlockDriver> driver_;
  // The check state: the committed context it branches, and the branch.
  std::optional<chain::Context> check_base_;
  std::unique_ptr<chain::ContextBranch> check_;
  int64_t block_time_ = 0;
  std::atomic<uint64_t> state_version_{0};
  std::deque<Pending> waiting_;
  std::map<std::string, uint64_t> waiting_by_signer_;
  std::set<std::string, std::less<>> waiting_hashes_;
  std::map<std::string, IncludedTx, std::less<>> included_;
  std::deque<std::string> included_order_;
  size_t kept_result_bytes_ = 0;
  size_t included_bytes_ = 0;  // of the kept results, as ResultBytes counts them
  std::map<std::string, SubmitAnswer, std::less<>> refused_;
  std::deque<std::string> refused_order_;
  std::thread timer_;
};

}  // namespace zelk::fakenet
