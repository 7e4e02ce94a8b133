// Feeds outside bytes to the readers of the libp2p TLS handshake: the public-key extension's
// DER (first byte 0) and a peer's whole certificate (first byte 1). Neither may crash; an
// extension the reader accepts is canonical DER, so it encodes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/libp2p/tls/certificate.h"
#include "platform/libp2p/tls/signed_key.h"

using namespace zelk;
using namespace zelk::libp2p;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const core::ByteView input(data + 1, size - 1);
  switch (data[0] % 2) {
    case 0: {
      auto key = tls::DecodeSignedKey(input);
      if (key && tls::EncodeSignedKey(*key) != core::Bytes(input.begin(), input.end())) {
        std::abort();
      }
      break;
    }
    case 1:
      (void)tls::VerifyCertificate(input);
      break;
  }
  return 0;
}
