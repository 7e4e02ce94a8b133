import { utf8Bytes } from "../encoding/base64";
import { bytesToHexString } from "../encoding/hex";
import type { WalletRecord } from "./types";

// The id shared by every wallet derived from one mnemonic: the first 16 bytes of the SHA-256 of
// its normalised text (trimmed, each run of white space one blank), as 32 hex digits.
export async function walletSeedId(mnemonic: string): Promise<string> {
  const normalised = mnemonic.trim().replace(/\s+/g, " ");
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", utf8Bytes(normalised)));
  return bytesToHexString(digest.subarray(0, 16));
}

// The generated names, "导入的钱包" and "Imported Wallet", each maybe numbered (written with
// escapes: the shipped scripts stay ASCII, vite.config.ts).
const GENERATED_IMPORT_NAME = /^(\u5bfc\u5165\u7684\u94b1\u5305|Imported Wallet)\s*\d*$/;

// The name to show: a mnemonic wallet's own name; for a wallet imported from a bare key its
// trimmed name, unless that is empty or one the interface generated, which shows `fallback`.
export function walletDisplayName(wallet: Pick<WalletRecord, "name" | "mnemonic">, fallback: string): string {
  if (wallet.mnemonic) return wallet.name;
  const name = (wallet.name ?? "").trim();
  return name === "" || GENERATED_IMPORT_NAME.test(name) ? fallback : name;
}
