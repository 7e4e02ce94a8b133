// A task's termination from the task list as a person confirms it: it runs behind the payment
// authorisation of the tasks it ends like every other chain write, a declined PIN or a locked
// wallet ends nothing, and an approval given for one termination does not cover another.
import { act } from "react";
import { harness, Hooks, settle } from "../../../../test/app/rootHarness";
import { paidRunOver } from "../../services/paidRun";
import { PaymentAuthGate } from "../../../security/paymentAuth";
import type { PaymentSummary } from "../../../lib/paymentSummary";
import { t } from "../../../texts/translate";
import { createUploadTask, type UploadTask } from "../../../uploads/queue/task";
import { hostSlot, type UploadHost } from "./useUploadQueue";
import { terminationFingerprint, type UploadTaskActions, useUploadTaskActions } from "./useUploadTaskActions";

const OWNER = "0x1111111111111111111111111111111111111111";
const INTENT_1 = "a1".repeat(32);
const INTENT_2 = "a2".repeat(32);
const wallets = [{ id: "w1", name: "Main", address: OWNER, privateKey: "safe:x", createdAt: 1 }];

// Tasks whose intents the chain no longer knows (every read answers 404): ending them marks them
// terminated in the queue and signs nothing further, so the test sees the gate and the host only.
function task(name: string, intentId: string): UploadTask {
  return { ...createUploadTask({ master: OWNER, fileName: name, fileSize: 1 }), intentId, status: "uploading" };
}

function setup(o: { pin: (summary: PaymentSummary | null) => boolean; locked?: boolean; window?: boolean }) {
  const gate = new PaymentAuthGate();
  gate.setPolicy(() => (o.window ? "skip_window" : "ask_pin"));
  const prompts: string[] = [];
  gate.setPrompt(async (_mode, summary) => (prompts.push(summary?.action ?? ""), o.pin(summary)));
  const h = harness({ desktop: { wallets, selectedWalletId: "w1" }, services: { runPaid: paidRunOver(gate), txSigner: async () => (o.locked ? null : ({} as never)) } });
  const marked: string[] = [];
  const host = { list: async () => [], markTerminatedByIntent: async (intentId: string) => void marked.push(intentId) };
  hostSlot(h.store).host = host as unknown as UploadHost;
  return { h, prompts, marked };
}

async function terminate(s: ReturnType<typeof setup>, tasks: UploadTask[]) {
  let actions: UploadTaskActions | null = null;
  const view = await s.h.mount(<Hooks run={() => void (actions = useUploadTaskActions())} />);
  await act(async () => actions!.terminate(tasks));
  await vi.waitFor(() => expect(s.h.store.getState().flow?.phase).toBe("confirm"));
  await act(async () => s.h.store.getState().flow!.onConfirm!());
  await vi.waitFor(() => expect(["done", "failed"]).toContain(s.h.store.getState().flow?.phase));
  await settle();
  const flow = s.h.store.getState().flow!;
  await view.unmount();
  return flow;
}

describe("an upload's termination", () => {
  it("asks the PIN with what the confirmation showed, and ends the task once it is given", async () => {
    const s = setup({ pin: () => true });
    const flow = await terminate(s, [task("one.bin", INTENT_1)]);
    expect(s.prompts).toEqual([t("en", "uploads_terminate_title")]);
    expect(s.marked).toEqual([INTENT_1]);
    expect(flow.phase).toBe("done");
  });

  it("ends nothing when the PIN is declined or the wallet is locked", async () => {
    for (const o of [{ pin: () => false }, { pin: () => true, locked: true }]) {
      const s = setup(o);
      const flow = await terminate(s, [task("one.bin", INTENT_1)]);
      expect(s.marked).toEqual([]);
      expect(flow.phase).toBe("failed");
      expect(flow.message).not.toBe("");
      // A locked wallet is told before any PIN is asked.
      expect(s.prompts.length).toBe(o.locked ? 0 : 1);
    }
  });

  it("an approval covers the termination it was given for, not another one", async () => {
    const s = setup({ pin: () => true, window: true });
    await terminate(s, [task("one.bin", INTENT_1)]);
    await terminate(s, [task("one.bin", INTENT_1)]);
    expect(s.prompts.length).toBe(1);
    await terminate(s, [task("two.bin", INTENT_2)]);
    expect(s.prompts.length).toBe(2);
    expect(s.marked).toEqual([INTENT_1, INTENT_1, INTENT_2]);
    expect(terminationFingerprint(OWNER, [task("a", INTENT_1), task("b", INTENT_2)])).not.toBe(terminationFingerprint(OWNER, [task("a", INTENT_1)]));
  });
});
