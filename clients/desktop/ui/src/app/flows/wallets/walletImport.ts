// What an import text is: trimmed, each run of white space one blank; 12 to 24 words of
// letters only are a phrase, anything else is taken as a private key.
import { privateKeyAddress, isPrivateKeyText, normalizePrivateKey } from "../../../chain/tx/keys";
import { checksumAddress } from "../../../keys/curve";
import { deriveSigningKeyFromMnemonic } from "../../../keys/mnemonic";

export type ImportText = { kind: "mnemonic"; phrase: string } | { kind: "key"; key: string };

export function classifyImportText(text: string): ImportText {
  const cleaned = text.trim().replace(/\s+/g, " ");
  const words = cleaned === "" ? [] : cleaned.split(" ");
  if (words.length >= 12 && words.length <= 24 && words.every((w) => /^\p{L}+$/u.test(w))) return { kind: "mnemonic", phrase: cleaned };
  return { kind: "key", key: cleaned };
}

export interface ImportedKey {
  address: string;
  privateKey: string;
  mnemonic?: string;
}

// The wallet key of an import text, or the text key of why it is refused.
export function importedKey(text: string): ImportedKey | { error: "wallet_err_mnemonic" | "wallet_err_import" } {
  const found = classifyImportText(text);
  if (found.kind === "mnemonic") {
    try {
      const key = deriveSigningKeyFromMnemonic(found.phrase, 0);
      return { address: key.address, privateKey: key.privateKey, mnemonic: found.phrase };
    } catch {
      return { error: "wallet_err_mnemonic" };
    }
  }
  if (!isPrivateKeyText(found.key)) return { error: "wallet_err_import" };
  try {
    const privateKey = normalizePrivateKey(found.key).toLowerCase();
    return { address: checksumAddress(privateKeyAddress(privateKey)), privateKey };
  } catch {
    return { error: "wallet_err_import" };
  }
}
