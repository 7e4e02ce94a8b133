// The shard protocols with js-libp2p as the other side: a js client fetches a shard from our
// fetch server and uploads through our upload server (with the refusals' status bytes and
// texts), and our upload client uploads to a js server that answers a receipt.
#include <gtest/gtest.h>

#include "p2pnet/new_host.h"
#include "p2pnet/shard_server.h"
#include "p2pnet/shard_upload.h"
#include "p2pnet/shard_verify.h"
#include "platform/core/hex.h"
#include "platform/libp2p/interop/tests/js_peer.h"
#include "platform/libp2p/stream_io.h"

namespace zelk::p2pnet {
namespace {

using libp2p::testing::JsPeer;

// The js peer sends and reports raw bytes as hex, so a message is length-prefixed first and the
// prefix is encoded along with the text.
std::string FramedHex(std::string_view text) {
  return core::HexEncode(libp2p::LengthPrefixed(core::AsBytes(text)));
}

// SetUp ends with the js peer dialling our host, which is why Exchange can name the host by its
// peer id alone.
class JsShardInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto peer = JsPeer::Start();
    // A failed ASSERT in SetUp skips the test body, but TearDown still runs, with host_ still
    // null.
    ASSERT_TRUE(peer.has_value()) << "the js-libp2p peer did not start (node and npm needed)";
    js_.emplace(std::move(*peer));
    auto made = NewHost({.key_path = "", .listen_addrs = {"/ip4/127.0.0.1/tcp/0"}});
    ASSERT_TRUE(made.has_value()) << made.error().Text();
    host_ = made->host;
    shard_ = core::Bytes(300000);
    // Bytes run 1, 8, 15 and so on, cut to eight bits, so index 37 gives 260 - 256 = 4. A lost or
    // shifted byte changes the hex that is compared.
    for (size_t i = 0; i < shard_.size(); ++i) shard_[i] = static_cast<uint8_t>(i * 7 + 1);
    // Hands out a copy of shard_ whatever the request names; the requested hash does not select
    // anything here.
    fetch_ = ShardServer::New(host_, [this](libp2p::Deadline, const ShardRequest&) {
               return core::Result<core::Bytes>(shard_);
             }).value();
    upload_ = ShardUploadServer::New(host_, [](const UploadContext&, std::string_view,
                                               core::ByteView body, int64_t, bool) {
                return core::Result<core::Bytes>(
                    core::ToBytes("{\"received\":" + std::to_string(body.size()) + "}"));
              }).value();
    // The dial address joins the first listen address, with its real port, and the host's peer id.
    auto dial = js_->Call({{"cmd", "dial"},
                           {"addr", host_->Addrs()[0] + "/p2p/" + host_->ID().ToString()}});
    ASSERT_TRUE(dial["ok"].get<bool>()) << dial.dump();
  }
  void TearDown() override {
    if (host_) host_->Close();
    js_.reset();
  }
  nlohmann::json Exchange(std::string_view protocol, const std::string& hex) {
    return js_->Call({{"cmd", "exchange"},
                      {"peer", host_->ID().ToString()},
                      {"protocol", std::string(protocol)},
                      {"send", hex}});
  }

  std::optional<JsPeer> js_;
  std::shared_ptr<libp2p::Host> host_;
  core::Bytes shard_;
  // Both servers are declared after host_ and shard_, so they are destroyed before the host they
  // were made on and before the bytes the fetch handler reads.
  std::unique_ptr<ShardServer> fetch_;
  std::unique_ptr<ShardUploadServer> upload_;
};

TEST_F(JsShardInteropTest, JsFetchesAShard) {
  auto got = Exchange(kShardProtocol, FramedHex("{\"hash\":\"" + ShardCommitment(shard_) + "\"}"));
  // The dump is cut to 300 characters because the reply carries the shard as 600,000 hex digits.
  ASSERT_TRUE(got["ok"].get<bool>()) << got.dump().substr(0, 300);
  // A fetched shard follows its 00 status byte raw, without the length prefix that upload answers
  // have.
  EXPECT_EQ(got["recv"].get<std::string>(), "00" + core::HexEncode(shard_));
  auto bad = Exchange(kShardProtocol, FramedHex("{}"));
  // The exchange itself succeeds even for a refused request; the refusal is the lone status byte
  // 02, with no text after it.
  ASSERT_TRUE(bad["ok"].get<bool>()) << bad.dump();
  EXPECT_EQ(bad["recv"].get<std::string>(), "02");
}

TEST_F(JsShardInteropTest, JsUploadsWithTheStatusCases) {
  struct Case {
    const char* name;
    std::string header;
    size_t body;
    std::string answer;  // status byte, then the answer text
  };
  // The accepted row builds its first byte with an explicit length of 1, since a plain string
  // literal would end at the zero byte and lose the status. The refused rows send no body, so
  // their refusal rests on the header alone.
  const Case table[] = {
      {"accepted", "{\"meta\":{\"intent_id\":\"i\"},\"size\":5000}", 5000,
       std::string("\x00", 1) + "{\"received\":5000}"},
      {"size 0", "{\"meta\":{},\"size\":0}", 0, "\x02{\"error\":\"invalid shard size\"}"},
      {"no meta", "{\"size\":3}", 0, "\x02{\"error\":\"invalid upload envelope\"}"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    // The header is framed and the body follows it raw, its length known from the header's size:
    // 5000 bytes add 10,000 hex digits.
    const std::string send = FramedHex(c.header) + core::HexEncode(core::Bytes(c.body, 0x33));
    auto got = Exchange(kUploadProtocol, send);
    ASSERT_TRUE(got["ok"].get<bool>()) << got.dump();
    const std::string text = c.answer.substr(1);
    // Splits the expected answer again: the status byte stands outside the frame, and the length
    // prefix counts just the text.
    const std::string want = core::HexEncode(core::Bytes{static_cast<uint8_t>(c.answer[0])}) +
                             FramedHex(text);
    EXPECT_EQ(got["recv"].get<std::string>(), want);
  }
}

// Here the roles are reversed: the js peer serves the protocol and our client uploads over the
// connection between the two.
TEST_F(JsShardInteropTest, OurUploadClientGetsTheJsReceipt) {
  auto serving = js_->Call({{"cmd", "serve_upload"},
                            {"protocol", std::string(kUploadProtocol)},
                            {"answer", "{\"receipt\":\"r1\"}"}});
  ASSERT_TRUE(serving["ok"].get<bool>()) << serving.dump();
  std::vector<std::string> addrs;
  for (const auto& a : js_->addrs()) addrs.push_back(a.substr(0, a.find("/p2p/")));
  auto got = UploadShardChunk(libp2p::After(std::chrono::seconds(30)), host_.get(), js_->id(), addrs,
                              "{\"intent_id\":\"i\"}", shard_, 0, true);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  // The client returns the receipt text alone, with the status byte and the length prefix already
  // taken off.
  EXPECT_EQ(core::AsText(*got), "{\"receipt\":\"r1\"}");
}

}  // namespace
}  // namespace zelk::p2pnet
