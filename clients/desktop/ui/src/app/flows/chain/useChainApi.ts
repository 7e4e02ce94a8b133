// One gateway client per chain URL, its extra gateways, and the ranked gateway list: whenever
// the client, the chain URL or the extra gateways change, the built-in gateways of the URL and
// then the extra ones are probed and the ranking becomes the client's endpoint list.
import { useEffect, useRef } from "react";
import { builtinGatewayUrls } from "../../../chain/builtinGateways";
import { ChainApi } from "../../../chain/chainApi";
import { discoverGateways } from "../../../chain/discovery";
import { readExtraGateways } from "../../../chain/extraGateways";
import { useApp, useAppSelector } from "../../store/context";

export const GATEWAY_PROBE_TIMEOUT_MS = 2_500;

export function useChainApi(): void {
  const { actions, services } = useApp();
  const chainUrl = useAppSelector((s) => s.desktop.chainUrl);
  const chainApi = useAppSelector((s) => s.chainApi);
  const extras = useAppSelector((s) => s.extraGateways);

  // The client the store starts with was made for the chain URL of the first render.
  const madeFor = useRef(chainUrl);
  useEffect(() => {
    const extraGateways = services.storage ? readExtraGateways(services.storage, chainUrl) : [];
    if (madeFor.current === chainUrl) {
      actions.patch({ extraGateways });
      return;
    }
    madeFor.current = chainUrl;
    actions.patch({ chainApi: new ChainApi(chainUrl), extraGateways, chainStatus: null, feeMarket: null });
  }, [chainUrl, actions, services]);

  useEffect(() => {
    let live = true;
    void discoverGateways({ builtin: [...builtinGatewayUrls(chainUrl), ...extras], timeoutMs: GATEWAY_PROBE_TIMEOUT_MS })
      .then((ranked) => {
        if (live && ranked.length > 0) chainApi.setEndpoints(ranked);
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [chainApi, chainUrl, extras]);
}
