// What a key reveal opens: the private key (sealed by the native secret store when it begins
// with "safe:", else kept as it was stored) or the recovery phrase. An empty answer reveals
// nothing and the page says the key is still locked.
import type { WalletRecord } from "../../../state/types";
import { SAFE_PREFIX } from "../../../state/sealedValue";

export type SecretKind = "mnemonic" | "pk";

export interface SecretOpeners {
  decryptSecretField: (value: string) => Promise<string | null>;
  revealMnemonic: (wallet: Pick<WalletRecord, "mnemonic">) => Promise<string | null>;
}

export async function openWalletSecret(wallet: Pick<WalletRecord, "privateKey" | "mnemonic">, kind: SecretKind, openers: SecretOpeners): Promise<string | null> {
  try {
    if (kind === "mnemonic") return (await openers.revealMnemonic(wallet))?.trim() || null;
    const stored = typeof wallet.privateKey === "string" ? wallet.privateKey : "";
    const plain = stored.startsWith(SAFE_PREFIX) ? await openers.decryptSecretField(stored) : stored;
    return plain?.trim() || null;
  } catch {
    return null;
  }
}

// The revealed secrets by wallet id; choosing a shown secret's item hides it and forgets it.
export type RevealedSecrets = Readonly<Record<string, Partial<Record<SecretKind, string>>>>;

export function forgetSecret(revealed: RevealedSecrets, walletId: string, kind: SecretKind): RevealedSecrets {
  const entry = { ...revealed[walletId] };
  delete entry[kind];
  const next = { ...revealed, [walletId]: entry };
  if (Object.keys(entry).length === 0) delete next[walletId];
  return next;
}

export function keepSecret(revealed: RevealedSecrets, walletId: string, kind: SecretKind, text: string): RevealedSecrets {
  return { ...revealed, [walletId]: { ...revealed[walletId], [kind]: text } };
}
