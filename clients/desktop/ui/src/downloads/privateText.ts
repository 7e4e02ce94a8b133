// The plain bytes of a private text whose ciphertext the caller already holds.
import type { SegmentCipher } from "./codec";
import { fromBase64 } from "../keys/keyBytes";
import { pickNum, planOf } from "./planFields";
import { checkDataKey, encryptionBlock } from "./privateKey";
import { decryptWholePrivateCiphertext, privateSegmentLayouts } from "./privateLayouts";

export interface PrivateTextOptions {
  dataKeyBase64: string;
  ciphertext: Uint8Array;
  cipher: SegmentCipher;
}

export async function decryptPrivateTextBytes(api: { getManifest(intentId: string): Promise<unknown> }, intentId: string, options: PrivateTextOptions): Promise<Uint8Array> {
  const plan = planOf(await api.getManifest(intentId));
  const block = encryptionBlock(plan);
  const key = fromBase64(options.dataKeyBase64, "data key");
  const keyHash = await checkDataKey(key, block);
  const nonceBase = fromBase64(block.nonceBase64, "nonce base");
  const layouts = privateSegmentLayouts(plan, block);
  if (options.ciphertext.length !== pickNum(plan, "fileSize", "file_size")) throw new Error("text body does not match the manifest size");
  return (await decryptWholePrivateCiphertext(options.cipher, options.ciphertext, { key, nonceBase, keyHash }, layouts)).plaintext;
}
