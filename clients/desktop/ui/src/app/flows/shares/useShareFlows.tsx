// The share flows as the pages start them: a passcode or address share of the chosen file (its
// confirmation, the signed envelope in the operation queue, the link and code shown at the end),
// opening a share someone sent (saved back byte for byte) and revoking one of the wallet's
// shares.
import { useCallback } from "react";
import { gatewayEvmRpcUrl, resolveOnsName } from "../../../chain/evm/evm";
import { addressInText } from "../../../format/address";
import { describeError, sendErrorText } from "../../../format/errors";
import { revokeShare, createGatewayShare } from "../../../keychain/shareTx";
import { txHashOf } from "../../../keychain/txAnswer";
import { waitForTxSuccess } from "../../../uploads/txOutcome";
import { DESKTOP_SHARE_BASE, shareLink, type CreatedShare } from "../../../keys/shares";
import { t, tf } from "../../../texts/translate";
import { type OpFlow } from "../../../ui/opFlow";
import { ShareResult } from "../../../ui/ShareResult";
import { copyPlainText } from "../../../ui/copyText";
import { useApp, useAppSelector } from "../../store/context";
import { selectLocale, selectedAddress } from "../../store/selectors";
import type { AssetRecord } from "../../store/types";
import type { DownloadActions } from "../downloads/useDownloads";
import { gatewayFee } from "../paymentFacts";
import {
  ShareError,
  addressShareRefusal,
  canRevoke,
  openReceivedShare,
  passcodeShareRefusal,
  revokeShareFingerprint,
  runAddressShare,
  runPasscodeShare,
  sharedAssetPatch,
  type ShareDeps,
  type ShareRow,
} from "./shareFlows";
import { phrase } from "../../../texts/phrase";

export interface OpenShareAnswer {
  field: "id" | "code";
  message: string;
}

export interface ShareFlowActions {
  // `onDone` runs once the share is made (the lists read again).
  passcodeShare(asset: AssetRecord | null, fullLink: boolean, onDone?: () => void): void;
  addressShare(asset: AssetRecord | null, recipient: string, onDone?: () => void): void;
  // Nothing on success, else the error for the share-id field ("id") or the code field.
  openShare(text: string, code: string): Promise<OpenShareAnswer | null>;
  revoke(row: ShareRow, onDone: () => void): void;
}

const str = (v: unknown) => (typeof v === "string" ? v : "");

