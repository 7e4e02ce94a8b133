// The data key of a private file and the manifest facts that go with it.
import { hashDataKey } from "../keys/envelopes";
import { fromBase64 } from "../keys/keyBytes";
import { recoverDataKeyWithVaultKey, recoverOwnerDataKey, type EnvelopeGateway } from "../keys/recoverDataKey";
import { decryptIntentName } from "../keys/sealedNames";
import { asPlanObject, pickStr, strip0x, type PlanObject } from "./planFields";

export interface PrivateKeyOptions {
  dataKeyBase64?: string;
  vaultKeyBase64?: string;
  owner?: string;
  ownerPrivateKey?: string;
}

export interface EncryptionBlock {
  keyHash: string;
  nonceBase64: string;
  algorithm: string;
  plaintextSize: number;
  plaintextSegmentSize: number;
}

function firstNumber(obj: PlanObject, ...keys: string[]): number {
  for (const key of keys) {
    const v = obj[key];
    if (typeof v === "number" && Number.isFinite(v)) return v;
  }
  return 0;
}

export function encryptionBlock(plan: PlanObject): EncryptionBlock {
  if (plan.encryption === undefined || plan.encryption === null) throw new Error("intent is not encrypted");
  const e = asPlanObject(plan.encryption);
  return {
    keyHash: pickStr(e, "keyHash", "key_hash"),
    nonceBase64: pickStr(e, "nonceBase64", "nonce_base64"),
    algorithm: pickStr(e, "algorithm", "algorithm"),
    plaintextSize: firstNumber(e, "plaintextSize", "plaintext_size"),
    plaintextSegmentSize: firstNumber(e, "plaintextSegmentSize", "plaintext_segment_size"),
  };
}

export async function resolveDataKey(api: EnvelopeGateway, intentId: string, options: PrivateKeyOptions): Promise<Uint8Array> {
  if (options.dataKeyBase64) return fromBase64(options.dataKeyBase64, "data key");
  if (options.vaultKeyBase64) return recoverDataKeyWithVaultKey(api, intentId, options.owner ?? "", fromBase64(options.vaultKeyBase64, "vault key"));
  return recoverOwnerDataKey(api, intentId, options.owner ?? "", options.ownerPrivateKey ?? "");
}

// The key hash, after checking the key against the manifest (case matters).
export async function checkDataKey(key: Uint8Array, block: EncryptionBlock): Promise<string> {
  const actual = key.length === 32 ? await hashDataKey(key) : "";
  if (actual === "" || strip0x(block.keyHash) !== actual) throw new Error("data key does not match manifest");
  return actual;
}

// The opened file name, or the intent id when it is empty or does not open.
export async function privateFileName(plan: PlanObject, key: Uint8Array, intentId: string): Promise<string> {
  try {
    const name = (await decryptIntentName(pickStr(plan, "fileName", "file_name"), key, pickStr(plan, "fileRoot", "file_root"))).trim();
    return name || intentId;
  } catch {
    return intentId;
  }
}
