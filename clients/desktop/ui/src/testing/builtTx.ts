// A gateway's build and exec answers made with the client's own encoder, for the checks'
// tests: the unsigned raw transaction and the sign document of given messages, which each test
// then tampers with.
import { bytesToBase64 } from "../encoding/base64";
import { authInfo, signDoc, txBody } from "../chain/tx/envelope";
import { any, concat, fieldBytes, fieldString } from "../chain/tx/protobuf";

export interface BuiltParts {
  messages: { typeUrl: string; body: Uint8Array }[];
  publicKey: Uint8Array;
  chainId?: string;
  accountNumber?: bigint;
  sequence?: bigint;
  fee?: { amount: string; denom?: string; gas: bigint };
  memo?: string;
  // Replaces the whole auth info or the body.
  authInfo?: Uint8Array;
  body?: Uint8Array;
}

export function builtTx(p: BuiltParts): { tx_bytes: string; sign_doc: string } {
  const body = p.body ?? txBody(p.messages, p.memo ?? "");
  const fee = p.fee ?? { amount: "1000", gas: 100_000n };
  const auth = p.authInfo ?? authInfo(p.publicKey, p.sequence ?? 0n, { amount: fee.amount, denom: fee.denom ?? "wei", gas: fee.gas });
  const raw = concat([fieldBytes(1, body), fieldBytes(2, auth), fieldBytes(3, new Uint8Array(0))]);
  return { tx_bytes: bytesToBase64(raw), sign_doc: bytesToBase64(signDoc(body, auth, p.chainId ?? "zelk-testnet-v2", p.accountNumber ?? 7n)) };
}

export function msgExec(grantee: string, inner: { typeUrl: string; body: Uint8Array }[]): { typeUrl: string; body: Uint8Array } {
  return { typeUrl: "/cosmos.authz.v1beta1.MsgExec", body: concat([fieldString(1, grantee), ...inner.map((m) => fieldBytes(2, any(m.typeUrl, m.body)))]) };
}
