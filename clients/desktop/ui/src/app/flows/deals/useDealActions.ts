// The storage-deal actions of the data page on the selected wallet: renew a timed deal, top up a
// permanent one's fund, transfer the intent to another owner, delete a stored file and terminate
// an unfinished order. Each confirms in the operation dialog with what it costs or returns, then
// signs in the single operation queue behind the payment authorisation.
import { useMemo } from "react";
import { accountBech32 } from "../../../chain/tx/addresses";
import { msgPermanentFundTopUp, msgRenewDeal, msgTerminateDeal } from "../../../chain/tx/messages";
import { ADDRESS_CHECKSUM_ERROR, readAddressField } from "../../../format/address";
import { formatWeiOst, formatWeiOstUp, parseOstToWei } from "../../../format/amounts";
import { storageTerminatedNotification } from "../../../format/notificationBuilders";
import { transferOwnership, type TransferStep } from "../../../keychain/transfer";
import type { AgentKeyRecordForRecovery } from "../../../keys/recoverDataKey";
import { t, tf } from "../../../texts/translate";
import type { OpFlow } from "../../../ui/opFlow";
import { loadStorageFeeParams, quoteStorageFee } from "../../../uploads/feeQuotes";
import { TERMINATE_MEMO } from "../uploads/terminateDeal";
import { useApp } from "../../store/context";
import { selectLocale, selectedAddress } from "../../store/selectors";
import {
  renewDurationText,
  RENEW_MEMO,
  storageRenewGasLimit,
  terminationDialogText,
  terminationEstimate,
  terminationFactsOfIntent,
  terminationResultText,
  TOPUP_MEMO,
  type TerminationFacts,
} from "./dealEstimates";
import { factsOfRows, gatewayFee } from "../paymentFacts";
import { confirmAndRun, runStorageAction, WALLET_LOCKED, type FlowHost } from "./storageAction";
import { phrase } from "../../../texts/phrase";

// The stored file an action works on, as the data page holds it.
export interface DealAsset {
  id: string;
  intentId: string;
  fileName: string;
  fileSize: number;
  segmentSize?: number;
}

export interface DealOrder {
  intentId: string;
  fileName: string;
  fileSize: number;
  status?: string;
  deadlineUnix: number;
  lockedFeeWei: string;
  segmentCount: number;
  committedSegments: number;
}

export interface DealActions {
  renew(asset: DealAsset, seconds: number): Promise<boolean>;
  topUp(asset: DealAsset, amountText: string): Promise<boolean>;
  transfer(asset: DealAsset, target: string, decryptorCount: number | null): Promise<boolean>;
  deleteStored(asset: DealAsset): Promise<boolean>;
  terminateOrder(order: DealOrder): Promise<boolean>;
}

export const transferFingerprint = (intentId: string, target: string) => `transfer-owner:${intentId}:${target}`;

type Json = Record<string, unknown>;
const record = (v: unknown): Json | null => (v !== null && typeof v === "object" ? (v as Json) : null);
const intentOf = (answer: unknown): Json => record(record(answer)?.intent) ?? record(answer) ?? {};

