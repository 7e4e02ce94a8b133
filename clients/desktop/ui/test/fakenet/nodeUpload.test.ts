// @vitest-environment node
// Files uploaded by the interface's upload engine, end to end over loopback: fakenet in its node
// mode runs the chain application's modules, three real zelk-miner daemons register with its
// storage module, and the real `upload` run creates the intent with the owner's key, pushes the
// 4+2 shards to the miners' HTTP intake, checks their receipts, has each miner co-sign its batch,
// commits it and finalises the deal; the node's intent view then reads finalised.
import { ChainApi } from "../../src/chain/chainApi";
import { privateKeyAddress } from "../../src/chain/tx/keys";
import { base64ToBytes } from "../../src/encoding/base64";
import { memorySessionStore } from "../../src/uploads/resumeRecords";
import { uploadText } from "../../src/uploads/textUpload";
import { upload } from "../../src/uploads/uploadRun";
import type { UploadRunOptions } from "../../src/uploads/uploadRunOptions";
import { fakenetBinary } from "./startFakenet";
import { minerBinary, type NodeNet, startNodeNet } from "./startNodeNet";
import { patternBytes } from "../patternBytes";

const OWNER_KEY = "0x" + "3c".repeat(32);
const OWNER = privateKeyAddress(OWNER_KEY);
const MINER_KEYS = ["0x" + "71".repeat(32), "0x" + "72".repeat(32), "0x" + "73".repeat(32)];
// The EVM chain id of zelk-testnet-v2's upload signatures.
const EVM_CHAIN_ID = 62026;

// Each run waits on the node's blocks: intent, commit and finalisation.
const LONG = { timeout: 120_000 };

const available = fakenetBinary() !== undefined && minerBinary() !== undefined;

interface IntentAssignment {
  miner_address?: string;
  segment_index?: number;
  shard_index?: number;
}

describe.skipIf(!available)("uploads against the node mode and three real miners", () => {
  let net: NodeNet;
  let api: ChainApi;
  beforeAll(async () => {
    net = await startNodeNet({ accounts: { [OWNER]: "1000000000000000000000000" }, minerKeys: MINER_KEYS });
    api = new ChainApi(net.gateway);
  }, 90_000);
  afterAll(async () => {
    await net?.stop();
  });

  function options(extra: Partial<UploadRunOptions>): Omit<UploadRunOptions, "fileName" | "dataShards" | "parityShards"> {
    return {
      master: OWNER,
      durationSeconds: 86_400,
      owner: { privateKey: OWNER_KEY },
      uploadAuth: { privateKey: OWNER_KEY, evmChainId: EVM_CHAIN_ID },
      sessionStore: memorySessionStore(),
      shardRetries: 1,
      retryBaseDelayMs: 50,
      finalizePollIntervalMs: 100,
      ...extra,
    };
  }

  // The node's view of a finished intent: finalised, its deal, six shards of each segment on
  // the three miners, two each.
  async function expectStored(intentId: string, segments: number): Promise<Record<string, unknown>> {
    const view = (await api.getIntent(intentId)) as Record<string, unknown>;
    expect(view.status).toBe("finalized");
    const assignments = (view.assignments ?? []) as IntentAssignment[];
    expect(assignments).toHaveLength(6 * segments);
    const holders = new Map<string, number>();
    for (const a of assignments) holders.set(String(a.miner_address).toLowerCase(), (holders.get(String(a.miner_address).toLowerCase()) ?? 0) + 1);
    expect(holders.size).toBe(3);
    return view;
  }

  it("stores, commits and finalises a public file", LONG, async () => {
    const data = patternBytes(3000, 1);
    const stages: string[] = [];
    const result = await upload(api, {
      ...options({ onProgressDetail: (s) => stages.push(s.stage) }),
      fileName: "public-notes.bin",
      data,
      dataShards: 4,
      parityShards: 2,
    });
    expect(result.dataKeyBase64).toBe("");
    expect(result.dealId).not.toBe("");
    expect([...new Set(stages)]).toEqual(["init", "erasure", "creating_intent", "uploading", "committing", "finalizing", "done"]);
    await expectStored(result.intentId, 1);
    // Each transaction of the run (intent, batch commit, finalisation) was included and
    // succeeded.
    expect(result.txHashes).toHaveLength(3);
    for (const hash of result.txHashes) {
      const answer = await fetch(`${net.gateway}/txs/${hash}/result`);
      expect(answer.status).toBe(200);
      expect(await answer.json()).toMatchObject({ code: 0 });
    }
  });

  it("stores, commits and finalises a private text with its owner key envelope", LONG, async () => {
    const encryption = { dataKey: patternBytes(32, 2), nonceBase: patternBytes(32, 3) };
    const result = await uploadText(api, {
      ...options({ encryption, ownerVaultKey: patternBytes(32, 4), ownerPrivateKey: OWNER_KEY }),
      fileName: "private-note.txt",
      text: "a private note kept by three miners",
    });
    expect(base64ToBytes(result.dataKeyBase64)).toEqual(encryption.dataKey);
    await expectStored(result.intentId, 1);
  });
});
