import type { FetchLike } from "../chain/http/exchange";
import type { ChainApi } from "../chain/chainApi";
import { gatewayEvmRpcUrl, resolveEvmChainId } from "../chain/evm/evm";
import { isSigningKeyMaterial } from "../keys/derivation";
import { signDigestOffPage } from "./signaturePool";
import { KEYRING_LOCKED, UPLOAD_AUTH_MAX_TTL_SECONDS, UPLOAD_AUTH_TTL_SECONDS, type UploadAuthorization, type UploadMessage, randomNonce, uploadDigest, uploadSignatureText } from "./uploadAuth";

// Who signs the upload authorisations of one upload run: the owner's key in the page, or a
// digest signer such as the native wallet signer. One provider serves every shard of the run;
// each authorisation draws its own nonce and expiry.

export type SignDigest = (digest: Uint8Array) => Promise<Uint8Array>;

export interface UploadAuthProvider {
  authorize(intentId: string, shardHash: string, shardSize: number, miner: string): Promise<UploadAuthorization>;
  // Starts signing the authorisation of a shard about to be sent; the next `authorize` of the
  // same shard for the same miner takes it instead of signing then.
  prepare?(intentId: string, shardHash: string, shardSize: number, miner: string): void;
}

// Authorisations signed ahead and not yet taken, at most (the oldest give way).
export const PREPARED_AUTH_LIMIT = 64;

export interface UploadAuthProviderOptions {
  privateKey?: string;
  signDigest?: SignDigest;
  evmChainId?: number;
  rpcUrl?: string;
  ttlSeconds?: number;
  // Whole Unix seconds.
  now?: () => number;
  nextNonce?: () => number;
  fetchImpl?: FetchLike;
}

export const NO_EVM_CHAIN_ID = "upload auth needs the chain EVM id: pass uploadAuth.evmChainId or uploadAuth.rpcUrl";
export const UPLOAD_AUTH_REQUIRED =
  "gateway upload requires a signed upload authorization (SVC-04): unlock the owner wallet so the intent owner can sign, or upload to a miner with a reachable endpoint";

export class UploadAuthRequiredError extends Error {
  readonly code = "upload_auth_required";
  constructor() {
    super(UPLOAD_AUTH_REQUIRED);
    this.name = "UploadAuthRequiredError";
  }
}

function lifetimeOf(ttlSeconds: number | undefined): number {
  const ttl = Math.floor(ttlSeconds ?? UPLOAD_AUTH_TTL_SECONDS);
  if (Number.isNaN(ttl)) return UPLOAD_AUTH_TTL_SECONDS;
  return Math.min(UPLOAD_AUTH_MAX_TTL_SECONDS, Math.max(1, ttl));
}

export function createUploadAuthProvider(options: UploadAuthProviderOptions): UploadAuthProvider {
  const { signDigest } = options;
  const privateKey = options.privateKey?.trim() ?? "";
  if (!signDigest && !isSigningKeyMaterial(privateKey)) throw new Error(KEYRING_LOCKED);
  const now = options.now ?? (() => Math.floor(Date.now() / 1000));
  const nextNonce = options.nextNonce ?? randomNonce;
  const lifetime = lifetimeOf(options.ttlSeconds);
  let chainId: () => Promise<number>;
  if (options.evmChainId !== undefined) {
    const known = options.evmChainId;
    chainId = async () => known;
  } else if (options.rpcUrl) {
    // Asked once, on the first authorisation; the answer, or its failure, holds for the
    // provider's life.
    const rpcUrl = options.rpcUrl;
    let asked: Promise<number> | undefined;
    chainId = () => (asked ??= resolveEvmChainId(rpcUrl, options.fetchImpl));
  } else throw new Error(NO_EVM_CHAIN_ID);
  const sign = async (intentId: string, shardHash: string, shardSize: number, miner: string): Promise<UploadAuthorization> => {
    const evmChainId = await chainId();
    const message: UploadMessage = { intentId, shardHash, shardSize, miner, nonce: nextNonce(), expiry: now() + lifetime };
    if (signDigest) {
      const signature = uploadSignatureText(await signDigest(uploadDigest(message, evmChainId)));
      return { signature, nonce: Number(message.nonce), expiry: Number(message.expiry) };
    }
    // The owner's key signs in the run's signature worker, off the page's thread that the
    // shards in flight need.
    const signature = uploadSignatureText(await signDigestOffPage(privateKey, uploadDigest(message, evmChainId)));
    return { signature, nonce: Number(message.nonce), expiry: Number(message.expiry) };
  };
  // Signed ahead, by shard and miner; each is taken once. One with less than half its lifetime
  // left, or whose signing failed, is signed again when asked for.
  const prepared = new Map<string, Promise<UploadAuthorization>>();
  const keyOf = (intentId: string, shardHash: string, shardSize: number, miner: string) => JSON.stringify([intentId, shardHash, shardSize, miner]);
  return {
    authorize(intentId, shardHash, shardSize, miner) {
      const key = keyOf(intentId, shardHash, shardSize, miner);
      const made = prepared.get(key);
      if (!made) return sign(intentId, shardHash, shardSize, miner);
      prepared.delete(key);
      return made.then(
        (auth) => (auth.expiry - now() >= lifetime / 2 ? auth : sign(intentId, shardHash, shardSize, miner)),
        () => sign(intentId, shardHash, shardSize, miner),
      );
    },
    prepare(intentId, shardHash, shardSize, miner) {
      const key = keyOf(intentId, shardHash, shardSize, miner);
      if (prepared.has(key)) return;
      if (prepared.size >= PREPARED_AUTH_LIMIT) prepared.delete(prepared.keys().next().value!);
      const made = sign(intentId, shardHash, shardSize, miner);
      // Taken by `authorize`, which signs again should this have failed.
      made.catch(() => undefined);
      prepared.set(key, made);
    },
  };
}

