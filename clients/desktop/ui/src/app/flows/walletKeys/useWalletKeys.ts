// Wallet keys at each unlock: once the interface is unlocked (at once when no start-up lock is
// set), and again after every later unlock (the lock wipes the keys in the native signer), every
// stored wallet with an address and a sealed key is unlocked in the native signer, which
// registers its transaction signer. Never while the lock stands: the PIN gate is what keeps the
// keys closed. Failures are ignored; such a wallet is unlocked by the flow that needs to sign.
import { useEffect, useRef } from "react";
import { useApp, useAppSelector } from "../../store/context";

export function useWalletKeys(): void {
  const { store, services } = useApp();
  const unlocked = useAppSelector((s) => s.lock.unlocked);
  // Whether the wallets were opened since the last lock.
  const opened = useRef(false);
  useEffect(() => {
    if (!unlocked) {
      opened.current = false;
      return;
    }
    if (opened.current) return;
    opened.current = true;
    const wallets = store.getState().desktop.wallets.filter((w) => typeof w.address === "string" && w.address !== "");
    void (async () => {
      for (const wallet of wallets) await services.unlockStoredWallet(wallet.address).catch(() => null);
    })();
  }, [unlocked, store, services]);
}
