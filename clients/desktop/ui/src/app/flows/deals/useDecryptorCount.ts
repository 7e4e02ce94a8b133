// How many addresses can decrypt the chosen private file now (its owner and address envelopes),
// read when the file or the gateway changes; null while unread, for a public file, or when the
// read fails. A late answer for another file is dropped.
import { useEffect, useState } from "react";
import type { ChainApi } from "../../../chain/chainApi";
import { decryptCapableAddresses } from "../../../keys/recoverDataKey";
import { useEntityRequestGuard } from "../../../ui/requestGuard";

export function useDecryptorCount(api: ChainApi, intentId: string, privateFile: boolean): number | null {
  const [count, setCount] = useState<number | null>(null);
  const guard = useEntityRequestGuard(`${api.getBaseUrl()}|${intentId}`);
  useEffect(() => {
    setCount(null);
    if (!privateFile || intentId === "") {
      guard.invalidate();
      return undefined;
    }
    void guard.run("decryptors", () => decryptCapableAddresses(api, intentId), { onSuccess: (list) => setCount(list.length), onError: () => setCount(null) });
    return () => guard.invalidate();
  }, [api, intentId, privateFile, guard]);
  return count;
}
