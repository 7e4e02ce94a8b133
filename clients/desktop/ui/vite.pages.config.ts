import { resolve } from "node:path";
import { defineConfig, mergeConfig } from "vite";
import base from "./vite.config";

// The page checks' build: the interface itself plus the pages of shared pieces and of
// the mining views and the agent keys page that the checks drive with real keys and clicks. Never shipped (the
// desktop_ui target builds with vite.config.ts alone).
export default mergeConfig(
  base,
  defineConfig({
    build: {
      rollupOptions: {
        input: {
          index: resolve(__dirname, "index.html"),
          pieces: resolve(__dirname, "test/pages/fixtures/pieces.html"),
          mining: resolve(__dirname, "test/pages/fixtures/mining.html"),
          agentkeys: resolve(__dirname, "test/pages/fixtures/agentkeys.html"),
          errorpage: resolve(__dirname, "test/pages/fixtures/errorpage.html"),
        },
      },
    },
  }),
);
