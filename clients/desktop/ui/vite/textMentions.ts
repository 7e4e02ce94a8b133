// Which interface texts each part of the code can show, read from the sources: the texts of the
// first frame (what main.tsx reaches through static imports, everything loaded lazily that is
// not a page, and the strings of the native side) and, for each page loaded when first shown,
// the texts only that page's code names. A key is named by the code that holds it as a word
// (a literal, a table of keys, a comment) or by a template or sum that ends in its prefix
// (`tx_type_${kind}`, "tx_type_" + kind). A key named nowhere may come as data (an error kind
// from the native side), so it belongs to the first frame: a page's table holds only what is
// certainly its own.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";

export interface TextSplit {
  // The keys of the first frame's table.
  readonly frame: ReadonlySet<string>;
  // Each page's own keys, by its folder under src/pages.
  readonly pages: ReadonlyMap<string, ReadonlySet<string>>;
}

interface SourceFile {
  readonly imports: string[];
  readonly lazyImports: string[];
  readonly words: Set<string>;
  readonly prefixes: Set<string>;
}

const SOURCE = /\.(ts|tsx)$/;
const TEST = /\.test\.(ts|tsx)$/;
const NATIVE = /\.(cc|h)$/;
const WORD = /\b[a-z][a-z0-9]*(?:_[a-z0-9]+)+\b/g;
const TEMPLATE_PREFIX = /\b([a-z][a-z0-9]*(?:_[a-z0-9]+)*_)\$\{/g;
const SUM_PREFIX = /["']([a-z][a-z0-9]*(?:_[a-z0-9]+)*_)["']\s*\+/g;
const STATIC_IMPORT = /(?:^|[\s;])(?:import|export)\s+(?:[^"';]*?\s+from\s+)?["']([^"']+)["']/g;
const NATIVE_LITERAL = /"([a-z][a-z0-9]*(?:_[a-z0-9]+)+)"/g;
const LAZY_IMPORT = /\bimport\(\s*["']([^"']+)["']\s*\)/g;

function filesUnder(dir: string, wanted: RegExp): string[] {
  const out: string[] = [];
  for (const name of readdirSync(dir)) {
    const full = join(dir, name);
    if (statSync(full).isDirectory()) out.push(...filesUnder(full, wanted));
    else if (wanted.test(name)) out.push(full);
  }
  return out;
}

function resolveImport(from: string, spec: string): string | null {
  if (!spec.startsWith(".")) return null;
  const base = resolve(dirname(from), spec);
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, join(base, "index.ts"), join(base, "index.tsx")]) {
    try {
      if (SOURCE.test(candidate) && statSync(candidate).isFile()) return candidate;
    } catch {
      // not this one
    }
  }
  return null;
}

function matches(text: string, pattern: RegExp, group: number): string[] {
  return [...text.matchAll(pattern)].map((m) => m[group] ?? "");
}

function readSource(path: string): SourceFile {
  const text = readFileSync(path, "utf8");
  const resolved = (specs: string[]) => specs.map((s) => resolveImport(path, s)).filter((s): s is string => s !== null);
  return {
    imports: resolved(matches(text, STATIC_IMPORT, 1)),
    lazyImports: resolved(matches(text, LAZY_IMPORT, 1)),
    words: new Set(matches(text, WORD, 0)),
    prefixes: new Set([...matches(text, TEMPLATE_PREFIX, 1), ...matches(text, SUM_PREFIX, 1)]),
  };
}

function reach(roots: readonly string[], files: ReadonlyMap<string, SourceFile>): Set<string> {
  const seen = new Set<string>();
  const todo = [...roots];
  for (let path = todo.pop(); path !== undefined; path = todo.pop()) {
    if (seen.has(path)) continue;
    seen.add(path);
    todo.push(...(files.get(path)?.imports ?? []));
  }
  return seen;
}

function keysNamed(paths: Iterable<string>, files: ReadonlyMap<string, SourceFile>, keys: readonly string[]): Set<string> {
  const words = new Set<string>();
  const prefixes = new Set<string>();
  for (const path of paths) {
    const file = files.get(path);
    file?.words.forEach((w) => words.add(w));
    file?.prefixes.forEach((p) => prefixes.add(p));
  }
  return new Set(keys.filter((key) => words.has(key) || [...prefixes].some((p) => key.startsWith(p))));
}

// `uiDir` is the interface's folder (src/ under it), `nativeDir` the native side's sources, `keys`
// every key of the tables.
export function splitTexts(uiDir: string, nativeDir: string, keys: readonly string[]): TextSplit {
  const srcDir = join(uiDir, "src");
  const files = new Map<string, SourceFile>();
  for (const path of filesUnder(srcDir, SOURCE)) if (!TEST.test(path)) files.set(path, readSource(path));
  const pagesDir = join(srcDir, "pages");
  const pageOf = (path: string) => {
    const rel = relative(pagesDir, path);
    return rel.startsWith("..") ? null : (rel.split("/")[0] ?? null);
  };
  // The pages loaded when first shown are those the routes import lazily.
  const pageRoots = new Map<string, string>();
  for (const target of files.get(join(srcDir, "app", "routes", "pages.tsx"))?.lazyImports ?? []) {
    const page = pageOf(target);
    if (page !== null) pageRoots.set(page, target);
  }
  const pageRootSet = new Set(pageRoots.values());
  const otherLazyRoots = [...files.values()].flatMap((f) => f.lazyImports).filter((target) => !pageRootSet.has(target));
  const framePaths = reach([join(srcDir, "main.tsx"), ...otherLazyRoots], files);

  const nativeWords = new Set<string>();
  for (const path of filesUnder(nativeDir, NATIVE)) matches(readFileSync(path, "utf8"), NATIVE_LITERAL, 1).forEach((w) => nativeWords.add(w));
  const frameNamed = keysNamed(framePaths, files, keys);
  const pageNamed = new Map([...pageRoots].map(([page, root]) => [page, keysNamed(reach([root], files), files, keys)]));
  const onAPage = new Set([...pageNamed.values()].flatMap((named) => [...named]));
  const frame = new Set(keys.filter((key) => frameNamed.has(key) || nativeWords.has(key) || !onAPage.has(key)));
  const pages = new Map([...pageNamed].map(([page, named]) => [page, new Set([...named].filter((key) => !frame.has(key)))]));
  return { frame, pages };
}
