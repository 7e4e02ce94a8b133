// A signed storage action of the data page: a confirmation in the operation dialog, then, in
// the single operation queue behind the payment authorisation, the account context, the
// messages as one standard transaction, its block and the closing message. The dialog ends done with that
// message, or failed with the friendly text of the error.
import type { ChainApi } from "../../../chain/chainApi";
import type { ProtoMessage } from "../../../chain/tx/messages";
import { accountContext, DEFAULT_GAS_LIMIT, escalatedGasLimit, submitStdTx } from "../../../chain/tx/submit";
import type { TxSigner } from "../../../chain/tx/txSigner";
import { requireAccepted, txHashOf } from "../../../keychain/txAnswer";
import { type Locale, t, tf } from "../../../texts/translate";
import { opStepsCommon, type OpFlow } from "../../../ui/opFlow";
import { waitForTxSuccess } from "../../../uploads/txOutcome";
import type { TxKind } from "../../../lib/fault";
import { sendErrorText } from "../../../format/errors";
import type { PaymentSummary } from "../../../lib/paymentSummary";
import type { RootServices } from "../../services/rootServices";
import { WALLET_LOCKED } from "../../services/signerOrLocked";

export { WALLET_LOCKED };

export interface FlowHost {
  locale: Locale;
  // Sets the dialog's flow (null closes it), or changes the one shown.
  show(flow: OpFlow | null): void;
  change(patch: Partial<OpFlow>): void;
}

export interface StorageActionRequest {
  api: ChainApi;
  // The services' paid run: the single operation queue behind the payment authorisation.
  runPaid: RootServices["runPaid"];
  address: string;
  signer: () => Promise<TxSigner | null>;
  memo: string;
  messages: () => ProtoMessage[];
  gasLimit?: number;
  // The closing message after success (default "data_renew_ok").
  after?: () => Promise<string>;
  // The payment fingerprint, when the action has its own (checked again as the turn starts).
  authFingerprint?: string;
  what: TxKind;
  // What the PIN prompt shows (its fee comes from the gas limit).
  summary: Pick<PaymentSummary, "action" | "facts">;
}

export interface Confirmation {
  title: string;
  rows: OpFlow["rows"];
  note: string;
  confirmLabel: string;
}

// Shows the confirmation; a confirm runs the action once. Resolves when the dialog ends.
export function confirmAndRun(host: FlowHost, confirmation: Confirmation, run: (host: FlowHost) => Promise<string>): Promise<boolean> {
  return new Promise((resolve) => {
    let started = false;
    host.show({
      phase: "confirm",
      ...confirmation,
      steps: opStepsCommon(host.locale),
      onClose: () => {
        host.show(null);
        if (!started) resolve(false);
      },
      onConfirm: () => {
        if (started) return;
        started = true;
        host.change({ phase: "queued", detail: tf(host.locale, "op_queued", { 0: 0 }) });
        run(host).then(
          (message) => {
            host.change({ phase: "done", message });
            resolve(true);
          },
          (err: unknown) => {
            host.change({ phase: "failed", message: sendErrorText(host.locale, err) });
            resolve(false);
          },
        );
      },
    });
  });
}

// The broadcast answer says only that the transaction entered the mempool: the action is done
// once its block has it with code 0 (a refusal in the block fails with the chain's text).
export async function waitForBlock(api: ChainApi, what: TxKind, answer: Record<string, unknown>): Promise<void> {
  const hash = txHashOf(answer);
  if (hash !== "") await waitForTxSuccess(api, what, hash);
}

export async function runStorageAction(host: FlowHost, r: StorageActionRequest): Promise<string> {
  return r.runPaid(
    r.authFingerprint,
    async () => {
      host.change({ phase: "running", current: "context" });
      let context = await accountContext(r.api, r.address);
      const signer = await r.signer();
      if (!signer) throw new Error(WALLET_LOCKED);
      host.change({ current: "sign" });
      let gas = r.gasLimit ?? DEFAULT_GAS_LIMIT;
      // A transaction that runs out of gas in its block is sent once more with the gas its
      // block reports doubled (its sequence is spent: the context is read again).
      for (let attempt = 0; ; attempt++) {
        try {
          const answer = await submitStdTx(r.api, r.messages(), signer, context, gas, r.memo);
          requireAccepted(answer, r.what);
          await waitForBlock(r.api, r.what, answer);
          break;
        } catch (err) {
          const next = attempt === 0 ? escalatedGasLimit(gas, err) : undefined;
          if (next === undefined) throw err;
          gas = next;
          context = await accountContext(r.api, r.address);
        }
      }
      return r.after ? r.after() : t(host.locale, "data_renew_ok");
    },
    { ...r.summary, gasLimit: r.gasLimit ?? DEFAULT_GAS_LIMIT },
    (ahead) => host.change({ phase: "queued", detail: tf(host.locale, "op_queued", { 0: ahead }) }),
  );
}
