// The EVM fake's token contracts and Ethereum transactions: genesis, the token calls, the pool's
// refusals, and transfers run through the transaction runner in blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/chain/any.h"
#include "platform/chain/fakes/fake_evm_keeper.h"
#include "platform/chain/tests/toy/test_chain.h"
#include "platform/core/hex.h"
#include "platform/encoding/account_address.h"
#include "platform/eth/legacy_tx.h"
#include "platform/eth/signed_tx.h"

namespace zelk::chain::fakes {
namespace {

namespace vmpb = cosmos::evm::vm::v1;

constexpr uint64_t kChainId = 62026;
constexpr int64_t kGasPrice = 1000000000;

// Repeats one byte over the address, so Evm(0x22) is easy to spot as 0x2222...22 in a failure
// message.
EvmAddress Evm(uint8_t b) {
  EvmAddress a{};
  a.fill(b);
  return a;
}

// The result is dereferenced unchecked, so b must give a valid secp256k1 key; 0x00 and 0xff
// repeated 32 times fall outside the curve's range.
eth::PrivateKey Key(uint8_t b) { return *eth::PrivateKey::FromBytes(core::Bytes(32, b)); }

// Builds the call data of an ERC-20 transfer: a 4-byte selector and two 32-byte words, 68 bytes in
// all.
core::Bytes TransferData(const EvmAddress& to, uint64_t amount) {
  core::Bytes d = {0xa9, 0x05, 0x9c, 0xbb};
  // The 12 zero bytes pad the 20-byte address on the left to a full word.
  d.resize(4 + 12);
  d.insert(d.end(), to.begin(), to.end());
  core::Bytes word(32, 0);
  // Fills the word from its last byte backwards, which makes it big-endian: 1500000 is 0x16e360,
  // so the word ends in 16 e3 60.
  for (int i = 31; i >= 0 && amount > 0; --i, amount >>= 8) word[size_t(i)] = uint8_t(amount & 0xff);
  d.insert(d.end(), word.begin(), word.end());
  return d;
}

// Call data of a function without arguments: the selector alone.
core::Bytes Call(std::initializer_list<uint8_t> selector) { return core::Bytes(selector); }

class EvmTokensTest : public ::testing::Test {
 protected:
  // The order matters: the keeper is wired up and added to the app before the chain starts,
  // genesis is applied next, and the sender is funded only once there is state to fund it in.
  void SetUp() override {
    chain_.accounts.DeclareModule("fee_collector", kPermReceive | kPermSend);
    evm_.SetChainId(kChainId);
    evm_.UseAccounts(chain_.accounts);
    evm_.UseBank(chain_.bank);
    ASSERT_TRUE(chain_.app.Add(evm_).has_value());
    ASSERT_TRUE(chain_.Start().has_value());
    proto::Json genesis = chain_.app.DefaultGenesis();
    // One token with 5000000 units for the sender and 7 for a second holder, 5000007 in total. One
    // holder is written in hexadecimal and the other in bech32, so both address forms are read.
    genesis["evm"]["tokens"] = proto::Json::array({
        {{"address", "0x" + std::string(40, '7')},
         {"name", "Test Dollar"},
         {"symbol", "TUSD"},
         {"decimals", 6},
         {"label", "test"},
         {"balances",
          {{{"address", eth::LowerHex(sender_)}, {"amount", "5000000"}},
           {{"address", encoding::AccountAddressToBech32(Evm(0x22))}, {"amount", "7"}}}}},
    });
    auto init = chain_.driver->InitChain(genesis, 1000);
    ASSERT_TRUE(init.has_value()) << init.error().Text();
    Context ctx = Ctx();
    // Gas money for the sender.
    const Coins wei = *Coins::Of("wei", *Int::FromString("1000000000000000000"));
    // Coins are minted into a module account and then sent on. The 10^18 wei are ample: a transfer
    // at the full gas limit costs 120000 * 10^9 = 1.2*10^14.
    ASSERT_TRUE(chain_.bank.MintCoins(ctx, "mint", wei).has_value());
    ASSERT_TRUE(chain_.bank.SendCoinsFromModuleToAccount(ctx, "mint", sender_, wei).has_value());
  }
  // Ask for a new context after running a block, so that reads see what the block committed.
  Context Ctx() { return chain_.driver->CommittedContext(1000); }

