import { utf8Bytes } from "./keyBytes";
import { KeyError } from "./keyError";

// AES-256-GCM of the webview's cryptography: the 16-byte tag follows the ciphertext, the AAD is
// a fixed label text.

async function aesKey(key: Uint8Array, usage: KeyUsage): Promise<CryptoKey> {
  return crypto.subtle.importKey("raw", new Uint8Array(key), { name: "AES-GCM" }, false, [usage]);
}

export async function aesGcmSeal(key: Uint8Array, nonce: Uint8Array, plaintext: Uint8Array, aad: string): Promise<Uint8Array<ArrayBuffer>> {
  const sealed = await crypto.subtle.encrypt({ name: "AES-GCM", iv: new Uint8Array(nonce), additionalData: utf8Bytes(aad), tagLength: 128 }, await aesKey(key, "encrypt"), new Uint8Array(plaintext));
  return new Uint8Array(sealed);
}

// Fails (the platform's OperationError) when the key, nonce, AAD or bytes do not match.
export async function aesGcmOpen(key: Uint8Array, nonce: Uint8Array, sealed: Uint8Array, aad: string): Promise<Uint8Array<ArrayBuffer>> {
  const plain = await crypto.subtle.decrypt({ name: "AES-GCM", iv: new Uint8Array(nonce), additionalData: utf8Bytes(aad), tagLength: 128 }, await aesKey(key, "decrypt"), new Uint8Array(sealed));
  return new Uint8Array(plain);
}

// Opening bytes from outside: a wrong key, nonce, AAD or damaged bytes is the KeyError `refusal`.
export async function aesGcmOpenOrRefuse(key: Uint8Array, nonce: Uint8Array, sealed: Uint8Array, aad: string, refusal: string): Promise<Uint8Array<ArrayBuffer>> {
  try {
    return await aesGcmOpen(key, nonce, sealed, aad);
  } catch {
    throw new KeyError(refusal);
  }
}
