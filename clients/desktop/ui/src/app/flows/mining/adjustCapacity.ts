// Changing the miner's announced capacity, after the frame's capacity confirmation: one
// MsgAdjustCapacity from the selected wallet, in the operation queue behind the payment
// authorisation of its fingerprint. The stake does not change. The transaction's code (with the
// signing curve) loads once the change is confirmed and authorised.
import type { ChainApi } from "../../../chain/chainApi";
import { DEFAULT_GAS_LIMIT } from "../../../chain/tx/gasLimit";
import { formatSize } from "../../../format/sizes";
import { sendErrorPhrase } from "../../../format/errors";
import { phrase, type Phrase } from "../../../texts/phrase";
import type { PaymentSummary } from "../../../lib/paymentSummary";
import type { RootServices } from "../../services/rootServices";
import type { WalletRecord } from "../../store/types";

export const ADJUST_CAPACITY_BUSY = "adjust-capacity";

export function capacityFingerprint(address: string, bytes: number): string {
  return `mining-capacity:${address}:${bytes}`;
}

export interface AdjustCapacityRequest {
  api: ChainApi;
  wallet: WalletRecord | null;
  bytes: number;
  services: Pick<RootServices, "runPaid" | "txSigner">;
  // What the PIN prompt shows of the change (its fee comes from the gas limit).
  summary: Omit<PaymentSummary, "gasLimit">;
  notice(notice: Phrase): void;
  setBusy(tag: string): void;
  // Reads the miner's record again.
  refreshRecord(): void;
}

// Whether a capacity can be announced: a whole number of bytes above zero.
export function validCapacity(bytes: unknown): bytes is number {
  return typeof bytes === "number" && Number.isSafeInteger(bytes) && bytes > 0;
}

export async function adjustCapacity(r: AdjustCapacityRequest): Promise<boolean> {
  const address = r.wallet?.address ?? "";
  if (!r.wallet || !r.wallet.privateKey || address === "") {
    r.notice(phrase("min_err_no_miner_wallet"));
    return false;
  }
  // The confirmation opens only for a valid capacity (`askCapacityChange`).
  if (!validCapacity(r.bytes)) throw new Error(`capacity must be a whole number of bytes above zero: ${String(r.bytes)}`);
  r.setBusy(ADJUST_CAPACITY_BUSY);
  try {
    await r.services.runPaid(
      capacityFingerprint(address, r.bytes),
      async () => {
        const signer = await r.services.txSigner(address);
        if (!signer) throw new Error("wallet is locked; unlock it before signing");
        const { sendCapacityChange } = await import("./capacityTx");
        await sendCapacityChange(r.api, signer, address, r.bytes);
      },
      { ...r.summary, gasLimit: DEFAULT_GAS_LIMIT },
    );
    r.refreshRecord();
    r.notice(phrase("min_capacity_applied", { size: formatSize(r.bytes) }));
    return true;
  } catch (error) {
    r.notice(sendErrorPhrase(error));
    return false;
  } finally {
    r.setBusy("");
  }
}
