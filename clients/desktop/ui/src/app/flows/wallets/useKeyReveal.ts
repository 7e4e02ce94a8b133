// The wallet list's key reveal: an export item on a hidden secret records the request and
// opens the PIN gate; once the PIN passes, the gate closes and the secret is opened by the
// native secret store. A secret that does not open shows the "still locked" line for 5 s. The
// revealed texts live only in this page's memory, and are copied only through the native
// secret copy, which clears the clipboard later; the page's own clipboard never holds them.
import { useCallback, useEffect, useRef, useState } from "react";
import { describeError } from "../../../format/errors";
import type { WalletRecord } from "../../../state/types";
import { t } from "../../../texts/translate";
import type { Locale } from "../../../texts/translations";
import { useApp } from "../../store/context";
import { forgetSecret, keepSecret, openWalletSecret, type RevealedSecrets, type SecretKind } from "./keyReveal";

export const REVEAL_ERROR_MS = 5_000;
export const COPIED_MARK_MS = 2_000;

export interface KeyReveal {
  revealed: RevealedSecrets;
  pending: { walletId: string; kind: SecretKind } | null;
  error: string;
  copiedKey: string;
  toggle(walletId: string, kind: SecretKind): void;
  cancel(): void;
  // The PIN gate's action: closes the gate, then opens the requested secret.
  passed(): Promise<void>;
  copySecret(key: string, text: string): Promise<void>;
  markCopied(key: string): void;
}

export function useKeyReveal(locale: Locale, wallets: readonly WalletRecord[]): KeyReveal {
  const { services } = useApp();
  const [revealed, setRevealed] = useState<RevealedSecrets>({});
  const [pending, setPending] = useState<KeyReveal["pending"]>(null);
  const [error, setError] = useState("");
  const [copiedKey, setCopiedKey] = useState("");
  const timers = useRef({ error: 0, copied: 0 });
  const walletsRef = useRef(wallets);
  walletsRef.current = wallets;

  useEffect(() => {
    const live = timers.current;
    return () => {
      window.clearTimeout(live.error);
      window.clearTimeout(live.copied);
    };
  }, []);

  // A deleted wallet's revealed texts are forgotten with it.
  useEffect(() => {
    setRevealed((r) => {
      const ids = Object.keys(r).filter((id) => !wallets.some((w) => w.id === id));
      if (ids.length === 0) return r;
      const next = { ...r };
      for (const id of ids) delete next[id];
      return next;
    });
  }, [wallets]);

  const showError = useCallback((text: string) => {
    setError(text);
    window.clearTimeout(timers.current.error);
    timers.current.error = window.setTimeout(() => setError(""), REVEAL_ERROR_MS);
  }, []);

  const markCopied = useCallback((key: string) => {
    setCopiedKey(key);
    window.clearTimeout(timers.current.copied);
    timers.current.copied = window.setTimeout(() => setCopiedKey(""), COPIED_MARK_MS);
  }, []);

  const revealedRef = useRef(revealed);
  revealedRef.current = revealed;
  const toggle = useCallback((walletId: string, kind: SecretKind) => {
    if (revealedRef.current[walletId]?.[kind] !== undefined) setRevealed((r) => forgetSecret(r, walletId, kind));
    else setPending({ walletId, kind });
  }, []);

  const passed = useCallback(async () => {
    const request = pending;
    setPending(null);
    const wallet = request && walletsRef.current.find((w) => w.id === request.walletId);
    if (!request || !wallet) return;
    const text = await openWalletSecret(wallet, request.kind, { decryptSecretField: services.sealing.openField, revealMnemonic: services.sealing.revealMnemonic });
    if (!text) return showError(t(locale, "err_keyring_locked"));
    setRevealed((r) => keepSecret(r, wallet.id, request.kind, text));
  }, [pending, locale, showError, services]);

  const copySecret = useCallback(
    async (key: string, text: string) => {
      try {
        await services.copySecret(text);
        markCopied(key);
      } catch (err) {
        showError(describeError(err, locale, t(locale, "err_keyring_unavailable")));
      }
    },
    [locale, markCopied, showError, services],
  );

  return { revealed, pending, error, copiedKey, toggle, cancel: () => setPending(null), passed, copySecret, markCopied };
}
