// What a download runs on: the roads of a stored file, the resume of a shard download, a
// collection's files one after another, the data key's recovery, and the shard codec and segment
// cipher bound to the upload side's functions (codecs.ts). A chunk of its own, loaded when a
// download first starts.
import { recoverDataKey, recoverOwnerDataKeyBase64 } from "../../../keys/recoverDataKey";
import { downloadCipher, downloadCodec } from "./codecs";
import { collectionItemDownload, runCollectionDownload } from "./collectionDownload";
import { browserRoad, resumeShardDownload, runStoredFileDownload } from "./runDownload";

export const downloadEngine = {
  codec: downloadCodec,
  cipher: downloadCipher,
  runStoredFileDownload,
  resumeShardDownload,
  browserRoad,
  runCollectionDownload,
  collectionItemDownload,
  recoverDataKey,
  recoverOwnerDataKeyBase64,
};

export type DownloadEngine = typeof downloadEngine;
