import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { textParts } from "./vite/textParts";

// The build is served by the desktop shell from its own secure scheme, so every asset
// path is relative and nothing is fetched from anywhere but the bundle itself.
export default defineConfig({
  base: "./",
  plugins: [react(), textParts()],
  // The text tables come as JSON.parse of one string: half the size of an object literal with
  // named exports, and parsed faster.
  json: { namedExports: false, stringify: true },
  // Every script is written in ASCII, other characters as escapes: WebKit runs a script whose
  // bytes are all ASCII from the bytes it received, where any other character has it keep a
  // decoded copy of the whole file besides (two bytes a character past Latin-1), made again
  // whenever it compiles more of the script after a minute without.
  esbuild: { charset: "ascii" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    assetsInlineLimit: 0,
    sourcemap: false,
  },
  // The segment encoding worker is started as a module worker beside the main script.
  worker: {
    format: "es",
  },
  server: {
    host: "127.0.0.1",
    strictPort: false,
  },
});
