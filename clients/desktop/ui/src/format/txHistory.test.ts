import { formatGasPriceGwei, txMove, txTypeKey } from "./txHistory";

const ME = "0x52908400098527886E0F7030069857D2E4169EE7";
const YOU = "0x2c7536e3605d9c16a7a3d7b1898e529396a65c23";

describe("the movement of a history row", () => {
  it.each([
    ["a send of mine", { type: "send", from: ME, to: YOU, payload: { amount: "5000000000000000000" } }, { direction: "out", counterparty: YOU, amount: "5", symbol: "ZELK" }],
    [
      "a send to me (address case differs)",
      { type: "send", from: YOU, to: ME.toLowerCase(), payload: { amount: "1500000000000000000" } },
      { direction: "in", counterparty: YOU, amount: "1.5", symbol: "ZELK" },
    ],
    ["a send to myself is out", { type: "transfer", from: ME, to: ME, payload: { amount: "1" } }, { direction: "out", counterparty: ME }],
    ["a recipient only in the payload", { type: "transfer", from: YOU, payload: { to: ME, amount: "2000000000000000000" } }, { direction: "in", amount: "2" }],
    ["a ZELK value in the payload", { type: "evm_tx", from: ME, to: YOU, payload: { token: "ZELK", value: "250000000000000000" } }, { amount: "0.25", symbol: "ZELK" }],
    ["a zero value", { type: "evm_tx", from: ME, to: YOU, payload: { token: "OST", value: "0" } }, { amount: "", symbol: "" }],
    [
      "a token transfer",
      { type: "token_transfer", token_from: YOU, token_to: ME, token_amount: "12.345678", token_symbol: "USDT" },
      { direction: "in", counterparty: YOU, amount: "12.3456", symbol: "USDT" },
    ],
    ["a storage order moves nothing", { type: "create_intent", from: ME, payload: { locked_fee: "9" } }, { direction: "out", amount: "" }],
  ] as const)("%s", (_name, entry, expected) => {
    expect(txMove(entry, ME)).toMatchObject(expected);
  });

  it("without a selected address every row is out", () => {
    expect(txMove({ type: "send", from: YOU, to: ME }, "").direction).toBe("out");
  });
});

describe("the label of a type", () => {
  it.each([
    ["send", "tx_type_transfer"],
    ["evm_transfer", "tx_type_transfer"],
    ["evm_token_transfer", "tx_type_token_transfer"],
    ["msgCreateCollection", "tx_type_collection_create"],
    ["MsgRegisterEncryptionKey", "tx_type_register_encryption_key"],
    ["legacy_undelegate_stake", "tx_type_undelegate"],
    ["msgCompleteDelete", "tx_type_complete_delete"],
    ["something_new", "tx_type_other"],
    ["constructor", "tx_type_other"],
    [undefined, "tx_type_other"],
  ])("%s is %s", (type, key) => {
    expect(txTypeKey(type)).toBe(key);
  });
});

describe("the gas price in gwei", () => {
  it.each([
    ["47619047620", "47.619 gwei"],
    ["1000000000", "1 gwei"],
    ["1000050000", "1 gwei"],
    ["1000100000", "1.0001 gwei"],
    ["0", "0 gwei"],
    [123456789, "0.1234 gwei"],
    ["", ""],
    [undefined, ""],
    ["12x", ""],
  ])("%j is %j", (wei, text) => {
    expect(formatGasPriceGwei(wei)).toBe(text);
  });
});
