// What every private download reads first: the plan, the checked data key, the nonce base, the
// candidate layouts and the erasure layout.
import type { CallOptions } from "../chain/chainApi";
import { fromBase64 } from "../keys/keyBytes";
import type { EnvelopeGateway } from "../keys/recoverDataKey";
import type { SegmentCipher } from "./codec";
import { verifyPlanRoots } from "./planCheck";
import { pickNum, planOf, type PlanObject } from "./planFields";
import { checkDataKey, encryptionBlock, resolveDataKey, type PrivateKeyOptions } from "./privateKey";
import { privateSegmentLayouts, type LayoutOverrides, type PrivateLayout, type SegmentKeys } from "./privateLayouts";
import { erasureLayout } from "./segmentGeometry";
import type { ShardApi } from "./shardFetch";
import type { ShardEngineOptions } from "./segmentShards";

export interface PrivateApi extends ShardApi, EnvelopeGateway {
  getManifest(intentId: string, options?: CallOptions): Promise<unknown>;
  downloadIntentBinary(intentId: string, signal?: AbortSignal | null): Promise<Uint8Array>;
}

export interface PrivateDownloadOptions extends PrivateKeyOptions, LayoutOverrides, ShardEngineOptions {
  cipher: SegmentCipher;
  signal?: AbortSignal | null;
}

export interface PrivatePlan {
  plan: PlanObject;
  key: Uint8Array;
  keys: SegmentKeys;
  layouts: PrivateLayout[];
  k: number;
  m: number;
  storedSize: number;
}

export async function readPrivatePlan(api: PrivateApi, intentId: string, options: PrivateDownloadOptions): Promise<PrivatePlan> {
  const plan = planOf(await api.getManifest(intentId));
  const block = encryptionBlock(plan);
  const key = await resolveDataKey(api, intentId, options);
  const keyHash = await checkDataKey(key, block);
  const nonceBase = fromBase64(block.nonceBase64, "nonce base");
  const overrides: LayoutOverrides = {};
  if (options.plaintextSize !== undefined) overrides.plaintextSize = options.plaintextSize;
  if (options.plaintextSegmentSize !== undefined) overrides.plaintextSegmentSize = options.plaintextSegmentSize;
  const layouts = privateSegmentLayouts(plan, block, overrides);
  const { k, m } = erasureLayout(plan);
  await verifyPlanRoots(plan, options.codec.merkleRoot);
  return { plan, key, keys: { key, nonceBase, keyHash }, layouts, k, m, storedSize: pickNum(plan, "fileSize", "file_size") };
}
