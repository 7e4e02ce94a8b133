// The agent keys page's desktop services: the wallet's signer and native keys, the secret
// store, the secret clipboard (the native copy that clears itself, never the page's clipboard)
// and the operation queue with its payment authorisation. The root's services take the signer,
// the encryption key, the paid run and the secret store and copy from here, with these
// signatures, and hand the whole on as `agentKeys`. Tests give their own.
import { desktopBridge } from "../../bridge/install";
import type { TxSigner } from "../../chain/tx/txSigner";
import { SAFE_PREFIX, decryptSecretField, encryptAgentSecrets } from "../../state/sealing";
import { ensureTxSigner, ensureWalletEncryptionPublicKey, ensureWalletVaultKey } from "../../state/signers";
import type { AgentSecretRecord } from "../store/types";
import { runPaid, type PaidRun } from "./paidRun";

export interface AgentWallet {
  address: string;
  name: string;
}

export interface AgentKeyServices {
  txSigner(address: string): Promise<TxSigner | null>;
  encryptionPublicKey(address: string): Promise<string | null>;
  // The wallet's vault key for a chain URL; null when the native signer cannot give it.
  vaultKey(address: string, chainUrl: string): Promise<Uint8Array | null>;
  // Runs a chain write in the single operation queue, behind the payment authorisation of its
  // fingerprint (checked again as the write starts; without one, the gate's window alone),
  // whose PIN prompt shows `summary`; a waiting write is told its place (`onQueued`, operations
  // ahead of it).
  runPaid: PaidRun;
  seal(records: AgentSecretRecord[]): Promise<AgentSecretRecord[]>;
  // The plain text of a stored field ("safe:" texts through the native store), or null.
  openSecret(value: string): Promise<string | null>;
  // Copies a secret through the native copy that clears the clipboard after `ttlMs` (the
  // desktop's default time without it); fails outside the desktop.
  copySecret(text: string, ttlMs?: number): Promise<void>;
  now(): number;
}

export const desktopAgentKeyServices: AgentKeyServices = {
  txSigner: (address) => ensureTxSigner({ address }),
  vaultKey: (address, url) => ensureWalletVaultKey({ address }, url),
  encryptionPublicKey: (address) => ensureWalletEncryptionPublicKey({ address }),
  seal: (records) => encryptAgentSecrets(records),
  openSecret: async (value) => (value.startsWith(SAFE_PREFIX) ? decryptSecretField(value) : value || null),
  // Never the page's own clipboard: a private key stays there until something overwrites it.
  // The copy comes with the handoff note's code, loaded at the first copy: the first frame has
  // no use for it.
  copySecret: async (text, ttlMs) => (await import("../../keys/agentHandoff")).copyAgentSecret(desktopBridge(), text, ttlMs ?? null),
  runPaid,
  now: () => Date.now(),
};
