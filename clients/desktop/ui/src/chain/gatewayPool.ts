// The gateways of one network in the order they are tried, the current one, and which one
// serves whole-file downloads.
import { normalizeGatewayUrl } from "./gatewayUrl";

export type GatewaySource = "builtin" | "chain";

export interface GatewayCandidate {
  url: string;
  sources: GatewaySource[];
  latencyMs?: number;
  downloadTarget?: boolean;
}

export const GATEWAY_POOL_RING_COOLDOWN_MS = 60_000;

export interface GatewayPoolOptions {
  now?: () => number;
  ringCooldownMs?: number;
}

export class GatewayPool {
  private candidates: GatewayCandidate[];
  private index = 0;
  private noDownloadURLs = new Set<string>();
  private readonly now: () => number;
  private readonly ringCooldownMs: number;
  private exhaustedAt: number | undefined;

  constructor(candidates: GatewayCandidate[], options: GatewayPoolOptions = {}) {
    this.candidates = candidates.map((c) => ({ ...c, sources: [...c.sources] }));
    this.now = options.now ?? (() => Date.now());
    this.ringCooldownMs = options.ringCooldownMs ?? GATEWAY_POOL_RING_COOLDOWN_MS;
    this.recordNoDownload(candidates);
  }

  current(): string | undefined {
    return this.candidates[this.index]?.url;
  }

  all(): GatewayCandidate[] {
    return this.candidates.map((c) => ({ ...c, sources: [...c.sources] }));
  }

  // Each gateway once in turn; past the end, nothing until the ring's cool-down has passed.
  failover(): string | undefined {
    if (this.index + 1 < this.candidates.length) {
      this.index += 1;
      return this.current();
    }
    const now = this.now();
    if (this.exhaustedAt === undefined) {
      this.exhaustedAt = now;
      return undefined;
    }
    if (now - this.exhaustedAt < this.ringCooldownMs) return undefined;
    this.exhaustedAt = undefined;
    this.index = 0;
    return this.current();
  }

  refresh(candidates: GatewayCandidate[]): void {
    if (candidates.length === 0) return;
    const current = this.current();
    this.recordNoDownload(candidates);
    this.candidates = candidates.map((c) => ({ ...c, sources: [...c.sources] }));
    const at = current === undefined ? -1 : this.candidates.findIndex((c) => c.url === current);
    this.index = at >= 0 ? at : 0;
    this.exhaustedAt = undefined;
  }

  recordNoDownload(candidates: GatewayCandidate[]): void {
    for (const c of candidates) {
      const url = normalizeGatewayUrl(c.url);
      if (url === undefined) continue;
      if (c.downloadTarget === false) this.noDownloadURLs.add(url);
      else if (c.downloadTarget === true) this.noDownloadURLs.delete(url);
    }
  }

  // The URL itself unless its gateway refuses downloads; then the fastest answering gateway that
  // serves them, or the URL itself when there is none.
  downloadBase(url: string): string {
    const normal = normalizeGatewayUrl(url);
    if (normal === undefined || !this.noDownloadURLs.has(normal)) return url;
    let best: GatewayCandidate | undefined;
    for (const c of this.candidates) {
      if (c.latencyMs === undefined || this.noDownloadURLs.has(c.url)) continue;
      if (best === undefined || c.latencyMs < (best.latencyMs ?? Infinity)) best = c;
    }
    return best?.url ?? url;
  }
}
