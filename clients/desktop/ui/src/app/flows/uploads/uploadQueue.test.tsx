// The upload queue host of the selected wallet, seen from the task list: a wallet switch takes
// the previous wallet's tasks off the list at once, while the new wallet's signer is still being
// waited for.
import { act } from "react";
import { harness, Hooks, settle } from "../../../../test/app/rootHarness";
import { createUploadTask } from "../../../uploads/queue/task";
import { useUploadQueue } from "./useUploadQueue";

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
});
