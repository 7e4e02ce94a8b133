import { createDecipheriv, hkdfSync } from "node:crypto";
import { hexToBytes, toBase64 } from "./keyBytes";
import { INTENT_NAME_CACHE_KEY, browserIntentNameStorage, createIntentNameResolver, memoryIntentNameStorage } from "./nameResolver";
import { isSealedName } from "./nameMarker";
import { decryptIntentName, encryptIntentName, openName, sealName } from "./sealedNames";

const DATA_KEY = hexToBytes("5a".repeat(32));
const ROOT = "0xAB" + "cd".repeat(31);

describe("sealed file names", () => {
  it("open with node's HKDF and AES-GCM under the file root's AAD", async () => {
    const sealed = await encryptIntentName("report.pdf", DATA_KEY, ROOT);
    expect(isSealedName(sealed)).toBe(true);
    const bytes = Buffer.from(sealed.slice(4), "base64");
    const key = Buffer.from(hkdfSync("sha256", DATA_KEY, "wosk-tarb-j9", "intent-name", 32));
    const decipher = createDecipheriv("aes-256-gcm", key, bytes.subarray(0, 12));
    decipher.setAAD(Buffer.from("zelk.intent-name:ab" + "cd".repeat(31)));
    decipher.setAuthTag(bytes.subarray(bytes.length - 16));
    expect(Buffer.concat([decipher.update(bytes.subarray(12, bytes.length - 16)), decipher.final()]).toString()).toBe("report.pdf");
    expect(await decryptIntentName(sealed, DATA_KEY, " ab" + "CD".repeat(31))).toBe("report.pdf");
  });

  it.each([
    ["a plain name passes unchanged", async () => decryptIntentName("plain.txt", DATA_KEY, ROOT), "plain.txt"],
    ["another root does not open", async () => decryptIntentName(await encryptIntentName("x", DATA_KEY, ROOT), DATA_KEY, "00"), "sealed file name does not open"],
    ["a truncated name", async () => openName("enc:" + toBase64(new Uint8Array(27)), DATA_KEY, ""), "sealed file name is truncated"],
    ["not base64", async () => openName("enc:%%%", DATA_KEY, ""), "sealed file name is not valid base64"],
    ["a round trip of a text with emoji", async () => openName(await sealName("名字 💾", DATA_KEY, "aad"), DATA_KEY, "aad"), "名字 💾"],
  ])("%s", async (_name, run, expected) => {
    const outcome = await run().then(
      (v) => v,
      (e: Error) => e.message,
    );
    expect(outcome).toBe(expected);
  });
});

describe("the name resolver", () => {
  const INTENT = "11".repeat(32);
  async function setup(options: { maxEntries?: number; storage?: ReturnType<typeof memoryIntentNameStorage>; owner?: string } = {}) {
    let clock = 1_000;
    let recoveries = 0;
    let recover = async (_id: string) => {
      recoveries++;
      return toBase64(DATA_KEY);
    };
    const resolver = createIntentNameResolver({
      owner: options.owner ?? "0xOwner",
      storage: options.storage,
      maxEntries: options.maxEntries,
      now: () => clock,
      recoverDataKeyBase64: (id) => recover(id),
      loadIntent: async () => ({ fileRoot: ROOT }),
    });
    return {
      resolver,
      sealed: await encryptIntentName(" a.txt ", DATA_KEY, ROOT),
      advance: (ms: number) => (clock += ms),
      recoveries: () => recoveries,
      setRecover: (f: typeof recover) => (recover = f),
    };
  }

  it.each([
    [{ intentId: " ", fileName: " x " }, "x"],
    [{ intentId: INTENT, fileName: "" }, INTENT],
    [{ intentId: INTENT, fileName: "plain" }, "plain"],
  ])("answers %j at once", async (item, expected) => {
    const { resolver, recoveries } = await setup();
    expect(await resolver.resolve(item)).toBe(expected);
    expect(recoveries()).toBe(0);
  });

  it("decrypts once for concurrent calls and then answers from the cache", async () => {
    const storage = memoryIntentNameStorage();
    const { resolver, sealed, recoveries } = await setup({ storage });
    const item = { intentId: INTENT, fileName: sealed };
    expect(await Promise.all([resolver.resolve(item), resolver.resolve(item)])).toEqual(["a.txt", "a.txt"]);
    expect(recoveries()).toBe(1);
    expect(await resolver.resolve(item)).toBe("a.txt");
    expect(recoveries()).toBe(1);
    expect(resolver.peek(item)).toBe("a.txt");
    expect(storage.load()).toEqual({ [`0xowner|${INTENT}`]: "a.txt" });
  });

  it("keeps a local name without decrypting", async () => {
    const { resolver, sealed, recoveries } = await setup();
    expect(await resolver.resolve({ intentId: INTENT, fileName: sealed, localName: " mine.bin " })).toBe("mine.bin");
    expect(recoveries()).toBe(0);
  });

  it("shows the intent id after a failure and retries only after 30 s", async () => {
    const { resolver, advance, recoveries, setRecover } = await setup();
    const item = { intentId: INTENT, fileName: "enc:" + toBase64(new Uint8Array(20)) };
    expect(await resolver.resolve(item)).toBe(INTENT);
    advance(29_999);
    expect(await resolver.resolve(item)).toBe(INTENT);
    expect(recoveries()).toBe(1);
    advance(1);
    setRecover(async () => {
      throw new Error("gateway down");
    });
    expect(await resolver.resolve(item)).toBe(INTENT);
    expect(recoveries()).toBe(1);
  });

  it("evicts the earliest entry past the limit", async () => {
    const storage = memoryIntentNameStorage();
    const { resolver, sealed } = await setup({ storage, maxEntries: 3 });
    for (const i of [1, 2, 3, 4]) await resolver.resolve({ intentId: `id${i}`, fileName: sealed, localName: `n${i}` });
    expect(Object.keys(storage.load())).toEqual(["0xowner|id2", "0xowner|id3", "0xowner|id4"]);
  });

  it("clears only its owner's entries", async () => {
    const storage = memoryIntentNameStorage({ "0xother|x": "kept", plain: "kept too" });
    const { resolver, sealed } = await setup({ storage });
    await resolver.resolve({ intentId: INTENT, fileName: sealed });
    resolver.clear();
    expect(storage.load()).toEqual({ "0xother|x": "kept", plain: "kept too" });
  });

  it.each([["not json"], ["[1]"], ['{"a":1,"b":"x"}'], ["null"]])("browser storage reads %s", (text) => {
    window.localStorage.setItem(INTENT_NAME_CACHE_KEY, text);
    expect(browserIntentNameStorage().load()).toEqual(text.includes('"b"') ? { b: "x" } : {});
  });

  it("browser storage writes the cache document", () => {
    browserIntentNameStorage().save({ k: "v" });
    expect(window.localStorage.getItem(INTENT_NAME_CACHE_KEY)).toBe('{"k":"v"}');
  });
});
