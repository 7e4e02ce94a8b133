/*
 * Runs the chain application as a node within one process that queues transactions and turns the
 * whole queue into blocks. Submit and SubmitEvm check a transaction against the committed state
 * plus what already waits, then queue it. MakeBlock, called directly or by the timer thread,
 * drains the queue, has Ante check and charge each transaction inside the block, and files the
 * outcomes for FindTx and FindRefusal. The queue, its two indexes, the kept results and the check
 * state are guarded by mu_, while stop_mu_ covers the timer's stop flag.
 */
#include "testing/fakenet/node/chain_node.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <iostream>

#include "app/free_duties.h"
#include "app/precompiles.h"
#include "platform/chain/any.h"
#include "platform/chain/coin_proto.h"
#include "platform/chain/context_branch.h"
#include "platform/chain/framework_errors.h"
#include "platform/chain/genesis_json.h"
#include "platform/chain/interface_registry.h"
#include "platform/chain/signer_fields.h"
#include "platform/core/base64.h"
#include "platform/core/hex.h"
#include "platform/core/sha256.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/account_address.h"
#include "platform/proto/message.h"
#include "proto/cosmos/evm/crypto/v1/ethsecp256k1/keys.zpb.h"
#include "proto/cosmos/evm/vm/v1/tx.zpb.h"
#include "proto/cosmos/tx/v1beta1/tx.zpb.h"
#include "proto/zelk/storage/genesis.zpb.h"
#include "testing/fakenet/broadcast_check.h"
#include "testing/fakenet/node/fee_granter.h"
#include "testing/fakenet/node/shared_read_store.h"
#include "x/storage/keeper/money/economics/tokenomics_genesis.h"

