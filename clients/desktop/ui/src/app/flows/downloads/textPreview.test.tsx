// The detail panel's text: a text record by the chain's content type or this device's record, a
// file's description by the intent it names, and a private text without a stored key opened
// with a key recovered from the chain, never shown as its ciphertext.
import { GW, harness, Hooks, settle } from "../../../../test/app/rootHarness";
import { t } from "../../../texts/translate";
import type { AssetRecord } from "../../store/types";
import { intentEncrypted, previewTarget, readIntentText, useTextPreview, type TextPreviewState } from "./useTextPreview";

const ID = "e".repeat(64);
const DESC = "f".repeat(64);
const OWNER = "0x1111111111111111111111111111111111111111";
const wallets = [{ id: "w1", name: "Main", address: OWNER, privateKey: "safe:x", createdAt: 1 }];
const file = (patch: Partial<AssetRecord> = {}): AssetRecord => ({ id: "asset_1", intentId: ID, fileName: "a.pdf", access: "public", ...patch });

describe("what the preview shows", () => {
  it.each([
    ["a text the chain names text/plain, uploaded elsewhere", file(), { content_type: " Text/Plain " }, { kind: "text", intentId: ID }],
    ["a text this device recorded", file({ textRecord: true }), {}, { kind: "text", intentId: ID }],
    ["a file whose intent names its description", file(), { description_intent_id: DESC }, { kind: "description", intentId: DESC }],
    ["a file this device uploaded with a description, the intent unread", file({ descriptionIntentId: DESC }), null, { kind: "description", intentId: DESC }],
    ["a plain file", file(), {}, null],
    ["a file still waiting for its storage order", file({ intentId: "" }), { content_type: "text/plain" }, null],
  ] as const)("%s", (_name, asset, intent, want) => {
    expect(previewTarget(asset, intent)).toEqual(want);
  });
});

describe("whether an intent is encrypted", () => {
  it.each([
    ["the empty block the chain writes on a public intent", { encryption: { key_hash: "", nonce_base64: "" } }, false],
    ["a key hash", { encryption: { key_hash: "0xab" } }, true],
    ["no block", {}, false],
    ["no record", null, false],
  ] as const)("%s", (_name, intent, want) => {
    expect(intentEncrypted(intent)).toBe(want);
  });
});

describe("reading a text", () => {
  const text = (body: string, encrypted: boolean) =>
    new Response(new TextEncoder().encode(body), { headers: { "X-Ostrel-Encrypted": encrypted ? "1" : "0", "Content-Type": "application/octet-stream" } });

  it("a public text is read from the text route without any key", async () => {
    const h = harness({ fetchImpl: async () => text("# Plain", false) });
    const dataKey = vi.fn();
    await expect(readIntentText(h.store.getState().chainApi, ID, false, dataKey, true)).resolves.toBe("# Plain");
    expect(dataKey).not.toHaveBeenCalled();
  });

  it("a private text whose key cannot be had fails instead of showing its ciphertext", async () => {
    const h = harness({ fetchImpl: async () => text("\u0001\u0002ciphertext", false) });
    const refused = new Error("no envelope of this wallet");
    await expect(readIntentText(h.store.getState().chainApi, ID, true, async () => Promise.reject(refused), true)).rejects.toBe(refused);
  });
});

describe("useTextPreview", () => {
  it("reads the description a file names and drops it when another file is chosen", async () => {
    const asked: string[] = [];
    const fetchImpl = async (input: RequestInfo | URL) => {
      const url = new URL(String(input));
      asked.push(url.pathname);
      return new Response(new TextEncoder().encode("Trip **notes**"), { headers: { "X-Ostrel-Encrypted": "0" } });
    };
    const h = harness({ desktop: { wallets, selectedWalletId: "w1" }, fetchImpl });
    let preview: TextPreviewState | null = null;
    let asset: AssetRecord | null = file();
    let intent: Record<string, unknown> | null | undefined = undefined;
    const view = await h.mount(<Hooks run={() => void (preview = useTextPreview(asset, intent))} />);
    await settle();
    // Nothing is read while the intent is being read.
    expect(asked).toEqual([]);
    intent = { description_intent_id: DESC };
    await view.rerender(
      <h.Provider>
        <Hooks run={() => void (preview = useTextPreview(asset, intent))} />
      </h.Provider>,
    );
    await settle();
    expect(asked).toEqual([`/intents/${DESC}/text`]);
    expect(preview).toEqual({ kind: "description", text: "Trip **notes**", error: "" });
    asset = null;
    await view.rerender(
      <h.Provider>
        <Hooks run={() => void (preview = useTextPreview(asset, intent))} />
      </h.Provider>,
    );
    await settle();
    expect(preview).toBeNull();
    await view.unmount();
  });

  it("a private text without a stored key and no wallet to recover it shows an error, not bytes", async () => {
    const h = harness({ fetchImpl: async () => new Response(new Uint8Array([0xff, 0xfe, 0x00]), { headers: { "X-Ostrel-Encrypted": "1" } }) });
    let preview: TextPreviewState | null = null;
    const view = await h.mount(<Hooks run={() => void (preview = useTextPreview(file({ access: "private", textRecord: true }), null))} />);
    await settle();
    expect(preview).not.toBeNull();
    expect(preview!.kind).toBe("text");
    expect(preview!.text).toBe("");
    expect(preview!.error).not.toBe("");
    expect(preview!.error).not.toContain("\ufffd");
    expect(t("en", "data_download_failed")).not.toBe("");
    expect(GW).toBe("http://gw.test");
    await view.unmount();
  });
});
