// The owners of stored files without one, as the root gives them: the upload task that made a
// file names its wallet, whichever wallet is selected; with no task the other files' owner, else
// the first wallet.
import { harness, Hooks, settle } from "../../../../test/app/rootHarness";
import { QUEUE_STORAGE_KEY } from "../../../uploads/queue/storageKeys";
import { createUploadTask } from "../../../uploads/queue/task";
import { useAssetOwners } from "./useAssetOwners";

const A = "0x1111111111111111111111111111111111111111";
const B = "0x2222222222222222222222222222222222222222";
// B first: the fall-back owner is B, so only the task can name A.
const wallets = [
  { id: "b", name: "B", address: B, privateKey: "safe:b", createdAt: 1 },
  { id: "a", name: "A", address: A, privateKey: "safe:a", createdAt: 2 },
];

describe("the owners of stored files", () => {
  afterEach(() => window.localStorage.clear());

  const made = createUploadTask({ master: A, fileName: "a.bin", fileSize: 1 });
  const cases: Array<[string, unknown[] | null, string]> = [
    ["the upload task that made it", [made], A],
    ["the first wallet without a task", [], B],
    ["the first wallet when the queue cannot be read", null, B],
  ];
  it.each(cases)("a file without owner gets %s", async (_name, tasks, owner) => {
    window.localStorage.setItem(QUEUE_STORAGE_KEY, tasks === null ? "{not json" : JSON.stringify(tasks));
    const assets = [
      { id: `asset_${made.id}`, name: "a.bin" },
      { id: "asset_kept", name: "kept.bin", owner: B },
    ];
    const h = harness({ desktop: { wallets, selectedWalletId: "b", assets } });
    const view = await h.mount(<Hooks run={useAssetOwners} />);
    await settle(4);
    await vi.waitFor(() => expect(h.store.getState().desktop.assets.map((a) => a.owner)).toEqual([owner, B]));
    await view.unmount();
  });
});
