// The agent keys page's desktop services: the wallet's signer and native keys, the secret
// store, the secret clipboard (the native copy that clears itself, never the page's clipboard)
// and the operation queue with its payment authorisation. The signer, the encryption key and
// the paid run are the root's, with the root's signatures. Tests give their own.
import { desktopBridge } from "../../bridge/install";
import { copyAgentSecret } from "../../keys/agentHandoff";
import { SAFE_PREFIX, decryptSecretField, encryptAgentSecrets } from "../../state/sealing";
import { ensureTxSigner, ensureWalletEncryptionPublicKey, ensureWalletVaultKey } from "../../state/signers";
import type { AgentSecretRecord } from "../store/types";
import { runPaid } from "./paidRun";
import type { RootServices } from "./rootServices";

export interface AgentWallet {
  address: string;
  name: string;
}

export interface AgentKeyServices extends Pick<RootServices, "txSigner" | "encryptionPublicKey" | "runPaid">, Required<Pick<RootServices, "vaultKey">> {
  seal(records: AgentSecretRecord[]): Promise<AgentSecretRecord[]>;
  // The plain text of a stored field ("safe:" texts through the native store), or null.
  openSecret(value: string): Promise<string | null>;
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
  copySecret: (text, ttlMs) => copyAgentSecret(desktopBridge(), text, ttlMs ?? null),
  runPaid,
  now: () => Date.now(),
};
