// The upload task list as a person uses it, wired to the root's task actions over a stand-in
// queue host: resuming a paid task that never reached the chain asks for the PIN again (a cancel
// resumes nothing), terminating a task without a storage order sends no transaction, and a
// batch termination of three where one fails ends with two done and one failed.
import { act } from "react";
import { noticeText } from "../../../../test/app/notice";
import { accessibleName, allByRole, byRole, typeInto } from "../../../../test/app/queries";
import { harness, settle } from "../../../../test/app/rootHarness";
import { keyTxSigner } from "../../../../test/txSigner";
import { useUploadTaskActions } from "../../../app/flows/uploads/useUploadTaskActions";
import { hostSlot, type UploadHost } from "../../../app/flows/uploads/useUploadQueue";
import { useAppSelector } from "../../../app/store/context";
import { PaymentAuthHost } from "../../../app/frame/PaymentAuthHost";
import { privateKeyAddress } from "../../../chain/tx/keys";
import { paymentAuth } from "../../../security/paymentAuth";
import { setPayAuthEnabled } from "../../../security/payPreferences";
import { savePin } from "../../../security/pinLock";
import { useFakeBridge } from "../../../testing/fakeBridge";
import { json, type Step } from "../../../testing/fakeFetch";
import { LOCAL_GW, localGateway } from "../../../testing/localGateway";
import { t, tf } from "../../../texts/translate";
import { createUploadTask, type UploadTask } from "../../../uploads/queue/task";
import { UploadTasksView } from "./UploadTasksView";

const KEY = "0x" + "73".repeat(32);
const OWNER = privateKeyAddress(KEY);
const wallets = [{ id: "w1", name: "Main", address: OWNER, privateKey: "safe:x", createdAt: 1 }];
const task = (patch: Partial<UploadTask> & { id: string }) => ({ ...createUploadTask({ master: OWNER, fileName: `${patch.id}.bin`, fileSize: 2048 }), ...patch }) as UploadTask;

// The queue host as far as the task actions use it: its list, and what was asked of it.
function fakeHost(tasks: UploadTask[]) {
  const asked: string[] = [];
  const host = {
    list: async () => tasks,
    resume: async (id: string) => (asked.push(`resume ${id}`), true),
    pause: async (id: string) => void asked.push(`pause ${id}`),
    terminate: async (id: string) => void asked.push(`terminate ${id}`),
    markTerminatedByIntent: async (id: string) => void asked.push(`mark ${id}`),
    remove: async (id: string) => (asked.push(`remove ${id}`), true),
  };
  return { host: host as unknown as UploadHost, asked };
}

function TaskList() {
  const tasks = useAppSelector((s) => s.uploadTasks);
  const a = useUploadTaskActions();
  return (
    <>
      <UploadTasksView
        locale="en"
        tasks={tasks}
        onPause={(id) => void a.pause(id)}
        onResume={(id) => void a.resume(id)}
        onRetry={(id) => void a.retry(id)}
        onTerminate={(x) => void a.terminate([x])}
        onTerminateBatch={(list) => void a.terminate(list)}
        onRemove={(id) => void a.remove(id)}
        onRescue={(x) => void a.rescue(x)}
        onGoUpload={() => {}}
        onConnectionInfo={() => {}}
      />
      <PaymentAuthHost locale="en" />
    </>
  );
}

async function mount(tasks: UploadTask[], gwSteps: Record<string, Step[]> = {}) {
  const gw = localGateway([OWNER]);
  for (const [path, steps] of Object.entries(gwSteps)) gw.net.script(`${LOCAL_GW}${path}`, ...steps);
  const h = harness({
    desktop: { wallets, selectedWalletId: "w1" },
    fetchImpl: gw.net.fetch,
    services: { txSigner: async () => keyTxSigner(KEY), authorisePayment: (fingerprint, summary) => paymentAuth.require(fingerprint, summary) },
  });
  const fake = fakeHost(tasks);
  hostSlot(h.store).host = fake.host;
  h.actions.patch({ uploadTasks: tasks });
  const view = await h.mount(<TaskList />);
  return { h, gw, view, asked: fake.asked };
}

const row = (name: string) => [...document.querySelectorAll<HTMLElement>("#data-uploads li.list-row")].find((li) => li.textContent?.includes(name))!;
const dialog = () => document.querySelector("dialog") as HTMLElement | null;

