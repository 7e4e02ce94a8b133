// The upload form wired to the root's upload flow over a stand-in queue host and gateway, as a
// person goes through it: what was picked and typed survives leaving the page, the chosen agent
// key survives a re-read of the keys, a public upload into a collection names it, and a start
// that fails part way or whose payment is refused leaves no task, no stored file and no bundle
// behind; the encoder's workers start as soon as the upload is asked for.
import { act } from "react";
import { byRole, typeInto } from "../../../../test/app/queries";
import { harness, settle } from "../../../../test/app/rootHarness";
import { UploadPanel } from "../../../pages/data/UploadPanel";
import { useFakeBridge } from "../../../testing/fakeBridge";
import { t, tf } from "../../../texts/translate";
import { DATA_SHARDS, PARITY_SHARDS } from "../../../lib/storageGeometry";
import { createUploadTask, type UploadTask } from "../../../uploads/queue/task";
import { useUploadFlows } from "./useUploadFlows";
import { hostSlot, type UploadHost } from "./useUploadQueue";

// What the encoder's workers were started for (shards and file size), the real start kept.
const warmed = vi.hoisted(() => [] as number[][]);
vi.mock("../../../uploads/segmentEncoder", async (importOriginal) => {
  const real = await importOriginal<typeof import("../../../uploads/segmentEncoder")>();
  return {
    ...real,
    warmSegmentEncoderForFile: (dataShards: number, parityShards: number, fileSize: number) => {
      warmed.push([dataShards, parityShards, fileSize]);
      real.warmSegmentEncoderForFile(dataShards, parityShards, fileSize);
    },
  };
});

const OWNER = "0x1111111111111111111111111111111111111111";
const AGENT_1 = "0xa1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1";
const AGENT_2 = "0xa2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2";
const wallets = [{ id: "w1", name: "Main", address: OWNER, privateKey: "safe:x", createdAt: 1 }];
const secret = (address: string, name: string) => ({ master: OWNER, address, name, signingPrivateKey: "0x" + "55".repeat(32), encryptionPrivateKey: "" });
const key = (address: string) => ({ agent_address: address, status: "active", expires_at: 4_000_000_000, permissions: ["write_data"], revoked: false });
const COLLECTIONS = [{ id: "col-1", name: "Trips" }];

function gateway(balance = "5000000000000000000000") {
  const listed: string[] = [];
  const fetchImpl = async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = new URL(String(input));
    const reply = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });
    if (url.pathname === "/agent-keys") return (listed.push(url.search), reply({ keys: [key(AGENT_1), key(AGENT_2)] }));
    if (url.pathname === "/storage/quote" && init?.method === "POST") return reply({ required_fee: "1000000000000000", non_refundable_fee: "100", gas_fee_wei: "10" });
    if (url.pathname === `/accounts/${OWNER}`) return reply({ balance });
    return reply({ error: "not found" }, 404);
  };
  return { fetchImpl, listed };
}

// The queue host as far as the upload flow uses it; `failAt` makes that enqueue fail.
function fakeHost(failAt = -1) {
  const made: UploadTask[] = [];
  const asked: string[] = [];
  const host = {
    list: async () => made,
    enqueue: async (input: Record<string, unknown>) => {
      if (made.length === failAt) throw new Error("the queue store is full");
      const task = createUploadTask({ master: OWNER, fileName: String(input.name), fileSize: Number(input.size), collectionId: String(input.collectionId ?? ""), privacy: String(input.access) });
      made.push(task);
      asked.push(`enqueue ${task.fileName}${input.collectionId ? ` into ${String(input.collectionId)}` : ""}`);
      return task;
    },
    terminate: async (id: string) => void asked.push(`terminate ${made.find((x) => x.id === id)?.fileName}`),
    remove: async (id: string) => (asked.push(`remove ${made.find((x) => x.id === id)?.fileName}`), true),
    kick: async () => void asked.push("kick"),
  };
  return { host: host as unknown as UploadHost, asked, made };
}

function Form() {
  return <UploadPanel uploads={useUploadFlows(COLLECTIONS)} collections={COLLECTIONS} />;
}

