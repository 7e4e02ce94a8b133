// The independent side of testing/vectors/cosmos_tx.json: builds the chain framework's
// transaction envelope of a vector's inputs with cosmjs-types' encoders and signs it with
// ethers 6, never with our C++ code. generate.mjs and check.mjs both call compute().
import { ethers } from "ethers";
import txpb from "cosmjs-types/cosmos/tx/v1beta1/tx.js";
import signing from "cosmjs-types/cosmos/tx/signing/v1beta1/signing.js";
import keys from "cosmjs-types/cosmos/crypto/secp256k1/keys.js";

const { TxBody, AuthInfo, SignDoc, TxRaw } = txpb;
const { SignMode } = signing;
// The Ethereum-style key has the framework secp256k1 key's schema (bytes key = 1) under its
// own type URL.
const { PubKey } = keys;
const PUBKEY_TYPE_URL = "/cosmos.evm.crypto.v1.ethsecp256k1.PubKey";

const bytes = (h) => ethers.getBytes(h);
const hex = (b) => ethers.hexlify(b);

// The inputs of an entry; every other key is an output.
export const INPUTS = [
  "name", "messages", "memo", "sequence", "fee", "gas_limit", "chain_id", "account_number",
  "private_key",
];

export function compute(e) {
  const key = new ethers.SigningKey(e.private_key);
  const pub = key.compressedPublicKey;
  const body = TxBody.encode(
    TxBody.fromPartial({
      messages: e.messages.map((m) => ({ typeUrl: m.type_url, value: bytes(m.value) })),
      memo: e.memo,
      timeoutHeight: 0n,
    }),
  ).finish();
  const authInfo = AuthInfo.encode(
    AuthInfo.fromPartial({
      signerInfos: [
        {
          publicKey: { typeUrl: PUBKEY_TYPE_URL, value: PubKey.encode({ key: bytes(pub) }).finish() },
          modeInfo: { single: { mode: SignMode.SIGN_MODE_DIRECT } },
          sequence: BigInt(e.sequence),
        },
      ],
      fee: {
        amount: e.fee ? [{ denom: e.fee.denom, amount: e.fee.amount }] : [],
        gasLimit: BigInt(e.gas_limit),
      },
    }),
  ).finish();
  const signDoc = SignDoc.encode(
    SignDoc.fromPartial({
      bodyBytes: body,
      authInfoBytes: authInfo,
      chainId: e.chain_id,
      accountNumber: BigInt(e.account_number),
    }),
  ).finish();
  const digest = ethers.keccak256(signDoc);
  const sig = key.sign(digest);
  const signature = ethers.concat([sig.r, sig.s, sig.yParity ? "0x01" : "0x00"]);
  const raw = (sigs) =>
    TxRaw.encode(TxRaw.fromPartial({ bodyBytes: body, authInfoBytes: authInfo, signatures: sigs })).finish();
  const signedRaw = raw([bytes(signature)]);
  return {
    public_key: pub,
    body_bytes: hex(body),
    auth_info_bytes: hex(authInfo),
    sign_doc: hex(signDoc),
    signature,
    tx_bytes: hex(raw([new Uint8Array(0)])),
    tx_raw: hex(signedRaw),
    tx_hash: ethers.sha256(signedRaw).slice(2).toUpperCase(),
    signer: ethers.recoverAddress(digest, signature).toLowerCase(),
    address: ethers.computeAddress(pub).toLowerCase(),
  };
}

export function inputsOf(e) {
  const out = {};
  for (const k of INPUTS) if (e[k] !== undefined) out[k] = e[k];
  return out;
}
