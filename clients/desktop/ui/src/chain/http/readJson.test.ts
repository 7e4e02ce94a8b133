import { fakeFetch, json } from "../../testing/fakeFetch";
import { get, readerHttpError } from "./readJson";

afterEach(() => {
  vi.useRealTimers();
});

describe("readerHttpError", () => {
  it.each([
    [400, '{ "error" : "bad address", "code": 3}', "bad address"],
    [400, '{"code":3,"error":"second"}', '{"code":3,"error":"second"}'],
    [503, "", "gateway unavailable (HTTP 503)"],
    [404, "<html>missing</html>", "HTTP 404"],
    [502, "Cloudflare says no", "gateway unavailable (HTTP 502)"],
    [400, "x".repeat(301), `${"x".repeat(300)}…`],
  ])("%i %s", (status, text, message) => {
    expect(readerHttpError(status, text).message).toBe(message);
  });
});

describe("get", () => {
  it("joins the base without its trailing slash and reads JSON once, without repeats", async () => {
    const f = fakeFetch();
    f.script("https://gw.example/validators", { status: 503, body: "" });
    await expect(get("https://gw.example/", "/validators", f.fetch)).rejects.toThrow("gateway unavailable (HTTP 503)");
    expect(f.calls.map((c) => c.url)).toEqual(["https://gw.example/validators"]);
    f.script("https://gw.example/validators", json(200, { validators: [] }));
    await expect(get("https://gw.example", "/validators", f.fetch)).resolves.toEqual({ validators: [] });
  });

  it("reports text that is not JSON and times out after 15 s", async () => {
    const f = fakeFetch();
    f.script("https://gw.example/a", { status: 200, body: "nope" });
    await expect(get("https://gw.example", "/a", f.fetch)).rejects.toThrow("unexpected non-JSON response (HTTP 200)");
    vi.useFakeTimers();
    f.script("https://gw.example/b", { hang: true });
    const done = get("https://gw.example", "/b", f.fetch).catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(((await done) as Error).message).toBe("request timed out after 15s");
  });

  it("refuses a body above 8 MiB", async () => {
    const f = fakeFetch();
    f.script("https://gw.example/a", { status: 200, body: "1".repeat(8_388_609) });
    await expect(get("https://gw.example", "/a", f.fetch)).rejects.toThrow("response too large");
  });
});
