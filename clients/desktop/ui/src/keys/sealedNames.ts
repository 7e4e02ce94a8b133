import { aesGcmOpenOrRefuse, aesGcmSeal } from "./aesGcm";
import { deriveIntentNameKey } from "./derivation";
import { concatBytes, fromBase64, randomBytes, stripHexPrefix, toBase64, utf8Bytes } from "./keyBytes";
import { KeyError } from "./keyError";
import { NAME_MARKER, isSealedName } from "./nameMarker";

// File names sealed under a key derived from the file's data key: "enc:" and base64 of the
// nonce, the ciphertext and the tag; the AAD binds the name to the file root.

export const INTENT_NAME_AAD_PREFIX = "zelk.intent-name:";

export function nameScope(fileRoot: string): string {
  return stripHexPrefix(fileRoot.trim().toLowerCase());
}

export async function sealName(name: string, key: Uint8Array, aad: string): Promise<string> {
  const nonce = randomBytes(12);
  const sealed = await aesGcmSeal(key, nonce, utf8Bytes(name), aad);
  return NAME_MARKER + toBase64(concatBytes(nonce, sealed));
}

// A text without the marker is returned unchanged; a sealed one that does not open is a KeyError.
export async function openName(text: string, key: Uint8Array, aad: string): Promise<string> {
  if (!isSealedName(text)) return text;
  const bytes = fromBase64(text.slice(NAME_MARKER.length), "sealed file name");
  if (bytes.length < 28) throw new KeyError("sealed file name is truncated");
  const plain = await aesGcmOpenOrRefuse(key, bytes.subarray(0, 12), bytes.subarray(12), aad, "sealed file name does not open");
  return new TextDecoder().decode(plain);
}

export async function encryptIntentName(name: string, dataKey: Uint8Array, fileRoot: string): Promise<string> {
  return sealName(name, await deriveIntentNameKey(dataKey), INTENT_NAME_AAD_PREFIX + nameScope(fileRoot));
}

export async function decryptIntentName(text: string, dataKey: Uint8Array, fileRoot: string): Promise<string> {
  if (!isSealedName(text)) return text;
  return openName(text, await deriveIntentNameKey(dataKey), INTENT_NAME_AAD_PREFIX + nameScope(fileRoot));
}