  eth::LegacyTx Transfer(uint64_t nonce, const EvmAddress& contract, uint64_t amount) {
    eth::LegacyTx tx;
    tx.chain_id = kChainId;
    tx.nonce = nonce;
    tx.gas_price = kGasPrice;
    tx.gas_limit = 120000;
    tx.to = contract;
    tx.data = TransferData(receiver_, amount);
    return tx;
  }
  // Signs and decodes again, so the sender in the result comes from the signature and not from the
  // test.
  eth::DecodedTx Decoded(const eth::LegacyTx& tx) {
    return *eth::DecodeSignedTx(eth::SignLegacyTx(tx, key_).raw);
  }
  // Runs the signed transaction in the next block, with the EVM's ante step.
  TxResult RunInBlock(const eth::LegacyTx& tx) {
    const core::Bytes raw = eth::SignLegacyTx(tx, key_).raw;
    const eth::DecodedTx decoded = *eth::DecodeSignedTx(raw);
    vmpb::MsgEthereumTx msg;
    // Taken from the signature, so the message names its true signer; a test below covers a
    // mismatch.
    msg.From = encoding::AccountAddressToBech32(decoded.from);
    msg.Raw = raw;
    Tx chain_tx;
    chain_tx.messages.push_back(*PackAny(msg));
    BlockInfo info;
    info.height = chain_.driver->Height() + 1;
    // Block times start from the genesis time, 1000, and grow by one second per block.
    info.time_unix = 1000 + info.height;
    std::vector<Tx> txs = {chain_tx};
    // The index is ignored because the block holds a single transaction, the one decoded above.
    auto block = chain_.driver->RunBlock(info, txs, [&](Context& ctx, size_t) {
      return evm_.EthereumAnte(ctx, decoded);
    });
    EXPECT_TRUE(block.has_value());
    // A failed block has already been recorded by the EXPECT; the empty result lets the calling
    // test go on to its own checks.
    return block ? block->txs.at(0) : TxResult{};
  }
  vmpb::MsgEthereumTxResponse ResponseOf(const TxResult& r) {
    vmpb::MsgEthereumTxResponse out;
    EXPECT_EQ(r.responses.size(), 1u);
    if (!r.responses.empty()) {
      EXPECT_TRUE(proto::UnmarshalFresh(out, r.responses[0].Value));
    }
    return out;
  }
  Int TokenOf(const EvmAddress& holder) { Context ctx = Ctx(); return *evm_.TokenBalance(ctx, token_, holder); }
  core::BigInt Wei() { Context ctx = Ctx(); return chain_.bank.GetBalance(ctx, sender_, "wei")->amount.Big(); }
  uint64_t Sequence() {
    Context ctx = Ctx();
    auto a = *chain_.accounts.GetAccount(ctx, sender_);
    // An account that does not exist yet counts as sequence 0.
    return a ? a->sequence : 0;
  }

