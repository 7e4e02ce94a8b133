// Small list and file helpers of the data flows.

interface IntentWithTime {
  created_at_unix?: number;
}

// A copy sorted newest first when every intent carries a positive creation time;
// otherwise the list as the gateway gave it.
export function newestIntentsFirst<T extends IntentWithTime>(intents: T[]): T[] {
  const dated = intents.every((i) => typeof i.created_at_unix === "number" && i.created_at_unix > 0);
  if (!dated) return intents;
  return [...intents].sort((a, b) => (b.created_at_unix as number) - (a.created_at_unix as number));
}

// Offers the bytes as a file download under `fileName`: one array, or the file's parts in order
// (the Blob copies each once, no joined copy made first). The object URL is released at once;
// the browser keeps the blob alive until the download has read it.
export function downloadBlob(fileName: string, bytes: Uint8Array<ArrayBuffer> | readonly BlobPart[]): void {
  const parts = bytes instanceof Uint8Array ? [bytes] : [...bytes];
  const url = URL.createObjectURL(new Blob(parts));
  try {
    const link = document.createElement("a");
    link.href = url;
    link.download = fileName;
    link.rel = "noopener";
    document.body.appendChild(link);
    link.click();
    link.remove();
  } finally {
    URL.revokeObjectURL(url);
  }
}
