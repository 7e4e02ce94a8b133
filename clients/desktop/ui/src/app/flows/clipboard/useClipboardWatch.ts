// The clipboard watch: while it is switched on and the interface is unlocked, each time the
// window gains focus the clipboard is read once (never two reads at a time); an account address
// that is not one of the wallets' and not the last one prompted raises one notice.
import { useEffect, useRef } from "react";
import { readAddressText, shortAddress } from "../../../format/address";
import { useApp, useAppSelector } from "../../store/context";
import { selectLocale } from "../../store/selectors";
import { phrase } from "../../../texts/phrase";
import { sameIdText } from "../../../lib/sameIdText";

export interface ClipboardMemory {
  last(): string;
  remember(address: string): void;
}

// The address to prompt for in a clipboard text, or null.
export function clipboardPrompt(text: string, walletAddresses: readonly string[], lastPrompted: string): string | null {
  const trimmed = text.trim();
  if (trimmed === "") return null;
  // An address whose checksum does not hold is not offered as a payee.
  const found = readAddressText(trimmed);
  if (found.kind !== "address") return null;
  const address = found.address;
  const same = (a: string) => sameIdText(a, address);
  if (walletAddresses.some(same) || same(lastPrompted)) return null;
  return address;
}

export function useClipboardWatch(memory: ClipboardMemory): void {
  const { store, actions, services } = useApp();
  const on = useAppSelector((s) => s.lock.clipboardWatch && s.lock.unlocked);
  const running = useRef(false);
  useEffect(() => {
    if (!on) return undefined;
    const check = async () => {
      if (running.current) return;
      running.current = true;
      try {
        const text = await services.readClipboardText();
        const state = store.getState();
        const address = clipboardPrompt(
          text,
          state.desktop.wallets.map((w) => w.address),
          memory.last(),
        );
        if (!address) return;
        memory.remember(address);
        actions.setNotice(phrase("clipboard_address_found", { address: shortAddress(address) }));
      } catch {
        // A failed check ends silently.
      } finally {
        running.current = false;
      }
    };
    const focused = () => void check();
    window.addEventListener("focus", focused);
    return () => window.removeEventListener("focus", focused);
  }, [on, store, actions, services, memory]);
}