namespace zelk::fakenet {
namespace {

constexpr std::string_view kGenesisModule = "node_genesis";
constexpr std::string_view kStorageModule = "storagev2";
constexpr std::string_view kFeeCollector = "fee_collector";
constexpr size_t kMaxWaiting = 10'000;
// Tested with greater-than, so exactly 1,048,576 bytes pass. RecoverAhead tests it too, before any
// parsing, because it runs ahead of Submit's own check.
constexpr size_t kMaxTxBytes = 1 << 20;
// Bounds refused_ and included_ separately; included_ is also held to kept_result_bytes_.
constexpr size_t kKeptResults = 100'000;
constexpr std::string_view kEthereumTxUrl = "/cosmos.evm.vm.v1.MsgEthereumTx";
// The largest signed Ethereum transaction a pool takes (as go-ethereum's).
constexpr size_t kMaxEvmTxBytes = 128 * 1024;

std::string UpperHex(std::string_view text) {
  std::string out(text);
  // toupper is undefined for a negative char, hence the step through unsigned char.
  for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Gives the key of a chain transaction in the pool and result maps: its SHA-256 as 64 upper-case
// digits without a prefix. SubmitEvm spells the Ethereum hash the same way, so both kinds share
// the maps.
std::string TxHash(core::ByteView tx) { return UpperHex(core::HexEncode(core::Sha256(tx))); }

SubmitAnswer Answer(std::string hash, uint32_t code, std::string log) {
  return {std::move(hash), code, code == 0 ? "" : "sdk", std::move(log)};
}

// Bounds the map through `order`: a key put in the map is also pushed on `order`, so once `order`
// is down to cap entries the map holds no more than that.
template <typename Map>
void KeepNewest(Map& map, std::deque<std::string>& order, size_t cap) {
  while (order.size() > cap) {
    map.erase(order.front());
    order.pop_front();
  }
}

// What a kept result holds: the transaction's bytes and its result's texts.
size_t ResultBytes(const IncludedTx& t) {
  // included_bytes_ is a running sum of this value, added when a result is stored and subtracted
  // when it goes. A kept result must therefore not be altered in place, or the sum would drift.
  size_t n = t.hash.size() + t.tx_bytes.size() + t.result.log.size() + t.result.codespace.size();
  for (const chain::Event& e : t.result.events) {
    n += e.type.size();
    for (const auto& a : e.attributes) n += a.key.size() + a.value.size();
  }
  return n;
}

}  // namespace

core::Result<std::unique_ptr<ChainNode>> ChainNode::Start(const NodeGenesis& genesis,
                                                         NodeOptions options) {
  std::unique_ptr<ChainNode> node(new ChainNode());
  // A chain id in the genesis wins over the one in the options. Signature recovery and checking
  // use the id chosen here.
  node->chain_id_ = genesis.chain_id.empty() ? options.chain_id : genesis.chain_id;
  node->clock_ = options.clock ? options.clock : [] { return int64_t(std::time(nullptr)); };
  node->on_block_ = std::move(options.on_block);
  node->before_signature_recovery_ = std::move(options.before_signature_recovery);
  node->kept_result_bytes_ = options.kept_result_bytes;
  node->app_ = std::make_unique<app::ZelkApp>();
  // The genesis balances are minted here and handed out, so the supply counts them.
  node->app_->Accounts().DeclareModule(kGenesisModule, chain::kPermMint | chain::kPermSend);
  // Without it every EIP-712 authorisation the modules check (key envelopes) is refused.
  node->app_->Evm().SetChainId(options.evm_chain_id);
  app::DefaultStorageOptions storage;
  // The pointer stays good after Start returns: the node lives on the heap and only the unique_ptr
  // to it moves.
  storage.surface_pause = &node->pause_;
  RETURN_IF_ERROR(node->app_->WireDefaultStorage(std::move(storage)));
  RETURN_IF_ERROR(node->app_->Start());
  node->driver_ = std::make_unique<chain::BlockDriver>(
      node->app_->App(), node->chain_id_,
      [](const chain::StoreKey&) { return std::make_unique<SharedReadStore>(); });
  // Runs before the timer thread exists, so no timed block can meet a state without its genesis.
  // Genesis takes no lock and relies on this.
  RETURN_IF_ERROR(node->Genesis(genesis));
  // With a zero interval there is no timer, and blocks come from calls to MakeBlock alone.
  if (options.block_interval.count() > 0) {
    node->timer_ = std::thread([n = node.get(), i = options.block_interval] { n->TimerLoop(i); });
  }
  return node;
}

// Stops the timer thread before the members it uses are destroyed. The flag is set under stop_mu_,
// so the loop cannot test it, miss the notification and then sleep for another interval. A block
// already running is finished first, as join waits for it.
ChainNode::~ChainNode() {
  {
    std::lock_guard<std::mutex> lock(stop_mu_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  // Not joinable when there is no block interval or when Start failed before making the thread.
  if (timer_.joinable()) timer_.join();
}

core::Status ChainNode::Genesis(const NodeGenesis& genesis) {
  proto::Json state = app_->App().DefaultGenesis();
  // A merge patch overrides just the members the given state names: objects merge, a null removes
  // the member, and an array replaces the default array whole.
  state.merge_patch(genesis.app_state);
  // The storage module funds its emission pools from an account at its genesis, but the
  // genesis accounts receive their coins only after the modules' genesis: the tokenomics are
  // taken out and run once the accounts hold their coins.
  std::optional<proto::Json> tokenomics;
  if (auto storage = state.find(kStorageModule); storage != state.end() && storage->is_object()) {
    if (auto t = storage->find("tokenomics"); t != storage->end()) {
      tokenomics = *t;
      storage->erase(t);
    }
  }
  // Also the floor for the first block's time through block_time_: with genesis at 1000 and the
  // clock at 990, the first block is stamped 1000.
  const int64_t time = genesis.genesis_time_unix.value_or(clock_());
  RETURN_IF_ERROR(driver_->InitChain(state, time));
  block_time_ = time;
  chain::Context ctx = driver_->CommittedContext();
  for (const GenesisAccount& a : genesis.accounts) {
    ASSIGN_OR_RETURN(std::optional<chain::Account> existing,
                     app_->Accounts().GetAccount(ctx, a.address));
    if (!existing) {
      ASSIGN_OR_RETURN(chain::Account made, app_->Accounts().NewAccountWithAddress(ctx, a.address));
      RETURN_IF_ERROR(app_->Accounts().SetAccount(ctx, made));
    }
    // An account listed without coins has still been created above, so it has an account number
    // and can sign.
    if (a.coins.Empty()) continue;
    RETURN_IF_ERROR(app_->Bank().MintCoins(ctx, kGenesisModule, a.coins));
    RETURN_IF_ERROR(
        app_->Bank().SendCoinsFromModuleToAccount(ctx, kGenesisModule, a.address, a.coins));
  }
  // An explicit null counts as no tokenomics. By now the loop above has paid the accounts, so the
  // pools' funding account holds its coins.
  if (tokenomics && !tokenomics->is_null()) {
    if (app_->Storage() == nullptr) return core::Fail("node genesis: tokenomics without the storage module");
    storage::Tokenomics t;
    RETURN_IF_ERROR(chain::GenesisFromJson(*tokenomics, t));
    RETURN_IF_ERROR(storage::keeper::InitTokenomics(app_->Storage()->keeper(), ctx, t));
  }
  return {};
}

// Does the signature recovery ahead of Submit's exclusive lock, so that blocks and readers need
// not wait for it. It gives nothing for whatever it cannot settle (too large, unparsable, signer
// unknown) and reports no reason: Submit goes on without a recovery and words the refusal itself.
std::optional<SignatureRecovery> ChainNode::RecoverAhead(core::ByteView tx_bytes,
                                                         const std::string& signature_base64) const {
  namespace txpb = cosmos::tx::v1beta1;
  if (tx_bytes.size() > kMaxTxBytes) return std::nullopt;
  std::string signature = signature_base64;
  if (signature.empty()) {
    txpb::TxRaw raw;
    if (!proto::UnmarshalFresh(raw, tx_bytes) || raw.Signatures.size() != 1) return std::nullopt;
    signature = core::Base64Encode(raw.Signatures[0]);
  }
  auto signer = BroadcastSigner(tx_bytes);
  if (!signer) return std::nullopt;
  auto address = encoding::AccountAddressFromBech32(*signer);
  if (!address) return std::nullopt;
  auto number = ReadState([&](app::ZelkApp& app, chain::Context& ctx) -> std::optional<uint64_t> {
    auto account = app.Accounts().GetAccount(ctx, *address);
    if (!account || !account->has_value()) return std::nullopt;
    return (*account)->account_number;
  });
  if (!number) return std::nullopt;
  // Called between the state read and the recovery, at a point where Submit has not yet taken mu_.
  if (before_signature_recovery_) before_signature_recovery_();
  return RecoverBroadcastSignature(tx_bytes, signature, chain_id_, *number);
}

SubmitAnswer ChainNode::Submit(core::ByteView tx_bytes, std::string_view signature_base64) {
  namespace txpb = cosmos::tx::v1beta1;
  std::string hash = TxHash(tx_bytes);
  // Must stay before the lock below: RecoverAhead reads the state through ReadState, and the
  // recovery is the work meant to happen outside mu_.
  const std::optional<SignatureRecovery> recovered =
      RecoverAhead(tx_bytes, std::string(signature_base64));
  std::unique_lock<WriterFirstMutex> lock(mu_);
  // Files the refusal under the hash so that FindRefusal can answer for it later, and returns the
  // same answer to the caller. It changes refused_, so it needs mu_ held.
  auto refuse = [&](uint32_t code, std::string log) {
    SubmitAnswer answer = Answer(hash, code, std::move(log));
    refused_.insert_or_assign(hash, answer);
    refused_order_.push_back(hash);
    KeepNewest(refused_, refused_order_, kKeptResults);
    return answer;
  };
  if (tx_bytes.size() > kMaxTxBytes) return refuse(21, "tx too large");
  // This answer and the next use Answer, not refuse: a transaction that waits or has run must not
  // be filed as refused, and one turned away by a full pool may simply be sent again.
  if (included_.contains(hash) || waiting_hashes_.contains(hash)) return Answer(hash, 19, "tx already in mempool");
  if (waiting_.size() >= kMaxWaiting) return Answer(hash, 20, "mempool is full");

  txpb::TxRaw raw;
  txpb::TxBody body;
  txpb::AuthInfo auth;
  if (!proto::UnmarshalFresh(raw, tx_bytes) || !proto::UnmarshalFresh(body, raw.BodyBytes) ||
      !proto::UnmarshalFresh(auth, raw.AuthInfoBytes)) {
    return refuse(2, "tx parse error");
  }
  std::string signature(signature_base64);
  if (signature.empty()) {
    if (raw.Signatures.size() != 1) {
      return refuse(4, "wrong number of signatures; expected 1, got " +
                           std::to_string(raw.Signatures.size()) + ": unauthorized");
    }
    signature = core::Base64Encode(raw.Signatures[0]);
  }
  chain::Context ctx = driver_->CommittedContext();
  const BroadcastCheck check = CheckBroadcast(
      tx_bytes, signature, chain_id_,
      [&](const std::string& signer) -> std::optional<CheckedAccount> {
        auto address = encoding::AccountAddressFromBech32(signer);
        if (!address) return std::nullopt;
        auto account = app_->Accounts().GetAccount(ctx, *address);
        if (!account || !account->has_value()) return std::nullopt;
        auto pending = waiting_by_signer_.find(signer);
        // The expected sequence counts the signer's waiting transactions, so several can be queued
        // between blocks: with 7 stored and two waiting, the next must carry 9.
        return CheckedAccount{(*account)->account_number,
                              (*account)->sequence +
                                  (pending == waiting_by_signer_.end() ? 0 : pending->second)};
      },
      recovered);
  if (check.refusal) return refuse(check.refusal->code, check.refusal->log);

  if (body.Messages.empty()) return refuse(18, "must contain at least one message: invalid request");
  const chain::InterfaceRegistry& interfaces = app_->App().GetRegistries().Interfaces();
  for (const zelk::wkt::Any& any : body.Messages) {
    // Such a message queued here would have no decoded `evm` part, so Ante would treat it as an
    // ordinary chain transaction.
    if (any.TypeUrl == kEthereumTxUrl) {
      return refuse(6, "an Ethereum transaction is taken over the EVM JSON-RPC alone: unknown request");
    }
    auto msg = chain::UnpackAny(interfaces, any, chain::kMsgInterface);
    if (!msg) return refuse(2, "unable to resolve type URL " + any.TypeUrl + ": tx parse error");
    const std::vector<std::string>* fields = app_->App().MsgRouter().SignerFieldsOf(any.TypeUrl);
    if (fields == nullptr) {
      return refuse(6, "unrecognized message type " + any.TypeUrl + ": unknown request");
    }
    auto signers = chain::SignerTexts(**msg, *fields);
    if (!signers) return refuse(2, signers.error().Text() + ": tx parse error");
    // Each message's signers must all be the one account whose signature was checked, since one
    // signature is all that was verified.
    for (const std::string& s : *signers) {
      if (s != check.signer) {
        return refuse(8, "pubKey does not match signer address " + s +
                             " with signer index: 0: invalid pubkey");
      }
    }
  }
  Pending w;
  w.hash = hash;
  w.tx_bytes.assign(tx_bytes.begin(), tx_bytes.end());
  w.signer = *encoding::AccountAddressFromBech32(check.signer);
  w.sequence = auth.SignerInfos[0].Sequence;
  if (auth.SignerInfos[0].PublicKey) {
    cosmos::evm::crypto::v1::ethsecp256k1::PubKey key;
    // A key that does not parse leaves pub_key empty, and Ante then records none.
    if (proto::UnmarshalFresh(key, auth.SignerInfos[0].PublicKey->Value)) w.pub_key = key.Key;
  }
  if (auth.Fee) {
    auto fee = chain::CoinsFromProto(auth.Fee->Amount);
    if (!fee) return refuse(10, fee.error().Text() + ": invalid coins");
    w.fee = *fee;
    w.tx.gas_limit = auth.Fee->GasLimit;
    if (!auth.Fee->Granter.empty()) {
      auto granter = encoding::AccountAddressFromBech32(auth.Fee->Granter);
      if (!granter) return refuse(7, "invalid fee granter address: invalid address");
      // A granter equal to the signer counts as no granter, so no allowance is looked up for
      // paying one's own fee.
      if (*granter != w.signer) w.fee_granter = *granter;
    }
  }
  if (app_->Storage() != nullptr && app::IsFreeDutyTx(w.fee, body.Messages)) {
    chain::Context check_ctx = CheckContext();
    // Admission is made on the check state, which outlives this call, and is given back by
    // SettleFreeDuties after the block. No refusal may be added after this point without releasing
    // it: the fee checks below are skipped for a free duty, so an admitted transaction does reach
    // the queue.
    auto admitted =
        app::AdmitFreeDuty(app_->Storage()->keeper(), check_ctx, check.signer, body.Messages);
    if (!admitted) return refuse(chain::kErrInsufficientFee.code, admitted.error().Text());
    w.free_duty = true;
  }
  if (!w.fee.Empty() && !w.free_duty) {
    // A fee granter pays through its fee allowance to the signer, which must cover the fee.
    if (w.fee_granter) {
      // Tries the allowance on a branch that is not written back, so a submission spends nothing
      // of it. Ante uses it for real in the block.
      auto branch = ctx.Branch();
      if (auto used = UseFeeGrant(*app_, branch->Ctx(), *w.fee_granter, w.signer, w.fee); !used) {
        const chain::RegisteredError* kind =
            app_->App().GetRegistries().Errors().Find(used.error());
        SubmitAnswer answer = refuse(kind ? kind->Code() : 1, used.error().Text());
        if (kind) answer.codespace = std::string(kind->Codespace());
        return answer;
      }
    }
    // CheckTx's ante takes the fee on the check state: a fee the payer cannot pay after the
    // fees of its waiting transactions is refused here, never left to fail in the block.
    const chain::AccAddress payer = w.Payer();
    // Sums this fee and the waiting fees of the same payer: with a balance of 100 and two fees of
    // 40 waiting, a third of 40 makes 120 and is refused. Ethereum transactions are left out of
    // the sum.
    chain::Coins owed = w.fee;
    for (const Pending& p : waiting_) {
      if (p.evm || p.Payer() != payer) continue;
      auto sum = owed.Add(p.fee);
      if (!sum) return refuse(10, sum.error().Text() + ": invalid coins");
      owed = *sum;
    }
    for (const chain::Coin& c : owed.List()) {
      auto have = app_->Bank().GetBalance(ctx, payer, c.denom);
      if (!have) return refuse(1, have.error().Text());
      if (have->amount < c.amount) {
        const core::Error short_of = chain::kErrInsufficientFunds.Wrap(
            "spendable balance " + have->amount.String() + c.denom + " is smaller than " +
            c.String());
        return refuse(chain::kErrInsufficientFunds.code, short_of.Text());
      }
    }
  }
  w.tx.messages = std::move(body.Messages);
  // The count per signer, the hash set and the queue change together under mu_, and
  // MakeBlockLocked clears all three at once. A queue entry missing from an index would give wrong
  // sequences or let a duplicate in.
  ++waiting_by_signer_[check.signer];
  waiting_hashes_.insert(w.hash);
  waiting_.push_back(std::move(w));
  return Answer(hash, 0, "");
}

// Takes a raw signed Ethereum transaction into the same queue as Submit, decoding it before the
// lock. A refusal here goes to the caller alone and is not filed in refused_; if the block it was
// queued for fails, it is filed there like the others.
EvmSubmitAnswer ChainNode::SubmitEvm(core::ByteView raw) {
  namespace txpb = cosmos::tx::v1beta1;
  EvmSubmitAnswer answer;
  if (raw.size() > kMaxEvmTxBytes) {
    answer.error = "oversized data";
    return answer;
  }
  auto decoded = eth::DecodeSignedTx(raw);
  if (!decoded) {
    answer.error = decoded.error().Text();
    return answer;
  }
  // Callers get the "0x" form, while the maps are keyed by the bare upper-case form below. The
  // hash is set before the checks, so a refusal of a decodable transaction carries it too.
  answer.hash = "0x" + core::HexEncode(decoded->hash);
  const std::string hash = UpperHex(core::HexEncode(decoded->hash));
  std::unique_lock<WriterFirstMutex> lock(mu_);
  if (included_.contains(hash) || waiting_hashes_.contains(hash)) {
    answer.error = "already known";
    return answer;
  }
  if (waiting_.size() >= kMaxWaiting) {
    answer.error = "txpool is full";
    return answer;
  }
  const std::string signer = encoding::AccountAddressToBech32(decoded->from);
  auto pending = waiting_by_signer_.find(signer);
  chain::Context ctx = driver_->CommittedContext();
  if (auto checked = app_->Evm().CheckEthereumTx(
          ctx, *decoded, pending == waiting_by_signer_.end() ? 0 : pending->second);
      !checked) {
    answer.error = checked.error().Text();
    return answer;
  }
  cosmos::evm::vm::v1::MsgEthereumTx msg;
  msg.From = signer;
  msg.Raw.assign(raw.begin(), raw.end());
  auto packed = chain::PackAny(msg);
  // Our own message always packs; a failure would be a bug of the codec.
  if (!packed) {
    answer.error = packed.error().Text();
    return answer;
  }
  // The block log reads transactions as chain transactions: the message in a body of its own.
  txpb::TxBody body;
  body.Messages.push_back(*packed);
  txpb::TxRaw wrapped;
  wrapped.BodyBytes = body.Marshal().value_or(core::Bytes{});
  Pending w;
  w.hash = hash;
  w.tx_bytes = wrapped.Marshal().value_or(core::Bytes{});
  w.signer = decoded->from;
  w.sequence = decoded->nonce;
  // The body above took a copy, so the message can be moved here. The decoded transaction is moved
  // last because signer and sequence are read from it.
  w.tx.messages.push_back(std::move(*packed));
  w.evm = std::move(*decoded);
  ++waiting_by_signer_[signer];
  waiting_hashes_.insert(w.hash);
  waiting_.push_back(std::move(w));
  return answer;
}

// Runs inside the block, once per transaction, before its messages. Submit judged the transaction
// against the state of an earlier moment, so account and sequence are checked again here on the
// state the block has reached.
core::Status ChainNode::Ante(chain::Context& ctx, const Pending& w) {
  if (w.evm) return app_->Evm().EthereumAnte(ctx, *w.evm);
  const std::string signer = encoding::AccountAddressToBech32(w.signer);
  ASSIGN_OR_RETURN(std::optional<chain::Account> stored, app_->Accounts().GetAccount(ctx, w.signer));
  if (!stored) return core::Fail(chain::kErrUnknownAddress.Wrap("account " + signer + " not found"));
  chain::Account account = *stored;
  // Transactions of one signer are queued with rising sequences: with 7 stored, the first passes
  // and stores 8, which is what the second must carry.
  if (account.sequence != w.sequence) {
    return core::Fail(chain::kErrWrongSequence.Wrap(
        "account sequence mismatch, expected " + std::to_string(account.sequence) + ", got " +
        std::to_string(w.sequence)));
  }
  // Recorded only while the account has no key; a key already stored is kept.
  if (account.pub_key.empty()) account.pub_key = w.pub_key;
  ++account.sequence;
  RETURN_IF_ERROR(app_->Accounts().SetAccount(ctx, account));
  if (w.free_duty) {
    RETURN_IF_ERROR(app::ChargeFreeDuty(app_->Storage()->keeper(), ctx, signer, w.tx.messages));
  }
  if (!w.fee.Empty()) {
    // The allowance is used before the fee moves, so an expired or exhausted grant stops the
    // transaction without touching the granter's balance.
    if (w.fee_granter) RETURN_IF_ERROR(UseFeeGrant(*app_, ctx, *w.fee_granter, w.signer, w.fee));
    RETURN_IF_ERROR(
        app_->Bank().SendCoinsFromAccountToModule(ctx, w.Payer(), kFeeCollector, w.fee));
  }
  return {};
}

core::Result<chain::BlockResult> ChainNode::MakeBlock() {
  std::unique_lock<WriterFirstMutex> lock(mu_);
  return MakeBlockLocked();
}

// Makes a block of everything that waits; the caller must hold mu_ exclusively. An empty queue
// still gives a block, which moves height and time on.
core::Result<chain::BlockResult> ChainNode::MakeBlockLocked() {
  std::vector<Pending> taken(std::make_move_iterator(waiting_.begin()),
                             std::make_move_iterator(waiting_.end()));
  // Moving the elements out leaves emptied entries behind, so the queue must be cleared along with
  // its indexes.
  waiting_.clear();
  waiting_by_signer_.clear();
  waiting_hashes_.clear();
  std::vector<chain::Tx> txs;
  txs.reserve(taken.size());
  // Copied, not moved, since Ante still reads the messages from `taken`. The order is kept, so
  // index i means the same transaction in `txs`, `taken` and the block's results.
  for (const Pending& w : taken) txs.push_back(w.tx);
  chain::BlockInfo info;
  info.height = driver_->Height() + 1;
  // The clock's time, never going back; blocks less than a second apart share their second.
  // Moving every block on by a second put a node with fast blocks ahead of every other clock,
  // so that after some minutes miners judged fresh upload authorisations expired.
  info.time_unix = std::max(block_time_, clock_());
  // Raised before the block runs, so a failed block raises it too.
  state_version_.fetch_add(1, std::memory_order_acq_rel);
  auto block = driver_->RunBlock(info, txs, [&](chain::Context& ctx, size_t i) {
    return Ante(ctx, taken[i]);
  });
  // Comes before the failure test: a failed block must release its free duties as well, because
  // its transactions have left the queue.
  SettleFreeDuties(taken);
  if (!block) {
    // A failed block commits nothing and the next would fail the same way: its transactions
    // are answered instead of waiting for ever.
    for (const Pending& w : taken) {
      refused_order_.push_back(w.hash);
      refused_.insert_or_assign(w.hash, SubmitAnswer{w.hash, 1, "", block.error().Text()});
    }
    KeepNewest(refused_, refused_order_, kKeptResults);
    return block;
  }
  // Set for a committed block alone; after a failure the next block keeps the earlier floor.
  block_time_ = info.time_unix;
  std::vector<IncludedTx> ran;
  ran.reserve(taken.size());
  for (size_t i = 0; i < taken.size(); ++i) {
    ran.push_back({taken[i].hash, info.height, uint32_t(i), std::move(taken[i].tx_bytes),
                   block->txs[i], taken[i].signer});
  }
  // Called with mu_ held and before the results are filed, so the callback must not call a method
  // of the node that takes mu_, such as FindTx or Height.
  if (on_block_) on_block_(app_->App().GetRegistries().Interfaces(), info.height, info.time_unix, ran);
  for (IncludedTx& inc : ran) {
    included_order_.push_back(inc.hash);
    // Measured before the move below empties the strings. A result replaced under the same hash
    // has its bytes taken off, so the sum matches what the map holds.
    included_bytes_ += ResultBytes(inc);
    if (auto it = included_.find(inc.hash); it != included_.end()) {
      included_bytes_ -= ResultBytes(it->second);
    }
    included_.insert_or_assign(inc.hash, std::move(inc));
  }
  // Drops the oldest until both bounds hold, but keeps the last one however large. With a bound of
  // 10 MiB and results of 6, 3 and 4 MiB, the sum of 13 loses the 6 and stops at 7.
  while (included_order_.size() > kKeptResults ||
         (included_order_.size() > 1 && included_bytes_ > kept_result_bytes_)) {
    if (auto it = included_.find(included_order_.front()); it != included_.end()) {
      included_bytes_ -= ResultBytes(it->second);
      included_.erase(it);
    }
    included_order_.pop_front();
  }
  return block;
}

// Gives the state on which free duties are admitted. The branch is made on first use and kept, so
// admissions add up between blocks. Its base context is a member because the branch is built on
// it. Both users, Submit and SettleFreeDuties, hold mu_.
chain::Context ChainNode::CheckContext() {
  if (!check_) {
    check_base_.emplace(driver_->CommittedContext());
    check_ = check_base_->Branch();
  }
  // The branch lives longer than one block, so each call puts in the newest committed block's data
  // in place of that from when it was made.
  return check_->Ctx().WithBlock(driver_->CommittedContext().Block());
}

// Releases on the check state what Submit admitted, once for each free-duty transaction taken. A
// failed release is printed and the loop goes on, so the other signers still get theirs.
void ChainNode::SettleFreeDuties(const std::vector<Pending>& settled) {
  for (const Pending& w : settled) {
    if (!w.free_duty) continue;
    chain::Context check_ctx = CheckContext();
    auto released = app::SettleFreeDuty(app_->Storage()->keeper(), check_ctx,
                                        encoding::AccountAddressToBech32(w.signer));
    if (!released) std::cerr << "fakenet node: free duty: " << released.error().Text() << "\n";
  }
}

core::Result<core::Bytes> ChainNode::CallEvm(const chain::EvmAddress& caller,
                                             const chain::EvmAddress& to, core::ByteView input) {
  // Taken exclusively, unlike in the queries below, so a call waits for a running block and holds
  // up the readers.
  std::unique_lock<WriterFirstMutex> lock(mu_);
  chain::Context ctx = driver_->CommittedContext();
  ASSIGN_OR_RETURN(chain::EvmCallResult result, app_->Evm().StaticCall(ctx, caller, to, input));
  return std::move(result.return_data);
}

// Gives 0 for an account that is absent or cannot be read. With `pending`, the signer's waiting
// transactions of both kinds are added: 5 stored and two waiting give 7.
uint64_t ChainNode::EvmNonce(const chain::AccAddress& address, bool pending) const {
  return ReadState([&](app::ZelkApp& app, chain::Context& ctx) {
    auto account = app.Accounts().GetAccount(ctx, address);
    uint64_t nonce = account && *account ? (*account)->sequence : 0;
    if (pending) {
      auto it = waiting_by_signer_.find(encoding::AccountAddressToBech32(address));
      if (it != waiting_by_signer_.end()) nonce += it->second;
    }
    return nonce;
  });
}

// Makes a block each time the wait runs out and ends when the wait finds stopping_ set. The
// interval counts from the end of one block to the start of the next, so slow blocks do not pile
// up.
void ChainNode::TimerLoop(std::chrono::milliseconds interval) {
  std::string last_error;
  std::unique_lock<std::mutex> stop(stop_mu_);
  while (!stop_cv_.wait_for(stop, interval, [&] { return stopping_; })) {
    // Released while the block is made, so that the destructor can set stopping_ meanwhile instead
    // of waiting for the block first.
    stop.unlock();
    auto block = MakeBlock();
    stop.lock();
    std::string error = block ? "" : block.error().Text();
    // An error that repeats is printed once. A good block clears last_error, so the same error is
    // printed again if it comes back later.
    if (!error.empty() && error != last_error) std::cerr << "fakenet node: block: " << error << "\n";
    last_error = error;
  }
}

// Takes the hash in either letter case but without "0x", as the keys have no prefix. It returns a
// copy, since the entry may be dropped once the lock is gone.
std::optional<IncludedTx> ChainNode::FindTx(std::string_view hash) const {
  std::shared_lock<WriterFirstMutex> lock(mu_);
  auto it = included_.find(UpperHex(hash));
  if (it == included_.end()) return std::nullopt;
  return it->second;
}

// A refusal is not removed when the same bytes are taken later, so a hash can have an entry both
// here and in FindTx.
std::optional<SubmitAnswer> ChainNode::FindRefusal(std::string_view hash) const {
  std::shared_lock<WriterFirstMutex> lock(mu_);
  auto it = refused_.find(UpperHex(hash));
  if (it == refused_.end()) return std::nullopt;
  return it->second;
}

// Answers from the application under the shared lock and, for a failure, adds the ABCI code and
// codespace. A registered error keeps its own pair; otherwise the gRPC code picks unknown request,
// invalid request or, for the rest, the internal code in the undefined codespace.
ChainNode::QueryResult ChainNode::Query(std::string_view path, core::ByteView request) const {
  std::shared_lock<WriterFirstMutex> lock(mu_);
  QueryResult r{driver_->Query(path, request), 0, ""};
  if (r.answer.code == chain::kGrpcOk) return r;
  const chain::RegisteredError* registered =
      r.answer.error ? app_->App().GetRegistries().Errors().Find(*r.answer.error) : nullptr;
  if (registered != nullptr) {
    r.abci_code = registered->Code();
    r.codespace = std::string(registered->Codespace());
  } else if (r.answer.code == chain::kGrpcUnimplemented) {
    r.abci_code = chain::kErrUnknownRequest.code;
    r.codespace = "sdk";
  } else if (r.answer.code == chain::kGrpcInvalidArgument) {
    r.abci_code = chain::kErrInvalidRequest.code;
    r.codespace = "sdk";
  } else {
    r.abci_code = chain::kInternalCode;
    r.codespace = std::string(chain::kUndefinedCodespace);
  }
  return r;
}

int64_t ChainNode::Height() const {
  std::shared_lock<WriterFirstMutex> lock(mu_);
  return driver_->Height();
}

int64_t ChainNode::BlockTime() const {
  std::shared_lock<WriterFirstMutex> lock(mu_);
  return block_time_;
}

size_t ChainNode::Waiting() const {
  std::shared_lock<WriterFirstMutex> lock(mu_);
  return waiting_.size();
}

bool ChainNode::IsWaiting(std::string_view hash) const {
  std::shared_lock<WriterFirstMutex> lock(mu_);
  return waiting_hashes_.contains(UpperHex(hash));
}

std::optional<chain::Account> ChainNode::Account(const chain::AccAddress& address) const {
  return ReadState([&](app::ZelkApp& app, chain::Context& ctx) -> std::optional<chain::Account> {
    auto account = app.Accounts().GetAccount(ctx, address);
    // A read error and an absent account look the same to the caller: both give nothing.
    if (!account) return std::nullopt;
    return *account;
  });
}

// Gives the account with the sequence its next transaction must carry, by the same sum Submit
// uses: 7 stored and two waiting give 9. The stored account itself is not changed.
std::optional<chain::Account> ChainNode::NextAccount(const chain::AccAddress& address) const {
  return ReadState([&](app::ZelkApp& app, chain::Context& ctx) -> std::optional<chain::Account> {
    auto account = app.Accounts().GetAccount(ctx, address);
    if (!account || !*account) return std::nullopt;
    std::optional<chain::Account> next = *account;
    if (auto it = waiting_by_signer_.find(encoding::AccountAddressToBech32(address));
        it != waiting_by_signer_.end()) {
      next->sequence += it->second;
    }
    return next;
  });
}

}  // namespace zelk::fakenet
