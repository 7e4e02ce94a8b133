/*
 * Fills a receipt from the upload document and the miner's identity, then signs it. The commitment
 * is settled first because it goes into the receipt and, with the miner's address, into the seal.
 * Both hex values are decoded before any field is set, so a malformed one ends the call with
 * nothing signed.
 */
#include "cmd/zelk-miner/intake/receipt_builder.h"

#include "cmd/zelk-miner/core/miner.h"
#include "cmd/zelk-miner/intake/upload_authorizer.h"
#include "cmd/zelk-miner/store/hex_values.h"
#include "cmd/zelk-miner/store/shard_hash_rules.h"
#include "cmd/zelk-miner/text/account_forms.h"
#include "platform/core/hex.h"
#include "x/storage/types/rules/miner_seal.h"

namespace zelk::miner {

core::Result<legacysign::MinerReceipt> BuildReceipt(const Miner& miner, core::ByteView shard,
                                                    std::string_view cid,
                                                    const UploadRequest& doc,
                                                    std::chrono::system_clock::time_point now) {
  const int64_t leaf = doc.leaf_size > 0 ? doc.leaf_size : kShardLeafSize;
  const std::string commitment =
      !doc.shard_hash.empty() ? doc.shard_hash : SectorCommitmentHex(shard, leaf);
  auto c = Hash32FromHex(commitment);
  if (!c) return core::Fail(core::Error::Wrap("receipt sector commitment", c.error()));
  auto a = Addr20FromHex(miner.address_hex);
  if (!a) return core::Fail(core::Error::Wrap("receipt miner address", a.error()));
  legacysign::MinerReceipt r;
  r.version = 2;
  r.miner_address = miner.address_hex;
  r.miner_public_key = miner.pub_key_hex;
  r.user = CanonicalAccount(doc.user);
  r.intent_id = doc.intent_id;
  r.file_root = doc.file_root;
  r.segment_id = doc.segment_id;
  r.segment_root = doc.segment_root;
  r.shard_index = doc.shard_index;
  r.shard_id = doc.shard_id;
  r.shard_hash = doc.shard_hash;
  r.shard_cid = std::string(cid);
  r.shard_size = doc.shard_size;
  r.sector_commitment = commitment;
  r.miner_seal = core::HexEncode(storage::MinerSeal(*c, *a));
  // With now at Unix second 1000 the receipt expires at 2800.
  r.expires_at_unix = UnixSeconds(now) + kReceiptLifetimeSeconds;
  r.miner_endpoint = miner.endpoint;
  r.leaf_size = static_cast<int32_t>(leaf);
  // Signing stays last: a field changed afterwards might no longer match the signature.
  legacysign::SignReceipt(r, miner.Tx().Key());
  return r;
}

}  // namespace zelk::miner
