// The receiving card's registration as the person goes through it: the dialog says what is sent,
// replacing another device's key is asked in the same dialog (never the browser's confirm), a
// "no" sends nothing, and the end names what the chain shows.
import { act } from "react";
import { GW, harness, Hooks, settle } from "../../../../test/app/rootHarness";
import type { TxSigner } from "../../../chain/tx/txSigner";
import { t } from "../../../texts/translate";
import { registrationOutcome, useReceivingRegistration } from "./useReceivingRegistration";

const A = "0x1111111111111111111111111111111111111111";
const OWN = "02" + "ab".repeat(32);
const OTHER = "03" + "cd".repeat(32);
const wallets = [{ id: "w1", name: "Main", address: A, privateKey: "safe:x", createdAt: 1 }];

describe("the receiving-key registration", () => {
  it.each([
    ["another device's key kept", { sent: false, replacedPublicKey: null, keptPublicKey: OTHER }, false, "sh_receiving_kept", false],
    ["sent but not yet on the chain", { sent: true, replacedPublicKey: null, keptPublicKey: null }, false, "data_receiving_pending", true],
    ["an older key replaced", { sent: true, replacedPublicKey: OTHER, keptPublicKey: null }, true, "data_receiving_key_changed", true],
    ["enabled", { sent: true, replacedPublicKey: null, keptPublicKey: null }, true, "data_receiving_done", true],
  ])("ends %s", (_name, result, enabled, key, done) => {
    expect(registrationOutcome(result, enabled)).toEqual({ key, done });
  });

  it.each(["en", "zh"] as const)("asks in its own dialog before replacing another device's key; a no sends nothing (%s)", async (language) => {
    const confirm = vi.spyOn(window, "confirm");
    const sent: string[] = [];
    const fetchImpl = async (input: RequestInfo | URL, init?: RequestInit) => {
      const url = new URL(String(input));
      if ((init?.method ?? "GET") !== "GET") sent.push(url.pathname);
      if (url.pathname === "/agent-keys/encryption-key") return new Response(JSON.stringify({ encryption_public_key: OTHER }));
      return new Response(JSON.stringify({ error: "not found" }), { status: 404 });
    };
    const fingerprints: string[] = [];
    const h = harness({
      desktop: { wallets, selectedWalletId: "w1", language },
      fetchImpl,
      services: {
        txSigner: async () => ({}) as TxSigner,
        encryptionPublicKey: async () => OWN,
        runPaid: (fingerprint, op) => (fingerprints.push(String(fingerprint)), op()),
      },
    });
    let register!: () => void;
    const view = await h.mount(<Hooks run={() => void (register = useReceivingRegistration())} />);
    await act(async () => register());
    const first = h.store.getState().flow!;
    expect(first.phase).toBe("confirm");
    expect(first.title).toBe(t(language, "data_receiving_title"));
    expect(first.rows?.[0]?.value).toBe(A);
    await act(async () => first.onConfirm!());
    await settle();
    const question = h.store.getState().flow!;
    expect(question.phase).toBe("confirm");
    expect(question.note).toBe(t(language, "sh_receiving_replace_confirm"));
    expect(question.confirmLabel).toBe(t(language, "sh_receiving_replace"));
    expect(h.store.getState().busy).toBe("receiving");
    await act(async () => question.onClose!());
    await settle();
    expect(h.store.getState().flow).toMatchObject({ phase: "failed", message: t(language, "sh_receiving_kept") });
    expect(h.store.getState().busy).toBe("");
    expect(fingerprints).toEqual([`receiving-register:${A.toLowerCase()}`]);
    expect(sent).toEqual([]);
    expect(confirm).not.toHaveBeenCalled();
    expect(GW).toBe("http://gw.test");
    await view.unmount();
  });
});