  const eth::PrivateKey key_ = Key(0x5a);
  // Must be built from the same byte as key_, or the funded account would not be the one that
  // signs.
  const EvmAddress sender_ = eth::AddressOf(Key(0x5a));
  const EvmAddress receiver_ = Evm(0x33);
  // Must equal the address of the token declared in SetUp's genesis.
  const EvmAddress token_ = *eth::ParseAddress("0x" + std::string(40, '7'));
  FakeEvmKeeper evm_;
  // Declared after evm_ and so destroyed before it, while the keeper added to the app still
  // exists.
  toy::TestChain chain_;
};

TEST_F(EvmTokensTest, GenesisDeclaresTokensWithTheirHoldersAndExportsThem) {
  Context ctx = Ctx();
  auto tokens = evm_.Tokens(ctx);
  ASSERT_TRUE(tokens.has_value());
  ASSERT_EQ(tokens->size(), 1u);
  EXPECT_EQ((*tokens)[0].symbol, "TUSD");
  EXPECT_EQ((*tokens)[0].decimals, 6u);
  EXPECT_EQ((*tokens)[0].total_supply, Int(5000007));
  // A page of one out of two holders, so more must be true. The next call passes the last address
  // seen and gets only the holder after it.
  auto holders = evm_.TokenHolders(ctx, token_, std::nullopt, 1);
  ASSERT_TRUE(holders.has_value());
  ASSERT_EQ(holders->balances.size(), 1u);
  EXPECT_TRUE(holders->more);
  auto rest = evm_.TokenHolders(ctx, token_, holders->balances[0].first, 10);
  ASSERT_EQ(rest->balances.size(), 1u);
  EXPECT_FALSE(rest->more);
  // Comparing the sum keeps the test independent of which holder comes first.
  EXPECT_EQ(*rest->balances[0].second.Add(holders->balances[0].second), Int(5000007));
  auto exported = evm_.ExportGenesis(ctx);
  ASSERT_TRUE(exported.has_value());
  // The export must pass the same validation as a hand-written genesis, so it can be loaded again.
  EXPECT_TRUE(evm_.ValidateGenesis(*exported).has_value());
  EXPECT_EQ((*exported)["tokens"][0]["balances"].size(), 2u);
}

TEST_F(EvmTokensTest, GenesisRefusesWhatItCannotDeclare) {
  const std::string a = "0x" + std::string(40, '1');
  struct Case {
    const char* name;
    proto::Json tokens;
    std::string error;
  };
  // Each case is wrong in one way, and the expected text gives the path to the offending member,
  // with indexes counted from 0.
  const std::vector<Case> cases = {
      {"address", proto::Json::array({{{"address", "0x12"}, {"symbol", "X"}}}),
       "evm genesis: tokens[0].address: invalid address: want 0x and 40 hexadecimal digits"},
      {"decimals", proto::Json::array({{{"address", a}, {"symbol", "X"}, {"decimals", 40}}}),
       "evm genesis: tokens[0].decimals: want a whole number from 0 to 36"},
      {"symbol", proto::Json::array({{{"address", a}, {"name", "X"}}}),
       "evm genesis: tokens[0].symbol: must not be empty"},
      {"unknown key", proto::Json::array({{{"address", a}, {"symbol", "X"}, {"owner", "me"}}}),
       "evm genesis: tokens[0]: unknown key \"owner\""},
      {"twice", proto::Json::array({{{"address", a}, {"symbol", "X"}}, {{"address", a}, {"symbol", "Y"}}}),
       "evm genesis: tokens[1].address: declared twice"},
      {"negative", proto::Json::array({{{"address", a}, {"symbol", "X"}, {"balances", {{{"address", a}, {"amount", "-1"}}}}}}),
       "evm genesis: tokens[0].balances[0].amount: want a non-negative integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = evm_.ValidateGenesis({{"tokens", c.tokens}});
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().Text(), c.error);
  }
}

TEST_F(EvmTokensTest, TokenCallsAnswerAsAnErc20Does) {
  Context ctx = Ctx();
  core::Bytes balance_of = {0x70, 0xa0, 0x82, 0x31};
  // 4 selector bytes and 12 of padding, so that the address appended next ends its 32-byte word.
  balance_of.resize(16);
  balance_of.insert(balance_of.end(), sender_.begin(), sender_.end());
  struct Case {
    const char* name;
    EvmAddress to;
    core::Bytes data;
    std::string answer;  // hex, or the failure's text
  };
  const std::string word = std::string(64, '0');
  // Numbers come back as one 32-byte word: 5000000 is 0x4c4b40, six digits after 58 zeros. A
  // string takes three words: the offset 0x20, the length 4, and the ASCII bytes of TUSD padded
  // with zeros on the right.
  const std::vector<Case> cases = {
      {"balanceOf", token_, balance_of, word.substr(0, 58) + "4c4b40"},
      {"decimals", token_, Call({0x31, 0x3c, 0xe5, 0x67}), word.substr(0, 63) + "6"},
      {"totalSupply", token_, Call({0x18, 0x16, 0x0d, 0xdd}), word.substr(0, 58) + "4c4b47"},
      {"symbol", token_, Call({0x95, 0xd8, 0x9b, 0x41}),
       word.substr(0, 62) + "20" + word.substr(0, 63) + "4" + "54555344" + word.substr(0, 56)},
      {"an address without code", Evm(0x99), Call({0x31, 0x3c, 0xe5, 0x67}), ""},
      {"unknown call data", token_, Call({0x01, 0x02, 0x03, 0x04}), "execution reverted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ran = evm_.StaticCall(ctx, sender_, c.to, c.data);
    // A call to an address without code succeeds with empty data, whereas unknown call data sent
    // to the token is a failure.
    EXPECT_EQ(ran ? core::HexEncode(ran->return_data) : ran.error().Text(), c.answer);
  }
}

// A transfer in a block moves the tokens, logs Transfer(from, to, value), raises the nonce and
// pays for the gas it used.
TEST_F(EvmTokensTest, ATransferRunsInABlockThroughTheRunner) {
  const core::BigInt wei_before = Wei();
  const TxResult r = RunInBlock(Transfer(0, token_, 1500000));
  ASSERT_TRUE(r.Ok()) << r.log;
  const vmpb::MsgEthereumTxResponse response = ResponseOf(r);
  EXPECT_EQ(response.VmError, "");
  // The last byte of the returned word is 1, the ABI encoding of true.
  EXPECT_EQ(response.Ret.back(), 1);
  EXPECT_EQ(TokenOf(sender_), Int(3500000));
  EXPECT_EQ(TokenOf(receiver_), Int(1500000));
  EXPECT_EQ(Sequence(), 1u);
  ASSERT_EQ(response.Logs.size(), 1u);
  EXPECT_EQ(response.Logs[0].Address, eth::LowerHex(token_));
  ASSERT_EQ(response.Logs[0].Topics.size(), 3u);
  EXPECT_EQ(response.Logs[0].Topics[0], "0xddf252ad1be2c89b69c2b068fc378daa952ba7f163c4a11628f55a4df523b3ef");
  // Indexed addresses fill a whole topic: 24 zero digits and then the 40 of the address.
  EXPECT_EQ(response.Logs[0].Topics[1], "0x" + std::string(24, '0') + core::HexEncode(sender_));
  EXPECT_EQ(response.Logs[0].Topics[2], "0x" + std::string(24, '0') + core::HexEncode(receiver_));
  EXPECT_GT(response.GasUsed, 51000u);
  EXPECT_LE(response.GasUsed, 120000u);
  // The fee follows the gas used, not the limit of 120000.
  EXPECT_EQ(Wei(), wei_before - core::BigInt(response.GasUsed) * kGasPrice);
}

// A call that fails is a reverted receipt: nothing of the call stays, the nonce and the fee do.
TEST_F(EvmTokensTest, AFailedCallRevertsButKeepsTheNonceAndFee) {
  struct Case {
    const char* name;
    EvmAddress contract;
    uint64_t amount;
    std::string vm_error;
  };
  // The first amount is one unit above the sender's 5000000.
  const std::vector<Case> cases = {
      {"more than the sender holds", token_, 5000001,
       "execution reverted: ERC20: transfer amount exceeds balance"},
      {"an unknown contract", Evm(0x99), 1, "call to an address without code"},
  };
  // Shared by the cases on purpose: the second one can only run if the failed first one used up
  // nonce 0.
  uint64_t nonce = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const core::BigInt wei_before = Wei();
    const TxResult r = RunInBlock(Transfer(nonce++, c.contract, c.amount));
    // The chain transaction itself succeeds; the failure of the call shows only in VmError.
    ASSERT_TRUE(r.Ok()) << r.log;
    const vmpb::MsgEthereumTxResponse response = ResponseOf(r);
    EXPECT_EQ(response.VmError, c.vm_error);
    EXPECT_TRUE(response.Logs.empty());
    EXPECT_EQ(TokenOf(sender_), Int(5000000));
    EXPECT_EQ(TokenOf(receiver_), Int());
    EXPECT_EQ(Sequence(), nonce);
    EXPECT_EQ(Wei(), wei_before - core::BigInt(response.GasUsed) * kGasPrice);
  }
  // A transaction whose nonce was used already fails in its block, before its message.
  const TxResult replay = RunInBlock(Transfer(0, token_, 1));
  // The two failed calls above used nonces 0 and 1, so 2 is expected next.
  EXPECT_FALSE(replay.Ok());
  EXPECT_EQ(replay.log, "invalid nonce; got 0, expected 2: incorrect account sequence");
  EXPECT_EQ(TokenOf(receiver_), Int());
}

TEST_F(EvmTokensTest, ThePoolRefusesWhatCouldNotRun) {
  const std::string sender = eth::LowerHex(sender_);
  // The change is made before signing, so each altered transaction still carries a valid signature
  // and is refused for the changed field alone.
  auto changed = [&](auto change) {
    eth::LegacyTx tx = Transfer(0, token_, 1);
    change(tx);
    return Decoded(tx);
  };
  eth::DecodedTx unprotected = Decoded(Transfer(0, token_, 1));
  // Transfer sets a chain id on each transaction, so the unprotected form is made by clearing it
  // after decoding.
  unprotected.chain_id.reset();
  struct Case {
    const char* name;
    eth::DecodedTx tx;
    uint64_t waiting;
    std::string error;
  };
  // The least gas is 21000 + 25 * 16 + 43 * 4 = 21572, for 25 non-zero and 43 zero bytes of call
  // data. The nonce must equal the account's sequence, 0 here, plus the number waiting: 1 is too
  // low with two waiting, 3 too high with none. The last case wants 120000 * 10^16 = 1.2*10^21 wei
  // against the 10^18 held.
  const std::vector<Case> cases = {
      {"another chain", changed([](eth::LegacyTx& t) { t.chain_id = 1; }), 0,
       "invalid chain id for signer: have 1 want 62026"},
      {"no chain id", unprotected, 0, "only replay-protected (EIP-155) transactions allowed over RPC"},
      {"a creation", changed([](eth::LegacyTx& t) { t.to.reset(); }), 0,
       "contract creation is not supported"},
      {"too little gas", changed([](eth::LegacyTx& t) { t.gas_limit = 21000; }), 0,
       "intrinsic gas too low: gas 21000, minimum needed 21572"},
      {"a nonce behind the waiting ones", Decoded(Transfer(1, token_, 1)), 2,
       "nonce too low: address " + sender + ", tx: 1 state: 2"},
      {"a nonce ahead", Decoded(Transfer(3, token_, 1)), 0,
       "nonce too high: address " + sender + ", tx: 3 state: 0"},
      {"gas it cannot pay", changed([](eth::LegacyTx& t) { t.gas_price = core::BigInt("10000000000000000"); }), 0,
       "insufficient funds for gas * price + value: address " + sender +
           " have 1000000000000000000 want 1200000000000000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context ctx = Ctx();
    auto checked = evm_.CheckEthereumTx(ctx, c.tx, c.waiting);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().Text(), c.error);
  }
  Context ctx = Ctx();
  // Nonce 2 with two waiting is exactly the next one, so it is accepted although the account's
  // sequence is still 0.
  EXPECT_TRUE(evm_.CheckEthereumTx(ctx, Decoded(Transfer(2, token_, 1)), 2).has_value());
}

// The message checks the sender it names against the signature.
TEST_F(EvmTokensTest, AMessageNamingAnotherSenderFails) {
  const core::Bytes raw = eth::SignLegacyTx(Transfer(0, token_, 1), key_).raw;
  vmpb::MsgEthereumTx msg;
  msg.From = encoding::AccountAddressToBech32(Evm(0x44));
  msg.Raw = raw;
  Tx chain_tx;
  chain_tx.messages.push_back(*PackAny(msg));
  BlockInfo info;
  info.height = 1;
  info.time_unix = 1001;
  std::vector<Tx> txs = {chain_tx};
  // No ante step is passed, so the refusal has to come from handling the message itself.
  auto block = chain_.driver->RunBlock(info, txs);
  // The block still runs; only its transaction fails.
  ASSERT_TRUE(block.has_value());
  EXPECT_FALSE(block->txs[0].Ok());
  EXPECT_NE(block->txs[0].log.find("does not match the signature's"), std::string::npos);
  EXPECT_EQ(TokenOf(receiver_), Int());
}

}  // namespace
}  // namespace zelk::chain::fakes
