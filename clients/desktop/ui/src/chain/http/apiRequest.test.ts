import { ABORT_MESSAGE, backoffDelay, isAbortError, sleep } from "../../lib/async";
import { ApiError, httpError, looksLikeHtml } from "./apiError";
import { RETRY_MAX_DELAY_MS, apiRequest, joinUrl } from "./apiRequest";
import { fakeFetch, json } from "../../testing/fakeFetch";
import { toWireKey, toWirePayload } from "../wireKeys";

const BASE = "https://gw.example/";
const URL_MINERS = "https://gw.example/miners";

afterEach(() => {
  vi.useRealTimers();
});

async function settle<T>(p: Promise<T>): Promise<{ value?: T; error?: unknown }> {
  return p.then(
    (value) => ({ value }),
    (error: unknown) => ({ error }),
  );
}

describe("apiRequest repeats", () => {
  it("sends a GET that failed with 503 once more after about 250 ms", async () => {
    vi.useFakeTimers();
    const f = fakeFetch();
    f.script(URL_MINERS, { status: 503, body: "" }, json(200, { miners: [1] }));
    const done = settle(apiRequest(BASE, "/miners", { fetchImpl: f.fetch }));
    await vi.advanceTimersByTimeAsync(199);
    expect(f.calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(102);
    expect(f.calls).toHaveLength(2);
    expect((await done).value).toEqual({ miners: [1] });
  });

  it.each([
    ["GET with retries 0", { retries: 0 }, 1],
    ["POST", { method: "post" }, 1],
    ["POST marked idempotent, retries 3", { method: "POST", idempotent: true, retries: 3 }, 4],
    ["GET marked not idempotent", { idempotent: false }, 1],
    ["GET with negative retries", { retries: -2 }, 1],
  ])("%s is sent %i time(s) against a gateway that keeps answering 503", async (_name, options, sends) => {
    vi.useFakeTimers();
    const f = fakeFetch();
    f.script(URL_MINERS, { status: 503, body: "" });
    const done = settle(apiRequest(BASE, "/miners", { ...options, fetchImpl: f.fetch }));
    await vi.advanceTimersByTimeAsync(60_000);
    const { error } = await done;
    expect(error).toBeInstanceOf(ApiError);
    expect((error as ApiError).status).toBe(503);
    expect(f.calls).toHaveLength(sends);
  });

  it("waits near 250, 500 and 1,000 ms between four sends", async () => {
    vi.useFakeTimers();
    const f = fakeFetch();
    f.script(URL_MINERS, { status: 500, body: "" });
    const done = settle(apiRequest(BASE, "/miners", { method: "POST", idempotent: true, retries: 3, fetchImpl: f.fetch }));
    await vi.advanceTimersByTimeAsync(60_000);
    await done;
    const gaps = f.calls.slice(1).map((c, i) => c.at - f.calls[i]!.at);
    [250, 500, 1000].forEach((want, i) => {
      expect(gaps[i]).toBeGreaterThanOrEqual(want * 0.8);
      expect(gaps[i]).toBeLessThanOrEqual(want * 1.2);
    });
  });

  it("does not repeat a 4xx answer", async () => {
    const f = fakeFetch();
    f.script(URL_MINERS, json(400, { error: "bad" }));
    const { error } = await settle(apiRequest(BASE, "/miners", { retries: 5, fetchImpl: f.fetch }));
    expect((error as ApiError).retryable).toBe(false);
    expect(f.calls).toHaveLength(1);
  });

  it("ends at once with the cancellation error when cancelled during the back-off wait", async () => {
    vi.useFakeTimers();
    const f = fakeFetch();
    f.script(URL_MINERS, { status: 503, body: "" });
    const controller = new AbortController();
    const done = settle(apiRequest(BASE, "/miners", { signal: controller.signal, fetchImpl: f.fetch }));
    await vi.advanceTimersByTimeAsync(10);
    controller.abort();
    await vi.advanceTimersByTimeAsync(0);
    const { error } = await done;
    expect(isAbortError(error)).toBe(true);
    expect((error as Error).message).toBe(ABORT_MESSAGE);
    expect(f.calls).toHaveLength(1);
  });

  it("refuses to start when the signal is already cancelled", async () => {
    const f = fakeFetch();
    const controller = new AbortController();
    controller.abort();
    const { error } = await settle(apiRequest(BASE, "/miners", { signal: controller.signal, fetchImpl: f.fetch }));
    expect(isAbortError(error)).toBe(true);
    expect(f.calls).toHaveLength(0);
  });
});

describe("backoffDelay", () => {
  it.each([
    [250, 1, 0, 200],
    [250, 1, 0.999999, 300],
    [250, 2, 0.5, 500],
    [250, 3, 0.5, 1000],
    [250, 10, 0.999999, 4800],
    [250, 0, 0.5, 250],
  ])("base %i, repeat %i, r %f gives %i", (base, n, r, want) => {
    expect(backoffDelay(base, n, RETRY_MAX_DELAY_MS, () => r)).toBe(want);
  });
});

describe("apiRequest time-out and transport failures", () => {
  it("turns a hanging exchange into a retryable time-out error with the time-out in its text", async () => {
    vi.useFakeTimers();
    const f = fakeFetch();
    f.script(URL_MINERS, { hang: true });
    const done = settle(apiRequest(BASE, "/miners", { timeoutMs: 1000, retries: 0, fetchImpl: f.fetch }));
    await vi.advanceTimersByTimeAsync(1000);
    const { error } = await done;
    expect(error).toMatchObject({ kind: "timeout", code: "timeout", status: 0, retryable: true, url: URL_MINERS });
    expect((error as Error).message).toBe("request timed out (over 1000ms); retry");
  });

  it("treats a time-out of 0 ms as 1 ms", async () => {
    vi.useFakeTimers();
    const f = fakeFetch();
    f.script(URL_MINERS, { hang: true });
    const done = settle(apiRequest(BASE, "/miners", { timeoutMs: 0, retries: 0, fetchImpl: f.fetch }));
    await vi.advanceTimersByTimeAsync(1);
    expect((await done).error).toMatchObject({ kind: "timeout", message: "request timed out (over 1ms); retry" });
  });

  it("turns a refused connection into a network error", async () => {
    const f = fakeFetch();
    f.script(URL_MINERS, { fail: "network" });
    const { error } = await settle(apiRequest(BASE, "/miners", { retries: 0, fetchImpl: f.fetch }));
    expect(error).toMatchObject({ kind: "network", code: "network", status: 0, retryable: true, message: "network connection failed; check the network and retry" });
    expect((error as ApiError).cause).toBeInstanceOf(TypeError);
  });

  it("refuses a declared Content-Length above 8 MiB before reading, without repeating", async () => {
    const f = fakeFetch();
    f.script(URL_MINERS, { status: 200, body: "{}", headers: { "content-length": "9000000" } });
    const { error } = await settle(apiRequest(BASE, "/miners", { fetchImpl: f.fetch }));
    expect(error).toMatchObject({ kind: "invalid-body", code: "response_too_large", status: 200, retryable: false, message: "response body too large; stopped", fault: { id: "response_too_large" } });
    expect(f.calls).toHaveLength(1);
  });

  it("refuses an undeclared body one character above 8 MiB and accepts one at the limit", async () => {
    const f = fakeFetch();
    const over = `"${"a".repeat(8_388_607)}"`;
    f.script(URL_MINERS, { status: 200, body: over });
    expect((await settle(apiRequest(BASE, "/miners", { fetchImpl: f.fetch }))).error).toMatchObject({ code: "response_too_large" });
    const at = `"${"a".repeat(8_388_606)}"`;
    f.script(URL_MINERS, { status: 200, body: at });
    expect(((await apiRequest<string>(BASE, "/miners", { fetchImpl: f.fetch })) ?? "").length).toBe(8_388_606);
  });

  it("gives nothing for an empty 2xx body and a retryable error for text that is not JSON", async () => {
    const f = fakeFetch();
    f.script(URL_MINERS, { status: 200, body: "" });
    await expect(apiRequest(BASE, "/miners", { fetchImpl: f.fetch })).resolves.toBeUndefined();
    f.script(URL_MINERS, { status: 200, body: "hello" });
    const { error } = await settle(apiRequest(BASE, "/miners", { retries: 0, fetchImpl: f.fetch }));
    expect(error).toMatchObject({ kind: "invalid-body", code: "invalid_json_body", retryable: true, body: "hello" });
  });

  it("sets a JSON Content-Type unless the caller gave one, and passes the body through", async () => {
    const f = fakeFetch();
    f.script(URL_MINERS, json(200, {}));
    await apiRequest(BASE, "/miners", { fetchImpl: f.fetch });
    await apiRequest(BASE, "/miners", { method: "POST", body: "{}", headers: { "content-type": "text/plain" }, fetchImpl: f.fetch });
    expect(f.calls[0]!.headers).toEqual({ "Content-Type": "application/json" });
    expect(f.calls[1]!.headers).toEqual({ "content-type": "text/plain" });
    expect(f.calls[1]).toMatchObject({ method: "POST", body: "{}" });
  });

  it("joins a base with one trailing slash and a path", () => {
    expect(joinUrl("https://a/b/", "/c?d=1")).toBe("https://a/b/c?d=1");
    expect(joinUrl("https://a/b", "/c")).toBe("https://a/b/c");
  });
});

describe("httpError", () => {
  const url = "https://gw.example/x";
  const page = `<!DOCTYPE html><html>${"x".repeat(5000)}</html>`;
  it.each([
    ["error object", 400, JSON.stringify({ error: { message: "x", code: "bad_nonce" } }), "x", "bad_nonce", false],
    ["error object with inner error", 400, JSON.stringify({ error: { error: "inner" } }), "inner", "", false],
    ["error text", 409, JSON.stringify({ error: "taken", code: "dup" }), "taken", "dup", false],
    ["top-level message, numeric code", 400, JSON.stringify({ message: "m", code: 7 }), "m", "7", false],
    ["reason", 429, JSON.stringify({ reason: "slow down" }), "slow down", "", true],
    ["HTML page, 502", 502, page, "gateway unavailable (HTTP 502)", "", true],
    ["HTML page, 404", 404, page, "HTTP 404", "", false],
    ["empty, 500", 500, "", "gateway unavailable (HTTP 500)", "", true],
    ["empty, 403", 403, "  ", "HTTP 403", "", false],
    ["plain text", 400, "  nope  ", "nope", "", false],
    ["JSON number", 400, "42", "42", "", false],
    ["HTML inside a message", 400, JSON.stringify({ error: "<b>x</b>" }), "HTTP 400", "", false],
    ["408", 408, "{}", "HTTP 408", "", true],
    ["425", 425, "{}", "HTTP 425", "", true],
  ])("%s", (_name, status, text, message, code, retryable) => {
    const err = httpError(status, text, url);
    expect(err).toMatchObject({ name: "ApiError", message, code, status, kind: "http", url, retryable });
  });

  it("keeps the first 4,096 characters of an HTML page as the body", () => {
    const err = httpError(502, page, url);
    expect(err.body).toBe(page.slice(0, 4096));
  });

  it("keeps the parsed JSON body", () => {
    expect(httpError(400, '{"error":"e","x":[1]}', url).body).toEqual({ error: "e", x: [1] });
  });

  it("cuts a long message to 320 characters and an ellipsis", () => {
    const long = "é".repeat(400);
    expect(httpError(400, JSON.stringify({ error: long }), url).message).toBe(`${long.slice(0, 320)}…`);
    expect(httpError(400, long, url).message).toBe(long.slice(0, 320));
  });
});

describe("looksLikeHtml", () => {
  it.each([
    ["  <div>", true],
    ["error <HTML> later", true],
    ["Blocked by CloudFlare", true],
    [`${"x".repeat(600)}<html>`, false],
    ["plain", false],
  ])("%s is %s", (text, want) => {
    expect(looksLikeHtml(text)).toBe(want);
  });
});

describe("sleep", () => {
  it("fails at once when the signal was cancelled before the call", async () => {
    const controller = new AbortController();
    controller.abort();
    await expect(sleep(10_000, controller.signal)).rejects.toMatchObject({ name: "AbortError" });
  });
});

describe("wire keys", () => {
  it.each([
    ["fileSize", "file_size"],
    ["dataShards", "data_shards"],
    ["intentID", "intent_id"],
    ["shardCID", "shard_cid"],
    ["shardCIDs", "shard_cids"],
    ["segmentIndex2Value", "segment_index2_value"],
    ["plain", "plain"],
  ])("%s becomes %s", (name, wire) => {
    expect(toWireKey(name)).toBe(wire);
  });

  it("converts keys recursively through arrays and nested objects, leaving other values", () => {
    expect(toWirePayload({ intentId: "a", rows: [{ shardIndex: 1, auth: { nonceValue: 2 } }], when: null })).toEqual({
      intent_id: "a",
      rows: [{ shard_index: 1, auth: { nonce_value: 2 } }],
      when: null,
    });
    const bytes = new Uint8Array([1]);
    expect(toWirePayload({ dataBytes: bytes })).toEqual({ data_bytes: bytes });
  });
});