export function useShareFlows(downloads: Pick<DownloadActions, "recoverDataKey" | "downloadShared">): ShareFlowActions {
  const { store, actions, services } = useApp();
  const locale = useAppSelector(selectLocale);
  const api = useAppSelector((s) => s.chainApi);
  const address = useAppSelector(selectedAddress);
  const network = useAppSelector((s) => s.desktop.network);

  const setFlow = useCallback(
    (patch: Partial<OpFlow>) => {
      const flow = store.getState().flow;
      actions.patch({ flow: flow ? { ...flow, ...patch } : null });
    },
    [store, actions],
  );
  const close = useCallback(() => actions.patch({ flow: null }), [actions]);
  const queued = useCallback((ahead: number) => setFlow({ phase: "queued", detail: tf(locale, "op_queued", { 0: ahead }) }), [setFlow, locale]);
  const failed = useCallback((err: unknown) => setFlow({ phase: "failed", message: err instanceof ShareError ? t(locale, err.key) : sendErrorText(locale, err) }), [setFlow, locale]);

  const deps = useCallback(
    (): ShareDeps => ({
      address,
      runPaid: (fingerprint, operation, summary) => services.runPaid(fingerprint, operation, summary, queued),
      signer: () => services.txSigner(address),
      dataKey: async (asset) => (str(asset.dataKeyBase64) !== "" ? str(asset.dataKeyBase64) : downloads.recoverDataKey(str(asset.intentId))),
      resolveRecipient: (text) => resolveOnsName(gatewayEvmRpcUrl(api.getBaseUrl()), text, network, api.getFetchImpl()),
      createShare: (options) => createGatewayShare(api, options),
      onStep: (step) => setFlow({ phase: "running", current: step }),
    }),
    [address, services, downloads, api, network, queued, setFlow],
  );

  // The dialog's end: the asset keeps the link without any code and the code sealed; the
  // person sees both, with their copies.
  const shared = useCallback(
    (asset: AssetRecord, share: CreatedShare, okKey: string) => {
      actions.updateAsset(asset.id, { ...sharedAssetPatch(share), shareUrl: shareLink(DESKTOP_SHARE_BASE, share.shareId) });
      const copyLink = (url: string) => void (url.includes("#key=") ? services.copySecret(url) : copyPlainText(url));
      const copyCode = (code: string) => void services.copySecret(code);
      setFlow({
        phase: "done",
        title: t(locale, "share_done_title"),
        message: t(locale, okKey),
        extra: <ShareResult locale={locale} url={share.url} accessCode={share.accessCode} onCopyLink={copyLink} onCopyCode={copyCode} />,
      });
    },
    [actions, setFlow, locale, services],
  );

  const start = useCallback(
    (flow: Omit<OpFlow, "phase" | "onClose" | "onConfirm">, run: () => Promise<void>) => {
      let confirmed = false;
      actions.patch({
        flow: {
          ...flow,
          phase: "confirm",
          onClose: close,
          onConfirm: () => {
            if (confirmed) return;
            confirmed = true;
            void run().catch(failed);
          },
        },
      });
    },
    [actions, close, failed],
  );

  const fileRow = (asset: AssetRecord) => ({ label: t(locale, "data_file_label"), value: str(asset.fileName) || str(asset.intentId) });
  const signStep = () => [{ id: "sign", label: t(locale, "ak_flow_step_sign") }];

  const passcodeShare = useCallback(
    (asset: AssetRecord | null, fullLink: boolean, onDone?: () => void) => {
      const refusal = passcodeShareRefusal(asset, address);
      if (refusal || !asset) {
        actions.setNotice(phrase(refusal ?? "sh_err_not_private"));
        return;
      }
      start(
        {
          title: t(locale, "share_confirm_title"),
          rows: [
            fileRow(asset),
            { label: t(locale, "sh_method"), value: t(locale, "sh_passcode") },
            { label: t(locale, "sh_full_link"), value: t(locale, fullLink ? "data_receiving_on" : "data_receiving_off") },
          ],
          note: `${t(locale, "share_flow_note")} ${t(locale, fullLink ? "sh_full_link_warning" : "sh_full_link_note")}`,
          steps: signStep(),
          confirmLabel: t(locale, "sh_generate"),
        },
        async () => {
          actions.setBusy("share");
          try {
            shared(asset, await runPasscodeShare(deps(), asset, fullLink, { action: t(locale, "sh_generate"), facts: [fileRow(asset), gatewayFee(locale)] }), "sh_passcode_ok");
            onDone?.();
          } finally {
            actions.setBusy("");
          }
        },
      );
    },
    [address, actions, locale, start, deps, shared], // eslint-disable-line react-hooks/exhaustive-deps
  );

  const addressShare = useCallback(
    (asset: AssetRecord | null, recipient: string, onDone?: () => void) => {
      const refusal = addressShareRefusal(asset, address, recipient);
      if (refusal || !asset) {
        actions.setNotice(phrase(refusal ?? "sh_err_need_recipient"));
        return;
      }
      start(
        {
          title: t(locale, "share_confirm_title"),
          rows: [
            fileRow(asset),
            { label: t(locale, "sh_method"), value: t(locale, "sh_address") },
            { label: t(locale, "sh_recipient"), value: addressInText(recipient) ?? recipient.trim(), mono: true },
          ],
          note: t(locale, "share_flow_note"),
          steps: signStep(),
          confirmLabel: t(locale, "sh_address_button"),
        },
        async () => {
          actions.setBusy("address-share");
          try {
            shared(
              asset,
              await runAddressShare(deps(), asset, recipient, {
                action: t(locale, "sh_address_button"),
                facts: [fileRow(asset), { label: t(locale, "sh_recipient"), value: addressInText(recipient) ?? recipient.trim(), mono: true }, gatewayFee(locale)],
              }),
              "sh_address_ok",
            );
            onDone?.();
          } finally {
            actions.setBusy("");
          }
        },
      );
    },
    [address, actions, locale, start, deps, shared], // eslint-disable-line react-hooks/exhaustive-deps
  );

  const openShare = useCallback(
    async (text: string, code: string): Promise<OpenShareAnswer | null> => {
      actions.setBusy("open-share");
      try {
        const outcome = await openReceivedShare({ api, address, ecdh: services.ecdhProvider?.(address) ?? null }, text, code);
        if ("error" in outcome) {
          const { field, key, message } = outcome.error;
          return { field, message: key ? t(locale, key) : describeError(message, locale, t(locale, "sh_err_open")) };
        }
        // Where the native side wrote the file stays in the download's own kept notice.
        await downloads.downloadShared(outcome.opened);
        actions.setNotice(phrase("sh_opened_ok"));
        return null;
      } catch (err) {
        return { field: "id", message: describeError(err, locale, t(locale, "sh_err_open")) };
      } finally {
        actions.setBusy("");
      }
    },
    [api, address, services, downloads, actions, locale],
  );

  const revoke = useCallback(
    (row: ShareRow, onDone: () => void) => {
      if (!address) {
        actions.setNotice(phrase("ak_err_no_pk"));
        return;
      }
      if (!canRevoke(row, address)) return;
      let confirmed = false;
      actions.patch({
        flow: {
          phase: "confirm",
          title: t(locale, "share_revoke_confirm_title"),
          rows: [{ label: t(locale, "sh_share_id"), value: row.shareId, mono: true }],
          note: t(locale, "sh_revoke_note"),
          steps: signStep(),
          confirmLabel: t(locale, "sh_revoke"),
          onClose: close,
          onConfirm: () => {
            if (confirmed) return;
            confirmed = true;
            setFlow({ phase: "running", current: "sign" });
            actions.setBusy(`revoke:${row.shareId}`);
            const fingerprint = revokeShareFingerprint(address, row.shareId);
            void services
              .runPaid(
                fingerprint,
                async () => {
                  setFlow({ phase: "running", current: "sign" });
                  const signer = await services.txSigner(address);
                  if (!signer) throw new Error("wallet is locked; unlock it before signing");
                  const answer = await revokeShare(api, { owner: address, signer, shareId: row.shareId });
                  // The list is read again once the revocation is in its block.
                  const hash = txHashOf(answer);
                  if (hash !== "") await waitForTxSuccess(api, "share_revoked", hash);
                },
                { action: t(locale, "sh_revoke"), facts: [{ label: t(locale, "sh_share_id"), value: row.shareId, mono: true }, gatewayFee(locale)] },
                queued,
              )
              .then(() => {
                onDone();
                setFlow({ phase: "done", title: t(locale, "share_revoked_title"), message: t(locale, "sh_revoked") });
              }, failed)
              .finally(() => actions.setBusy(""));
          },
        },
      });
    },
    [address, api, services, actions, locale, close, setFlow, queued, failed], // eslint-disable-line react-hooks/exhaustive-deps
  );

  return { passcodeShare, addressShare, openShare, revoke };
}
