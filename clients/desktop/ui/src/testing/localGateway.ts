// A fake gateway for one account's local transactions: status, fee market and account answer,
// a scripted broadcast answer, and the decoding of every transaction broadcast to it (its
// messages with their wire fields, memo and gas limit).
import { base64ToBytes } from "../encoding/base64";
import { ChainApi } from "../chain/chainApi";
import { type FakeFetch, type Step, fakeFetch, json } from "./fakeFetch";
import { type WireField, decodeAny, firstBytes, parseWireFields, stringField, varintField, bytesField } from "../chain/tx/protobuf";

export const LOCAL_GW = "http://gw.test";
export const LOCAL_CHAIN_ID = "zelk-testnet-v2";

export interface SentTx {
  messages: { typeUrl: string; fields: WireField[] }[];
  memo: string;
  gas: bigint;
}

export interface LocalGateway {
  api: ChainApi;
  net: FakeFetch;
  sent(): SentTx[];
  broadcastAnswers(...steps: Step[]): void;
}

export function localGateway(accounts: readonly string[]): LocalGateway {
  const net = fakeFetch();
  net.script(`${LOCAL_GW}/status`, json(200, { chain_id: LOCAL_CHAIN_ID }));
  net.script(`${LOCAL_GW}/fee-market`, json(200, { suggested_gas_price_wei: "10" }));
  for (const a of accounts) net.script(`${LOCAL_GW}/accounts/${a}`, { status: 200, body: '{"account_number":"4","nonce":"9"}' });
  net.script(`${LOCAL_GW}/tx/broadcast`, json(200, { txhash: "ABCD", code: 0 }));
  return {
    api: new ChainApi(LOCAL_GW, { fetchImpl: net.fetch }),
    net,
    broadcastAnswers: (...steps) => net.script(`${LOCAL_GW}/tx/broadcast`, ...steps),
    sent: () =>
      net.calls
        .filter((c) => c.url === `${LOCAL_GW}/tx/broadcast`)
        .map((c) => {
          const raw = parseWireFields(base64ToBytes((JSON.parse(c.body!) as { tx_bytes: string }).tx_bytes));
          const body = parseWireFields(firstBytes(raw, 1)!);
          const auth = parseWireFields(firstBytes(raw, 2)!);
          const fee = parseWireFields(firstBytes(auth, 2)!);
          return {
            messages: bytesField(body, 1)
              .map(decodeAny)
              .map((m) => ({ typeUrl: m.typeUrl, fields: parseWireFields(m.value) })),
            memo: stringField(body, 2),
            gas: varintField(fee, 2),
          };
        }),
  };
}

// Every text of a repeated string field.
export function strings(fields: readonly WireField[], field: number): string[] {
  return bytesField(fields, field).map((b) => new TextDecoder().decode(b));
}
