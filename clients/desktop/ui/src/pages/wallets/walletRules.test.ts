// The wallet list's rules: families, each row's menu, the tokens the assets column lists, what a
// key reveal opens, and the receive code's content.
import QRCode from "qrcode";
import type { WalletRecord } from "../../state/types";
import { heldTokens } from "./heldTokens";
import { openWalletSecret } from "../../app/flows/wallets/keyReveal";
import { RECEIVE_CODE_OPTIONS, receiveCodeSvg } from "./receiveCode";
import { familySize, rowMenuItems, walletFamilies } from "./walletFamilies";

const SEED = "ab".repeat(16);
const wallet = (id: string, extra: Partial<WalletRecord> = {}): WalletRecord => ({ id, name: id, address: `0x${id.padStart(40, "0")}`, privateKey: "safe:k", createdAt: 0, ...extra });

describe("wallet families", () => {
  it("three addresses of one phrase and an imported key form two families, in stored order", () => {
    const wallets = [
      wallet("a", { mnemonic: "safe:m", seedId: SEED, hdIndex: 0 }),
      wallet("k"),
      wallet("b", { mnemonic: "safe:m", seedId: SEED, hdIndex: 1 }),
      wallet("c", { mnemonic: "safe:m", seedId: SEED, hdIndex: 2 }),
    ];
    const families = walletFamilies(wallets);
    expect(families.map((f) => [f.head.id, f.children.map((c) => c.id)])).toEqual([
      ["a", ["b", "c"]],
      ["k", []],
    ]);
    expect(familySize(wallets, wallets[0]!)).toBe(3);
    expect(familySize(wallets, wallets[1]!)).toBe(1);
  });

  it("wallets without a seed id never join each other", () => {
    expect(walletFamilies([wallet("x", { seedId: "" }), wallet("y", { seedId: "" })]).map((f) => f.children.length)).toEqual([0, 0]);
  });
});

describe("the row menu", () => {
  const base = { isHead: true, hasPhrase: true, familySize: 1, phraseShown: false, keyShown: false };
  it.each([
    ["a lone phrase wallet", base, ["wallet_rename", "wallet_sub_address", "wallet_export_mnemonic", "wallet_export_keys", "wallet_delete"]],
    ["a family head", { ...base, familySize: 3 }, ["wallet_rename", "wallet_sub_address", "wallet_export_mnemonic", "wallet_export_keys", "wallet_delete", "wallet_delete_family_title"]],
    ["a derived address", { ...base, isHead: false, familySize: 3 }, ["wallet_rename", "wallet_export_mnemonic", "wallet_export_keys", "wallet_delete"]],
    ["an imported key", { ...base, hasPhrase: false }, ["wallet_rename", "wallet_export_keys", "wallet_delete"]],
    ["shown secrets", { ...base, phraseShown: true, keyShown: true }, ["wallet_rename", "wallet_sub_address", "wallet_hide_mnemonic", "wallet_hide_keys", "wallet_delete"]],
  ])("%s", (_, facts, items) => {
    expect(rowMenuItems(facts)).toEqual(items);
  });
});

describe("held tokens", () => {
  it("lists only balances with a digit other than zero", () => {
    const listed = heldTokens([
      { address: "0x1", symbol: "USDZ", name: "Dollar", balance: "12.5" },
      { address: "0x2", symbol: "NIL", balance: "0.000" },
      { address: "0x3", symbol: "TINY", balance: "0.0001" },
      { address: "0x4", symbol: "BAD", balance: "1e5" },
      { address: "0x5", symbol: "NONE" },
      null,
      "junk",
    ]);
    expect(listed.map((t) => [t.symbol, t.balance])).toEqual([
      ["USDZ", "12.5"],
      ["TINY", "0.0001"],
    ]);
  });
});

describe("opening a secret", () => {
  const openers = (sealed: Record<string, string | null>) => ({
    decryptSecretField: async (v: string) => (v in sealed ? sealed[v]! : null),
    revealMnemonic: async (w: Pick<WalletRecord, "mnemonic">) => (w.mnemonic ? (w.mnemonic in sealed ? sealed[w.mnemonic]! : w.mnemonic) : null),
  });
  const key = "0x" + "11".repeat(32);
  it.each([
    ["a sealed key is opened by the store", { privateKey: "safe:K" }, "pk", { "safe:K": key }, key],
    ["a key kept in the clear is shown as it is", { privateKey: key }, "pk", {}, key],
    ["a sealed key the store cannot open reveals nothing", { privateKey: "safe:K" }, "pk", { "safe:K": null }, null],
    ["an empty key reveals nothing", { privateKey: "" }, "pk", {}, null],
    ["a sealed phrase is opened", { privateKey: "", mnemonic: "safe:M" }, "mnemonic", { "safe:M": "abandon ability" }, "abandon ability"],
    ["a wallet without a phrase reveals none", { privateKey: "" }, "mnemonic", {}, null],
  ] as const)("%s", async (_, stored, kind, sealed, expected) => {
    await expect(openWalletSecret(stored, kind, openers(sealed))).resolves.toBe(expected);
  });

  it("a store that throws reveals nothing", async () => {
    const failing = { decryptSecretField: () => Promise.reject(new Error("locked")), revealMnemonic: () => Promise.reject(new Error("locked")) };
    await expect(openWalletSecret({ privateKey: "safe:K", mnemonic: "safe:M" }, "pk", failing)).resolves.toBeNull();
    await expect(openWalletSecret({ privateKey: "safe:K", mnemonic: "safe:M" }, "mnemonic", failing)).resolves.toBeNull();
  });
});

// The dark modules the SVG draws, read back from its path ("M x y h n" runs of one row).
function drawnModules(svg: string): { size: number; dark: Set<string> } {
  const size = Number(/viewBox="0 0 (\d+) \1"/.exec(svg)?.[1]);
  const path = /<path stroke="#0f172a" d="([^"]+)"/.exec(svg)?.[1] ?? "";
  const dark = new Set<string>();
  let x = 0;
  let y = 0;
  for (const [, op, a, b] of path.matchAll(/([Mmh])(-?\d+(?:\.\d+)?)(?:\s(-?\d+(?:\.\d+)?))?/g)) {
    if (op === "M") [x, y] = [Number(a), Number(b) - 0.5];
    else if (op === "m") [x, y] = [x + Number(a), y + Number(b)];
    else for (let i = 0; i < Number(a); i++, x++) dark.add(`${x},${y}`);
  }
  return { size, dark };
}

describe("the receive code", () => {
  it("draws the address alone at level M with a one-module margin, 240 px wide, dark on white", async () => {
    const address = "0x52908400098527886E0F7030069857D2E4169EE7";
    const svg = await receiveCodeSvg(` ${address} `);
    expect(RECEIVE_CODE_OPTIONS).toMatchObject({ width: 240, margin: 1, errorCorrectionLevel: "M" });
    expect(svg).toContain('width="240"');
    expect(svg).toContain('fill="#ffffff"');
    const reference = QRCode.create(address, { errorCorrectionLevel: "M" });
    const n = reference.modules.size;
    const { size, dark } = drawnModules(svg);
    expect(size).toBe(n + 2);
    const expected = new Set<string>();
    for (let r = 0; r < n; r++) for (let c = 0; c < n; c++) if (reference.modules.get(r, c)) expected.add(`${c + 1},${r + 1}`);
    expect([...dark].sort()).toEqual([...expected].sort());
    // Another text draws other modules.
    const other = drawnModules(await receiveCodeSvg(address.toLowerCase()));
    expect([...other.dark].sort()).not.toEqual([...expected].sort());
  });
});
