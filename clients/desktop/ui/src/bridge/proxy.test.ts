import { createFakeShell } from "./fake";
import { evmFallbackFetch, isEvmUrl, proxyRequest, responseFromProxy } from "./proxy";

describe("isEvmUrl", () => {
  it.each([
    ["https://rpc.example/evm", true],
    ["http://127.0.0.1:8545/evm/", true],
    ["https://rpc.example/evm/v1?x=1#f", true],
    ["https://rpc.example/evm?chain=1", true],
    ["https://rpc.example/evm2", false],
    ["https://rpc.example/api/evm", false],
    ["https://user@rpc.example/evm", false],
    ["https://user:pw@rpc.example/evm", false],
    ["ftp://rpc.example/evm", false],
    ["/evm", false],
    ["not a url", false],
  ])("%s → %s", (url, expected) => {
    expect(isEvmUrl(url)).toBe(expected);
  });
});

describe("proxyRequest", () => {
  it.each([
    ["no options", "https://h/evm", undefined, { url: "https://h/evm", method: "GET", headers: [], bodyBase64: "" }],
    [
      "text body and headers",
      "https://h/evm",
      { method: "post", body: "{}", headers: { "X-B": "2", "Content-Type": "application/json" } },
      {
        url: "https://h/evm",
        method: "POST",
        headers: [
          ["content-type", "application/json"],
          ["x-b", "2"],
        ],
        bodyBase64: "e30=",
      },
    ],
    ["byte view", "https://h/evm", { method: "POST", body: new Uint8Array([9, 1, 2, 3]).subarray(1, 3) }, { url: "https://h/evm", method: "POST", headers: [], bodyBase64: "AQI=" }],
    ["URL object", new URL("https://h/evm/x"), { body: null }, { url: "https://h/evm/x", method: "GET", headers: [], bodyBase64: "" }],
    ["blob body", "https://h/evm", { method: "POST", body: new Blob(["x"]) }, null],
    ["search parameters", "https://h/evm", { method: "POST", body: new URLSearchParams("a=1") }, null],
    ["request object", new Request("https://h/evm"), undefined, null],
    ["other path", "https://h/api/evm", undefined, null],
  ] as const)("%s", (_name, input, init, expected) => {
    expect(proxyRequest(input, init as RequestInit | undefined)).toEqual(expected);
  });
});

describe("responseFromProxy", () => {
  it("keeps status, headers and body", async () => {
    const response = responseFromProxy({
      status: 200,
      headers: [
        ["content-type", "application/json"],
        ["x-a", "1"],
        ["x-a", "2"],
      ],
      body_base64: "e30=",
    });
    expect(response.status).toBe(200);
    expect(response.headers.get("x-a")).toBe("2");
    await expect(response.text()).resolves.toBe("{}");
  });

  it.each([204, 205, 304])("status %i has no body", (status) => {
    expect(responseFromProxy({ status, body_base64: "e30=" }).body).toBeNull();
  });

  it("skips header pairs the list refuses", () => {
    const response = responseFromProxy({
      status: 200,
      headers: [
        ["bad name", "x"],
        ["ok", "1"],
      ],
    });
    expect(response.headers.get("ok")).toBe("1");
  });
});

describe("the EVM fetch fallback", () => {
  const refused = () => Promise.reject(new TypeError("Load failed"));

  function setup(nativeFetch: typeof fetch) {
    const shell = createFakeShell();
    shell.handle("proxy_evm", () => ({ status: 204, headers: [], body_base64: "" }));
    return { shell, fetch: evmFallbackFetch(nativeFetch, shell.channel) };
  }

  it("returns a response the webview got, whatever its status", async () => {
    const direct = new Response("no", { status: 500 });
    const { shell, fetch } = setup(() => Promise.resolve(direct));
    await expect(fetch("https://h/evm")).resolves.toBe(direct);
    expect(shell.calls).toEqual([]);
  });

  it("sends a refused EVM request through proxy_evm", async () => {
    const { shell, fetch } = setup(refused);
    const response = await fetch("https://h/evm");
    expect(shell.calls).toEqual([{ command: "proxy_evm", args: { payload: { url: "https://h/evm", method: "GET", headers: [], body_base64: "" } } }]);
    expect(response.status).toBe(204);
    expect(response.body).toBeNull();
  });

  it.each([
    ["a non-EVM address", "https://h/api/evm", undefined],
    ["a blob body", "https://h/evm", { method: "POST", body: new Blob(["x"]) }],
  ])("rethrows the webview's failure for %s", async (_name, url, init) => {
    const failure = new TypeError("Load failed");
    const { shell, fetch } = setup(() => Promise.reject(failure));
    await expect(fetch(url, init)).rejects.toBe(failure);
    expect(shell.calls).toEqual([]);
  });

  it("fails with the abort error when the signal is already aborted", async () => {
    const { shell, fetch } = setup(refused);
    const controller = new AbortController();
    controller.abort();
    await expect(fetch("https://h/evm", { signal: controller.signal })).rejects.toMatchObject({ name: "AbortError", message: "Aborted" });
    expect(shell.calls).toEqual([]);
  });

  it("fails at once with the abort error when aborted while the proxy runs", async () => {
    const { shell, fetch } = setup(refused);
    shell.handle("proxy_evm", () => new Promise(() => {}));
    const controller = new AbortController();
    const pending = fetch("https://h/evm", { signal: controller.signal });
    await vi.waitFor(() => expect(shell.calls).toHaveLength(1));
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: "AbortError", message: "Aborted" });
  });

  it("fails with the proxy's error text when the proxy refuses", async () => {
    const { shell, fetch } = setup(refused);
    shell.handle("proxy_evm", () => {
      throw "proxy: host not allowed";
    });
    await expect(fetch("https://h/evm")).rejects.toThrow("proxy: host not allowed");
  });
});
