// A fake gateway answering by route, with state a test can change between calls: intents,
// key envelopes, registered encryption keys, the owner transaction build (made from the
// requested messages with the client's own encoder, as an honest gateway builds them) and the
// broadcast.
import { base64ToBytes } from "../encoding/base64";
import { bytesToHexString } from "../encoding/hex";
import { ChainApi } from "../chain/chainApi";
import type { FetchLike } from "../chain/http/exchange";
import { MSG } from "../chain/tx/jsonMessages";
import { msgPutKeyEnvelope } from "../chain/tx/messages";
import { concat, fieldBytes, fieldString } from "../chain/tx/protobuf";
import { builtTx } from "./builtTx";

export const ROUTED_GW = "http://routed.test";

type Json = Record<string, unknown>;

export interface RoutedGateway {
  api: ChainApi;
  intents: Map<string, Json>;
  envelopes: Json[];
  encryptionKeys: Map<string, string>;
  // Called after each broadcast with the built request; gives the broadcast answer.
  onBroadcast: (request: Json) => Json;
  builds: Json[];
  paths: string[];
  // The code a broadcast transaction has in its block (0 unless a test says otherwise), and,
  // asked at each read of a transaction's result, whether its block is in yet (yes unless a test
  // says otherwise).
  txCode?: number;
  onTxResult?: () => boolean;
}

const b = (v: unknown) => base64ToBytes(String(v ?? ""));

// The protobuf body of a requested JSON message.
function encode(typeUrl: string, v: Json): Uint8Array {
  if (typeUrl === MSG.transferIntent) return concat([fieldString(1, String(v.signer)), fieldBytes(2, b(v.intent_id)), fieldBytes(3, b(v.new_owner))]);
  if (typeUrl === MSG.putKeyEnvelope) {
    const hex = bytesToHexString(b(v.intent_id));
    return msgPutKeyEnvelope({
      signer: String(v.signer),
      intentId: hex,
      recipient: b(v.recipient),
      recipientType: Number(v.recipient_type),
      algorithm: String(v.algorithm),
      encryptedDataKey: b(v.encrypted_data_key),
      dataKeyHash: b(v.data_key_hash),
      nonce: b(v.nonce),
      ephemeralPublicKey: b(v.ephemeral_public_key),
      salt: b(v.salt),
      listingId: String(v.listing_id ?? ""),
      keyEpoch: Number(v.key_epoch ?? 0),
      expiresAt: Number(v.expires_at ?? 0),
      signature: b(v.signature),
    }).body;
  }
  throw new Error(`the routed gateway cannot build ${typeUrl}`);
}

export function routedGateway(chainId = "zelk-testnet-v2"): RoutedGateway {
  const state: Omit<RoutedGateway, "api"> = {
    intents: new Map(),
    envelopes: [],
    encryptionKeys: new Map(),
    onBroadcast: () => ({ txhash: "BEEF", code: 0 }),
    builds: [],
    paths: [],
  };
  const answer = (status: number, body: unknown) => new Response(JSON.stringify(body), { status });
  const fetchImpl: FetchLike = async (url, init) => {
    const u = new URL(url);
    state.paths.push(`${init.method ?? "GET"} ${u.pathname}`);
    if (u.pathname === "/status") return answer(200, { chain_id: chainId });
    if (u.pathname === "/fee-market") return answer(200, { suggested_gas_price_wei: "10" });
    if (u.pathname.startsWith("/accounts/")) return answer(200, { account_number: "4", nonce: "9" });
    if (u.pathname === "/evm/") return answer(200, { jsonrpc: "2.0", id: 1, result: "0x1a2b" });
    // A broadcast transaction is in its block with the code it answered.
    if (u.pathname.startsWith("/txs/") && u.pathname.endsWith("/result")) {
      if (state.onTxResult && !state.onTxResult()) return answer(404, { error: "tx not found" });
      return answer(200, { code: state.txCode ?? 0 });
    }
    if (u.pathname.startsWith("/intents/")) {
      const id = u.pathname.slice("/intents/".length).toLowerCase();
      const intent = state.intents.get(id);
      return intent ? answer(200, { intent }) : answer(404, { error: "intent not found" });
    }
    if (u.pathname === "/key-envelopes") return answer(200, { envelopes: state.envelopes });
    if (u.pathname === "/agent-keys/encryption-key") {
      const key = state.encryptionKeys.get((u.searchParams.get("owner") ?? "").toLowerCase());
      return key ? answer(200, { encryption_public_key: key }) : answer(404, { error: "not registered" });
    }
    if (u.pathname === "/tx/build") {
      const request = JSON.parse(String(init.body)) as Json;
      state.builds.push(request);
      const messages = (request.messages as { type_url: string; value: Json }[]).map((m) => ({ typeUrl: m.type_url, body: encode(m.type_url, m.value) }));
      const publicKey = Uint8Array.from(Buffer.from(String(request.public_key), "hex"));
      const fee = { amount: "4000000", gas: 400_000n };
      const built = builtTx({ messages, publicKey, fee, memo: String(request.memo ?? ""), chainId, sequence: 9n, accountNumber: 4n });
      return answer(200, { ...built, signer: request.signer, sign_mode: "SIGN_MODE_DIRECT", gas: 400_000, fee: "4000000wei", sequence: "9" });
    }
    if (u.pathname === "/tx/broadcast") {
      return answer(200, state.onBroadcast(state.builds[state.builds.length - 1] ?? {}));
    }
    return answer(404, { error: "no route" });
  };
  return Object.assign(state, { api: new ChainApi(ROUTED_GW, { fetchImpl }) });
}
