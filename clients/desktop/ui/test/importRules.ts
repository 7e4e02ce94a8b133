// The web interface's import rules, as a function over the graph of its source files, so that a
// test can run it over the real tree and over small made-up graphs.
//
// A file is named by its path under src/ ("app/App.tsx", "pages/dashboard/DashboardPage.tsx");
// an import is a file of src/ or a package name ("react", "lucide-react"); `named` lists the
// names a file imports by name, each with the file it takes it from.
import { readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";

export interface SourceFile {
  file: string;
  imports: string[];
  named?: { from: string; name: string }[];
  // What loads with the file: its imports but those of types alone and those of import().
  loads?: string[];
}

export interface Violation {
  file: string;
  imported: string;
  rule: string;
}

// The engines: transfer, chain, key and mining logic that runs without a screen.
export const ENGINES = ["uploads", "downloads", "chain", "keys", "keychain", "mining", "network"] as const;
const SCREEN_PACKAGES = ["react", "react-dom", "lucide-react", "lottie-web"];
// What an engine never imports: the screen, its texts, and the layers that hold the desktop's
// state and its gates (those come in as parameters).
const ENGINE_BANNED_FOLDERS = ["texts", "app", "pages", "state", "security", "ui", "shell"];
// What a page never imports: the native side, the state document, the security layer and the
// HTTP client; its data and actions come from the store and the flows.
const PAGE_BANNED_FOLDERS = ["bridge", "state", "security"];
const PAGE_BANNED_PREFIXES = ["chain/http/", "chain/gatewayPool.ts"];
// Nor the key operations that write to the chain (keychain/, but for its rules, which reach no
// chain) or the chain's readers: the page's flows run them.
const PAGE_BANNED_CHAIN_WORK = ["keychain/", "chain/readers.ts"];
const PAGE_ALLOWED_CHAIN_RULES = ["keychain/agentRules.ts"];
// A flow of the root reaches the desktop only through the services it is given: never the
// bridge's install, the security layer's singletons or the state layer's files that call the
// native side (its signers, its sealing by the secret store, the kept state, the bundle store).
const STATE_ON_THE_DESKTOP = ["state/signers.ts", "state/sealing.ts", "state/keptState.ts", "state/uploadBundle.ts"];
const FLOW_BANNED = (imported: string) => imported === "bridge/install.ts" || top(imported) === "security" || STATE_ON_THE_DESKTOP.includes(imported);
// Nor does a flow or a page take the desktop's implementation of a service itself (the
// desktop's root, agent key, security or mining services, the bridge, the paid run over the
// desktop's queue, the PIN checks over the key file): it gets them from `useApp().services`.
const DESKTOP_IMPLEMENTATION = (from: string, name: string) => (from.startsWith("app/services/") || top(from) === "bridge") && (/^(desktop|getDesktop)[A-Z]/.test(name) || name === "runPaid");
const DESKTOP_IMPLEMENTATION_FILES = ["app/services/pinChecks.ts"];
const reachesDesktop = (file: string) => file.startsWith("app/flows/") || file.startsWith("pages/");

const top = (file: string) => file.split("/")[0] ?? "";
const isPackage = (imported: string) => !imported.includes(".") || !/\.(ts|tsx|css|json|svg|png)$/.test(imported);
const packageName = (imported: string) => (imported.startsWith("@") ? imported.split("/").slice(0, 2).join("/") : (imported.split("/")[0] ?? ""));
const pageOf = (file: string) => (file.startsWith("pages/") ? (file.split("/")[1] ?? "") : null);

function ruleBroken(file: string, imported: string): string | null {
  const from = top(file);
  if (isPackage(imported)) {
    if ((ENGINES as readonly string[]).includes(from) && SCREEN_PACKAGES.includes(packageName(imported))) return "an engine imports no React or other screen package";
    return null;
  }
  const to = top(imported);
  if (to === "testing" && from !== "testing") return "only tests import the fakes of testing/";
  if ((ENGINES as readonly string[]).includes(from) && ENGINE_BANNED_FOLDERS.includes(to)) return `an engine imports nothing of ${to}/`;
  if (reachesDesktop(file) && DESKTOP_IMPLEMENTATION_FILES.includes(imported)) return "a flow or page reaches the desktop only through useApp().services";
  const page = pageOf(file);
  if (page !== null) {
    if (PAGE_BANNED_FOLDERS.includes(to)) return `a page imports nothing of ${to}/`;
    if (PAGE_BANNED_PREFIXES.some((p) => imported.startsWith(p))) return "a page never calls the HTTP client itself";
    if (PAGE_BANNED_CHAIN_WORK.some((p) => imported.startsWith(p)) && !PAGE_ALLOWED_CHAIN_RULES.includes(imported)) return "a page writes to and reads the chain only through its flows";
    const other = pageOf(imported);
    if (other !== null && other !== page) return "a page imports no other page";
    if (imported === "app/App.tsx" || imported.startsWith("app/routes/")) return "a page imports no frame or route table";
    return null;
  }
  if (file.startsWith("app/flows/") && FLOW_BANNED(imported)) return "a flow reaches the desktop only through its services";
  if (from === "app" || file === "main.tsx") return null;
  if (to === "app") return "only the frame, its pages and the entry import app/";
  if (to === "pages") return "only app/ imports pages";
  return null;
}

export function importViolations(files: readonly SourceFile[]): Violation[] {
  const out: Violation[] = [];
  for (const { file, imports, named } of files) {
    for (const imported of imports) {
      const rule = ruleBroken(file, imported);
      if (rule) out.push({ file, imported, rule });
    }
    if (!reachesDesktop(file)) continue;
    for (const { from, name } of named ?? []) {
      if (DESKTOP_IMPLEMENTATION(from, name)) out.push({ file, imported: `${from}#${name}`, rule: "a flow or page reaches the desktop only through useApp().services" });
    }
  }
  return out;
}

// The packages the first frame never brings: the signing curve, the logo animation's player and
// the QR code writer load only with the parts that need them.
export const LATER_PACKAGES = ["@noble/curves", "lottie-web", "qrcode"] as const;

// The files and packages that load with `root`, itself included.
export function loadedWith(files: readonly SourceFile[], root: string): Set<string> {
  const loads = new Map(files.map((f) => [f.file, f.loads ?? []]));
  const seen = new Set<string>();
  const todo = [root];
  for (let file = todo.pop(); file !== undefined; file = todo.pop()) {
    if (seen.has(file)) continue;
    seen.add(file);
    todo.push(...(loads.get(file) ?? []));
  }
  return seen;
}

// Each package of LATER_PACKAGES that loads with the entry `root`, with the file importing it.
export function firstFrameLaterParts(files: readonly SourceFile[], root = "main.tsx"): string[] {
  const first = loadedWith(files, root);
  return files
    .filter((f) => first.has(f.file))
    .flatMap((f) => (f.loads ?? []).filter((i) => isPackage(i) && (LATER_PACKAGES as readonly string[]).includes(packageName(i))).map((i) => `${f.file} -> ${i}`));
}

// Every cycle of file imports, each as the files along it (Tarjan's strongly connected
// components; a component of more than one file, or a file importing itself, is a cycle).
export function importCycles(files: readonly SourceFile[]): string[][] {
  const edges = new Map(files.map((f) => [f.file, f.imports.filter((i) => !isPackage(i))]));
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const cycles: string[][] = [];
  let next = 0;
  const visit = (v: string) => {
    index.set(v, next);
    low.set(v, next);
    next++;
    stack.push(v);
    onStack.add(v);
    for (const w of edges.get(v) ?? []) {
      if (!edges.has(w)) continue;
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v)!, low.get(w)!));
      } else if (onStack.has(w)) {
        low.set(v, Math.min(low.get(v)!, index.get(w)!));
      }
    }
    if (low.get(v) === index.get(v)) {
      const component: string[] = [];
      let w: string;
      do {
        w = stack.pop()!;
        onStack.delete(w);
        component.push(w);
      } while (w !== v);
      if (component.length > 1 || (edges.get(v) ?? []).includes(v)) cycles.push(component.sort());
    }
  };
  for (const f of files) if (!index.has(f.file)) visit(f.file);
  return cycles;
}

