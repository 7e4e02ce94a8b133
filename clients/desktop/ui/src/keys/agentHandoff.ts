import type { DesktopBridge } from "../bridge/bridge";
import { AGENT_KEY_PREFIX } from "./agentKeyPrefix";
import { KeyError } from "./keyError";
import { permissionBaseName, permissionTierOf } from "./permissions";

// The note a user hands to a program together with its agent key string.

export interface AgentHandoffInput {
  agentKey: string;
  english: boolean;
  networkId: string;
  gatewayUrl?: string | null;
  permissions: readonly string[];
  expiresAt: number;
  // The documentation site, a setting of the deployment; its quick-start page is linked.
  docsUrl: string;
}

const SDK_RULE_EN = "- Install only one of the offered SDKs, the one for your runtime, never both.";
const SDK_RULE_ZH = "- 只安装一个 SDK：按你的运行环境选一个，不要两个都装。";

function expiryText(expiresAt: number, english: boolean): string {
  if (!(expiresAt > 0)) return english ? "never" : "永不过期";
  return new Date(expiresAt * 1000).toISOString().slice(0, 10);
}

function tiersText(permissions: readonly string[], english: boolean): string {
  const tiers = [...new Set(permissions.map((p) => permissionTierOf(permissionBaseName(p))).filter((t) => t !== ""))];
  if (tiers.length === 0) return english ? "none" : "未授权";
  return tiers.join(english ? ", " : "、");
}

// The note, or null when the text is not an agent key string.
export function buildAgentHandoff(input: AgentHandoffInput): string | null {
  if (!input.agentKey.startsWith(AGENT_KEY_PREFIX)) return null;
  const docs = input.docsUrl.replace(/\/+$/, "") + "/";
  const permissions = tiersText(input.permissions, input.english);
  const expiry = expiryText(input.expiresAt, input.english);
  if (input.english) {
    return [
      "# Zelk Agent Handoff",
      "",
      "You have a Zelk Agent Key. Read this page first; it covers the SDK choice, install, upload/download/pay, errors and security rules:",
      docs + "#/en/41-agent-quickstart.md",
      "",
      `Network: ${input.networkId}`,
      ...(input.gatewayUrl ? [`Gateway: ${input.gatewayUrl}`] : []),
      `OSTREL_AGENT_KEY=${input.agentKey}`,
      "",
      `Permissions: ${permissions} · Expires: ${expiry} · Check limits with the SDK (status/allowance) before spending.`,
      "",
      "Rules:",
      SDK_RULE_EN,
      "- Keep the key in an environment variable; on permission_missing / quota_exceeded, stop and ask the owner.",
      "- If the key leaks, ask the owner to revoke it in the wallet.",
    ].join("\n");
  }
  return [
    "# Zelk Agent 交接说明",
    "",
    "你有一把 Zelk Agent Key。先读这一页；SDK 选择、安装、上传/下载/付款、错误码和安全规则都在里面：",
    docs + "#/41-agent-quickstart.md",
    "",
    `网络：${input.networkId === "mainnet" ? "主网" : "测试网"}（${input.networkId}）`,
    ...(input.gatewayUrl ? [`网关：${input.gatewayUrl}`] : []),
    `OSTREL_AGENT_KEY=${input.agentKey}`,
    "",
    `权限：${permissions} · 到期：${expiry} · 额度以链上为准，按文档用 status/allowance 查。`,
    "",
    "规则：",
    SDK_RULE_ZH,
    "- 密钥只放环境变量；遇到 permission_missing / quota_exceeded 停下来问主人。",
    "- 密钥泄露就让主人在钱包里撤销这把 Key。",
  ].join("\n");
}

export const SECRET_CLIPBOARD_UNAVAILABLE = "the secret clipboard of the desktop is not available";

// A note or string with a private key goes to the clipboard only through the native secret
// copy, which clears the clipboard after `ttlMs` (null: the desktop's own default); the page's
// own clipboard is never used, so the key does not stay there.
export async function copyAgentSecret(bridge: DesktopBridge | undefined, text: string, ttlMs: number | null = null): Promise<void> {
  if (!bridge) throw new KeyError(SECRET_CLIPBOARD_UNAVAILABLE);
  await bridge.copySecret(text, ttlMs);
}
