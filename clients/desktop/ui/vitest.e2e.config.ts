import { defineConfig } from "vitest/config";

// The end-to-end tests (test/e2e/*.e2e.test.ts): the built interface in headless Chromium
// against fakenet in node mode and real miners, driven from node. Never part of the unit runs
// (vitest.config.ts leaves test/e2e out); ctest runs each file as a test of its own.
export default defineConfig({
  test: {
    environment: "node",
    globals: true,
    include: ["test/e2e/**/*.e2e.test.ts"],
    // One browser and one network per file; the files of a run never share them.
    fileParallelism: false,
    testTimeout: 240_000,
    hookTimeout: 300_000,
  },
});
