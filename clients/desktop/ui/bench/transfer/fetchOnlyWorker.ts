// The download benchmark's fetch-only worker: one shard per message fetched, nothing hashed,
// its bytes handed back, either through the gateway client's reader (the page's fetch, Node's
// here, as the engine's shard workers fetch) or through Node's own http module with a
// keep-alive agent, each into an array of the answer's declared length. What the engine's
// threads can move with each client, without the engine's checks.
import http from "node:http";
import { downloadBinary } from "../../src/chain/http/binaryReader";

export interface FetchOnlyRequest {
  id: number;
  base: string;
  path: string;
  client: "fetch" | "http";
}

interface Scope {
  onmessage: ((event: MessageEvent<FetchOnlyRequest>) => void) | null;
  postMessage(message: unknown, transfer: Transferable[]): void;
}

const agent = new http.Agent({ keepAlive: true });

function httpGet(url: string): Promise<Uint8Array> {
  return new Promise((done, fail) => {
    http
      .get(url, { agent }, (res) => {
        const out = new Uint8Array(Number(res.headers["content-length"] ?? 0));
        let at = 0;
        res.on("data", (chunk: Buffer) => {
          if (at + chunk.length > out.length) return void res.destroy(new Error("longer than its declared length"));
          out.set(chunk, at);
          at += chunk.length;
        });
        res.on("end", () => (res.statusCode === 200 && at === out.length ? done(out) : fail(new Error(`HTTP ${res.statusCode}, ${at} bytes`))));
        res.on("error", fail);
      })
      .on("error", fail);
  });
}

const scope = self as unknown as Scope;
scope.onmessage = async ({ data: { id, base, path, client } }) => {
  try {
    const bytes = client === "http" ? await httpGet(base.replace(/\/+$/, "") + path) : (await downloadBinary(base, path, null)).bytes;
    scope.postMessage({ id, length: bytes.length }, [bytes.buffer]);
  } catch (error) {
    scope.postMessage({ id, error: error instanceof Error ? error.message : String(error) }, []);
  }
};
