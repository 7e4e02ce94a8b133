import { buildTokenRows, checkTokenToAdd, tokenAddressSet } from "./tokenRows";
import {
  checkNativeAmount,
  checkTokenAmount,
  erc20TransferFingerprint,
  nativeQuickFills,
  nativeTransferFingerprint,
  pastedRecipient,
  resolveRecipientText,
  spendableWei,
  tokenQuickFills,
  transferFeeEstimate,
} from "./sendModel";

const OST = 10n ** 18n;
const SENDER = "0x52908400098527886E0F7030069857D2E4169EE7";
const OTHER = "0x8617E340B3D01FA5F11F306F4090FD50E238070D";
const TOKEN = "0x7e57000000000000000000000000000000000001";

describe("the transfer fee estimate", () => {
  it.each([
    ["no fee market", null, OST],
    ["a fee market that is not an object", "busy", OST],
    ["the suggested price", { suggested_gas_price_wei: "1000000000", min_gas_price_wei: "5" }, 300_000n * 1_000_000_000n],
    ["the minimum price without a suggestion", { min_gas_price_wei: "7" }, 2_100_000n],
    ["only the whole part of a price", { suggested_gas_price_wei: "12.99" }, 3_600_000n],
    ["a blank suggestion falls to the minimum", { suggested_gas_price_wei: " ", min_gas_price_wei: "2" }, 600_000n],
    ["a market without prices", {}, 0n],
  ])("%s", (_name, market, fee) => {
    expect(transferFeeEstimate(market)).toEqual({ gas: fee, total: fee });
  });

  it("leaves one whole token for the fee without a fee market", () => {
    const fee = transferFeeEstimate(undefined);
    expect(spendableWei(10n * OST, fee)).toBe(9n * OST);
    expect(nativeQuickFills(spendableWei(10n * OST, fee)).fills).toEqual([
      { percent: 100, value: "9" },
      { percent: 20, value: "1.8" },
      { percent: 50, value: "4.5" },
      { percent: 80, value: "7.2" },
    ]);
  });

  it("disables the quick fills when the balance equals the fee", () => {
    const fee = transferFeeEstimate(null);
    expect(spendableWei(OST.toString(), fee)).toBe(0n);
    expect(nativeQuickFills(0n)).toMatchObject({ disabled: true });
  });
});

describe("the token quick fills", () => {
  it.each([
    ["a balance of 12.5 with 6 decimals", "12.5", 6, ["12.5", "2.5", "6.25", "10"]],
    ["a balance so small that 20 % is zero", "0.000004", 6, ["0.000004", "0.000002", "0.000003"]],
    ["a balance that is not a decimal", "lots", 6, []],
    ["a zero balance", "0", 6, []],
  ])("%s", (_name, balance, decimals, values) => {
    expect(tokenQuickFills(balance, decimals).map((f) => f.value)).toEqual(values);
  });
});

describe("the amount checks", () => {
  it.each([
    ["12.5 of a 6-decimal token", "12.5", "100", 6, { ok: true, value: 12_500_000n }],
    ["the whole balance", "100", "100", 6, { ok: true, value: 100_000_000n }],
    ["above the balance", "100.000001", "100", 6, { ok: false, error: "wallet_err_token_insufficient" }],
    ["an unknown balance", "5", "", 6, { ok: true, value: 5_000_000n }],
    ["more decimals than the token has", "1.0000001", "100", 6, { ok: false, error: "wallet_err_amount" }],
    ["zero", "0.000", "100", 6, { ok: false, error: "wallet_err_amount" }],
    ["a negative amount", "-1", "100", 6, { ok: false, error: "wallet_err_amount" }],
    ["words", "ten", "100", 6, { ok: false, error: "wallet_err_amount" }],
  ])("token: %s", (_name, amount, balance, decimals, want) => {
    expect(checkTokenAmount(amount, balance, decimals)).toEqual(want);
  });

  const fee = transferFeeEstimate(null);
  it.each([
    ["5 of 10", "5", 10n * OST, true, { ok: true, value: 5n * OST }],
    ["9 of 10 with the fee", "9", 10n * OST, true, { ok: true, value: 9n * OST }],
    ["9.000000000000000001 of 10", "9.000000000000000001", 10n * OST, true, { ok: false, error: "wallet_err_insufficient" }],
    ["0", "0", 10n * OST, true, { ok: false, error: "wallet_err_amount" }],
    ["19 decimals", "0.0000000000000000001", 10n * OST, true, { ok: false, error: "wallet_err_amount" }],
    ["no account", "1", 10n * OST, false, { ok: false, error: "wallet_err_insufficient" }],
  ])("native: %s", (_name, amount, balance, hasAccount, want) => {
    expect(checkNativeAmount(amount, balance, fee, hasAccount)).toEqual(want);
  });
});

