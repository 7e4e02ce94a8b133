// Batch commits: the receipts of up to 32 shards committed to the chain in one `MsgBatchCommit`,
// each miner's rows co-signed by that miner through the gateway's `/sign-batch` relay. Every row
// carries a fresh upload authorisation, and every co-signature is checked before it is sent: 65
// bytes, the group's miner id, and the group's miner as its signer.
import { isAbortError, throwIfAborted } from "../lib/async";
import { ApiError } from "../chain/http/apiError";
import { askAgainWhileRetryable } from "../chain/http/askAgain";
import { asObject } from "../chain/answers";
import type { SignBatchRow } from "../chain/chainApi";
import { addressToBytes } from "../chain/tx/addresses";
import { msgBatchCommit } from "../chain/tx/jsonMessages";
import { bytesToHexString } from "../encoding/hex";
import type { UploadAuthResolver, UploadGateway, UploadProgressSink, UploadTxExecutor, UploadTxOptions } from "./engineSeams";
import { batchCommitGasLimit } from "./feeQuotes";
import { raisedGasLimit, sentGasLimit } from "./finalize";
import { batchSigner, normalizedAddress, ReceiptCheckError } from "./receiptCheck";
import { blockResultOfError, broadcastRefusalOf, type InclusionOptions, isOutOfGasResult, isSequenceMismatchResult, MEMO_COMMIT, txHashOf, txRefusedError, waitForTxSuccess } from "./txOutcome";

export const COMMIT_BATCH_SIZE = 32;

// A co-signature the miner could not give for a passing reason (its chain node slow, the gateway
// unable to reach it) is asked for again, for about 45 s in all.
export const SIGN_BATCH_REPEATS = 5;
const SIGN_BATCH_RETRY_BASE_MS = 2_000;
const SIGN_BATCH_RETRY_MAX_MS = 15_000;

// One receipt waiting to be committed.
export interface BatchRow {
  minerAddress: string;
  minerId: number;
  segmentIndex: number;
  shardIndex: number;
  // The planned hash, lower-case hex.
  shardHash: string;
  shardSize: number;
}

export const MISSING_SIGNING_KEY = "batch commit needs a signing key (agent or owner): every /sign-batch row carries a fresh Upload authorization";

function positiveId(value: unknown): number | undefined {
  return typeof value === "number" && Number.isSafeInteger(value) && value > 0 ? value : undefined;
}

// 20-byte lower-case hex of a hex or bech32 address, or undefined.
function addressKey(text: string): string | undefined {
  try {
    const bytes = addressToBytes(text.trim());
    return bytes.length === 20 ? bytesToHexString(bytes) : undefined;
  } catch {
    return undefined;
  }
}

// The registry's miner ids by address, read from the gateway at most once per run.
export class MinerRegistry {
  private map: Map<string, number> | undefined;

  constructor(private readonly api: Pick<UploadGateway, "getMiners">) {}

  private async load(signal?: AbortSignal | null): Promise<Map<string, number>> {
    if (this.map) return this.map;
    let miners: unknown[];
    try {
      miners = await this.api.getMiners({ signal: signal ?? null });
    } catch (err) {
      if (isAbortError(err)) throw err;
      throw new ApiError("cannot read the miner registry to resolve miner_id for the batch commit", {
        code: "miner_registry_unavailable",
        retryable: true,
        cause: err,
      });
    }
    const map = new Map<string, number>();
    for (const raw of miners) {
      const m = asObject(raw);
      const id = positiveId(m.miner_id ?? m.minerId);
      const address = m.miner_address ?? m.minerAddress;
      const key = typeof address === "string" && address !== "" ? addressKey(address) : undefined;
      if (id !== undefined && key !== undefined) map.set(key, id);
    }
    this.map = map;
    return map;
  }

  async idOf(row: BatchRow, signal?: AbortSignal | null): Promise<number> {
    if (row.minerId > 0) return row.minerId;
    const key = addressKey(row.minerAddress);
    if (key === undefined) throw new ApiError(`assigned miner address is not a 20-byte address: ${row.minerAddress}`, { code: "missing_miner_id" });
    const id = (await this.load(signal)).get(key);
    if (id === undefined) throw new ApiError(`miner ${row.minerAddress} has no registry miner_id; a batch commit cannot be signed`, { code: "missing_miner_id" });
    return id;
  }
}

function invalidSignature(message: string): ApiError {
  return new ApiError(message, { code: "invalid_batch_signature" });
}

export interface BatchCommitInput {
  api: UploadGateway;
  master: string;
  intentId: string;
  rows: readonly BatchRow[];
  registry: MinerRegistry;
  auth: UploadAuthResolver;
  exec: UploadTxExecutor;
  progress: UploadProgressSink;
  // The gateway's chain id, which the co-signed digest binds.
  chainId: () => Promise<string>;
  // How long and how often to wait for the commit's block result.
  inclusion?: InclusionOptions;
  signal?: AbortSignal | null;
}

