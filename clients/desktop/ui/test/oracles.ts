// Runs one of the repository's independent oracles (testing/oracles: cosmjs-types, ethers) from
// a test: installs its pinned packages once when they are missing, then hands it a JSON input
// on standard input and reads its JSON answer.
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const REPO_ROOT = resolve(fileURLToPath(new URL(".", import.meta.url)), "../../../..");

export function runOracle(name: "cosmos" | "eth", script: string, packages: string[], input: unknown): unknown {
  const dir = resolve(REPO_ROOT, "testing/oracles", name);
  const install = spawnSync("bash", [resolve(REPO_ROOT, "testing/oracles/install_once.sh"), dir, ...packages], { encoding: "utf8" });
  if (install.status !== 0) throw new Error(`oracle ${name} did not install: ${install.stderr}`);
  const run = spawnSync("node", [resolve(dir, script)], { input: JSON.stringify(input), encoding: "utf8", cwd: dir });
  if (run.status !== 0) throw new Error(`oracle ${name}/${script} failed: ${run.stderr}`);
  return JSON.parse(run.stdout) as unknown;
}

export function vectorFile(relative: string): unknown {
  return JSON.parse(readFileSync(resolve(REPO_ROOT, relative), "utf8")) as unknown;
}
