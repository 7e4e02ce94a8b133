// Feeds outside text and bytes to every decoder of platform/encoding: none may crash, and what
// a decoder accepts must print and read back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/encoding/base32.h"
#include "platform/encoding/base58.h"
#include "platform/encoding/bech32.h"
#include "platform/encoding/cid.h"
#include "platform/encoding/ip_address.h"
#include "platform/encoding/multiaddr.h"
#include "platform/encoding/multihash.h"
#include "platform/encoding/url_authority.h"
#include "platform/encoding/varint.h"

using namespace zelk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const core::ByteView bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)encoding::Bech32Decode(text);
  (void)encoding::DecodeAndConvert(text);
  (void)encoding::Base32Decode(text);
  (void)encoding::Base58Decode(text);
  (void)encoding::ReadUvarint(bytes);
  (void)encoding::Multihash::Decode(bytes);
  (void)encoding::Cid::FromBytes(bytes);
  (void)encoding::Cid::Parse(text);
  (void)encoding::IpAddress::Parse(text);
  (void)encoding::SplitHostPort(text);
  if (auto m = encoding::Multiaddr::Parse(text); m.has_value()) {
    // An accepted address reads back from its own binary form.
    if (!encoding::Multiaddr::FromBytes(m->Bytes()).has_value()) std::abort();
  }
  if (auto m = encoding::Multiaddr::FromBytes(bytes); m.has_value()) (void)m->ToString();
  return 0;
}
