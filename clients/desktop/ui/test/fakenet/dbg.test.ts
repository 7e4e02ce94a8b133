// @vitest-environment node
import { ChainApi } from "../../src/chain/chainApi";
import { privateKeyAddress } from "../../src/chain/tx/keys";
import { memorySessionStore } from "../../src/uploads/resumeRecords";
import { upload } from "../../src/uploads/uploadRun";
import { startNodeNet } from "./startNodeNet";
const OWNER_KEY = "0x" + "3c".repeat(32);
const OWNER = privateKeyAddress(OWNER_KEY);
const MINER_KEYS = ["0x" + "71".repeat(32), "0x" + "72".repeat(32), "0x" + "73".repeat(32)];
it("dbg", { timeout: 200_000 }, async () => {
  const net = await startNodeNet({ accounts: { [OWNER]: "1000000000000000000000000" }, minerKeys: MINER_KEYS });
  const of = globalThis.fetch;
  globalThis.fetch = (async (u: any, init?: any) => { const r = await of(u, init); const t = await r.clone().text(); if (String(u).includes("tx/broadcast")) { const h = JSON.parse(t).txhash; setTimeout(async () => console.log("RESULT", await (await of(net.gateway + "/txs/" + h + "/result")).text()), 1500); }
  if (!String(u).includes("user-intents") && !String(u).includes("/params") && !String(u).includes("/status")) console.log("FETCH", init?.method ?? "GET", String(u), String(init?.body ?? "").slice(0, 600), "=>", r.status, t.slice(0, 900)); return r; }) as any;
  const api = new ChainApi(net.gateway);
  const orig = api.request.bind(api) as any;
  (api as any).request = async (...a: any[]) => { try { const r = await orig(...a); console.log("REQ", JSON.stringify(a).slice(0, 300), "=>", JSON.stringify(r).slice(0, 1500)); return r; } catch (e) { console.log("REQ", JSON.stringify(a).slice(0,300), "THROW", String(e)); throw e; } };
  try {
    await upload(api, { master: OWNER, durationSeconds: 86400, owner: { privateKey: OWNER_KEY }, uploadAuth: { privateKey: OWNER_KEY, evmChainId: 62026 }, sessionStore: memorySessionStore(), shardRetries: 0, retryBaseDelayMs: 50, finalizePollIntervalMs: 100, fileName: "a.bin", data: new Uint8Array(3000).fill(7), dataShards: 4, parityShards: 2 });
  } finally {
    const r1 = await (await fetch(net.gateway + "/user-intents?user=" + OWNER)).text();
    console.log("FINAL intents", r1.slice(0, 1500));
    for (const m of net.miners) console.log("MINER", m.address, m.log().split("\n").slice(-15).join("\n"));
    await net.stop();
  }
});