// import/export ... from "x", import "x", import("x"); type-only imports count too, since a
// circle of types is still a circle of files.
const IMPORT_PATTERN = /(?:^|[\s;])(?:import|export)\s+(?:type\s+)?(?:[\w*${}\s,]*?\s+from\s+)?["']([^"']+)["']|import\(\s*["']([^"']+)["']\s*\)/g;
// The names between the braces of an import or export by name (a type-only one included).
// The same with what is imported (null for import "x"), for the imports that load with a file.
const LOADING_PATTERN = /(?:^|[\s;])(?:import|export)\s+(type\s+)?(?:([\w*${}\s,]*?)\s+from\s+)?["']([^"']+)["']/g;
const namesInBraces = (clause: string) =>
  clause
    .trim()
    .slice(1, -1)
    .split(",")
    .map((n) => n.trim())
    .filter((n) => n !== "");
// An import of types alone: "import type", or names between braces that are all types.
const typesAlone = (typeKeyword: string | undefined, clause: string | undefined) =>
  typeKeyword !== undefined || (clause !== undefined && /^\{[^}]*\}$/.test(clause.trim()) && namesInBraces(clause).every((n) => /^type\s/.test(n)));
const NAMED_PATTERN = /(?:^|[\s;])(?:import|export)\s+(?:type\s+)?(?:[\w$]+\s*,\s*)?\{([^}]*)\}\s*from\s*["']([^"']+)["']/g;
const namesIn = (list: string) =>
  list
    .split(",")
    .map((n) =>
      n
        .trim()
        .replace(/^type\s+/, "")
        .split(/\s+as\s+/)[0]!
        .trim(),
    )
    .filter((n) => n !== "");

