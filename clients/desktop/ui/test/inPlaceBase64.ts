import { Buffer } from "node:buffer";

// An array with the webview's in-place decoder (Uint8Array.prototype.setFromBase64, which Node
// lacks): it writes whole 3-byte groups while they fit and says how much text it read.
export function withInPlaceDecoder(length: number): Uint8Array {
  const into = new Uint8Array(length).fill(0xee);
  Object.defineProperty(into, "setFromBase64", {
    value(this: Uint8Array, text: string) {
      let read = 0;
      let written = 0;
      while (read < text.length) {
        const group = Buffer.from(text.slice(read, read + 4), "base64");
        if (written + group.length > this.length) break;
        this.set(group, written);
        written += group.length;
        read += 4;
      }
      return { read, written };
    },
  });
  return into;
}
