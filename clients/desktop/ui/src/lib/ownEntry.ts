// The value a table holds under `key` itself, never one inherited from Object's
// prototype ("constructor", "toString"), so a key from outside cannot reach them.
export function ownEntry<V>(table: Readonly<Record<string, V>>, key: string): V | undefined {
  return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
}
