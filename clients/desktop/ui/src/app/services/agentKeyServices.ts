// The agent keys page's desktop services: the wallet's signer and native keys, the secret
// store, the secret clipboard (the native copy that clears itself, never the page's clipboard)
// and the operation queue with its payment authorisation. Tests give their own.
import type { TxSigner } from "../../chain/tx/txSigner";
import { desktopBridge } from "../../bridge/install";
import { copyAgentSecret } from "../../keys/agentHandoff";
import type { PaymentSummary } from "../../security/paymentAuth";
import { SAFE_PREFIX, decryptSecretField, encryptAgentSecrets } from "../../state/sealing";
import { ensureWalletEncryptionPublicKey, ensureWalletVaultKey, requireTxSigner } from "../../state/signers";
import type { AgentSecretRecord } from "../store/types";
import { runPaid } from "./paidRun";

export interface AgentWallet {
  address: string;
  name: string;
}

export interface AgentKeyServices {
  txSigner(wallet: AgentWallet): Promise<TxSigner>;
  vaultKey(wallet: AgentWallet, gatewayUrl: string): Promise<Uint8Array | null>;
  encryptionPublicKey(wallet: AgentWallet): Promise<string | null>;
  seal(records: AgentSecretRecord[]): Promise<AgentSecretRecord[]>;
  // The plain text of a stored field ("safe:" texts through the native store), or null.
  openSecret(value: string): Promise<string | null>;
  copySecret(text: string, ttlMs?: number): Promise<void>;
  // The operation in the operation queue behind the payment authorisation of `fingerprint`,
  // whose PIN prompt shows `summary`.
  run<T>(fingerprint: string, operation: () => Promise<T>, summary: PaymentSummary): Promise<T>;
  now(): number;
}

export const desktopAgentKeyServices: AgentKeyServices = {
  txSigner: (wallet) => requireTxSigner(wallet),
  vaultKey: (wallet, url) => ensureWalletVaultKey(wallet, url),
  encryptionPublicKey: (wallet) => ensureWalletEncryptionPublicKey(wallet),
  seal: (records) => encryptAgentSecrets(records),
  openSecret: async (value) => (value.startsWith(SAFE_PREFIX) ? decryptSecretField(value) : value || null),
  // Never the page's own clipboard: a private key stays there until something overwrites it.
  copySecret: (text, ttlMs) => copyAgentSecret(desktopBridge(), text, ttlMs ?? null),
  run: runPaid,
  now: () => Date.now(),
};
