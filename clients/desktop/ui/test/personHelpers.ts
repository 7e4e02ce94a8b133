// Page tests act as a person through the shared helpers of test/app/queries.ts (clickOn,
// typeInto, settle, until): a test may give one of them a shorter name, but never writes a
// click, typing or settling of its own beside them.
import { readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";

export interface OwnHelper {
  file: string;
  name: string;
}

const DEFINITION = /^[ \t]*(?:export\s+)?(?:async\s+)?(?:const|let|function)\s+(click|settle|type|typeInto|press|fill)\b/gm;
const SHARED = /\b(clickOn|typeInto|settleTurns|until)\b/;

// The click, typing and settling helpers `source` writes itself: those whose definition does not
// go through a shared helper.
export function ownHelpers(file: string, source: string): OwnHelper[] {
  const found: OwnHelper[] = [];
  for (const match of source.matchAll(DEFINITION)) {
    const name = match[1]!;
    const start = (match.index ?? 0) + match[0].length;
    const body = statementAt(source, start);
    const shared = SHARED.test(body) || (name !== "settle" && /\bsettle\(/.test(body));
    if (!shared) found.push({ file, name });
  }
  return found;
}

// The rest of the statement that begins before `start`: to its ";" or the end of its line,
// whatever its brackets hold in between.
function statementAt(source: string, start: number): string {
  let depth = 0;
  for (let i = start; i < source.length; i++) {
    const c = source[i]!;
    if (c === "{" || c === "(" || c === "[") depth++;
    else if (c === "}" || c === ")" || c === "]") depth--;
    else if (depth === 0 && (c === ";" || c === "\n") && !/=>?\s*$/.test(source.slice(start, i))) return source.slice(start, i);
  }
  return source.slice(start);
}

// Every component test (*.test.tsx) under `srcRoot`, with its path from there.
export function componentTests(srcRoot: string): { file: string; text: string }[] {
  const out: { file: string; text: string }[] = [];
  const walk = (dir: string) => {
    for (const name of readdirSync(dir)) {
      const full = path.join(dir, name);
      if (statSync(full).isDirectory()) walk(full);
      else if (name.endsWith(".test.tsx")) out.push({ file: path.relative(srcRoot, full).split(path.sep).join("/"), text: readFileSync(full, "utf8") });
    }
  };
  walk(srcRoot);
  return out.sort((a, b) => a.file.localeCompare(b.file));
}
