// File names of a list of intents through the name resolver: four workers take the entries in
// order and every entry keeps its place. A sealed name that cannot be opened shows as the intent
// id (the resolver's answer); a failed resolution keeps the listed name.
import type { IntentNameResolver } from "../../../keys/nameResolver";
import { boundedMap } from "../../../lib/boundedMap";
import type { AssetRecord } from "../../store/types";

export const NAME_WORKERS = 4;

const lower = (v: unknown) => (typeof v === "string" ? v.trim().toLowerCase() : "");
const text = (v: unknown) => (typeof v === "string" ? v : "");

// The local file name of the stored file with that intent id, if the state holds one.
export function localNameOf(assets: readonly AssetRecord[], intentId: string): string {
  const id = lower(intentId);
  if (id === "") return "";
  return text(assets.find((a) => lower(a.intentId) === id)?.fileName);
}

export async function resolveNames<T extends { intentId?: unknown; fileName?: unknown; fileRoot?: unknown }>(
  rows: readonly T[],
  resolver: IntentNameResolver | null,
  assets: readonly AssetRecord[],
  workers = NAME_WORKERS,
): Promise<T[]> {
  if (!resolver || rows.length === 0) return [...rows];
  return boundedMap(rows, workers, async (row) => {
    const intentId = text(row.intentId);
    try {
      const item: Parameters<IntentNameResolver["resolve"]>[0] = { intentId, fileName: text(row.fileName) };
      if (text(row.fileRoot) !== "") item.fileRoot = text(row.fileRoot);
      const local = localNameOf(assets, intentId);
      if (local !== "") item.localName = local;
      const name = await resolver.resolve(item);
      if (name !== "" && name !== row.fileName) return { ...row, fileName: name };
    } catch {
      // The listed name stays.
    }
    return row;
  });
}
