// The upload queue host of the selected wallet, seen from the task list: a wallet switch takes
// the previous wallet's tasks off the list at once, while the new wallet's signer is still being
// waited for; a wallet with nothing stored in the queue starts its host only at its first upload.
import { act } from "react";
import { harness, Hooks, settle } from "../../../../test/app/rootHarness";
import { keyTxSigner } from "../../../../test/txSigner";
import type { UploadsBridge } from "../../../bridge/bridge";
import { UPLOAD_PENDING_SESSION_KEY } from "../../../uploads/queue/pendingSessions";
import { QUEUE_STORAGE_KEY } from "../../../uploads/queue/storageKeys";
import { createUploadTask } from "../../../uploads/queue/task";
import { uploadHostOf, uploadHostWhenNeeded, useUploadQueue } from "./useUploadQueue";

const A = "0x1111111111111111111111111111111111111111";
const B = "0x2222222222222222222222222222222222222222";
const wallets = [
  { id: "a", name: "A", address: A, privateKey: "safe:a", createdAt: 1 },
  { id: "b", name: "B", address: B, privateKey: "safe:b", createdAt: 2 },
];

describe("the upload queue host", () => {
  it("a wallet switch empties the task list at once", async () => {
    const h = harness({ desktop: { wallets, selectedWalletId: "a" } });
    const view = await h.mount(<Hooks run={useUploadQueue} />);
    await settle();
    await act(async () => h.actions.patch({ uploadTasks: [createUploadTask({ master: A, fileName: "a-only.bin", fileSize: 1 })] }));
    await act(async () => h.actions.selectWallet("b"));
    await settle(2);
    expect(h.store.getState().uploadTasks).toEqual([]);
    await view.unmount();
  });

  // The native source commands, as far as a host with nothing to upload asks them.
  const uploads = { stat: async () => null, readRange: async () => new Uint8Array(), remove: async () => null } as unknown as UploadsBridge;
  const signing = (address: string) => (address.toLowerCase() === A ? keyTxSigner("0x" + "11".repeat(32)) : null);
  const stored = (tasks: unknown[], markers: unknown[] = []) => {
    window.localStorage.setItem(QUEUE_STORAGE_KEY, JSON.stringify(tasks));
    window.localStorage.setItem(UPLOAD_PENDING_SESSION_KEY, JSON.stringify(markers));
  };
  const mountQueue = async () => {
    const h = harness({ desktop: { wallets, selectedWalletId: "a" }, services: { txSigner: async (address) => signing(address), uploadSources: () => uploads } });
    const view = await h.mount(<Hooks run={useUploadQueue} />);
    await settle(4);
    return { h, view };
  };

  const cases: Array<[string, boolean, string[], () => void]> = [
    ["nothing stored", false, [], () => {}],
    ["another wallet's tasks alone", false, [], () => stored([createUploadTask({ master: B, fileName: "b.bin", fileSize: 1 })])],
    ["a task of its own", true, ["a.bin"], () => stored([createUploadTask({ master: A, fileName: "a.bin", fileSize: 1 })])],
    ["a session opening of its own", true, [], () => stored([], [{ batchId: "batch-1", agentAddress: "", feeBudgetWei: "1", gasBudgetWei: "1", plannedIntents: 1, startedAtUnix: 1, owner: A }])],
  ];
  it.each(cases)("with %s, the host starts at the unlock: %s", async (_name, startsAtOnce, listed, arrange) => {
    arrange();
    // The host's code loaded already, so that a host started at the unlock is there within the settling.
    await import("./uploadQueueHost");
    const { h, view } = await mountQueue();
    await settle(20);
    expect(uploadHostOf(h.store) !== null).toBe(startsAtOnce);
    if (startsAtOnce) await vi.waitFor(() => expect(h.store.getState().uploadTasks.map((t) => t.fileName)).toEqual(listed));
    await view.unmount();
  });

  it("a wallet with an empty queue starts its host at its first upload, once, and a locked one has none", async () => {
    const { h, view } = await mountQueue();
    expect(uploadHostOf(h.store)).toBeNull();
    const [first, second] = await act(async () => Promise.all([uploadHostWhenNeeded(h.store), uploadHostWhenNeeded(h.store)]));
    expect(first).not.toBeNull();
    expect(second).toBe(first);
    expect(uploadHostOf(h.store)).toBe(first);
    expect(await first!.list()).toEqual([]);
    await act(async () => h.actions.patch({ lock: { ...h.store.getState().lock, unlocked: false } }));
    await settle(2);
    expect(uploadHostOf(h.store)).toBeNull();
    expect(await act(async () => uploadHostWhenNeeded(h.store))).toBeNull();
    await view.unmount();
  });
});
