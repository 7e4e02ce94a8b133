// The bytes the fake shell saved at `path` (a download's end), read from the page.
import type { Page } from "playwright-core";

export async function savedBytes(page: Page, path: string): Promise<Uint8Array> {
  const b64 = await page.evaluate((p) => {
    const bytes = window.__shell!.files.saved(p);
    if (!bytes) return null;
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }, path);
  expect(b64, `saved file ${path}`).not.toBeNull();
  return new Uint8Array(Buffer.from(b64!, "base64"));
}
