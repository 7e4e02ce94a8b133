// Feeds outside bytes to every frame reader of our libp2p layers: multistream-select
// messages, Noise handshake messages and payloads, yamux frame headers, identify records,
// key records (with the DER keys of RSA and ECDSA peers) and peer ids. The first byte picks
// the reader, the rest is its input. None may crash; what a reader accepts must encode back
// to an input it accepts again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/input_stream.h"
#include "platform/libp2p/crypto/private_key.h"
#include "platform/libp2p/crypto/public_key.h"
#include "platform/libp2p/identify/identify_record.h"
#include "platform/libp2p/multistream/multistream.h"
#include "platform/libp2p/noise/handshake_payload.h"
#include "platform/libp2p/noise/handshake_state.h"
#include "platform/libp2p/peer/peer_id.h"
#include "platform/libp2p/yamux/frame.h"

using namespace zelk;
using namespace zelk::libp2p;
using zelk::fuzzing::InputStream;

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

noise::X25519KeyPair FixedKey(uint8_t seed) {
  noise::X25519Key k;
  k.fill(seed);
  return noise::X25519KeyPair::FromPrivate(k);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const core::ByteView in(data + 1, size - 1);
  switch (data[0] % 7) {
    case 0: {  // multistream messages until the input ends
      InputStream s(in);
      for (int i = 0; i < 64; ++i) {
        auto msg = multistream::ReadMessage(s);
        if (!msg) break;
        const core::Bytes again = multistream::EncodeMessage(*msg);
        InputStream back(again);
        Require(multistream::ReadMessage(back).value() == *msg);
      }
      InputStream n(in);
      (void)multistream::NegotiateAmong(n, std::vector<std::string>{"/yamux/1.0.0"});
      break;
    }
    case 1: {  // Noise handshake messages as the responder (message 1) and the initiator (2)
      noise::HandshakeState resp(false, {}, FixedKey(1), FixedKey(2));
      (void)resp.ReadMessage(in);
      noise::HandshakeState init(true, {}, FixedKey(3), FixedKey(4));
      Require(init.WriteMessage({}).has_value());
      (void)init.ReadMessage(in);
      break;
    }
    case 2: {  // the libp2p handshake payload
      (void)noise::VerifyHandshakePayload(in, FixedKey(5).public_key);
      break;
    }
    case 3: {  // yamux headers
      if (in.size() >= yamux::kHeaderSize) {
        auto h = yamux::DecodeHeader(in);
        if (h) Require(core::ByteView(yamux::EncodeHeader(*h)).size() == yamux::kHeaderSize);
        if (h) Require(*yamux::DecodeHeader(yamux::EncodeHeader(*h)) == *h);
      }
      break;
    }
    case 4: {  // identify records
      auto r = identify::DecodeIdentify(in);
      if (r) {
        auto again = identify::DecodeIdentify(identify::EncodeIdentify(*r));
        Require(again.has_value());
        Require(again->listen_addrs == r->listen_addrs && again->protocols == r->protocols);
      }
      break;
    }
    case 5: {  // key records
      if (auto pub = PublicKey::FromRecord(in)) {
        Require(*PublicKey::FromRecord(pub->Record()) == *pub);
      }
      if (auto priv = PrivateKey::FromRecord(in)) {
        Require(PrivateKey::FromRecord(priv->Record())->Public() == priv->Public());
      }
      // The DER keys of RSA and ECDSA peers: what is accepted is its own record's data, and
      // verifying any signature with it is an answer.
      for (const KeyType type : {KeyType::kRsa, KeyType::kEcdsa}) {
        if (auto pub = PublicKey::FromData(type, in)) {
          Require(pub->data() == core::Bytes(in.begin(), in.end()));
          Require(*PublicKey::FromRecord(pub->Record()) == *pub);
          (void)pub->Verify(in, in.subspan(in.size() / 2));
        }
      }
      break;
    }
    case 6: {  // peer ids, binary and text
      if (auto id = PeerId::FromBytes(in)) {
        // The text form is read back for the two multihashes peer ids use (others print
        // texts that the reader takes for CIDs, as libp2p's own readers do).
        const uint64_t code = id->multihash().code();
        if (code == encoding::kMultihashIdentity || code == encoding::kMultihashSha2_256) {
          auto back = PeerId::Parse(id->ToString());
          Require(back.has_value() && *back == *id);
        }
        (void)id->ExtractPublicKey();
      }
      (void)PeerId::Parse(core::AsText(in));
      break;
    }
  }
  return 0;
}
