// The selected wallet's collections as the upload form and the collections page choose from
// them: read on a change of client or address and when a page reports a change; each becomes an
// id and a name (entries without an id are dropped). A chosen collection that no longer exists
// is cleared. A read overtaken by a newer one writes nothing; a failed current read empties the
// list.
import { useEffect } from "react";
import { useEntityRequestGuard } from "../../../ui/requestGuard";
import { useApp, useAppSelector } from "../../store/context";
import { selectedAddress } from "../../store/selectors";
import type { CollectionChoice } from "../../store/types";

const idText = (v: unknown): string => (typeof v === "string" ? v.trim() : typeof v === "number" || typeof v === "bigint" ? String(v) : "");

export function collectionChoicesOf(answer: unknown): CollectionChoice[] {
  const top = (answer ?? {}) as Record<string, unknown>;
  const list = Array.isArray(answer) ? answer : Array.isArray(top.collections) ? top.collections : [];
  const out: CollectionChoice[] = [];
  for (const entry of list) {
    if (entry === null || typeof entry !== "object") continue;
    const r = entry as Record<string, unknown>;
    const id = idText(r.collection_id) || idText(r.id);
    if (id === "") continue;
    const name = typeof r.name === "string" && r.name.trim() !== "" ? r.name.trim() : id;
    out.push({ id, name });
  }
  return out;
}

export function useCollections(): void {
  const { store, actions } = useApp();
  const api = useAppSelector((s) => s.chainApi);
  const address = useAppSelector(selectedAddress);
  const refresh = useAppSelector((s) => s.collectionsRefresh);
  const guard = useEntityRequestGuard(`${api.getBaseUrl()}|${address}`);
  useEffect(() => {
    const apply = (collections: CollectionChoice[]) => {
      const chosen = store.getState().chosenCollectionId;
      actions.patch(chosen !== "" && !collections.some((c) => c.id === chosen) ? { collections, chosenCollectionId: "" } : { collections });
    };
    if (!address) {
      guard.invalidate();
      apply([]);
      return undefined;
    }
    void guard.run("collections", () => api.listUserCollections(address), {
      onSuccess: (answer) => apply(collectionChoicesOf(answer)),
      onError: () => apply([]),
    });
    return () => guard.invalidate();
  }, [api, address, refresh, guard, store, actions]);
}
