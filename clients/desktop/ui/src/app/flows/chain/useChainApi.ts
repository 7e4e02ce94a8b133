// One gateway client per chain URL, its extra gateways, and the ranked gateway list: whenever
// the client, the chain URL or the extra gateways change, the built-in gateways of the URL and
// then the extra ones are probed and the ranking becomes the client's endpoint list. Each time
// the client's pool holds another list, the native EVM fall-back learns it.
import { useCallback, useEffect, useRef } from "react";
import { builtinGatewayUrls } from "../../../chain/builtinGateways";
import { ChainApi } from "../../../chain/chainApi";
import { discoverGateways } from "../../../chain/discovery";
import { readExtraGateways } from "../../../chain/extraGateways";
import { normalizeGatewayUrl } from "../../../chain/gatewayUrl";
import { useApp, useAppSelector } from "../../store/context";
import { createRequestGuard } from "../../../ui/requestGuard";

export const GATEWAY_PROBE_TIMEOUT_MS = 2_500;
// The most gateways the native side takes in one list: the pool's first ones, fastest first.
export const MAX_EVM_GATEWAYS = 64;

// The pool's gateways as the native side takes them: http(s) base URLs, each once.
export function evmGatewayList(client: ChainApi): string[] {
  const out: string[] = [];
  for (const candidate of client.pool.all()) {
    const url = normalizeGatewayUrl(candidate.url);
    if (url !== undefined && !out.includes(url)) out.push(url);
  }
  return out.slice(0, MAX_EVM_GATEWAYS);
}

export function useChainApi(): void {
  const { actions, services } = useApp();
  const chainUrl = useAppSelector((s) => s.desktop.chainUrl);
  const chainApi = useAppSelector((s) => s.chainApi);
  const extras = useAppSelector((s) => s.extraGateways);

  // The list the native side was last given; a list it already has is not sent again.
  const sentGateways = useRef<string | null>(null);
  const shareGateways = useCallback(
    (client: ChainApi) => {
      const list = evmGatewayList(client);
      const key = list.join("\n");
      if (sentGateways.current === key || !services.setEvmGateways) return;
      sentGateways.current = key;
      services.setEvmGateways(list);
    },
    [services],
  );

  // The client the store starts with was made for the chain URL of the first render.
  const madeFor = useRef(chainUrl);
  useEffect(() => {
    const extraGateways = services.storage ? readExtraGateways(services.storage, chainUrl) : [];
    if (madeFor.current === chainUrl) {
      actions.patch({ extraGateways });
      return;
    }
    madeFor.current = chainUrl;
    actions.patch({ chainApi: new ChainApi(chainUrl), extraGateways, chainStatus: null, chainUnreachable: null, feeMarket: null });
  }, [chainUrl, actions, services]);

  useEffect(() => shareGateways(chainApi), [chainApi, shareGateways]);

  useEffect(() => {
    const guard = createRequestGuard();
    void guard.run("gateways", () => discoverGateways({ builtin: [...builtinGatewayUrls(chainUrl), ...extras], timeoutMs: GATEWAY_PROBE_TIMEOUT_MS }), {
      onSuccess: (ranked) => {
        if (ranked.length === 0) return;
        chainApi.setEndpoints(ranked);
        shareGateways(chainApi);
      },
    });
    return guard.invalidate;
  }, [chainApi, chainUrl, extras, shareGateways]);
}
