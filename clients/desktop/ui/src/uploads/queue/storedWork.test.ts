// What counts as a wallet's stored upload work, read from the documents' text alone.
import { UPLOAD_PENDING_SESSION_KEY } from "./pendingSessions";
import { QUEUE_STORAGE_KEY } from "./storageKeys";
import { hasStoredUploadWork } from "./storedWork";

const A = "0x1111111111111111111111111111111111111111";
const B = "0x2222222222222222222222222222222222222222";
const task = (master: unknown) => ({ id: "t1", master, fileName: "a.bin", status: "completed" });
const marker = (owner?: string) => ({ batchId: "b1", agentAddress: "", feeBudgetWei: "1", gasBudgetWei: "1", plannedIntents: 1, startedAtUnix: 1, ...(owner === undefined ? {} : { owner }) });

function storageOf(items: Record<string, string>) {
  return { getItem: (key: string) => items[key] ?? null, setItem: () => {} };
}

describe("a wallet's stored upload work", () => {
  const cases: Array<[string, Record<string, string>, boolean]> = [
    ["nothing stored", {}, false],
    ["an empty queue and no markers", { [QUEUE_STORAGE_KEY]: "[]", [UPLOAD_PENDING_SESSION_KEY]: "[]" }, false],
    ["another wallet's task alone", { [QUEUE_STORAGE_KEY]: JSON.stringify([task(B)]) }, false],
    ["a task of its own, finished or not", { [QUEUE_STORAGE_KEY]: JSON.stringify([task(B), task(A)]) }, true],
    ["a task of its own named in upper case", { [QUEUE_STORAGE_KEY]: JSON.stringify([task(A.toUpperCase().replace("0X", "0x"))]) }, true],
    ["a task that names no wallet", { [QUEUE_STORAGE_KEY]: JSON.stringify([task(undefined)]) }, true],
    ["an entry that is no task", { [QUEUE_STORAGE_KEY]: JSON.stringify([task(B), 7]) }, true],
    ["a queue document that is not JSON", { [QUEUE_STORAGE_KEY]: "[{" }, true],
    ["a queue document that is not a list", { [QUEUE_STORAGE_KEY]: '{"tasks":[]}' }, true],
    ["its own session marker", { [UPLOAD_PENDING_SESSION_KEY]: JSON.stringify([marker(A)]) }, true],
    ["an ownerless marker of an earlier version", { [UPLOAD_PENDING_SESSION_KEY]: JSON.stringify([marker()]) }, true],
    ["another wallet's marker alone", { [UPLOAD_PENDING_SESSION_KEY]: JSON.stringify([marker(B)]) }, false],
    ["an unreadable marker document", { [UPLOAD_PENDING_SESSION_KEY]: "{" }, false],
  ];
  it.each(cases)("%s", (_name, items, expected) => {
    expect(hasStoredUploadWork(storageOf(items), A)).toBe(expected);
  });

  it("counts a storage that fails to answer as work, and no storage as none", () => {
    const failing = {
      getItem: () => {
        throw new Error("storage gone");
      },
      setItem: () => {},
    };
    expect(hasStoredUploadWork(failing, A)).toBe(true);
    expect(hasStoredUploadWork(null, A)).toBe(false);
  });
});
