// The text of a stored text record for the detail panel: the gateway's text of the intent
// (decrypted with the file's data key when it is private), or, where the gateway does not serve
// texts, the record read back shard by shard. A late answer for another file is dropped.
import { useEffect, useState } from "react";
import type { ChainApi } from "../../../chain/chainApi";
import { downloadFile } from "../../../downloads/downloadFile";
import { downloadPrivateFile } from "../../../downloads/downloadPrivateFile";
import { decryptPrivateTextBytes } from "../../../downloads/privateText";
import { describeError } from "../../../format/errors";
import type { Locale } from "../../../texts/translate";
import type { AssetRecord } from "../../store/types";
import { downloadCipher, downloadCodec } from "./downloadEngine";
import { createRequestGuard } from "../../../ui/requestGuard";

export interface TextPreviewState {
  kind: "text" | "description";
  text: string;
  error: string;
}

export async function readIntentText(api: ChainApi, intentId: string, dataKeyBase64: string, allowLocalEndpoints: boolean): Promise<string> {
  const decode = (bytes: Uint8Array) => new TextDecoder("utf-8").decode(bytes);
  try {
    const answer = await api.getIntentText(intentId);
    if (!answer.encrypted) return decode(answer.body);
    return decode(await decryptPrivateTextBytes(api, intentId, { dataKeyBase64, ciphertext: answer.body, cipher: downloadCipher }));
  } catch {
    const options = { codec: downloadCodec, allowLocalEndpoints };
    const got = dataKeyBase64 ? await downloadPrivateFile(api, intentId, { ...options, cipher: downloadCipher, dataKeyBase64 }) : await downloadFile(api, intentId, "", options);
    return decode(got.data);
  }
}

export function useTextPreview(api: ChainApi, asset: AssetRecord | null, locale: Locale, allowLocalEndpoints: boolean): TextPreviewState | null {
  const [preview, setPreview] = useState<TextPreviewState | null>(null);
  const intentId = typeof asset?.intentId === "string" ? asset.intentId : "";
  const isText = asset?.textRecord === true;
  const dataKey = asset?.access === "private" && typeof asset.dataKeyBase64 === "string" ? asset.dataKeyBase64 : "";
  useEffect(() => {
    setPreview(null);
    if (!isText || !intentId) return;
    const guard = createRequestGuard();
    void guard.run("text_preview", () => readIntentText(api, intentId, dataKey, allowLocalEndpoints), {
      onSuccess: (text) => setPreview({ kind: "text", text, error: "" }),
      onError: (err) => setPreview({ kind: "text", text: "", error: describeError(err, locale) }),
    });
    return guard.invalidate;
  }, [api, intentId, isText, dataKey, locale, allowLocalEndpoints]);
  return preview;
}
