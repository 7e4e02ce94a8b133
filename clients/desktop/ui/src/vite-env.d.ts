/// <reference types="vite/client" />

declare module "virtual:text-parts" {
  const parts: Readonly<Record<string, Readonly<Record<"en" | "zh", () => Promise<{ default: unknown }>>>>>;
  export default parts;
}
