// The agent keys of the selected wallet as the agent keys page shows them: the chain's key list,
// each key's allowance and the wallet's collections (for the data scopes). Read again on a
// change of gateway or wallet and on `reload`; answers for an earlier wallet or gateway are
// dropped.
import { useCallback, useEffect, useState } from "react";
import type { ChainApi } from "../../../chain/chainApi";
import { describeError } from "../../../format/errors";
import { type AgentKeyRecord, type Allowance, fetchAllowance, parseAgentKeyList } from "../../../keys/agentRecords";
import type { Locale } from "../../../texts/translate";
import { useEntityRequestGuard } from "../../../ui/requestGuard";

export interface Collection {
  id: string;
  name: string;
}

export interface AgentKeyList {
  keys: AgentKeyRecord[];
  // Whether the chain's list was read (an import is then checked against it).
  listRead: boolean;
  allowances: ReadonlyMap<string, Allowance>;
  collections: Collection[];
  error: string | null;
  reload: () => Promise<void>;
}

export function collectionsOf(answer: unknown): Collection[] {
  const top = answer !== null && typeof answer === "object" ? (answer as Record<string, unknown>) : {};
  const list = Array.isArray(answer) ? answer : Array.isArray(top.collections) ? top.collections : [];
  const out: Collection[] = [];
  for (const raw of list as unknown[]) {
    const c = raw !== null && typeof raw === "object" ? (raw as Record<string, unknown>) : {};
    const id = String(c.collection_id ?? c.id ?? "").trim();
    if (id !== "") out.push({ id, name: String(c.name ?? "").trim() || id });
  }
  return out;
}

interface Loaded {
  keys: AgentKeyRecord[];
  listRead: boolean;
  allowances: Map<string, Allowance>;
  collections: Collection[];
  error: string | null;
}

const EMPTY: Loaded = { keys: [], listRead: false, allowances: new Map(), collections: [], error: null };

export function useAgentKeyList(api: ChainApi, address: string, locale: Locale): AgentKeyList {
  const gatewayUrl = api.getBaseUrl();
  const guard = useEntityRequestGuard(`${gatewayUrl}|${address}`);
  const [loaded, setLoaded] = useState<Loaded>(EMPTY);

  const reload = useCallback(async () => {
    if (!address) {
      guard.invalidate();
      setLoaded(EMPTY);
      return;
    }
    await guard.run<Loaded, Partial<Loaded>>(
      "agent-keys",
      async (partial) => {
        const keys = parseAgentKeyList(await api.listAgentKeys(address));
        partial({ keys, listRead: true, error: null });
        let collections: Collection[] = [];
        try {
          collections = collectionsOf(await api.listUserCollections(address));
        } catch {
          collections = [];
        }
        partial({ collections });
        const fetchImpl = api.getFetchImpl();
        const read = await Promise.all(
          keys.map(async (k) => {
            try {
              return [k.agentAddress.toLowerCase(), await fetchAllowance(gatewayUrl, k.agentAddress, fetchImpl)] as const;
            } catch {
              return null;
            }
          }),
        );
        return { keys, listRead: true, collections, error: null, allowances: new Map(read.filter((r): r is readonly [string, Allowance] => r !== null)) };
      },
      {
        onPartial: (part) => setLoaded((current) => ({ ...current, ...part })),
        onSuccess: (value) => setLoaded(value),
        onError: (err) => setLoaded((current) => ({ ...current, keys: [], listRead: false, error: describeError(err, locale) })),
      },
    );
  }, [address, api, gatewayUrl, locale, guard]);

  useEffect(() => {
    setLoaded(EMPTY);
    void reload();
  }, [reload]);

  return { ...loaded, reload };
}
