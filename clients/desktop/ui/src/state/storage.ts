// Local storage as the state layer uses it: a read that fails acts as if the key were absent;
// a write that fails throws the storage's error to the caller.

export function readKey(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeKey(key: string, value: string): void {
  window.localStorage.setItem(key, value);
}

// A write whose failure only loses a preference.
export function writeKeyQuietly(key: string, value: string): void {
  try {
    writeKey(key, value);
  } catch {
    // The preference stays as it was.
  }
}

export function readJson(key: string): unknown {
  const text = readKey(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}
