// The gateway speaks snake_case JSON; the interface builds camelCase objects.

export function toWireKey(name: string): string {
  return name
    .replaceAll("CIDs", "Cids")
    .replaceAll("CID", "Cid")
    .replaceAll("ID", "Id")
    .replace(/([a-z0-9])([A-Z])/g, "$1_$2")
    .toLowerCase();
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (typeof value !== "object" || value === null) return false;
  const proto = Object.getPrototypeOf(value) as unknown;
  return proto === Object.prototype || proto === null;
}

export function toWirePayload(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(toWirePayload);
  if (!isPlainObject(value)) return value;
  const out: Record<string, unknown> = {};
  for (const [key, inner] of Object.entries(value)) out[toWireKey(key)] = toWirePayload(inner);
  return out;
}