export function useDealActions(): DealActions {
  const { store, actions, services } = useApp();
  return useMemo(() => {
    const state = () => store.getState();
    const host = (): FlowHost => ({
      locale: selectLocale(state()),
      show: (flow) => actions.patch({ flow }),
      change: (patch: Partial<OpFlow>) => {
        const flow = store.getState().flow;
        if (flow) actions.patch({ flow: { ...flow, ...patch } });
      },
    });
    const context = () => ({ api: state().chainApi, address: selectedAddress(state()), locale: selectLocale(state()) });
    const signer = (address: string) => () => services.txSigner(address);
    const fileRow = (name: string) => ({ label: t(context().locale, "data_file_label"), value: name });
    const readIntent = async (intentId: string): Promise<Json | null> => {
      try {
        return intentOf(await state().chainApi.getIntent(intentId));
      } catch {
        return null;
      }
    };
    // The action's button stays disabled from the confirmation to its end.
    const busyWhile = async <T>(tag: string, run: () => Promise<T>): Promise<T> => {
      actions.setBusy(tag);
      try {
        return await run();
      } finally {
        if (state().busy === tag) actions.setBusy("");
      }
    };
    const soft = async (read: () => Promise<unknown>): Promise<Json | null> => {
      try {
        return record(await read());
      } catch {
        return null;
      }
    };

    const terminate = async (facts: TerminationFacts, intentId: string, followUp?: () => void): Promise<boolean> => {
      const { api, address, locale } = context();
      if (!address || !intentId) return false;
      const [status, feeMarket] = await Promise.all([soft(() => api.getStatus()), soft(() => api.getFeeMarket())]);
      const estimate = terminationEstimate(facts, record(status?.params), feeMarket);
      const text = terminationDialogText(locale, facts, estimate);
      return confirmAndRun(host(), { title: text.title, rows: text.rows, note: text.note, confirmLabel: t(locale, "data_delete_confirm") }, (h) =>
        busyWhile("delete", () =>
          runStorageAction(h, {
            api,
            runPaid: services.runPaid,
            address,
            signer: signer(address),
            memo: TERMINATE_MEMO,
            what: "terminate_deal",
            summary: { action: text.title, facts: factsOfRows(text.rows) },
            gasLimit: estimate.gasLimit,
            messages: () => [msgTerminateDeal(accountBech32(address), intentId)],
            after: async () => {
              followUp?.();
              actions.refreshIntents();
              // The refund shows once the termination's block is in; a few reads, then whatever
              // the record says.
              let after = await readIntent(intentId);
              for (let read = 1; read < 5 && after?.status !== "terminated"; read++) {
                await new Promise((r) => setTimeout(r, 400));
                after = await readIntent(intentId);
              }
              const message = terminationResultText(locale, estimate, after);
              actions.recordNotification(storageTerminatedNotification(locale, { intentId, message, timestamp: Date.now() }));
              return message;
            },
          }),
        ),
      );
    };

    return {
      async renew(asset, seconds) {
        const { api, address, locale } = context();
        if (!address || !asset.intentId) return false;
        const rows = [fileRow(asset.fileName), { label: t(locale, "data_duration_label"), value: renewDurationText(locale, seconds) }];
        // What the renewal locks again: the storage fee of the file for the duration at the
        // chain's live prices (the defaults when they cannot be read).
        if (seconds > 0) {
          const { params } = await loadStorageFeeParams(api);
          rows.push({ label: t(locale, "data_fee"), value: `≈ ${formatWeiOstUp(quoteStorageFee(params, asset.fileSize, seconds).depositWei)} ZELK` });
        }
        return confirmAndRun(host(), { title: t(locale, "data_renew"), rows, note: t(locale, "data_renew_confirm_note"), confirmLabel: t(locale, "wallet_confirm_send") }, (h) =>
          busyWhile("renew", () =>
            runStorageAction(h, {
              api,
              runPaid: services.runPaid,
              address,
              signer: signer(address),
              memo: RENEW_MEMO,
              what: "renew_deal",
              summary: { action: t(locale, "data_renew"), facts: rows },
              gasLimit: storageRenewGasLimit(asset.fileSize, asset.segmentSize ?? 0),
              messages: () => [msgRenewDeal(accountBech32(address), asset.intentId, seconds)],
              after: async () => {
                const after = await readIntent(asset.intentId);
                const expires = Number(after?.expires_at_unix);
                actions.updateAsset(asset.id, {
                  status: "active",
                  duration: seconds,
                  storageClass: seconds === 0 ? "permanent" : "standard",
                  ...(Number.isFinite(expires) && expires > 0 ? { expiresAtUnix: expires } : {}),
                });
                actions.refreshIntents();
                return t(locale, seconds === 0 ? "data_renew_permanent_ok" : "data_renew_ok");
              },
            }),
          ),
        );
      },

      async topUp(asset, amountText) {
        const { api, address, locale } = context();
        if (!address || !asset.intentId) return false;
        const wei = parseOstToWei(amountText);
        if (wei === null || BigInt(wei) <= 0n) {
          actions.setNotice(phrase("wallet_err_amount"));
          return false;
        }
        const rows = [fileRow(asset.fileName), { label: t(locale, "data_topup_units"), value: `${formatWeiOst(wei)} ZELK` }];
        return confirmAndRun(host(), { title: t(locale, "data_topup"), rows, note: t(locale, "data_topup_confirm_note"), confirmLabel: t(locale, "wallet_confirm_send") }, (h) =>
          busyWhile("topup", () =>
            runStorageAction(h, {
              api,
              runPaid: services.runPaid,
              address,
              signer: signer(address),
              memo: TOPUP_MEMO,
              what: "permanent_fund_topup",
              summary: { action: t(locale, "data_topup"), facts: rows },
              messages: () => [msgPermanentFundTopUp(accountBech32(address), asset.intentId, wei)],
              after: async () => t(locale, "data_topup_ok"),
            }),
          ),
        );
      },

      async transfer(asset, target, decryptorCount) {
        const { api, address, locale } = context();
        const reading = readAddressField(target);
        if (!address || !asset.intentId || target.trim() === "") return false;
        if (reading.kind !== "address") {
          actions.setNotice(phrase(reading.kind === "miswritten" ? ADDRESS_CHECKSUM_ERROR : "transfer_bad_address"));
          return false;
        }
        // The new owner as the chain will record it, in its checksum form.
        const to = reading.address;
        const rows = [
          fileRow(asset.fileName),
          { label: t(locale, "sh_recipient"), value: to, mono: true },
          { label: t(locale, "data_transfer_now"), value: decryptorCount === null ? t(locale, "data_not_read") : tf(locale, "data_transfer_count", { 0: decryptorCount }) },
        ];
        const fingerprint = transferFingerprint(asset.intentId, to);
        return confirmAndRun(host(), { title: t(locale, "data_transfer"), rows, note: t(locale, "data_transfer_confirm_note"), confirmLabel: t(locale, "data_transfer_confirm") }, (h) =>
          busyWhile("transfer", () =>
            services.runPaid(
              fingerprint,
              async () => {
                h.change({ phase: "running", current: "context" });
                const masterSigner = await services.txSigner(address);
                if (!masterSigner) throw new Error(WALLET_LOCKED);
                const vault = await services.vaultKey?.(address, state().desktop.chainUrl);
                const ecdh = services.ecdhProvider?.(address);
                const agents = record(await soft(() => api.listAgentKeys(address)))?.keys;
                const options: Parameters<typeof transferOwnership>[1] = {
                  intentId: asset.intentId,
                  owner: address,
                  newOwner: to,
                  masterSigner,
                  onStep: (step: TransferStep) => h.change({ current: step === "broadcast" ? "sign" : "context" }),
                };
                if (vault) options.masterVaultKey = vault;
                if (ecdh) options.ecdhSharedSecret = (peer) => ecdh(peer);
                if (Array.isArray(agents)) options.agentKeys = agents as AgentKeyRecordForRecovery[];
                await transferOwnership(api, options);
                actions.updateAsset(asset.id, { status: "transferred" });
                actions.refreshIntents();
                actions.noteTransfer();
                return t(locale, "data_transfer_ok");
              },
              { action: t(locale, "data_transfer"), facts: [...rows, gatewayFee(locale)] },
              (ahead) => h.change({ phase: "queued", detail: tf(locale, "op_queued", { 0: ahead }) }),
            ),
          ),
        );
      },

      async deleteStored(asset) {
        const intent = await readIntent(asset.intentId);
        if (!intent) {
          actions.setNotice(phrase("data_delete_not_read"));
          return false;
        }
        const facts = terminationFactsOfIntent(intent, asset.fileName);
        if (facts.fileSize === 0) facts.fileSize = asset.fileSize;
        return terminate(facts, asset.intentId, () => actions.updateAsset(asset.id, { status: "deleted" }));
      },

      terminateOrder(order) {
        return terminate(
          {
            fileName: order.fileName,
            status: order.status ?? "pending",
            lockedFeeWei: BigInt(/^\d+$/.test(order.lockedFeeWei) ? order.lockedFeeWei : "0"),
            paidFeeWei: 0n,
            deferredRemainingWei: 0n,
            committedSegments: order.committedSegments,
            segmentCount: order.segmentCount,
            fileSize: order.fileSize,
            deadlineUnix: order.deadlineUnix,
          },
          order.intentId,
        );
      },
    };
  }, [store, actions, services]);
}
