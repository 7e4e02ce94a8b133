// Path segments and queries of gateway routes. A value from outside (an id in a link, an answer
// of another gateway) never changes which route is called: ids and heights must have their
// exact form, every other segment is encoded and may not be empty or a dot segment.
import { ApiError } from "./http/apiError";

const HEX64 = /^[0-9a-fA-F]{64}$/;
const DECIMAL = /^[0-9]{1,20}$/;

function refuse(what: string): ApiError {
  return new ApiError(`invalid ${what}`, { code: "invalid_path_segment" });
}

// Any text as one path segment. URL parsers resolve "." and "..", so those never pass, nor
// does an empty segment.
export function segment(value: unknown, what = "path segment"): string {
  if (typeof value !== "string" || value === "") throw refuse(what);
  if (value === "." || value === "..") throw refuse(what);
  // A literal "%" is itself encoded, so no "%2e" of the input reaches the URL parser.
  return encodeURIComponent(value);
}

// A 64-digit hexadecimal identifier (intents and manifests).
export function hexId(value: unknown, what = "id"): string {
  if (typeof value !== "string" || !HEX64.test(value)) throw refuse(what);
  return value;
}

// A block height in decimal.
export function height(value: unknown): string {
  if (typeof value === "number" && Number.isSafeInteger(value) && value >= 0) return String(value);
  if (typeof value === "string" && DECIMAL.test(value)) return value;
  throw refuse("block height");
}

export type QueryValue = string | number | boolean | undefined | null;

// "k=v" pairs of the set values, in the given order, each side encoded.
export function queryPairs(pairs: ReadonlyArray<readonly [string, QueryValue]>): string {
  return pairs
    .filter(([, v]) => v !== undefined && v !== null && v !== "" && v !== false)
    .map(([k, v]) => `${encodeURIComponent(k)}=${encodeURIComponent(String(v))}`)
    .join("&");
}

// "?" and the pairs, or nothing when none is set.
export function query(pairs: ReadonlyArray<readonly [string, QueryValue]>): string {
  const text = queryPairs(pairs);
  return text === "" ? "" : `?${text}`;
}
