// A small Ethereum JSON-RPC client over the page's request function (which the desktop bridge
// repeats through the native EVM proxy when it fails before an answer). Each client is made for
// one operation and closed afterwards; answers are read within the gateway client's size bound.
import { MAX_JSON_RESPONSE_BYTES } from "../http/apiRequest";
import { readTextBounded } from "../http/boundedBody";
import { type FetchLike, exchange } from "../http/exchange";

export class JsonRpcError extends Error {
  override name = "JsonRpcError";
  code: number;
  data?: unknown;
  constructor(message: string, code: number, data?: unknown) {
    super(message);
    this.code = code;
    if (data !== undefined) this.data = data;
  }
}

export interface JsonRpcClient {
  call(method: string, params: unknown[]): Promise<unknown>;
  close(): void;
}

export function jsonRpcClient(url: string, fetchImpl?: FetchLike): JsonRpcClient {
  const controller = new AbortController();
  let id = 0;
  return {
    async call(method, params) {
      if (controller.signal.aborted) throw new Error("JSON-RPC client is closed");
      const { status, text } = await exchange(
        url,
        { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ jsonrpc: "2.0", id: ++id, method, params }) },
        { signal: controller.signal, fetchImpl },
        async (response) => ({ status: response.status, text: await readTextBounded(response, MAX_JSON_RESPONSE_BYTES) }),
      );
      if (status < 200 || status > 299) throw new JsonRpcError(`JSON-RPC ${method} failed: HTTP ${status}`, -32603);
      let doc: unknown;
      try {
        doc = JSON.parse(text);
      } catch {
        throw new JsonRpcError(`JSON-RPC ${method} returned a non-JSON answer`, -32700);
      }
      const answer = (doc ?? {}) as { result?: unknown; error?: { code?: unknown; message?: unknown; data?: unknown } };
      if (answer.error) {
        const code = typeof answer.error.code === "number" ? answer.error.code : -32603;
        throw new JsonRpcError(String(answer.error.message ?? `JSON-RPC ${method} failed`), code, answer.error.data);
      }
      if (!("result" in answer)) throw new JsonRpcError(`JSON-RPC ${method} answered without a result`, -32603);
      return answer.result;
    },
    close() {
      controller.abort();
    },
  };
}

// A "0x" hexadecimal quantity as an integer.
export function quantity(value: unknown, what: string): bigint {
  if (typeof value !== "string" || !/^0x[0-9a-fA-F]+$/.test(value)) throw new Error(`RPC returned an unusable ${what}: ${String(value)}`);
  return BigInt(value);
}

export function toQuantity(value: bigint | number): string {
  return "0x" + BigInt(value).toString(16);
}
