// Writes testing/vectors/cosmos_tx.json: the inputs below, with every output computed by
// oracle.mjs (cosmjs-types and ethers 6). Run from this folder: npm ci && node generate.mjs
import { writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { dirname, join } from "node:path";
import { ethers } from "ethers";
import { compute, inputsOf } from "./oracle.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const out = join(here, "..", "..", "vectors", "cosmos_tx.json");
const pattern = (n, k) => ethers.hexlify(Uint8Array.from({ length: n }, (_, i) => (i * k + 3) & 0xff));
const KEY_A = ethers.id("zelk cosmos vector key A");
const KEY_B = ethers.id("zelk cosmos vector key B");

const entries = [
  {
    name: "registration, paid at the default gas",
    messages: [{ type_url: "/zelk.storage.MsgRegisterMiner", value: pattern(90, 7) }],
    memo: "zelk-miner",
    sequence: "0",
    fee: { denom: "wei", amount: "95238095240000000000" },
    gas_limit: "2000000",
    chain_id: "zelk-testnet-v2",
    account_number: "0",
    private_key: KEY_A,
  },
  {
    name: "proof batch of 9 messages of 300 bytes",
    messages: Array.from({ length: 9 }, (_, i) => ({
      type_url: "/zelk.storage.MsgSubmitProof",
      value: pattern(300, i + 1),
    })),
    memo: "zelk-miner",
    sequence: "4097",
    fee: { denom: "aost", amount: "80819047620664000" },
    gas_limit: "1697200",
    chain_id: "ostrel_62026-1",
    account_number: "12",
    private_key: KEY_B,
  },
  {
    name: "fee-free deletion confirmation",
    messages: [{ type_url: "/zelk.storage.MsgConfirmDeletion", value: pattern(40, 3) }],
    memo: "zelk-miner",
    sequence: "300",
    fee: null,
    gas_limit: "500000",
    chain_id: "zelk-testnet-v2",
    account_number: "18446744073709551615",
    private_key: KEY_A,
  },
];

const file = {
  description:
    "Chain transaction envelopes: inputs and the TxBody, AuthInfo, SignDoc and TxRaw bytes that " +
    "cosmjs-types encodes for them, with the ethers 6 signature over Keccak-256 of the SignDoc. " +
    "Written by testing/oracles/cosmos/generate.mjs.",
  transactions: entries.map((e) => ({ ...inputsOf(e), ...compute(e) })),
};
writeFileSync(out, JSON.stringify(file, null, 2) + "\n");
console.log(`wrote ${file.transactions.length} vectors to ${out}`);
