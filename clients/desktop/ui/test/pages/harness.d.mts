// Types of harness.mjs for the TypeScript tests that share it.
import type { BrowserContext } from "playwright-core";

export const CHROMIUM: string;
export function serveStatic(root: string): Promise<{ origin: string; close: () => Promise<void> }>;
export function launchBrowser(options?: Record<string, unknown>): Promise<{ context: BrowserContext; close: () => Promise<void> }>;
export function staysLocal(url: string, origin: string): boolean;
export const FIRST_RENDER_PROBE: string;
export const OVERVIEW_PAINT_PROBE: string;
