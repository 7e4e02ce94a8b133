// Resuming an unfinished order while another signing flow holds the operation queue: the dialog
// says how many operations are ahead of it, and a refused payment ends it failed with the
// asset left as it was.
import { act } from "react";
import { harness, Hooks, settle } from "../../../../test/app/rootHarness";
import { t, tf } from "../../../texts/translate";
import type { UsableAgent } from "./uploadStart";
import { useResumeUnfinished } from "./useResumeUnfinished";

const OWNER = "0x1111111111111111111111111111111111111111";
const AGENT = "0xa1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1";
const wallets = [{ id: "w1", name: "Main", address: OWNER, privateKey: "safe:x", createdAt: 1 }];
const agents: UsableAgent[] = [{ address: AGENT, name: "Uploader", allowance: null, permissions: ["write_data"], dataScope: [] }];
const order = { intentId: "ab".repeat(32), fileName: "half.bin", fileSize: 0, encrypted: false, segmentSize: 0, durationSeconds: 86_400, committedSegments: 1, segmentCount: 2 };

describe("resuming an unfinished order", () => {
  it("shows its place in the queue while it waits, and a refused payment fails it", async () => {
    const places: unknown[] = [];
    const h = harness({
      desktop: { wallets, selectedWalletId: "w1" },
      services: {
        runPaid: async (_f, _op, _summary, onQueued) => {
          onQueued?.(2);
          places.push(h.store.getState().flow?.detail);
          throw new Error(t("en", "pay_auth_cancelled"));
        },
      },
    });
    let resume!: ReturnType<typeof useResumeUnfinished>;
    const view = await h.mount(<Hooks run={() => void (resume = useResumeUnfinished(agents, AGENT, () => {}))} />);
    await act(async () => resume(order, new File([new Uint8Array(8)], "half.bin")));
    await settle();
    expect(places).toEqual([tf("en", "op_queued", { 0: 2 })]);
    expect(h.store.getState().flow?.phase).toBe("failed");
    expect(h.store.getState().desktop.assets).toEqual([]);
    expect(h.store.getState().busy).toBe("");
    await view.unmount();
  });
});
