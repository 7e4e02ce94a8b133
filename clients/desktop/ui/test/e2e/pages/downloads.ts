// The end-to-end downloads page: the interface's download engine (public and private files,
// shard by shard from the miners a manifest names) bound to the upload side's segment format and
// erasure code, as the interface binds them. The test drives it through `window.downloads` and
// reads each run's file digest and the engine's report of every shard source; a table shows the
// runs for the screenshot.
import "../../../src/styles/index.css";
import { ChainApi } from "../../../src/chain/chainApi";
import type { SegmentCipher, ShardCodec } from "../../../src/downloads/codec";
import { downloadFile, joinParts } from "../../../src/downloads/downloadFile";
import { downloadPrivateFile } from "../../../src/downloads/downloadPrivateFile";
import type { ShardReport } from "../../../src/downloads/segmentShards";
import { decodeShards } from "../../../src/uploads/erasure";
import { merkleRoot, shardHashAsync } from "../../../src/uploads/merkle";
import { decryptSegment, segmentChainNext, segmentPlanHashHex } from "../../../src/uploads/segmentCrypto";

const codec: ShardCodec = { shardHash: (data) => shardHashAsync(data), merkleRoot, decodeShards };
const cipher: SegmentCipher = {
  decryptSegment: (stored, key, nonceBase, keyHash, index, planHash, chain) => decryptSegment(stored, key, nonceBase, keyHash, index, planHash, chain),
  segmentPlanHashHex,
  segmentChainNext,
};

export interface DownloadRun {
  label: string;
  gateway: string;
  intentId: string;
  // A private file's data key; absent for a public file.
  dataKeyBase64?: string;
}

export interface DownloadOutcome {
  ok: boolean;
  error: string;
  fileName: string;
  size: number;
  sha256: string;
  reports: ShardReport[];
}

declare global {
  interface Window {
    downloads: { run(run: DownloadRun): Promise<DownloadOutcome> };
    // Installed by the test to hear each report as it happens.
    reportShard?: (report: ShardReport) => Promise<void>;
  }
}

async function sha256Hex(data: Uint8Array): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", data as Uint8Array<ArrayBuffer>));
  return Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
}

function cell(row: HTMLTableRowElement, text: string): void {
  row.insertCell().textContent = text;
}

function show(run: DownloadRun, out: DownloadOutcome): void {
  const row = document.querySelector<HTMLTableSectionElement>("#runs tbody")!.insertRow();
  const count = (o: ShardReport["outcome"]) => out.reports.filter((r) => r.outcome === o).length;
  cell(row, run.label);
  cell(row, out.fileName);
  cell(row, String(out.size));
  cell(row, out.sha256 ? `${out.sha256.slice(0, 16)}…` : "");
  cell(row, `${count("verified")} / ${count("mismatch")} / ${count("failed")}`);
  cell(row, out.ok ? "downloaded" : out.error);
}

async function run(r: DownloadRun): Promise<DownloadOutcome> {
  const api = new ChainApi(r.gateway);
  const reports: ShardReport[] = [];
  const onShard = (report: ShardReport) => {
    reports.push(report);
    void window.reportShard?.(report);
  };
  const engine = { codec, allowLocalEndpoints: true, onShard };
  let out: DownloadOutcome;
  try {
    const file = r.dataKeyBase64 === undefined ? await downloadFile(api, r.intentId, "", engine) : await downloadPrivateFile(api, r.intentId, { ...engine, cipher, dataKeyBase64: r.dataKeyBase64 });
    const data = joinParts(file.parts);
    out = { ok: true, error: "", fileName: file.fileName, size: data.length, sha256: await sha256Hex(data), reports };
  } catch (err) {
    out = { ok: false, error: err instanceof Error ? err.message : String(err), fileName: "", size: 0, sha256: "", reports };
  }
  show(r, out);
  return out;
}

window.downloads = { run };
document.title = "ready";
