import { defineConfig } from "vitest/config";

// The downloads end to end run alone (ctest desktop_ui_e2e_downloads): fakenet's node mode,
// three real miners and headless Chromium, in Node's own environment.
export default defineConfig({
  test: {
    environment: "node",
    globals: true,
    include: ["test/e2e/downloads*.e2e.ts"],
    // Each upload waits on the node's blocks; the browser and the build take their time on a
    // loaded machine. No step waits on time it does not control.
    testTimeout: 180_000,
    hookTimeout: 300_000,
    fileParallelism: false,
  },
});