describe("the upload task list", () => {
  afterEach(() => {
    setPayAuthEnabled(false);
    paymentAuth.resetWindow();
  });

  it("asks for the PIN before resuming a paid task that never reached the chain; a cancel resumes nothing", async () => {
    useFakeBridge();
    await savePin("2468");
    setPayAuthEnabled(true);
    paymentAuth.resetWindow();
    const paused = task({ id: "p1", status: "paused", authFingerprint: "upload-queue:fingerprint-of-p1" });
    const { h, view, asked } = await mount([paused]);
    await act(async () => byRole(row("p1.bin"), "button", "Resume").click());
    await settle();
    expect(dialog()?.textContent).toContain(t("en", "pay_auth_title"));
    await act(async () => byRole(dialog()!, "button", t("en", "pay_auth_cancel")).click());
    await settle();
    expect(asked).toEqual([]);
    expect(noticeText(h, "en")).toBe(t("en", "pay_auth_cancelled"));

    await act(async () => byRole(row("p1.bin"), "button", "Resume").click());
    await settle();
    await typeInto(dialog()!.querySelector("input"), "2468");
    await act(async () => dialog()!.querySelector("form")!.requestSubmit());
    await vi.waitFor(() => expect(asked).toEqual(["resume p1"]));
    await view.unmount();
  });

  it("groups the tasks in lists named by their headings, so a failed task's retry is found in its own list", async () => {
    const { view, asked } = await mount([
      task({ id: "u1", status: "uploading" }),
      task({ id: "f1", status: "failed", lastError: "miner 127.0.0.1:9 refused" }),
      task({ id: "c1", status: "completed" }),
    ]);
    const lists = allByRole(document, "list").map((l) => [accessibleName(l), [...l.querySelectorAll("li.list-row")].map((li) => (li.textContent?.match(/[a-z0-9]+\.bin/) ?? [""])[0])]);
    expect(lists).toEqual([
      [t("en", "uploads_active"), ["u1.bin"]],
      [t("en", "uploads_pending"), ["f1.bin"]],
      [t("en", "uploads_finished"), ["c1.bin"]],
    ]);
    await act(async () => byRole(byRole(document, "list", t("en", "uploads_pending")), "button", t("en", "uploads_action_retry")).click());
    await vi.waitFor(() => expect(asked).toEqual(["resume f1"]));
    await view.unmount();
  });

  it("a failed task's error stands on a line of its own across the row, not in the column its buttons leave, and is read before them", async () => {
    const cause = "only 0/3 segments reached 4 receipts; relay to the miner: dial tcp 127.0.0.1:29725: connect: connection refused";
    const { view } = await mount([task({ id: "f1", status: "failed", lastError: cause })]);
    const li = row("f1.bin");
    const error = li.querySelector(".error");
    expect(error?.textContent).toContain("connection refused");
    expect(error?.parentElement).toBe(li);
    expect(li.querySelector(".task-main")?.contains(error!)).toBe(false);
    expect(error?.classList.contains("task-error")).toBe(true);
    expect(li.querySelector(".task-actions")?.compareDocumentPosition(error!)).toBe(Node.DOCUMENT_POSITION_PRECEDING);
    await view.unmount();
  });

  it("says in words that too few miners took a failed task's shards, the engine's causes on a quieter line under it", async () => {
    const cause = "only 0/3 segments reached 4 receipts on 3 distinct miners; shard failures: miner cosmos1xyz at http://127.0.0.1:12028 (segment:shard 0:1): relay to the miner: connection refused";
    const { view } = await mount([task({ id: "f2", status: "failed", lastError: cause })]);
    const li = row("f2.bin");
    expect(li.querySelector(".error")?.textContent).toBe(tf("en", "uploads_err_incomplete", { done: "0", total: "3" }));
    expect(li.querySelector(".task-error-detail")?.textContent).toBe(cause);
    expect(li.querySelector(".task-error-detail")?.classList.contains("error")).toBe(false);
    await view.unmount();
  });

  it("terminating a task that never reached the chain ends it in the queue and sends nothing", async () => {
    const queued = task({ id: "q1", status: "queued" });
    const { h, gw, view, asked } = await mount([queued]);
    await act(async () => byRole(row("q1.bin"), "button", t("en", "uploads_action_terminate")).click());
    await settle();
    const flow = h.store.getState().flow!;
    expect(flow.title).toBe(t("en", "uploads_terminate_title"));
    await act(async () => flow.onConfirm!());
    await settle();
    expect(h.store.getState().flow).toMatchObject({ phase: "done", message: t("en", "uploads_terminate_ok") });
    expect(asked).toEqual(["terminate q1"]);
    expect(gw.sent()).toEqual([]);
    await view.unmount();
  });

  it("terminates a batch chosen with select all: two succeed, one fails", async () => {
    const ids = ["1".repeat(64), "2".repeat(64), "3".repeat(64)];
    const tasks = ids.map((intentId, i) => task({ id: `b${i + 1}`, status: "paused", intentId, segmentsTotal: 2, segmentsDone: 1 }));
    const intent = (id: string) => json(200, { intent_id: id, status: "pending", committed_segments: 1, segments: [{}, {}], locked_fee: "1000" });
    const { h, gw, view, asked } = await mount(tasks, {
      ...Object.fromEntries(ids.map((id) => [`/intents/${id}`, [intent(id)]])),
      // The second termination is refused at its broadcast.
      "/tx/broadcast": [json(200, { txhash: "ABCD", code: 0 }), json(200, { txhash: "", code: 5, raw_log: "insufficient funds" }), json(200, { txhash: "ABCD", code: 0 })],
      "/txs/ABCD/result": [json(200, { code: 0 })],
    });
    await act(async () => byRole(view.host, "button", t("en", "uploads_terminate_batch")).click());
    expect(allByRole(view.host, "button", t("en", "uploads_action_terminate"))).toEqual([]);
    await act(async () => byRole(view.host, "button", t("en", "uploads_terminate_select_all")).click());
    expect(view.host.textContent).toContain(tf("en", "uploads_terminate_selected", { count: 3 }));
    expect(byRole(view.host, "button", t("en", "uploads_terminate_clear_all"))).toBeTruthy();
    await act(async () => byRole(view.host, "button", t("en", "uploads_terminate_confirm")).click());
    await settle();
    const flow = h.store.getState().flow!;
    expect(flow.title).toBe(tf("en", "uploads_terminate_batch_title", { count: 3 }));
    await act(async () => flow.onConfirm!());
    await vi.waitFor(() => expect(h.store.getState().flow?.phase).toBe("failed"));
    expect(h.store.getState().flow?.message).toBe(tf("en", "uploads_terminate_partial", { count: 2, failed: 1 }));
    expect(gw.sent()).toHaveLength(3);
    expect(asked).toEqual([`mark ${ids[0]}`, `mark ${ids[2]}`]);
    await view.unmount();
  });
});
