import type { ChainApi } from "../chain/chainApi";
import { accountBech32 } from "../chain/tx/addresses";
import { execAndBroadcast, type ExecOptions } from "../chain/tx/agentTx";
import type { JsonMessage } from "../chain/tx/jsonMessages";
import { type OwnerExecOptions, ownerExec } from "../chain/tx/ownerTx";
import { resolveGasPriceWei } from "../chain/tx/gasPrice";
import type { TxSigner } from "../chain/tx/txSigner";

// The two ways the upload engine signs and broadcasts its chain transactions: by the owner's
// wallet (its key in the page, or the native signer) through a transaction the gateway builds,
// or by an agent key through the gateway's execution route. Both check what the gateway built
// before anything is signed.

export interface UploadExecOptions {
  gas?: number;
  memo?: string;
  // Receives the transaction hash once it is signed, before it is broadcast.
  onSignedTx?: (txHash: string) => void;
}

export interface UploadTxResult {
  txhash: string;
  height: number;
  code: number;
  [key: string]: unknown;
}

export interface UploadSigner {
  kind: "owner" | "agent";
  exec(messages: readonly JsonMessage[], options?: UploadExecOptions): Promise<UploadTxResult>;
}

export interface OwnerSignerOptions {
  master: string;
  privateKey?: string;
  signer?: TxSigner;
}

export interface AgentSignerOptions {
  agentAddress: string;
  privateKey: string;
}

export const NO_UPLOAD_SIGNER = "upload requires a signer: pass owner (manual upload) or agent (automation)";

function numberOf(value: unknown): number {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : 0;
  return Number.isFinite(n) ? n : 0;
}

// The gateway's broadcast answer with its hash, height and code read as the engine uses them;
// other members (an upload session's `session_id`) are kept.
function txResult(answer: Record<string, unknown>): UploadTxResult {
  return { ...answer, txhash: String(answer.txhash ?? ""), height: numberOf(answer.height), code: numberOf(answer.code) };
}

// The gateway's chain id, asked once for every transaction of a signer (each one's build is
// checked against it): asked again after a failed look-up.
function chainIdOnce(api: ChainApi): () => Promise<string> {
  let chainId: Promise<string> | undefined;
  return () => {
    const asked = (chainId ??= api.getChainId());
    asked.catch(() => {
      if (chainId === asked) chainId = undefined;
    });
    return asked;
  };
}

// A signer asks what its transactions need as soon as it is made: an upload's first transaction
// comes only after the pass over its file, and then finds them answered.
export function createOwnerUploadSigner(api: ChainApi, owner: OwnerSignerOptions): UploadSigner {
  // One gas price for every transaction of this signer.
  const gasPrice = resolveGasPriceWei(api);
  const chainId = chainIdOnce(api);
  void chainId();
  return {
    kind: "owner",
    async exec(messages, options = {}) {
      const o: OwnerExecOptions = { master: owner.master, messages, gasPriceWei: await gasPrice, chainId: await chainId() };
      if (owner.signer) o.signer = owner.signer;
      else if (owner.privateKey !== undefined) o.privateKey = owner.privateKey;
      if (options.gas !== undefined) o.gas = options.gas;
      if (options.memo !== undefined) o.memo = options.memo;
      if (options.onSignedTx) o.onSigned = options.onSignedTx;
      return txResult(await ownerExec(api, o));
    },
  };
}

export function createAgentUploadSigner(api: ChainApi, agent: AgentSignerOptions): UploadSigner {
  const chainId = chainIdOnce(api);
  void chainId();
  return {
    kind: "agent",
    async exec(messages, options = {}) {
      const o: ExecOptions = { expectedChainId: await chainId() };
      const fetchImpl = api.getFetchImpl();
      if (fetchImpl) o.fetchImpl = fetchImpl;
      if (options.gas !== undefined) o.gas = options.gas;
      if (options.memo !== undefined) o.memo = options.memo;
      if (options.onSignedTx) o.onSigned = options.onSignedTx;
      return txResult(await execAndBroadcast(api.getBaseUrl(), accountBech32(agent.agentAddress), agent.privateKey, messages, o));
    },
  };
}

export interface UploadSignerChoice {
  signer?: UploadSigner;
  owner?: OwnerSignerOptions;
  agent?: AgentSignerOptions;
}

export function resolveUploadSigner(api: ChainApi, options: UploadSignerChoice): UploadSigner {
  if (options.signer) return options.signer;
  if (options.owner) return createOwnerUploadSigner(api, options.owner);
  if (options.agent) return createAgentUploadSigner(api, options.agent);
  throw new Error(NO_UPLOAD_SIGNER);
}
