// The collections page's reads and writes on the selected wallet: the list of its collections,
// the opened one with its files and records (names of sealed files resolved), and the two
// signed writes, creating a collection and appending a stored file to one. A write confirms in
// the operation dialog, then runs in the single operation queue behind its payment fingerprint;
// a cancelled PIN prompt leaves the dialog at its confirmation.
import { useCallback, useEffect, useMemo, useState } from "react";
import { accountBech32 } from "../../../chain/tx/addresses";
import { msgAppendRecord, msgCreateCollection, type ProtoMessage } from "../../../chain/tx/messages";
import { accountContext, submitStdTx } from "../../../chain/tx/submit";
import { describeError, sendErrorText } from "../../../format/errors";
import { requireAccepted } from "../../../keychain/txAnswer";
import { PaymentAuthCancelled } from "../../../lib/paymentCancelled";
import { t, tf } from "../../../texts/translate";
import { plainText, type OpFlow } from "../../../ui/opFlow";
import { useEntityRequestGuard } from "../../../ui/requestGuard";
import { useApp, useAppSelector } from "../../store/context";
import { selectLocale, selectedAddress } from "../../store/selectors";
import type { TxKind } from "../../../lib/fault";
import { waitForBlock } from "../deals/storageAction";
import { resolveNames } from "../names/resolveNames";
import { factsOfRows } from "../paymentFacts";
import {
  APPEND_RECORD_MEMO,
  appendFingerprint,
  COLLECTION_GAS_LIMIT,
  COLLECTION_MEMO,
  collectionDetailOf,
  collectionFilesOf,
  collectionRecordsOf,
  collectionRowsOf,
  createFingerprint,
  type CollectionFileRow,
  type CollectionRecordRow,
  type CollectionRow,
} from "./collectionModel";

export interface CollectionBrowser {
  collections: CollectionRow[];
  loading: boolean;
  error: string;
  selectedId: string;
  detail: CollectionRow | null;
  files: CollectionFileRow[];
  records: CollectionRecordRow[];
  refresh(): void;
  open(id: string): void;
  // Each resolves true once its write is done (the caller clears its inputs).
  create(name: string, description: string): Promise<boolean>;
  append(intentId: string, fileName: string, kind: string, key: string): Promise<boolean>;
}

const NO_PK = "ak_err_no_pk";