function resolveImport(srcRoot: string, fromFile: string, spec: string): string {
  if (!spec.startsWith(".")) return spec;
  const base = path.resolve(path.dirname(path.join(srcRoot, fromFile)), spec);
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, path.join(base, "index.ts"), path.join(base, "index.tsx")]) {
    try {
      if (statSync(candidate).isFile()) return path.relative(srcRoot, candidate).split(path.sep).join("/");
    } catch {
      // Try the next form.
    }
  }
  return path.relative(srcRoot, base).split(path.sep).join("/");
}

// The production sources under `srcRoot` (tests and test helpers are left out: they may use
// anything) with their resolved imports.
export function readSources(srcRoot: string): SourceFile[] {
  const out: SourceFile[] = [];
  const walk = (dir: string) => {
    for (const name of readdirSync(dir)) {
      const full = path.join(dir, name);
      if (statSync(full).isDirectory()) {
        walk(full);
        continue;
      }
      if (!/\.(ts|tsx)$/.test(name) || /\.test\.tsx?$/.test(name) || name.endsWith(".d.ts")) continue;
      const file = path.relative(srcRoot, full).split(path.sep).join("/");
      const text = readFileSync(full, "utf8").replace(/\/\/[^\n]*/g, "");
      const imports = new Set<string>();
      for (const m of text.matchAll(IMPORT_PATTERN)) {
        const spec = m[1] ?? m[2];
        if (spec && !spec.endsWith(".css")) imports.add(resolveImport(srcRoot, file, spec));
      }
      const named: { from: string; name: string }[] = [];
      for (const m of text.matchAll(NAMED_PATTERN)) {
        const from = resolveImport(srcRoot, file, m[2]!);
        for (const name of namesIn(m[1]!)) named.push({ from, name });
      }
      const loads = new Set<string>();
      for (const m of text.matchAll(LOADING_PATTERN)) {
        if (!m[3]!.endsWith(".css") && !typesAlone(m[1], m[2])) loads.add(resolveImport(srcRoot, file, m[3]!));
      }
      out.push({ file, imports: [...imports], named, loads: [...loads] });
    }
  };
  walk(srcRoot);
  return out.sort((a, b) => a.file.localeCompare(b.file));
}
