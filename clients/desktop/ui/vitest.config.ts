import { defineConfig } from "vitest/config";
import { textParts } from "./vite/textParts";

export default defineConfig({
  plugins: [textParts()],
  test: {
    environment: "jsdom",
    globals: true,
    include: ["src/**/*.test.ts", "src/**/*.test.tsx", "test/**/*.test.ts", "test/**/*.test.tsx"],
    exclude: ["node_modules", "dist", "test/pages/**", "test/e2e/**"],
    setupFiles: ["test/setup.ts"],
    restoreMocks: true,
    // Generous for a loaded machine; no test waits on time it does not control.
    testTimeout: 30_000,
  },
});
