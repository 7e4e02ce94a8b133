// The text the detail panel shows of the chosen stored file: for a text record (the chain names
// its content type "text/plain", or this device uploaded it as one) its own text; for a file with
// a description (the intent names a description intent, or this device recorded one) that
// description. Private texts are decrypted with their data key, the one this device stored or one
// recovered from the chain; a private text whose key cannot be had is an error, never its
// ciphertext read as text. A late answer for another file is dropped.
import { useEffect, useState } from "react";
import type { ChainApi } from "../../../chain/chainApi";
import { downloadFile, partsText } from "../../../downloads/downloadFile";
import { downloadPrivateFile } from "../../../downloads/downloadPrivateFile";
import { decryptPrivateTextBytes } from "../../../downloads/privateText";
import { describeError } from "../../../format/errors";
import { t, type Locale } from "../../../texts/translate";
import { useEntityRequestGuard } from "../../../ui/requestGuard";
import { useApp, useAppSelector } from "../../store/context";
import { selectLocale, selectedWallet } from "../../store/selectors";
import type { AssetRecord } from "../../store/types";
import { recoverIntentDataKeyBase64 } from "../names/dataKeyRecovery";
import { downloadCipher, downloadCodec } from "./codecs";
import { localNetwork } from "./localNetwork";

export interface TextPreviewState {
  kind: "text" | "description";
  text: string;
  error: string;
}

type Json = Record<string, unknown>;
const str = (v: unknown) => (typeof v === "string" ? v.trim() : "");

export const TEXT_CONTENT_TYPE = "text/plain";

// What the preview of a file shows: its own text, a description intent's, or nothing.
export function previewTarget(asset: AssetRecord | null, intent: Json | null): { kind: "text" | "description"; intentId: string } | null {
  const intentId = str(asset?.intentId);
  if (!asset || intentId === "") return null;
  const contentType = (str(intent?.content_type) || str(intent?.contentType)).toLowerCase();
  if (contentType === TEXT_CONTENT_TYPE || asset.textRecord === true) return { kind: "text", intentId };
  const described = str(intent?.description_intent_id) || str(intent?.descriptionIntentId) || str(asset.descriptionIntentId);
  return described !== "" ? { kind: "description", intentId: described } : null;
}

// Whether the intent record names an encryption (a key hash): the chain writes the record's
// encryption block on every intent, empty on a public one.
export function intentEncrypted(intent: Json | null | undefined): boolean {
  const block = intent?.encryption;
  if (block === null || typeof block !== "object") return false;
  const e = block as Json;
  return str(e.key_hash) !== "" || str(e.keyHash) !== "";
}

export function isTextRecord(asset: AssetRecord | null, intent: Json | null | undefined): boolean {
  return previewTarget(asset, intent ?? null)?.kind === "text";
}

// An intent's text: the gateway's text route (decrypted when it says the text is private), or,
// where the gateway serves no texts, the stored file read back shard by shard. The data key is
// asked for only when the text is private.
export async function readIntentText(api: ChainApi, intentId: string, privateHint: boolean, dataKey: () => Promise<string>, allowLocalEndpoints: boolean): Promise<string> {
  const decode = (bytes: Uint8Array) => new TextDecoder("utf-8").decode(bytes);
  let answer: { body: Uint8Array; encrypted: boolean } | null = null;
  try {
    answer = await api.getIntentText(intentId);
  } catch {
    answer = null;
  }
  if (answer && !answer.encrypted && !privateHint) return decode(answer.body);
  if (answer?.encrypted) return decode(await decryptPrivateTextBytes(api, intentId, { dataKeyBase64: await dataKey(), ciphertext: answer.body, cipher: downloadCipher }));
  const options = { codec: downloadCodec, allowLocalEndpoints };
  if (privateHint) return partsText((await downloadPrivateFile(api, intentId, { ...options, cipher: downloadCipher, dataKeyBase64: await dataKey() })).parts);
  if (answer) return decode(answer.body);
  return partsText((await downloadFile(api, intentId, "", options)).parts);
}

// `intent` is the chosen file's intent record: undefined while it is read, null when it could
// not be read (the preview then goes by what this device knows of the file).
export function useTextPreview(asset: AssetRecord | null, intent: Json | null | undefined): TextPreviewState | null {
  const { store, services } = useApp();
  const api = useAppSelector((s) => s.chainApi);
  const locale: Locale = useAppSelector(selectLocale);
  const [preview, setPreview] = useState<TextPreviewState | null>(null);
  const target = intent === undefined ? null : previewTarget(asset, intent);
  const privateFile = asset?.access === "private" || intentEncrypted(intent);
  const key = target ? `${api.getBaseUrl()}|${target.kind}|${target.intentId}` : "";
  const guard = useEntityRequestGuard(key);
  useEffect(() => {
    setPreview(null);
    if (!target) return guard.invalidate();
    const dataKey = () => {
      const s = store.getState();
      return recoverIntentDataKeyBase64({ api, wallet: selectedWallet(s), chainUrl: s.desktop.chainUrl, chainId: str(s.chainStatus?.chain_id), assets: s.desktop.assets, services }, target.intentId);
    };
    void guard.run("text-preview", () => readIntentText(api, target.intentId, privateFile, dataKey, localNetwork(api.getBaseUrl())), {
      onSuccess: (text) => setPreview({ kind: target.kind, text, error: "" }),
      onError: (err) => setPreview({ kind: target.kind, text: "", error: describeError(err, locale, t(locale, "data_download_failed")) }),
    });
    return () => guard.invalidate();
  }, [key, privateFile, locale]); // eslint-disable-line react-hooks/exhaustive-deps
  return preview;
}
