// A TxSigner over a private key held by the test, signing as the native signer does (RFC 6979,
// low s, r ‖ s ‖ recovery id); testing/vectors/desktop_keys.json holds the native signer's own
// answers, which the encoding tests compare it with.
import { bytesToHexString } from "../src/encoding/hex";
import { compressedPublicKey, privateKeyAddress, signDigestWithKey } from "../src/chain/tx/keys";
import type { TxSigner } from "../src/state/signers";

export function keyTxSigner(privateKey: string): TxSigner & { digests: Uint8Array[] } {
  const digests: Uint8Array[] = [];
  return {
    addressHex: privateKeyAddress(privateKey),
    compressedPublicKey: bytesToHexString(compressedPublicKey(privateKey)),
    digests,
    async signDigest(digest) {
      digests.push(digest);
      return signDigestWithKey(digest, privateKey);
    },
  };
}
