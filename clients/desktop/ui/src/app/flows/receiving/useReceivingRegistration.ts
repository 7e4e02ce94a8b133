// The receiving card's register button: a dialog says what is sent, then, in the operation queue
// behind the payment authorisation, the wallet's receiving key is registered (a key another
// device registered is replaced only after a second yes in the same dialog) and the chain is read
// until it shows the key. The status follows what the chain says: a registration the chain does
// not show yet is told as such, never as enabled.
import { useCallback } from "react";
import { describeError, friendlySendError } from "../../../format/errors";
import type { RegistrationResult } from "../../../keychain/receiving";
import { receivingEnabled } from "../../../keychain/registeredKey";
import { phrase } from "../../../texts/phrase";
import { t, tf } from "../../../texts/translate";
import type { OpFlow } from "../../../ui/opFlow";
import { useApp } from "../../store/context";
import { selectLocale, selectedAddress } from "../../store/selectors";
import { readUntilEnabled } from "../shares/shareFlows";
import { registerReceivingKey } from "./registerReceivingKey";

export const RECEIVING_BUSY = "receiving";

// How a registration ended, as the dialog says it: nothing sent because the person kept another
// device's key; sent but not yet on the chain; a key replaced; or enabled.
export function registrationOutcome(result: RegistrationResult, enabled: boolean): { key: string; done: boolean } {
  if (result.keptPublicKey) return { key: "sh_receiving_kept", done: false };
  if (!enabled) return { key: "data_receiving_pending", done: true };
  return { key: result.replacedPublicKey ? "data_receiving_key_changed" : "data_receiving_done", done: true };
}

export function useReceivingRegistration(): () => void {
  const { store, actions, services } = useApp();
  return useCallback(() => {
    const state = store.getState();
    const locale = selectLocale(state);
    const address = selectedAddress(state);
    const api = state.chainApi;
    if (!address) {
      actions.setNotice(phrase("ak_no_wallet"));
      return;
    }
    const setFlow = (patch: Partial<OpFlow>) => {
      const flow = store.getState().flow;
      actions.patch({ flow: flow ? { ...flow, ...patch } : null });
    };
    const close = () => actions.patch({ flow: null });
    const running = () => setFlow({ phase: "running", current: "sign", onConfirm: () => {}, onClose: close });
    // Asked inside the queue's turn, in the same dialog: replacing another device's key.
    const confirmReplace = () =>
      new Promise<boolean>((resolve) => {
        setFlow({
          phase: "confirm",
          note: t(locale, "sh_receiving_replace_confirm"),
          confirmLabel: t(locale, "sh_receiving_replace"),
          onConfirm: () => {
            running();
            resolve(true);
          },
          onClose: () => {
            running();
            resolve(false);
          },
        });
      });
    const run = async () => {
      running();
      actions.patch({ receiving: { ...store.getState().receiving, error: "" } });
      actions.setBusy(RECEIVING_BUSY);
      try {
        const result = await registerReceivingKey({
          api,
          address,
          unlocked: store.getState().lock.unlocked,
          services: {
            txSigner: services.txSigner,
            encryptionPublicKey: services.encryptionPublicKey,
            runPaid: (fingerprint, operation, summary) =>
              services.runPaid(
                fingerprint,
                async () => {
                  running();
                  return operation();
                },
                summary,
                (ahead) => setFlow({ phase: "queued", detail: tf(locale, "op_queued", { 0: ahead }) }),
              ),
          },
          confirmReplace,
          summary: { action: t(locale, "data_receiving_register"), facts: [{ label: t(locale, "wallet_address_label"), value: address, mono: true }] },
        });
        let enabled = false;
        if (!result.keptPublicKey) {
          const encryptionPublicKey = await services.encryptionPublicKey(address);
          enabled = encryptionPublicKey ? await readUntilEnabled(() => receivingEnabled(api, { address, encryptionPublicKey })) : false;
          actions.patch({ receiving: { enabled, error: "" } });
        }
        const outcome = registrationOutcome(result, enabled);
        setFlow({ phase: outcome.done ? "done" : "failed", message: t(locale, outcome.key) });
      } catch (err) {
        const message = describeError(err, locale);
        actions.patch({ receiving: { enabled: store.getState().receiving.enabled, error: message } });
        setFlow({ phase: "failed", message: friendlySendError(message, locale) });
      } finally {
        actions.setBusy("");
      }
    };
    let confirmed = false;
    actions.patch({
      flow: {
        phase: "confirm",
        title: t(locale, "data_receiving_title"),
        rows: [{ label: t(locale, "wallet_address_label"), value: address, mono: true }],
        note: t(locale, "data_receiving_note"),
        steps: [{ id: "sign", label: t(locale, "ak_flow_step_sign") }],
        confirmLabel: t(locale, "data_receiving_register"),
        onClose: close,
        onConfirm: () => {
          if (confirmed) return;
          confirmed = true;
          void run();
        },
      },
    });
  }, [store, actions, services]);
}
