// The decoder of signed Ethereum transactions a node is sent (eth_sendRawTransaction): any bytes
// give a transaction or an error. An accepted one is named by the Keccak-256 of its bytes, has
// the type its first byte says, and decodes the same way again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/eth/hash.h"
#include "platform/eth/signed_tx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const zelk::core::ByteView input(data, size);
  auto tx = zelk::eth::DecodeSignedTx(input);
  if (!tx) return 0;
  if (tx->hash != zelk::eth::Keccak256(input)) std::abort();
  const bool typed = data[0] < 0x80;
  if (typed != (tx->type == zelk::eth::TxType::kDynamicFee)) std::abort();
  if (typed && !tx->chain_id) std::abort();
  auto again = zelk::eth::DecodeSignedTx(input);
  if (!again || again->from != tx->from || again->nonce != tx->nonce || again->data != tx->data) {
    std::abort();
  }
  return 0;
}
