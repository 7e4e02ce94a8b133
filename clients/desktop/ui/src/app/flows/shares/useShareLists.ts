// The shares section's two lists for the selected wallet: its own shares and the shares sealed to
// its address, read when the data page opens, on a change of wallet or gateway and on `refresh`.
// A read overtaken by a newer one writes nothing; a failed read shows its description and empty
// lists.
import { useCallback, useEffect, useState } from "react";
import { describeError } from "../../../format/errors";
import { useEntityRequestGuard } from "../../../ui/requestGuard";
import { useAppSelector } from "../../store/context";
import { selectLocale, selectedAddress } from "../../store/selectors";
import { listMyShares, listSharesToMe, type ShareRow } from "./shareFlows";

export interface ShareLists {
  mine: ShareRow[];
  toMe: ShareRow[];
  loading: boolean;
  error: string;
  refresh(): void;
}

export function useShareLists(): ShareLists {
  const api = useAppSelector((s) => s.chainApi);
  const address = useAppSelector(selectedAddress);
  const locale = useAppSelector(selectLocale);
  const guard = useEntityRequestGuard(`${api.getBaseUrl()}|${address}`);
  const [serial, setSerial] = useState(0);
  const [lists, setLists] = useState<Omit<ShareLists, "refresh">>({ mine: [], toMe: [], loading: false, error: "" });
  useEffect(() => {
    if (!address) {
      guard.invalidate();
      setLists({ mine: [], toMe: [], loading: false, error: "" });
      return;
    }
    setLists((l) => ({ ...l, loading: true, error: "" }));
    void guard.run("shares", async () => Promise.all([listMyShares(api, address), listSharesToMe(api, address)]), {
      onSuccess: ([mine, toMe]) => setLists({ mine, toMe, loading: false, error: "" }),
      onError: (err) => setLists({ mine: [], toMe: [], loading: false, error: describeError(err, locale) }),
    });
  }, [api, address, locale, serial, guard]);
  const refresh = useCallback(() => setSerial((n) => n + 1), []);
  return { ...lists, refresh };
}
