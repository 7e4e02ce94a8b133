// The settings page's rules: which gateway may be saved (its chain id must be one of this
// network's, "zelk-" and the network's expected id), which spare gateway may be added, and the
// about tab's technology line and the governance portal's report form.
import { expectedChainIdForNetwork, normalizeChainId } from "../../chain/chainId";
import { extraGatewayError, MAX_EXTRA_GATEWAYS } from "../../chain/extraGateways";
import { PORTAL_BASE } from "../../chain/portalUrls";

export const CHAIN_ID_PREFIX = "zelk-";

// A result line: ok or not, a text key with its values, or a described error.
export interface TestResult {
  ok: boolean;
  key?: string;
  values?: Record<string, string | number>;
  // A described error.
  text?: string;
  // The gateway's status of a successful test, written out when shown so that its words follow
  // the language.
  status?: unknown;
}

export interface GatewayProbes {
  probeChainId: (url: string) => Promise<unknown>;
  // The gateway's status.
  testChainUrl: (url: string) => Promise<unknown>;
  describe: (err: unknown) => string;
}

// Whether a reported chain id belongs to the network: undefined when it does, else the key of
// the refusal ("settings_not_zelk" for the main gateway).
export function chainIdRefusal(reported: unknown, network: string): string | undefined {
  const id = normalizeChainId(reported);
  return id.startsWith(CHAIN_ID_PREFIX) && id === expectedChainIdForNetwork(network) ? undefined : id;
}

// Tests the main gateway: its chain id first (nothing is saved for another chain, nor for an
// address that names no chain, such as a chain node's RPC), then the test line; `save` stores
// the URL only after both passed. A refusal names the URL given and what was wanted.
export async function testMainGateway(draft: string, network: string, probes: GatewayProbes, save: (url: string) => void): Promise<TestResult> {
  const url = draft.trim();
  try {
    const id = normalizeChainId(await probes.probeChainId(url));
    if (id === "") return { ok: false, key: "settings_not_gateway", values: { url } };
    if (chainIdRefusal(id, network) !== undefined) return { ok: false, key: "settings_not_zelk", values: { url, chain: id, expected: expectedChainIdForNetwork(network) } };
    const status = await probes.testChainUrl(url);
    save(url);
    return { ok: true, key: "settings_conn_ok", status };
  } catch (err) {
    const text = probes.describe(err);
    return text ? { ok: false, text } : { ok: false, key: "settings_conn_failed" };
  }
}

const SPARE_ERRORS = { invalid: "settings_spare_invalid", primary: "settings_spare_primary", duplicate: "settings_spare_duplicate", limit: "settings_spare_limit" } as const;

// Adds a spare gateway: the form and the list first, then its chain id; the list is saved with
// the draft appended as entered.
export async function addSpareGateway(
  draft: string,
  list: readonly string[],
  current: string,
  network: string,
  probes: Pick<GatewayProbes, "probeChainId" | "describe">,
  save: (next: string[]) => void,
): Promise<TestResult> {
  const url = draft.trim();
  const refused = extraGatewayError(list, url, current);
  if (refused) return { ok: false, key: SPARE_ERRORS[refused], values: { count: MAX_EXTRA_GATEWAYS } };
  try {
    const id = normalizeChainId(await probes.probeChainId(url));
    if (!id.startsWith(CHAIN_ID_PREFIX)) return { ok: false, key: "settings_spare_not_zelk", values: { chain: id || "—" } };
    if (id !== expectedChainIdForNetwork(network)) return { ok: false, key: "settings_spare_other_network", values: { chain: id } };
    save([...list, url]);
    return { ok: true, key: "settings_spare_added" };
  } catch (err) {
    const text = probes.describe(err);
    return text ? { ok: false, text } : { ok: false, key: "settings_conn_failed" };
  }
}

// The test line of a gateway's status: its chain id (else "chain"), then its height (else the
// latest finalised one).
export function statusLine(status: unknown, heightWord: string): string {
  const s = status !== null && typeof status === "object" ? (status as Record<string, unknown>) : {};
  const id = normalizeChainId(s.chain_id) || "chain";
  const height = s.height ?? s.latest_finalized_height ?? "—";
  return `${id} · ${heightWord} ${String(height)}`;
}

export const SHELL_STACK = "GTK 3 · C++23 · React 19";

export function clientTechStack(platform: string | undefined): string {
  if (!platform || platform === "web") return "React 19 · Web";
  const webview = platform === "win32" ? "WebView2" : platform === "darwin" ? "WKWebView" : "WebKitGTK";
  return `${SHELL_STACK} · ${webview}`;
}

export function portalReportUrl(): string {
  return `${PORTAL_BASE}/#/report`;
}