// Commits the rows; gives the transaction hash, or "" when there was nothing to commit.
export async function commitBatch(input: BatchCommitInput): Promise<string> {
  const { signal } = input;
  if (input.rows.length === 0) return "";
  throwIfAborted(signal);
  input.progress.update({ stage: "committing" });
  const provider = await input.auth();
  if (!provider) throw new ApiError(MISSING_SIGNING_KEY, { code: "missing_signing_key" });

  const groups = new Map<number, BatchRow[]>();
  for (const row of input.rows) {
    const id = await input.registry.idOf(row, signal);
    const group = groups.get(id);
    if (group) group.push(row);
    else groups.set(id, [row]);
  }

  const chainId = await input.chainId();
  // Each miner co-signs its own rows: the miners are asked at once, and their answers are taken
  // in group order, so the message and the failure reported are those of the first group.
  const cosign = async (minerId: number, rows: BatchRow[]): Promise<string> => {
    throwIfAborted(signal);
    const miner = rows[0]!.minerAddress;
    // The rows' authorisations are asked for together: those signed ahead are taken at once, and
    // the rest are signed one after the other without a round trip between them.
    const authorized = async (): Promise<SignBatchRow[]> =>
      Promise.all(
        rows.map(async (row) => ({
          segmentIndex: row.segmentIndex,
          shardIndex: row.shardIndex,
          shardHash: "0x" + row.shardHash,
          shardSize: row.shardSize,
          auth: await provider.authorize(input.intentId, row.shardHash, row.shardSize, miner),
        })),
      );
    // A miner whose own chain read timed out, or a gateway that could not reach it, is asked
    // again a few seconds later, each time with fresh authorisations: the miner may have taken
    // the first ones' nonces before the answer was lost.
    const reply = await askAgainWhileRetryable(async () => input.api.signBatch({ intentId: input.intentId, minerId, rows: await authorized() }, { signal: signal ?? null }), {
      repeats: SIGN_BATCH_REPEATS,
      baseDelayMs: SIGN_BATCH_RETRY_BASE_MS,
      maxDelayMs: SIGN_BATCH_RETRY_MAX_MS,
      signal,
    });
    const answer = asObject(reply);
    const signature = typeof answer.signature === "string" ? answer.signature.trim() : "";
    if (!/^0x[0-9a-fA-F]{130}$/.test(signature)) throw invalidSignature(`miner ${minerId} returned a batch signature that is not 65 bytes of hex`);
    if (answer.miner_id !== minerId) throw invalidSignature(`miner ${minerId} answered a batch for a different miner id`);
    // The chain refuses a signature by anyone but the miner; finding out here costs no fee.
    let signer: string;
    try {
      signer = batchSigner(chainId, minerId, rows, input.intentId, signature);
    } catch (err) {
      if (!(err instanceof ReceiptCheckError)) throw err;
      throw invalidSignature(`miner ${minerId} returned an unreadable batch signature: ${err.message}`);
    }
    if (signer !== normalizedAddress(miner)) throw invalidSignature(`miner ${minerId} batch signature was made by ${signer}, not by ${miner}`);
    return signature;
  };
  const ordered = [...groups];
  const answers = await Promise.allSettled(ordered.map(([minerId, rows]) => cosign(minerId, rows)));
  const receipts: { miner_id: number; segment_index: number; shard_index: number; shard_hash: string }[] = [];
  const signatures: { miner_id: number; signature: string }[] = [];
  for (let g = 0; g < ordered.length; g++) {
    const answer = answers[g]!;
    if (answer.status === "rejected") throw answer.reason;
    const [minerId, rows] = ordered[g]!;
    signatures.push({ miner_id: minerId, signature: answer.value });
    for (const row of rows) receipts.push({ miner_id: minerId, segment_index: row.segmentIndex, shard_index: row.shardIndex, shard_hash: row.shardHash });
  }

  const hash = await executeCommit(input, msgBatchCommit(input.master, input.intentId, receipts, signatures), sentGasLimit(batchCommitGasLimit(receipts.length)));
  input.progress.update({ stage: "uploading" });
  return hash;
}

// Sends the commit and waits for its block result: a broadcast answer only says the transaction
// entered the mempool, and a commit refused in its block would otherwise surface only at
// finalisation, as receipts the chain lacks, with the fee locked. A commit that ran out of gas
// is sent once more with a higher limit, one signed with a stale account sequence once more as
// it is; any other refusal, and a second one, fails with the chain's code and log. It is sent
// with the limit the upload's estimate counts.
async function executeCommit(input: BatchCommitInput, message: ReturnType<typeof msgBatchCommit>, limit: number): Promise<string> {
  const { signal } = input;
  let gas = limit;
  let resent = false;
  for (;;) {
    throwIfAborted(signal);
    const options: UploadTxOptions = { memo: MEMO_COMMIT, gas };
    const result = await input.exec([message], options);
    const hash = txHashOf(result);
    let refusal = broadcastRefusalOf(result, gas);
    if (refusal === undefined) {
      // Without a hash nothing can say whether the commit is in a block: the run fails as
      // unconfirmed (the resume reads the chain's receipts), never passes unchecked.
      if (hash === "") throw new ApiError("batch_commit 广播回应没有交易哈希，无法确认是否落链，请稍后重试", { kind: "timeout", code: "timeout", retryable: true });
      try {
        await waitForTxSuccess(input.api, "batch_commit", hash, signal, input.inclusion);
        return hash;
      } catch (err) {
        refusal = blockResultOfError(err);
        if (refusal === undefined) throw err;
      }
    }
    if (!resent && isOutOfGasResult(refusal)) {
      const next = raisedGasLimit(refusal.gasWanted || gas, refusal.gasUsed);
      if (next !== undefined) {
        gas = next;
        resent = true;
        continue;
      }
    } else if (!resent && isSequenceMismatchResult(refusal)) {
      resent = true;
      continue;
    }
    throw txRefusedError("batch_commit", refusal);
  }
}
