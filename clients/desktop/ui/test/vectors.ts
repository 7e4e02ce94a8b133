// Reads one of the repository's committed vector files (testing/vectors), which the
// independent oracles under testing/oracles compute and check.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";

export function readVectorFile<T>(name: string): T {
  return JSON.parse(readFileSync(resolve(__dirname, "../../../../testing/vectors", name), "utf8")) as T;
}
