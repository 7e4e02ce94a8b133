// The chain status and fee market: read at once and then every 15 s; a read that fails sets
// its value to none, and a failed status read keeps why (the frame then says that the node is
// not reached). A change of gateway client, or a refresh asked by the frame, starts over, and the
// answers of the earlier client are dropped.
import { useEffect } from "react";
import { errorPhrase } from "../../../format/errors";
import { useEntityRequestGuard } from "../../../ui/requestGuard";
import { useApp, useAppSelector } from "../../store/context";
import type { ChainStatus } from "../../store/types";

export const CHAIN_STATUS_POLL_MS = 15_000;

export function useChainStatus(): void {
  const { actions } = useApp();
  const api = useAppSelector((s) => s.chainApi);
  const refresh = useAppSelector((s) => s.statusRefresh);
  const guard = useEntityRequestGuard(api.getBaseUrl());

  useEffect(() => {
    const read = () => {
      void guard.run("status", () => api.getStatus(), {
        onSuccess: (status) => actions.patch({ chainStatus: (status ?? null) as ChainStatus | null, chainUnreachable: null }),
        onError: (err) => actions.patch({ chainStatus: null, chainUnreachable: errorPhrase(err) }),
        onSettled: () => {
          void guard.run("fee-market", () => api.getFeeMarket(), {
            onSuccess: (feeMarket) => actions.patch({ feeMarket }),
            onError: () => actions.patch({ feeMarket: null }),
          });
        },
      });
    };
    read();
    const timer = setInterval(read, CHAIN_STATUS_POLL_MS);
    return () => {
      clearInterval(timer);
      guard.invalidate();
    };
  }, [api, guard, actions, refresh]);
}
