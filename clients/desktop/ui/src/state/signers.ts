import { desktopBridge } from "../bridge/install";
import { bytesToHexString, hexStringToBytes } from "../encoding/hex";
import { SAFE_PREFIX } from "./sealing";
import { STORAGE_KEY } from "./defaults";
import { readJson } from "./storage";
import type { WalletRecord } from "./types";

import type { TxSigner } from "../chain/tx/txSigner";

export type { TxSigner };

// Signers made so far, by lower-cased address: the wallets open in the native signer. Locking
// the wallets there forgets them here, so that the next unlock opens them again.
export const txSigners = new Map<string, TxSigner>();

// Forgets the signers of the given addresses (all of them without any), once the native signer
// has locked those wallets.
export function forgetTxSigners(addresses?: readonly string[]): void {
  if (addresses === undefined) txSigners.clear();
  else for (const address of addresses) txSigners.delete(address.toLowerCase());
}

export const WALLET_LOCKED = "wallet is locked; unlock it before signing";
export const WALLET_LOCKED_IN_MAIN = "wallet is locked in the main process";

export function desktopTxSigner(address: string, compressedPublicKey: string): TxSigner {
  const signer: TxSigner = {
    addressHex: address,
    compressedPublicKey,
    async signDigest(digest) {
      const bridge = desktopBridge();
      if (!bridge) throw new Error(WALLET_LOCKED);
      const answer = await bridge.signDigest(address, bytesToHexString(digest));
      return hexStringToBytes(String(answer ?? ""));
    },
  };
  txSigners.set(address.toLowerCase(), signer);
  return signer;
}

// The sealed private key of the wallet as the stored state document holds it, or null (also
// for a key stored in plain text, which is never sent to the signer).
export function storedWalletCipher(address: string): string | null {
  const stored = readJson(STORAGE_KEY) as { wallets?: unknown } | undefined;
  const wallets = Array.isArray(stored?.wallets) ? (stored.wallets as Partial<WalletRecord>[]) : [];
  const wanted = address.toLowerCase();
  const wallet = wallets.find((w) => typeof w?.address === "string" && w.address.toLowerCase() === wanted);
  const cipher = wallet?.privateKey;
  return typeof cipher === "string" && cipher.startsWith(SAFE_PREFIX) ? cipher : null;
}

// The wallet's signer, unlocking its key in the native signer with the sealed key when needed;
// null when that cannot be done. The key never enters the page in plain text on this path.
export async function ensureTxSigner(wallet: Pick<WalletRecord, "address">): Promise<TxSigner | null> {
  const bridge = desktopBridge();
  if (!wallet.address || !bridge) return null;
  const cached = txSigners.get(wallet.address.toLowerCase());
  if (cached) return cached;
  const cipher = storedWalletCipher(wallet.address);
  return cipher === null ? null : unlockWithCipher(wallet.address, cipher);
}

async function unlockWithCipher(address: string, cipher: string): Promise<TxSigner | null> {
  const bridge = desktopBridge();
  if (!bridge) return null;
  try {
    const answer = (await bridge.unlockWallet(address, cipher)) as { compressedPublicKey?: unknown } | string | null;
    const publicKey = typeof answer === "string" ? answer : answer?.compressedPublicKey;
    if (typeof publicKey !== "string" || publicKey === "") return null;
    return desktopTxSigner(address, publicKey);
  } catch {
    return null;
  }
}

// A wallet just sealed (made, imported or derived) opened in the native signer with its sealed
// key before it joins the state, so that its signer and its encryption key are there when it is
// chosen; a failure leaves it to the flow that needs it.
export async function openSealedWallet(wallet: Pick<WalletRecord, "address" | "privateKey">): Promise<void> {
  if (wallet.address !== "" && wallet.privateKey.startsWith(SAFE_PREFIX)) await unlockWithCipher(wallet.address, wallet.privateKey);
}

export async function requireTxSigner(wallet: Pick<WalletRecord, "address">): Promise<TxSigner> {
  const signer = await ensureTxSigner(wallet);
  if (!signer) throw new Error(WALLET_LOCKED);
  return signer;
}

// The shared secret with a peer key from the native signer, or undefined without the operation.
export function walletEcdhProvider(wallet: Pick<WalletRecord, "address">): ((peerPublicKey: string) => Promise<Uint8Array>) | undefined {
  const bridge = desktopBridge();
  if (!bridge || typeof bridge.ecdhSharedSecret !== "function") return undefined;
  return async (peerPublicKey) => {
    const answer = await bridge.ecdhSharedSecret(wallet.address, peerPublicKey);
    if (typeof answer !== "string" || answer === "") throw new Error(WALLET_LOCKED_IN_MAIN);
    return hexStringToBytes(answer);
  };
}

async function hexAnswer(ask: () => Promise<unknown>): Promise<Uint8Array | null> {
  try {
    const answer = await ask();
    return typeof answer === "string" && answer !== "" ? hexStringToBytes(answer) : null;
  } catch {
    return null;
  }
}

// A wallet not open in the native signer yet (one that joined since the start, or one an unlock
// has not reached yet) is opened with its sealed key, once, and asked again; one the signer
// locked while it was open is not reopened behind the person's back.
async function askOpened<T>(wallet: Pick<WalletRecord, "address">, read: () => Promise<T | null>): Promise<T | null> {
  const first = await read();
  if (first !== null || txSigners.has(wallet.address.toLowerCase())) return first;
  return (await ensureTxSigner(wallet)) ? read() : null;
}

export async function ensureWalletVaultKey(wallet: Pick<WalletRecord, "address">, chainUrl: string): Promise<Uint8Array | null> {
  const bridge = desktopBridge();
  if (!wallet.address || !chainUrl || typeof bridge?.walletVaultKey !== "function") return null;
  return askOpened(wallet, () => hexAnswer(() => bridge.walletVaultKey(wallet.address, chainUrl)));
}

export async function ensureLegacyVaultKey(wallet: Pick<WalletRecord, "address">): Promise<Uint8Array | null> {
  const bridge = desktopBridge();
  if (!wallet.address || typeof bridge?.legacyVaultKey !== "function") return null;
  return hexAnswer(() => bridge.legacyVaultKey(wallet.address));
}

export async function ensureWalletEncryptionPublicKey(wallet: Pick<WalletRecord, "address">): Promise<string | null> {
  const bridge = desktopBridge();
  if (!wallet.address || typeof bridge?.walletEncryptionPublicKey !== "function") return null;
  const read = async () => {
    try {
      const answer = await bridge.walletEncryptionPublicKey(wallet.address);
      return typeof answer === "string" && answer !== "" ? answer : null;
    } catch {
      return null;
    }
  };
  return askOpened(wallet, read);
}
