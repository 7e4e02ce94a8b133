// The digest of an upload bundle's manifest: SHA-256 of its JSON text, in lower-case hex.
import { sha256 } from "@noble/hashes/sha2";
import { utf8Bytes } from "../../encoding/base64";
import { bytesToHexString } from "../../encoding/hex";

export function bundleManifestDigest(manifestJson: string): string {
  return bytesToHexString(sha256(utf8Bytes(manifestJson)));
}
