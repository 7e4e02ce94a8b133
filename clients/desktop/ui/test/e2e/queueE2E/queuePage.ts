// The upload queue's end-to-end page: the desktop queue host with the real upload engine (its
// segment worker a module worker of this page) over a real gateway, started as the desktop page
// starts it once the owner's wallet is unlocked. Only what the desktop shell answers natively is
// a fake here: the shell channel forwards the file dialog, the source reads and the signer to the
// test process (window.__queueNative), which plays the shell and outlives a reload of the page.
// The queue document and the engine's resume records live in this page's local storage, as in
// the shell's webview. The address gives the gateway and the owner: ?gateway=...&owner=0x...
import { createFakeShell, type FakeHandlers } from "../../../src/bridge/fake";
import { desktopBridge, installDesktopBridge } from "../../../src/bridge/install";
import { ChainApi } from "../../../src/chain/chainApi";
import { DesktopUploadQueueHost, desktopSourceCommands } from "../../../src/uploads/queue/host";
import { QUEUE_STORAGE_KEY } from "../../../src/uploads/queue/store";
import type { UploadTask } from "../../../src/uploads/queue/task";
import { committedSegmentsFromShards } from "../../../src/uploads/resumeRecords";
import { upload } from "../../../src/uploads/uploadRun";
import { createAgentUploadSigner, createOwnerUploadSigner } from "../../../src/uploads/uploadSigners";
import { desktopTxSigner, ensureWalletVaultKey, walletEcdhProvider } from "../../../src/state/signers";

type NativeCall = (command: string, args: Record<string, unknown>) => Promise<unknown>;

declare global {
  interface Window {
    __queueNative?: NativeCall;
    queueE2E?: QueuePageEntry;
  }
}

export interface QueuePageEntry {
  // Opens the (test's) file dialog and queues every file it answers.
  queuePicked(access: "public" | "private", durationSeconds: number): Promise<string[]>;
  list(): Promise<UploadTask[]>;
  // The queue document as local storage holds it now.
  stored(): UploadTask[];
  resume(id: string): Promise<boolean>;
}

// The native commands the shell answers for this page; everything else is the fake shell's own.
const NATIVE_COMMANDS = [
  "uploads_pick_files",
  "uploads_stat",
  "uploads_read_range",
  "uploads_segment_hashes",
  "uploads_remove",
  "uploads_direct",
  "uploads_direct_cancel",
  "signer_public_key",
  "signer_sign_digest",
  "signer_vault_key",
  "signer_ecdh_shared_secret",
] as const;

function installShell(native: NativeCall): void {
  const handlers: Record<string, (args: Record<string, unknown>) => Promise<unknown>> = {};
  for (const command of NATIVE_COMMANDS) handlers[command] = (args) => native(command, args);
  window.__ZELK_IPC__ = createFakeShell(handlers as FakeHandlers).channel;
  installDesktopBridge();
}

const short = (id: string) => (id ? `${id.slice(0, 10)}…` : "");

function render(tasks: readonly UploadTask[]): void {
  const body = document.getElementById("tasks")!;
  body.replaceChildren(
    ...[...tasks]
      .sort((a, b) => a.createdAt - b.createdAt || a.fileName.localeCompare(b.fileName))
      .map((t) => {
        const row = document.createElement("tr");
        row.dataset.status = t.status;
        row.dataset.id = t.id;
        const cells = [t.fileName, `${t.fileSize}`, t.status, t.stage, `${t.segmentsDone}/${t.segmentsTotal}`, `${t.bytesDone}/${t.bytesTotal}`, `${t.attempt}`, short(t.intentId), t.lastError];
        for (const [i, text] of cells.entries()) {
          const cell = document.createElement("td");
          if (i === 2) cell.className = "status";
          cell.textContent = text;
          row.append(cell);
        }
        return row;
      }),
  );
}

function storedTasks(): UploadTask[] {
  try {
    const value = JSON.parse(localStorage.getItem(QUEUE_STORAGE_KEY) ?? "[]") as unknown;
    return Array.isArray(value) ? (value as UploadTask[]) : [];
  } catch {
    return [];
  }
}

async function main(): Promise<void> {
  const params = new URLSearchParams(location.search);
  const gateway = params.get("gateway") ?? "";
  const owner = params.get("owner") ?? "";
  const native = window.__queueNative;
  if (!gateway || !owner || !native) throw new Error("the page needs ?gateway= and ?owner= and the test's native side");
  installShell(native);
  const bridge = desktopBridge()!;
  const api = new ChainApi(gateway);
  const signer = desktopTxSigner(owner, String(await bridge.walletPublicKey(owner)));
  const wallet = { address: owner };
  const ecdh = walletEcdhProvider(wallet);
  const host = new DesktopUploadQueueHost<ChainApi>({
    api,
    wallet: { address: owner, signer },
    engine: {
      upload: (client, options) => upload(client, options),
      uploadSigner: (client, who) => ("agent" in who ? createAgentUploadSigner(client, who.agent) : createOwnerUploadSigner(client, { master: who.owner.master, signer: who.owner.signer })),
      committedSegmentsFromShards,
    },
    funds: { balanceWei: async (address) => (await api.getBalance(address)).balance },
    terminateIntent: async () => ({ ok: false, reason: "terminate_unavailable", retryable: false }),
    appendRecord: async () => false,
    resolveAgentSecret: async () => undefined,
    ensureVaultKey: () => ensureWalletVaultKey(wallet, gateway),
    ...(ecdh ? { ecdhSharedSecret: ecdh } : {}),
    listAgentKeys: async () => [],
    ...desktopSourceCommands(bridge.uploads),
    onChange: render,
  });
  window.queueE2E = {
    async queuePicked(access, durationSeconds) {
      const files = await bridge.pickUploadFiles();
      const paths = await bridge.uploads.getPathForFiles(files);
      const ids: string[] = [];
      for (const [i, file] of files.entries()) {
        const task = await host.enqueue({ name: file.name, size: file.size, path: paths[i]!, access, duration: durationSeconds });
        ids.push(task.id);
      }
      void host.kick();
      return ids;
    },
    list: () => host.list(),
    stored: storedTasks,
    resume: (id) => host.resume(id),
  };
  await host.start();
  render(await host.list());
  document.title = "queue ready";
}

main().catch((error: unknown) => {
  document.getElementById("note")!.textContent = `page failed: ${String(error)}`;
  document.title = "queue failed";
});