describe("the recipient", () => {
  const names: Record<string, string> = { alice: OTHER.toLowerCase(), me: SENDER.toLowerCase(), 张三: OTHER.toLowerCase() };
  const resolve = async (label: string) => names[label];
  it.each([
    ["an address", OTHER, { ok: true, value: { address: OTHER, displayName: "" } }],
    ["an address in lower case, in its checksum form", OTHER.toLowerCase(), { ok: true, value: { address: OTHER, displayName: "" } }],
    ["words around an address", `pay ${OTHER.toLowerCase()} today`, { ok: true, value: { address: OTHER, displayName: "" } }],
    ["a name", " Alice.zelk ", { ok: true, value: { address: OTHER, displayName: "alice.zelk" } }],
    ["a name without its suffix", "alice", { ok: true, value: { address: OTHER, displayName: "alice.zelk" } }],
    ["a name in Chinese", "张三.ost", { ok: true, value: { address: OTHER, displayName: "张三.zelk" } }],
    ["empty", "  ", { ok: false, error: "wallet_err_recipient" }],
    ["a name with a leading hyphen", "-bob.zelk", { ok: false, error: "wallet_err_recipient_name" }],
    ["a name nobody holds", "nobody.zelk", { ok: false, error: "wallet_err_recipient_name" }],
    ["the sender's own address", SENDER.toLowerCase(), { ok: false, error: "wallet_err_same" }],
    ["a name of the sender", "me.zelk", { ok: false, error: "wallet_err_same" }],
  ])("%s", async (_name, text, want) => {
    await expect(resolveRecipientText(text, SENDER, resolve)).resolves.toEqual(want);
  });

  it.each([
    ["an address among words", `send to ${OTHER.toLowerCase()}, thanks`, OTHER],
    ["a name among words", "pay Alice.ZELK now", "Alice.ZELK"],
    ["an address before a name", `bob.zelk ${OTHER}`, OTHER],
    ["nothing", "hello", undefined],
  ])("pasted: %s", (_name, text, want) => {
    expect(pastedRecipient(text)).toBe(want);
  });
});

describe("the authorisation fingerprints", () => {
  it("names the transfer in lower case with the amount in wei", () => {
    expect(nativeTransferFingerprint(SENDER, OTHER, 5n * OST)).toBe(`transfer:${SENDER.toLowerCase()}:${OTHER.toLowerCase()}:5000000000000000000`);
    expect(erc20TransferFingerprint(SENDER, TOKEN.toUpperCase().replace("0X", "0x"), OTHER, "12.5")).toBe(`erc20:${SENDER.toLowerCase()}:${TOKEN}:${OTHER.toLowerCase()}:12.5`);
  });
});

describe("the token rows", () => {
  const chain = [{ address: TOKEN, symbol: "FUSD", name: "Fakenet Dollar", decimals: 6, balance: "12.5" }, { address: OTHER, name: "Nameless", decimals: "2" }, { address: "bad" }];
  const custom = [
    { address: "0x" + "ab".repeat(20), symbol: "", name: "", decimals: 18, added_at: 1 },
    { address: TOKEN.toUpperCase().replace("0X", "0x"), symbol: "DUP", name: "", decimals: 6, added_at: 1 },
  ];
  it("lists the chain's tokens, then custom ones it lacks, without hidden ones", () => {
    const rows = buildTokenRows(chain, custom, { ["0x" + "ab".repeat(20)]: "3" }, []);
    expect(rows.map((r) => [r.symbol, r.decimals, r.balance, r.custom])).toEqual([
      ["FUSD", 6, "12.5", false],
      ["Nameless", 2, "", false],
      ["0xabab...abab", 18, "3", true],
    ]);
    expect(buildTokenRows(chain, custom, {}, [{ address: TOKEN.toUpperCase().replace("0X", "0x") }]).map((r) => r.symbol)).toEqual(["Nameless", "0xabab...abab"]);
  });

  it.each([
    ["a short address", "0x1234", [], { kind: "error", error: "wallet_err_token_address" }],
    ["an address whose checksum does not hold", "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAfd", [], { kind: "error", error: "wallet_err_address_checksum" }],
    ["a listed token", ` ${TOKEN} `, [], { kind: "error", error: "wallet_err_token_dup" }],
    ["a hidden token", TOKEN, [{ address: TOKEN.toUpperCase().replace("0X", "0x") }], { kind: "read", address: TOKEN, hidden: true }],
    ["a new token", "0x" + "cd".repeat(20), [], { kind: "read", address: "0x" + "cd".repeat(20), hidden: false }],
  ])("adding %s", (_name, input, hidden, want) => {
    expect(checkTokenToAdd(input, tokenAddressSet(chain, []), hidden)).toEqual(want);
  });
});
