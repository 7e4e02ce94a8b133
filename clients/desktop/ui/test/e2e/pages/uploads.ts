// The page of the uploads' end-to-end test (test/e2e/uploads.e2e.test.ts): the interface's real
// upload engine (segment format, the encoding worker, transports, receipts, batch commits and
// finalisation) against the gateway the test names. With "?sidecar=1" the page gets the
// desktop bridge over a fake shell whose `uploads_direct` and `uploads_direct_cancel` go to the
// test (window.e2eUploadsDirect and window.e2eUploadsDirectCancel, which the test exposes),
// so the engine's own bridge lookup finds the native direct upload; without it the page is an
// ordinary browser's. Each run is a row of the table, for the screenshot.
import { createFakeShell } from "../../../src/bridge/fake";
import { installDesktopBridge } from "../../../src/bridge/install";
import { ChainApi } from "../../../src/chain/chainApi";
import { upload } from "../../../src/uploads/uploadRun";
import type { UploadRunOptions } from "../../../src/uploads/uploadRunOptions";
import type { UploadProgressSnapshot } from "../../../src/uploads/uploadProgress";
import { bytesOf, nodeUploadOptions } from "../../fakenet/nodeUploadOptions";

export interface E2eUploadRequest {
  label: string;
  gateway: string;
  ownerKey: string;
  evmChainId: number;
  fileName: string;
  size: number;
  seed: number;
  // A private file: encrypted under this data key (hex), its key envelope sealed with the
  // owner's vault key (hex).
  encryption?: { dataKeyHex: string; nonceBaseHex: string; vaultKeyHex: string };
  allowLocalEndpoints?: boolean;
}

export interface E2eUploadOutcome {
  intentId: string;
  dealId: string;
  dataKeyBase64: string;
  txHashes: string[];
  stages: string[];
  transports: string[];
  shardsDone: number;
  bytesDone: number;
  error?: string;
}

declare global {
  interface Window {
    e2eUploads: { run(request: E2eUploadRequest): Promise<E2eUploadOutcome>; bridged: boolean };
    e2eUploadsDirect?: (payload: unknown) => Promise<unknown>;
    e2eUploadsDirectCancel?: (requestId: string | null) => Promise<unknown>;
  }
}

if (new URLSearchParams(window.location.search).get("sidecar") === "1") {
  const shell = createFakeShell({
    uploads_direct: (args) => window.e2eUploadsDirect!(args.payload),
    uploads_direct_cancel: (args) => window.e2eUploadsDirectCancel!(args.request_id),
  });
  window.__ZELK_IPC__ = shell.channel;
  installDesktopBridge(window);
}

function hexBytes(hex: string): Uint8Array {
  const out = new Uint8Array(hex.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(hex.slice(2 * i, 2 * i + 2), 16);
  return out;
}

function cell(row: HTMLTableRowElement, text: string): void {
  row.insertCell().textContent = text;
}

function show(row: HTMLTableRowElement, request: E2eUploadRequest, s: UploadProgressSnapshot): void {
  while (row.cells.length > 0) row.deleteCell(0);
  cell(row, request.label);
  cell(row, `${request.fileName}${request.encryption ? " (private)" : ""}`);
  cell(row, String(request.size));
  cell(row, s.error ? `${s.stage}: ${s.error}` : s.stage);
  cell(row, `${s.shardsDone}/${s.shardsTotal}`);
  cell(row, (s.transports ?? []).join(", "));
  cell(row, s.intentId ? `${s.intentId.slice(0, 16)}…` : "");
  cell(row, s.dealId ? `${s.dealId.slice(0, 16)}…` : "");
}

async function run(request: E2eUploadRequest): Promise<E2eUploadOutcome> {
  const row = (document.querySelector("#runs tbody") as HTMLTableSectionElement).insertRow();
  const stages: string[] = [];
  let last: UploadProgressSnapshot | undefined;
  const options: UploadRunOptions = {
    ...nodeUploadOptions(request.ownerKey, { uploadAuth: { privateKey: request.ownerKey, evmChainId: request.evmChainId } }),
    fileName: request.fileName,
    data: bytesOf(request.size, request.seed),
    dataShards: 4,
    parityShards: 2,
    onProgressDetail: (s) => {
      if (stages[stages.length - 1] !== s.stage) stages.push(s.stage);
      last = s;
      show(row, request, s);
    },
  };
  if (request.allowLocalEndpoints) options.allowLocalEndpoints = true;
  if (request.encryption) {
    options.encryption = { dataKey: hexBytes(request.encryption.dataKeyHex), nonceBase: hexBytes(request.encryption.nonceBaseHex) };
    options.ownerVaultKey = hexBytes(request.encryption.vaultKeyHex);
    options.ownerPrivateKey = request.ownerKey;
  }
  try {
    const result = await upload(new ChainApi(request.gateway), options);
    return {
      intentId: result.intentId,
      dealId: result.dealId,
      dataKeyBase64: result.dataKeyBase64,
      txHashes: result.txHashes,
      stages,
      transports: last?.transports ?? [],
      shardsDone: last?.shardsDone ?? 0,
      bytesDone: last?.bytesDone ?? 0,
    };
  } catch (err) {
    return {
      intentId: "",
      dealId: "",
      dataKeyBase64: "",
      txHashes: [],
      stages,
      transports: last?.transports ?? [],
      shardsDone: last?.shardsDone ?? 0,
      bytesDone: 0,
      error: err instanceof Error ? err.message : String(err),
    };
  }
}

window.e2eUploads = { run, bridged: window.zelkDesktop !== undefined };
document.title = "ready";
