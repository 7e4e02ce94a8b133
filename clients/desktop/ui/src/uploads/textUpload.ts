// Storing a short text as a file of its own: its UTF-8 bytes go through an ordinary upload run.
import { utf8Bytes } from "../encoding/base64";
import { type UploadClient, upload } from "./uploadRun";
import type { UploadRunOptions, UploadRunResult } from "./uploadRunOptions";

export const TEXT_INTENT_MAX_BYTES = 131_072;
export const TEXT_INTENT_CONTENT_TYPE = "text/plain";

export function textIntentBytes(text: string | null | undefined, limit = TEXT_INTENT_MAX_BYTES): Uint8Array {
  const bytes = utf8Bytes(text ?? "");
  if (bytes.length === 0) throw new Error("text intent is empty");
  if (bytes.length > limit) throw new Error(`text intent is ${bytes.length} bytes, above the ${limit}-byte limit`);
  return bytes;
}

// The options of `upload` with the text in place of the file; the shard counts default to 4 and 2.
export type TextUploadOptions = Omit<UploadRunOptions, "data" | "readSegment" | "fileSize" | "dataShards" | "parityShards"> & {
  text: string;
  dataShards?: number;
  parityShards?: number;
};

// The run the text goes through (`upload`, unless a caller hands in another).
export type UploadRun<G> = (api: G, options: UploadRunOptions) => Promise<UploadRunResult>;

export function uploadText(api: UploadClient, options: TextUploadOptions): Promise<UploadRunResult>;
export function uploadText<G>(api: G, options: TextUploadOptions, run: UploadRun<G>): Promise<UploadRunResult>;
export async function uploadText<G>(api: G, options: TextUploadOptions, run?: UploadRun<G>): Promise<UploadRunResult> {
  const { text, ...rest } = options;
  const data = textIntentBytes(text);
  const runOptions: UploadRunOptions = {
    ...rest,
    data,
    fileSize: data.length,
    dataShards: options.dataShards ?? 4,
    parityShards: options.parityShards ?? 2,
    contentType: options.contentType ?? TEXT_INTENT_CONTENT_TYPE,
  };
  if (run) return run(api, runOptions);
  return upload(api as UploadClient, runOptions);
}
