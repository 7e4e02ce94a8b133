// The interface's script (the chunk holding `entry`), which the page's entry loads only once the
// entry page's splash has been painted, fetched meanwhile: the entry page names it for preloading
// as a script (fetched, not parsed or run), so the entry's import finds it already here.
import type { Plugin } from "vite";

export function preloadInterface(entry: string): Plugin {
  return {
    name: "zelk-preload-interface",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(_html, ctx) {
        const chunk = Object.values(ctx.bundle ?? {}).find((c) => c.type === "chunk" && c.moduleIds.some((id) => id.endsWith(entry)));
        // Only on the page whose entry loads it.
        if (!chunk || !ctx.chunk?.dynamicImports.includes(chunk.fileName)) return [];
        return [{ tag: "link", attrs: { rel: "preload", as: "script", crossorigin: true, href: `./${chunk.fileName}` }, injectTo: "head" }];
      },
    },
  };
}
