// What the token limits of one agent key read: the key's token mode and per-token limits (the
// chain), the wallet's held tokens to pick from (the gateway), and each token's symbol,
// decimals and the wallet's balance of it (the chain's EVM). The dialog drops answers of an
// earlier key, wallet or gateway through its request guard.
import type { ChainApi } from "../../../chain/chainApi";
import { readErc20Balance } from "../../../chain/evm/evm";
import { readTokenMeta } from "../../../keychain/agentOps";
import { type HeldToken, heldTokensFrom } from "../../../keychain/agentRules";
import { type TokenPolicies, fetchTokenPolicies } from "../../../keys/agentRecords";
import type { AgentWallet } from "../../services/agentKeyServices";

export interface AgentTokenMeta {
  symbol: string;
  decimals: number;
  // The wallet's balance in token units; absent when it could not be read.
  balance?: string;
}

export interface AgentTokenLimits {
  policies: TokenPolicies;
  held: HeldToken[];
  // By lower-case token address; a token whose metadata could not be read is left out.
  meta: Map<string, AgentTokenMeta>;
}

export interface AgentTokenReads {
  // Fails when the key's policies cannot be read; the other parts are left empty on failure.
  limits(agent: string, wallet: AgentWallet | null): Promise<AgentTokenLimits>;
  // One token's metadata, with the wallet's balance when it can be read. Fails when the token
  // gives no metadata.
  token(address: string, wallet: AgentWallet | null): Promise<AgentTokenMeta>;
}

function heldList(answer: unknown): unknown {
  const top = answer !== null && typeof answer === "object" ? (answer as Record<string, unknown>) : {};
  return Array.isArray(answer) ? answer : top.tokens;
}

export function agentTokenReads(api: ChainApi, evmRpc: string): AgentTokenReads {
  const given = api.getFetchImpl();
  const token = async (address: string, wallet: AgentWallet | null): Promise<AgentTokenMeta> => {
    const meta: AgentTokenMeta = await readTokenMeta(evmRpc, address, given);
    if (wallet) {
      try {
        meta.balance = await readErc20Balance(evmRpc, address.toLowerCase(), wallet.address, meta.decimals, given);
      } catch {
        // the balance is left out
      }
    }
    return meta;
  };
  return {
    token,
    async limits(agent, wallet) {
      const policies = await fetchTokenPolicies(api.getBaseUrl(), agent, given);
      let held: HeldToken[] = [];
      if (wallet) {
        try {
          held = heldTokensFrom(heldList(await api.listAccountTokens(wallet.address)));
        } catch {
          held = [];
        }
      }
      const meta = new Map<string, AgentTokenMeta>();
      for (const policy of policies.policies) {
        if (meta.has(policy.token)) continue;
        try {
          meta.set(policy.token, await token(policy.token, wallet));
        } catch {
          // metadata unknown: the raw limits are shown
        }
      }
      return { policies, held, meta };
    },
  };
}
