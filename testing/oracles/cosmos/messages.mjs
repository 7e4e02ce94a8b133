// Encodes chain framework messages with cosmjs-types for the desktop interface's tests: reads
// a JSON list of {type_url, value} (value in cosmjs-types' fromPartial form) on standard input
// and writes the JSON list of the lower-case hexadecimal message bytes.
import bank from "cosmjs-types/cosmos/bank/v1beta1/tx.js";
import staking from "cosmjs-types/cosmos/staking/v1beta1/tx.js";
import distribution from "cosmjs-types/cosmos/distribution/v1beta1/tx.js";
import authz from "cosmjs-types/cosmos/authz/v1beta1/tx.js";
import txpb from "cosmjs-types/cosmos/tx/v1beta1/tx.js";

const TYPES = {
  "/cosmos.bank.v1beta1.MsgSend": bank.MsgSend,
  "/cosmos.staking.v1beta1.MsgDelegate": staking.MsgDelegate,
  "/cosmos.staking.v1beta1.MsgUndelegate": staking.MsgUndelegate,
  "/cosmos.distribution.v1beta1.MsgWithdrawDelegatorReward": distribution.MsgWithdrawDelegatorReward,
  "/cosmos.authz.v1beta1.MsgExec": authz.MsgExec,
  "/cosmos.tx.v1beta1.TxBody": txpb.TxBody,
};

const hexToBytes = (h) => Uint8Array.from(Buffer.from(h.replace(/^0x/, ""), "hex"));

// Any values inside a MsgExec or a body come as {typeUrl, value: hex}.
function revive(value) {
  if (Array.isArray(value)) return value.map(revive);
  if (value && typeof value === "object") {
    if (typeof value.typeUrl === "string" && typeof value.value === "string") {
      return { typeUrl: value.typeUrl, value: hexToBytes(value.value) };
    }
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, revive(v)]));
  }
  return value;
}

let input = "";
process.stdin.on("data", (d) => (input += d));
process.stdin.on("end", () => {
  const out = JSON.parse(input).map(({ type_url, value }) => {
    const type = TYPES[type_url];
    if (!type) throw new Error(`no cosmjs-types encoder for ${type_url}`);
    return Buffer.from(type.encode(type.fromPartial(revive(value))).finish()).toString("hex");
  });
  process.stdout.write(JSON.stringify(out));
});
