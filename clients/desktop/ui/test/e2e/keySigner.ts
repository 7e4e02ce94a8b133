// The native signer as the end-to-end tests play it in the test process: one wallet's key,
// which never enters the page; it signs for that wallet only and answers its vault key when
// the test gives one.
import { compressedPublicKey, privateKeyAddress, signDigestWithKey } from "../../src/chain/tx/keys";
import { bytesToHexString, hexStringToBytes } from "../../src/encoding/hex";

export function keySigner(key: string, vaultHex: () => string | null = () => null) {
  const owner = privateKeyAddress(key).toLowerCase();
  return async (command: string, args: Record<string, unknown>): Promise<unknown> => {
    const mine = String(args.address ?? "").toLowerCase() === owner;
    switch (command) {
      case "signer_unlock":
      case "signer_public_key":
        return mine ? bytesToHexString(compressedPublicKey(key)) : null;
      case "signer_sign_digest":
        if (!mine) throw "wallet is locked";
        return bytesToHexString(signDigestWithKey(hexStringToBytes(String(args.digest_hex)), key));
      case "signer_vault_key":
        return mine ? vaultHex() : null;
      default:
        return null;
    }
  };
}
