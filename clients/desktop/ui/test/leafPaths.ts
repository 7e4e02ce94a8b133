import { leafHashPath } from "../src/uploads/leafSha256";

// The SHA-256 the shard hashes take on this page and in a module worker beside it (started as
// the engines start theirs, so under the policy the page's server sends with worker scripts).
export async function leafPaths(): Promise<{ page: string; worker: string }> {
  const worker = new Worker(new URL("./leafPathWorker.ts", import.meta.url), { type: "module", name: "leaf-path" });
  try {
    const path = await new Promise<string>((resolve, reject) => {
      worker.onmessage = (event: MessageEvent<string>) => resolve(event.data);
      worker.onerror = () => reject(new Error("the probe worker failed"));
    });
    return { page: leafHashPath(), worker: path };
  } finally {
    worker.terminate();
  }
}