async function drop(host: HTMLElement, files: File[]) {
  await act(async () => {
    const ev = new Event("drop", { bubbles: true, cancelable: true });
    Object.defineProperty(ev, "dataTransfer", { value: { files } });
    host.querySelector(".drop-zone")!.dispatchEvent(ev);
  });
}

async function choose(host: HTMLElement, role: "combobox", name: string, value: string) {
  const select = byRole(host, role, name) as unknown as HTMLSelectElement;
  await act(async () => {
    select.value = value;
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });
}

function setup(
  o: {
    failAt?: number;
    runPaid?: (fingerprint: string, op: () => Promise<unknown>, summary: unknown, onQueued?: (ahead: number) => void) => Promise<unknown>;
    uploadForm?: "bundle" | "separate";
    balance?: string;
  } = {},
) {
  const gw = gateway(o.balance);
  vi.stubGlobal("fetch", gw.fetchImpl);
  const h = harness({
    desktop: { wallets, selectedWalletId: "w1", agentSecrets: [secret(AGENT_1, "First"), secret(AGENT_2, "Second")], uploadForm: o.uploadForm ?? "bundle" },
    fetchImpl: gw.fetchImpl,
    services: o.runPaid ? { runPaid: o.runPaid as never } : {},
  });
  const fake = fakeHost(o.failAt);
  hostSlot(h.store).host = fake.host;
  return { h, gw, ...fake };
}

const startButton = (host: HTMLElement) => byRole(host, "button", t("en", "up_start")) as HTMLButtonElement;

async function confirmStart(h: ReturnType<typeof setup>["h"], host: HTMLElement) {
  await vi.waitFor(() => expect(host.textContent).toMatch(/Estimated cost: [0-9.]+ ZELK/));
  await act(async () => startButton(host).click());
  await vi.waitFor(() => expect(h.store.getState().flow?.title).toBe(t("en", "upload_confirm_title")));
  await act(async () => h.store.getState().flow!.onConfirm!());
  await settle(20);
}