// The upload options the resolver reads (a part of the upload run's options).
export interface UploadAuthRunOptions {
  uploadAuth?: Pick<UploadAuthProviderOptions, "privateKey" | "signDigest" | "evmChainId" | "rpcUrl" | "ttlSeconds">;
  owner?: { privateKey?: string; signer?: { signDigest(digest: Uint8Array): Promise<Uint8Array> } };
}

export type UploadAuthResolver = () => UploadAuthProvider | null;

// The run's provider, built on the first call; that first outcome (a provider, null for a run
// without a signing key, or the error) is what every later call gives.
export function resolveUploadAuthResolver(api: Pick<ChainApi, "getBaseUrl" | "getFetchImpl">, options: UploadAuthRunOptions): UploadAuthResolver {
  let outcome: { provider: UploadAuthProvider | null } | { error: unknown } | undefined;
  const build = (): UploadAuthProvider | null => {
    const auth = options.uploadAuth ?? {};
    const privateKey = auth.privateKey || options.owner?.privateKey || undefined;
    const ownerSigner = options.owner?.signer;
    const signDigest = auth.signDigest ?? (ownerSigner ? (digest: Uint8Array) => ownerSigner.signDigest(digest) : undefined);
    if (!privateKey && !signDigest) return null;
    const built: UploadAuthProviderOptions = {};
    if (privateKey) built.privateKey = privateKey;
    if (signDigest) built.signDigest = signDigest;
    if (auth.evmChainId !== undefined) built.evmChainId = auth.evmChainId;
    if (auth.ttlSeconds !== undefined) built.ttlSeconds = auth.ttlSeconds;
    if (auth.rpcUrl) built.rpcUrl = auth.rpcUrl;
    else if (auth.evmChainId === undefined) built.rpcUrl = gatewayEvmRpcUrl(api.getBaseUrl());
    const fetchImpl = api.getFetchImpl();
    if (fetchImpl) built.fetchImpl = fetchImpl;
    return createUploadAuthProvider(built);
  };
  return () => {
    if (!outcome) {
      try {
        outcome = { provider: build() };
      } catch (error) {
        outcome = { error };
      }
    }
    if ("error" in outcome) throw outcome.error;
    return outcome.provider;
  };
}

// The authorisation of one shard for the miner of its assignment; a run without a signer fails
// with UPLOAD_AUTH_REQUIRED.
export async function relayUploadAuth(
  resolver: () => UploadAuthProvider | null | Promise<UploadAuthProvider | null>,
  request: { intentId: string; shardHash: string; shardSize: number },
  assignment: { minerAddress: string },
): Promise<UploadAuthorization> {
  const provider = await resolver();
  if (!provider) throw new UploadAuthRequiredError();
  return provider.authorize(request.intentId, request.shardHash, request.shardSize, assignment.minerAddress);
}
