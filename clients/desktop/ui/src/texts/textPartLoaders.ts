// The loaders of the text tables' parts, made at build time from the tables and the code
// (vite/textParts.ts): "frame" holds the texts of the first frame, each page's part the texts
// only that page shows, by the page's folder under src/pages.
import parts from "virtual:text-parts";

export type TextPartLoaders = Readonly<Record<string, Readonly<Record<"en" | "zh", () => Promise<{ default: unknown }>>>>>;

export const TEXT_PART_LOADERS: TextPartLoaders = parts;