describe("the upload form and its flow", () => {
  afterEach(() => vi.unstubAllGlobals());
  // A bundle is packed and written from its bytes, which jsdom's blobs give only to a reader.
  const arrayBuffer = Object.getOwnPropertyDescriptor(Blob.prototype, "arrayBuffer");
  beforeAll(() => {
    Blob.prototype.arrayBuffer = function (this: Blob) {
      return new Promise<ArrayBuffer>((resolve, reject) => {
        const reader = new FileReader();
        reader.onload = () => resolve(reader.result as ArrayBuffer);
        reader.onerror = () => reject(reader.error);
        reader.readAsArrayBuffer(this);
      });
    };
  });
  afterAll(() => {
    if (arrayBuffer) Object.defineProperty(Blob.prototype, "arrayBuffer", arrayBuffer);
    else delete (Blob.prototype as { arrayBuffer?: unknown }).arrayBuffer;
  });

  it("keeps what was picked, typed and chosen when the person leaves the page and comes back", async () => {
    const { h } = setup();
    const first = await h.mount(<Form />);
    await settle();
    await drop(first.host, [new File([new Uint8Array(40)], "map.png")]);
    await typeInto(byRole(first.host, "textbox", "Description (optional)"), "The harbour map");
    await act(async () => byRole(first.host, "button", t("en", "up_public")).click());
    await choose(first.host, "combobox", t("en", "up_collection"), "col-1");
    await choose(first.host, "combobox", t("en", "up_agent_choose"), AGENT_2);
    await first.unmount();
    const again = await h.mount(<Form />);
    await settle();
    expect(again.host.textContent).toContain("map.png");
    expect((byRole(again.host, "textbox", "Description (optional)") as HTMLTextAreaElement).value).toBe("The harbour map");
    expect(byRole(again.host, "button", t("en", "up_public")).getAttribute("aria-pressed")).toBe("true");
    expect((byRole(again.host, "combobox", t("en", "up_collection")) as unknown as HTMLSelectElement).value).toBe("col-1");
    expect((byRole(again.host, "combobox", t("en", "up_agent_choose")) as unknown as HTMLSelectElement).value).toBe(AGENT_2);
    await again.unmount();
  });

  it("says beside the estimate the most the upload can spend: the hold its confirmation shows", async () => {
    const { h } = setup();
    const view = await h.mount(<Form />);
    await settle();
    await drop(view.host, [new File([new Uint8Array(40)], "notes.md")]);
    await vi.waitFor(() => expect(view.host.querySelector(".upload-hold")).not.toBeNull());
    const said = view.host.querySelector(".upload-hold")!.textContent!;
    await act(async () => startButton(view.host).click());
    await vi.waitFor(() => expect(h.store.getState().flow?.title).toBe(t("en", "upload_confirm_title")));
    const held = h.store.getState().flow!.rows!.find((r) => r.label === t("en", "up_precharge_label"))!.value;
    expect(said).toBe(tf("en", "up_quote_hold", { hold: String(held).replace(/ ZELK$/, "") }));
    await act(async () => h.store.getState().flow!.onCancel?.());
    await view.unmount();
  });

  it("keeps the chosen agent key when the keys are read again", async () => {
    const { h, gw } = setup();
    const view = await h.mount(<Form />);
    await settle();
    expect((byRole(view.host, "combobox", t("en", "up_agent_choose")) as unknown as HTMLSelectElement).value).toBe(AGENT_1);
    await choose(view.host, "combobox", t("en", "up_agent_choose"), AGENT_2);
    const reads = gw.listed.length;
    await act(async () => h.actions.mergeDesktop({ agentSecrets: [...h.store.getState().desktop.agentSecrets, secret("0xa3a3a3a3a3a3a3a3a3a3a3a3a3a3a3a3a3a3a3a3", "Third")] }));
    await settle();
    expect(gw.listed.length).toBeGreaterThan(reads);
    expect((byRole(view.host, "combobox", t("en", "up_agent_choose")) as unknown as HTMLSelectElement).value).toBe(AGENT_2);
    await view.unmount();
  });

  it("a public upload into a collection names the collection, so that it joins it once stored; the queue's place shows while it waits", async () => {
    const places: string[] = [];
    const { h, asked } = setup({
      runPaid: async (_f, op, _summary, onQueued) => {
        onQueued?.(2);
        places.push(String(h.store.getState().flow?.detail ?? ""));
        return op();
      },
    });
    const view = await h.mount(<Form />);
    await settle();
    await typeInto(byRole(view.host, "textbox", "Text (optional)"), "# Trip log");
    await act(async () => byRole(view.host, "button", t("en", "up_public")).click());
    await choose(view.host, "combobox", t("en", "up_collection"), "col-1");
    await confirmStart(h, view.host);
    expect(places).toEqual([tf("en", "op_queued", { 0: 2 })]);
    expect(asked.filter((a) => a.startsWith("enqueue"))).toEqual([expect.stringMatching(/^enqueue text-.*\.txt into col-1$/)]);
    // The text went up: the form is empty again.
    expect((byRole(view.host, "textbox", "Text (optional)") as HTMLTextAreaElement).value).toBe("");
    await view.unmount();
  });

  it("refuses a start whose hold, with the queued uploads not yet prepaid, is more than the balance", async () => {
    const { h, made, asked } = setup({ balance: "20000000000000000" });
    // Two tasks queued earlier wait for their sessions: their budgets still come off the balance.
    for (const id of ["w1", "w2"])
      made.push({ ...createUploadTask({ master: OWNER, fileName: `${id}.bin`, fileSize: 1, sessionFeeBudgetWei: "5000000000000000", sessionGasBudgetWei: "1000000000000000" }), status: "queued" });
    const view = await h.mount(<Form />);
    await settle();
    await typeInto(byRole(view.host, "textbox", "Text (optional)"), "one more note");
    await vi.waitFor(() => expect(view.host.textContent).toMatch(/Estimated cost: [0-9.]+ ZELK/));
    await act(async () => startButton(view.host).click());
    await vi.waitFor(() => expect(h.store.getState().flow?.title).toBe(t("en", "up_agent_balance_title")));
    const flow = h.store.getState().flow!;
    expect(flow.note).toBe(tf("en", "up_agent_pending_note", { count: 2 }));
    expect(flow.rows?.find((r) => r.label === t("en", "up_agent_pending_amount"))?.value).toBe("0.012 ZELK");
    expect(flow.confirmLabel).toBe(t("en", "up_agent_ack"));
    await act(async () => flow.onConfirm!());
    expect(h.store.getState().flow).toBeNull();
    expect(asked.filter((a) => a.startsWith("enqueue"))).toEqual([]);
    await view.unmount();
  });

  it.each([
    ["separate", 9000, 9000],
    ["bundle", 12_000, Infinity],
  ] as const)("starts the encoder's workers when a %s upload is asked for, before it is confirmed, sized for the largest file it sends", async (uploadForm, least, most) => {
    warmed.length = 0;
    const { h, asked } = setup({ uploadForm });
    const view = await h.mount(<Form />);
    await settle();
    await drop(view.host, [new File([new Uint8Array(3000)], "one.bin"), new File([new Uint8Array(9000)], "two.bin")]);
    await vi.waitFor(() => expect(view.host.textContent).toMatch(/Estimated cost: [0-9.]+ ZELK/));
    expect(warmed).toEqual([]);
    await act(async () => startButton(view.host).click());
    await vi.waitFor(() => expect(h.store.getState().flow?.title).toBe(t("en", "upload_confirm_title")));
    expect(warmed.map(([d, p]) => [d, p])).toEqual([[DATA_SHARDS, PARITY_SHARDS]]);
    expect(warmed[0]![2]).toBeGreaterThanOrEqual(least);
    expect(warmed[0]![2]).toBeLessThanOrEqual(most);
    expect(asked).toEqual([]);
    await act(async () => h.store.getState().flow!.onCancel?.());
    await view.unmount();
  });

  it("a start that fails part way takes back the tasks and stored files it made", async () => {
    const { h, asked } = setup({ failAt: 1, uploadForm: "separate" });
    const view = await h.mount(<Form />);
    await settle();
    await drop(view.host, [new File([new Uint8Array(10)], "one.bin"), new File([new Uint8Array(20)], "two.bin")]);
    await confirmStart(h, view.host);
    await vi.waitFor(() => expect(h.store.getState().flow?.phase).toBe("failed"));
    expect(h.store.getState().flow?.message).toBe("the queue store is full");
    expect(asked).toEqual(["enqueue one.bin", "terminate one.bin", "remove one.bin"]);
    expect(h.store.getState().desktop.assets).toEqual([]);
    expect(h.store.getState().busy).toBe("");
    // What was picked stays for another try.
    expect(view.host.textContent).toContain("two.bin");
    await view.unmount();
  });

  it("a refused payment leaves no task and removes the bundle it wrote to the native store", async () => {
    const removed: string[] = [];
    const bundle = { path: "", size: 0 };
    useFakeBridge({
      uploads_begin_bundle: ({ file_name }: { file_name: string }) => ((bundle.path = `/data/upload-bundles/${file_name}`), { path: bundle.path }),
      uploads_append_bundle: ({ chunk_base64 }: { chunk_base64: string }) => ((bundle.size += atob(chunk_base64).length), { size: bundle.size }),
      uploads_remove: ({ file_path }: { file_path: string }) => (removed.push(file_path), true),
    } as never);
    const { h, asked } = setup({ runPaid: async () => Promise.reject(new Error(t("en", "pay_auth_cancelled"))) });
    const view = await h.mount(<Form />);
    await settle();
    await drop(view.host, [new File([new Uint8Array(10)], "one.bin"), new File([new Uint8Array(20)], "two.bin")]);
    await confirmStart(h, view.host);
    await vi.waitFor(() => expect(h.store.getState().flow?.phase).toBe("failed"));
    expect(h.store.getState().flow?.message).toBe(t("en", "pay_auth_cancelled"));
    expect(bundle.path).not.toBe("");
    expect(removed).toEqual([bundle.path]);
    expect(asked).toEqual([]);
    expect(h.store.getState().desktop.assets).toEqual([]);
    await view.unmount();
  });
});
