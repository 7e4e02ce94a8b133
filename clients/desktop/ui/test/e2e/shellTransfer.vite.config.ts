import { resolve } from "node:path";
import { defineConfig, mergeConfig } from "vite";
import base from "../../vite.config";

// The build of the desktop shell's transfer page (test/e2e/shellTransfer.tsx) for the shell's
// window test; its page is shellTransfer.html in the output folder. Never shipped.
export default mergeConfig(
  base,
  defineConfig({
    root: __dirname,
    build: {
      rollupOptions: {
        input: { shellTransfer: resolve(__dirname, "shellTransfer.html") },
      },
    },
  }),
);
