// Storing a short text as a file of its own: its UTF-8 bytes go through an ordinary upload run.
import { utf8Bytes } from "../encoding/base64";
import type { UploadRunResult } from "./finalize";

export const TEXT_INTENT_MAX_BYTES = 131_072;
export const TEXT_INTENT_CONTENT_TYPE = "text/plain";

export function textIntentBytes(text: string | null | undefined, limit = TEXT_INTENT_MAX_BYTES): Uint8Array {
  const bytes = utf8Bytes(text ?? "");
  if (bytes.length === 0) throw new Error("text intent is empty");
  if (bytes.length > limit) throw new Error(`text intent is ${bytes.length} bytes, above the ${limit}-byte limit`);
  return bytes;
}

// The options of a run (`UploadRunOptions`) as far as a text upload sets them.
export interface TextRunOptions {
  data: Uint8Array;
  fileSize: number;
  dataShards: number;
  parityShards: number;
  contentType: string;
  [option: string]: unknown;
}

export type TextUploadOptions = Record<string, unknown> & {
  text: string;
  contentType?: string;
  dataShards?: number;
  parityShards?: number;
};

// The run (`upload`) the text goes through.
export type UploadRun<G> = (api: G, options: TextRunOptions) => Promise<UploadRunResult>;

export async function uploadText<G>(api: G, options: TextUploadOptions, upload: UploadRun<G>): Promise<UploadRunResult> {
  const { text, ...rest } = options;
  const data = textIntentBytes(text);
  return upload(api, {
    ...rest,
    data,
    fileSize: data.length,
    dataShards: options.dataShards ?? 4,
    parityShards: options.parityShards ?? 2,
    contentType: options.contentType ?? TEXT_INTENT_CONTENT_TYPE,
  });
}
