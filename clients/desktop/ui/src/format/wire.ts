// Small request and file helpers of the data pages.

const WIRE_TIMEOUT_MS = 15_000;
const WIRE_TIMEOUT_TEXT = "request timed out after 15s";

// GET of base (without a trailing "/") + path with a 15 s time-out. A failed status
// fails with the body text, or "HTTP <status>" when the body is empty; an empty body
// gives undefined, else the parsed JSON.
export async function getWire(baseUrl: string, path: string, fetchImpl: typeof fetch = fetch): Promise<unknown> {
  const url = baseUrl.replace(/\/+$/, "") + path;
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), WIRE_TIMEOUT_MS);
  try {
    let response: Response;
    let text: string;
    try {
      response = await fetchImpl(url, { method: "GET", signal: controller.signal });
      text = await response.text();
    } catch (error) {
      if (controller.signal.aborted) throw new Error(WIRE_TIMEOUT_TEXT);
      throw error;
    }
    if (!response.ok) throw new Error(text.trim() ? text : `HTTP ${response.status}`);
    if (!text.trim()) return undefined;
    return JSON.parse(text);
  } finally {
    clearTimeout(timer);
  }
}

export function nowUnix(): number {
  return Math.floor(Date.now() / 1000);
}

export interface IntentWithTime {
  created_at_unix?: number;
}

// A copy sorted newest first when every intent carries a positive creation time;
// otherwise the list as the gateway gave it.
export function newestIntentsFirst<T extends IntentWithTime>(intents: T[]): T[] {
  const dated = intents.every((i) => typeof i.created_at_unix === 'number' && i.created_at_unix > 0);
  if (!dated) return intents;
  return [...intents].sort((a, b) => (b.created_at_unix as number) - (a.created_at_unix as number));
}

export function normalizeIntentId(asset: { intentId?: string | null; id?: string | null }): string {
  return asset.intentId || asset.id || '';
}

// Offers the bytes as a file download under `fileName`; the object URL is released
// at once, the browser keeps the blob alive until the download has read it.
export function downloadBlob(fileName: string, bytes: BlobPart): void {
  const url = URL.createObjectURL(new Blob([bytes]));
  try {
    const link = document.createElement('a');
    link.href = url;
    link.download = fileName;
    link.rel = 'noopener';
    document.body.appendChild(link);
    link.click();
    link.remove();
  } finally {
    URL.revokeObjectURL(url);
  }
}
