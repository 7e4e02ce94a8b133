import { afterEach, describe, expect, it, vi } from "vitest";
import { downloadBlob } from "./wire";

async function offeredBytes(run: () => void): Promise<{ bytes: Uint8Array; name: string; revoked: boolean }> {
  let blob: Blob | undefined;
  let revoked = false;
  let name = "";
  URL.createObjectURL = vi.fn((b: Blob) => {
    blob = b;
    return "blob:offered";
  });
  URL.revokeObjectURL = vi.fn(() => {
    revoked = true;
  });
  const click = vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
    name = this.download;
  });
  run();
  click.mockRestore();
  if (!blob) throw new Error("no blob offered");
  const offered = blob;
  const read = await new Promise<ArrayBuffer>((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as ArrayBuffer);
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(offered);
  });
  return { bytes: new Uint8Array(read), name, revoked };
}

describe("downloadBlob", () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ["one array", () => new Uint8Array([1, 2, 3, 4, 5])],
    ["the file's parts in order", () => [new Uint8Array([1, 2]), new Uint8Array([3]), new Uint8Array([4, 5])]],
  ])("offers %s as the file's bytes under its name and releases the URL", async (_, bytes) => {
    const offered = await offeredBytes(() => downloadBlob("report.bin", bytes()));
    expect([...offered.bytes]).toEqual([1, 2, 3, 4, 5]);
    expect(offered.name).toBe("report.bin");
    expect(offered.revoked).toBe(true);
    expect(document.querySelector("a[download]")).toBeNull();
  });
});