export function useCollectionBrowser(): CollectionBrowser {
  const { store, actions, services } = useApp();
  const api = useAppSelector((s) => s.chainApi);
  const address = useAppSelector(selectedAddress);
  const locale = useAppSelector(selectLocale);
  const resolver = useAppSelector((s) => s.nameResolver);
  const key = `${api.getBaseUrl()}|${address}`;
  const listGuard = useEntityRequestGuard(key);
  const detailGuard = useEntityRequestGuard(key);
  const [collections, setCollections] = useState<CollectionRow[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState("");
  const [selectedId, setSelectedId] = useState("");
  const [detail, setDetail] = useState<CollectionRow | null>(null);
  const [files, setFiles] = useState<CollectionFileRow[]>([]);
  const [records, setRecords] = useState<CollectionRecordRow[]>([]);
  const [serial, setSerial] = useState(0);

  const clearDetail = useCallback(() => {
    setDetail(null);
    setFiles([]);
    setRecords([]);
  }, []);

  // Another wallet or gateway starts from nothing: none of the last one's collections stays
  // listed (or can be opened), and its error goes.
  useEffect(() => {
    setSelectedId("");
    setCollections([]);
    setError("");
    clearDetail();
    detailGuard.invalidate();
  }, [key, clearDetail, detailGuard]);

  useEffect(() => {
    if (!address) {
      // A read in flight for a wallet that is gone never settles: its spinner stops here.
      listGuard.invalidate();
      setCollections([]);
      setLoading(false);
      return;
    }
    setLoading(true);
    void listGuard.run("collections", () => api.listUserCollections(address), {
      onSuccess: (answer) => {
        setCollections(collectionRowsOf(answer));
        setError("");
      },
      onError: (err) => {
        setError(describeError(err, locale));
        setCollections([]);
      },
      onSettled: () => setLoading(false),
    });
  }, [api, address, serial, listGuard, locale]);

  const open = useCallback(
    (id: string) => {
      setSelectedId(id);
      clearDetail();
      setError("");
      void detailGuard.run(
        "collection",
        async () => {
          const [c, f, r] = await Promise.all([api.getCollection(id), api.collectionFiles(id), api.getCollectionRecords(id)]);
          const named = await resolveNames(
            collectionFilesOf(f).filter((x) => x.intentId !== "" && x.fileName !== ""),
            resolver,
            store.getState().desktop.assets,
          );
          const byId = new Map(named.map((x) => [x.intentId, x.fileName]));
          return { detail: collectionDetailOf(c), files: collectionFilesOf(f).map((x) => ({ ...x, fileName: byId.get(x.intentId) ?? x.fileName })), records: collectionRecordsOf(r) };
        },
        {
          onSuccess: (v) => {
            setDetail(v.detail);
            setFiles(v.files);
            setRecords(v.records);
          },
          onError: (err) => {
            setError(describeError(err, locale));
            clearDetail();
          },
        },
      );
    },
    [api, resolver, store, locale, clearDetail, detailGuard],
  );

  // One signed write: confirmation, then context, sign and the read-back step in the queue.
  const write = useCallback(
    (confirmation: Pick<OpFlow, "title" | "rows" | "note">, fingerprint: string, message: () => ProtoMessage, memo: string, kind: TxKind, readBack: () => void, done: string): Promise<boolean> =>
      new Promise((resolve) => {
        const change = (patch: Partial<OpFlow>) => {
          const flow = store.getState().flow;
          if (flow) actions.patch({ flow: { ...flow, ...patch } });
        };
        const steps = [
          { id: "context", label: t(locale, "ak_flow_step_context") },
          { id: "sign", label: t(locale, "ak_flow_step_sign") },
          { id: "readback", label: t(locale, "col_step_readback") },
        ];
        let running = false;
        const confirm = () => {
          if (running) return;
          running = true;
          services
            .runPaid(
              fingerprint,
              async () => {
                change({ phase: "running", current: "context" });
                const context = await accountContext(api, address);
                const signer = await services.txSigner(address);
                if (!signer) throw new Error(t(locale, NO_PK));
                change({ current: "sign" });
                const answer = requireAccepted(await submitStdTx(api, [message()], signer, context, COLLECTION_GAS_LIMIT, memo), kind);
                await waitForBlock(api, kind, answer);
                change({ current: "readback" });
                readBack();
                actions.refreshCollections();
              },
              { action: plainText(locale, confirmation.title), facts: factsOfRows(confirmation.rows), gasLimit: COLLECTION_GAS_LIMIT },
              (ahead) => change({ phase: "queued", detail: tf(locale, "op_queued", { 0: ahead }) }),
            )
            .then(
              () => {
                change({ phase: "done", message: t(locale, done) });
                resolve(true);
              },
              (err: unknown) => {
                running = false;
                if (err instanceof PaymentAuthCancelled) return change({ phase: "confirm" });
                change({ phase: "failed", message: sendErrorText(locale, err) });
                resolve(false);
              },
            );
        };
        actions.patch({
          flow: {
            phase: "confirm",
            ...confirmation,
            steps,
            confirmLabel: t(locale, "wallet_confirm_send"),
            onConfirm: confirm,
            onClose: () => {
              actions.patch({ flow: null });
              if (!running) resolve(false);
            },
          },
        });
      }),
    [api, address, locale, store, actions, services],
  );

  const create = useCallback(
    async (name: string, description: string) => {
      setError("");
      if (name.trim() === "") return (setError(t(locale, "col_err_name")), false);
      if (!address) return (setError(t(locale, NO_PK)), false);
      const rows = [{ label: t(locale, "col_name"), value: name.trim() }];
      if (description.trim() !== "") rows.push({ label: t(locale, "col_description"), value: description.trim() });
      return write(
        { title: t(locale, "col_create_title"), rows, note: t(locale, "col_create_confirm_note") },
        createFingerprint(address, name, description),
        () => msgCreateCollection(accountBech32(address), name.trim(), description.trim()),
        COLLECTION_MEMO,
        "collection_create",
        () => setSerial((n) => n + 1),
        "col_created",
      );
    },
    [address, locale, write],
  );

  const append = useCallback(
    async (intentId: string, fileName: string, kind: string, recordKey: string) => {
      setError("");
      const collectionId = selectedId;
      if (collectionId === "" || intentId === "") return (setError(t(locale, "col_err_pick")), false);
      if (!address) return (setError(t(locale, NO_PK)), false);
      // The collection by its name, as the list shows it, with its id under it.
      const name = (detail?.id === collectionId ? detail.name : collections.find((c) => c.id === collectionId)?.name) ?? "";
      const rows = [
        ...(name !== ""
          ? [
              { label: t(locale, "col_field"), value: name, mono: false },
              { label: t(locale, "col_id"), value: collectionId, mono: true },
            ]
          : [{ label: t(locale, "col_field"), value: collectionId, mono: true }]),
        { label: t(locale, "data_file_label"), value: fileName },
      ];
      if (kind.trim() !== "") rows.push({ label: t(locale, "col_kind"), value: kind.trim(), mono: false });
      if (recordKey.trim() !== "") rows.push({ label: t(locale, "col_key"), value: recordKey.trim(), mono: true });
      return write(
        { title: t(locale, "col_append_title"), rows, note: t(locale, "col_append_confirm_note") },
        appendFingerprint(address, collectionId, intentId, kind, recordKey),
        () => msgAppendRecord(accountBech32(address), collectionId, intentId, kind.trim(), recordKey.trim()),
        APPEND_RECORD_MEMO,
        "append_record",
        () => open(collectionId),
        "col_appended",
      );
    },
    [address, locale, selectedId, detail, collections, write, open],
  );

  return useMemo(
    () => ({ collections, loading, error, selectedId, detail, files, records, refresh: () => setSerial((n) => n + 1), open, create, append }),
    [collections, loading, error, selectedId, detail, files, records, open, create, append],
  );
}
