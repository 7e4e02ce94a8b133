// The request guard is the one way the interface drops late answers: no component or hook keeps
// a flag of its own for it. The finder is tried on small made-up sources too (a rule that never
// fires would pass the real tree as well).
import path from "node:path";
import { fileURLToPath } from "node:url";
import { interfaceSources, lateAnswerFlags } from "./lateAnswers";

const SRC = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../src");

describe("late answers in src/", () => {
  it("are dropped by the request guard only", () => {
    const sources = interfaceSources(SRC);
    expect(sources.length).toBeGreaterThan(200);
    const flags = sources.flatMap((s) => lateAnswerFlags(s.file, s.text)).map((f) => `${f.file}: ${f.flag}`);
    expect(flags).toEqual([]);
  });
});

describe("the late answer flag finder", () => {
  const react = 'import { useEffect, useRef } from "react";\n';
  const cases: { name: string; source: string; flags: string[] }[] = [
    {
      name: "a live flag cleared in a braced clean-up",
      source: `${react}useEffect(() => {\n  let live = true;\n  void read().then((v) => live && set(v));\n  return () => {\n    live = false;\n    stop();\n  };\n}, []);`,
      flags: ["live"],
    },
    {
      name: "a flag cleared in a one-line clean-up",
      source: `${react}useEffect(() => { let cancelled = false; read().then(() => { if (!cancelled) go(); }); return () => (cancelled = true); });`,
      flags: ["cancelled"],
    },
    {
      name: "a mounted ref",
      source: `${react}const mounted = useRef(true);\nuseEffect(() => () => {}, []);\nuseEffect(() => {\n  return () => {\n    mounted.current = false;\n  };\n}, []);`,
      flags: ["mounted.current"],
    },
    {
      name: "the request guard",
      source: `${react}useEffect(() => {\n  const guard = createRequestGuard();\n  void guard.run("x", read, { onSuccess: set });\n  return guard.invalidate;\n}, []);`,
      flags: [],
    },
    {
      name: "a flag set outside any clean-up",
      source: `${react}let running = false;\nconst go = async () => {\n  running = true;\n  await work();\n  running = false;\n};\nuseEffect(() => {\n  return () => stop();\n}, []);`,
      flags: [],
    },
    { name: "a file without React", source: "let stopped = false;\nexport function watch() {\n  return () => {\n    stopped = true;\n  };\n}", flags: [] },
    { name: "a flag named in a comment only", source: `${react}useEffect(() => {\n  return () => {\n    // live = false;\n    stop();\n  };\n}, []);\nlet live = true;`, flags: [] },
  ];
  it.each(cases)("$name", ({ source, flags }) => {
    expect(lateAnswerFlags("x.tsx", source).map((f) => f.flag)).toEqual(flags);
  });
});
