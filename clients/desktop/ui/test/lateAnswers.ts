// Finds hand-written flags for late answers: a component or hook that keeps a boolean of its own
// (`let live = true`, `const mounted = useRef(true)`) and flips it in an effect's clean-up, so an
// answer arriving afterwards is dropped by that flag instead of by the request guard.
import { readFileSync, readdirSync, statSync } from "node:fs";
import path from "node:path";

export interface LateAnswerFlag {
  file: string;
  flag: string;
}

// The block that follows `return () =>` (braces or parentheses), or "" when none does.
function cleanupBody(text: string, from: number): string {
  const open = text.slice(from).search(/\S/) + from;
  const opener = text[open];
  const closer = opener === "{" ? "}" : opener === "(" ? ")" : "";
  if (closer === "") return text.slice(open, text.indexOf("\n", open));
  let depth = 0;
  for (let i = open; i < text.length; i++) {
    if (text[i] === opener) depth += 1;
    else if (text[i] === closer && --depth === 0) return text.slice(open, i + 1);
  }
  return text.slice(open);
}

export function lateAnswerFlags(file: string, source: string): LateAnswerFlag[] {
  const text = source.replace(/\/\/[^\n]*/g, "");
  if (!/from "react"/.test(text)) return [];
  const booleans = new Set<string>();
  for (const m of text.matchAll(/\blet\s+(\w+)\s*=\s*(?:true|false)\s*;/g)) booleans.add(m[1]!);
  for (const m of text.matchAll(/\bconst\s+(\w+)\s*=\s*useRef(?:<boolean>)?\(\s*(?:true|false)\s*\)/g)) booleans.add(`${m[1]!}.current`);
  const found = new Set<string>();
  for (const m of text.matchAll(/return\s*\(\s*\)\s*=>/g)) {
    const body = cleanupBody(text, m.index + m[0].length);
    for (const a of body.matchAll(/([\w]+(?:\.current)?)\s*=\s*(?:true|false)\b/g)) if (booleans.has(a[1]!)) found.add(a[1]!);
  }
  return [...found].sort().map((flag) => ({ file, flag }));
}

// Every interface source file (tests left out) under `srcRoot`, with its path from there.
export function interfaceSources(srcRoot: string): { file: string; text: string }[] {
  const out: { file: string; text: string }[] = [];
  const walk = (dir: string) => {
    for (const name of readdirSync(dir)) {
      const full = path.join(dir, name);
      if (statSync(full).isDirectory()) walk(full);
      else if (/\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) && !name.endsWith(".d.ts"))
        out.push({ file: path.relative(srcRoot, full).split(path.sep).join("/"), text: readFileSync(full, "utf8") });
    }
  };
  walk(srcRoot);
  return out.sort((a, b) => a.file.localeCompare(b.file));
}
