// The data page's "resume" of an unfinished storage order: the dialog, the stored file that
// follows the run, and the outcome.
import { useCallback } from "react";
import { parseAgentKeyList } from "../../../keys/agentRecords";
import { t, tf } from "../../../texts/translate";
import type { OpFlow } from "../../../ui/opFlow";
import { formatSize } from "../../../format/sizes";
import { upload } from "../../../uploads/uploadRun";
import { useApp, useAppSelector } from "../../store/context";
import { selectLocale, selectedAddress } from "../../store/selectors";
import { resumeFailureText, resumeFileRefusal, resumeKeyErrorText, resumeSteps, runResume, type ResumableOrder } from "./resumeUnfinished";
import type { UsableAgent } from "./uploadStart";
import { agentSecretOf } from "./uploadQueueHost";

export function useResumeUnfinished(agents: readonly UsableAgent[], agentAddress: string, onNeedsAgent: () => void): (order: ResumableOrder, file: File) => Promise<void> {
  const { store, actions, services } = useApp();
  const locale = useAppSelector(selectLocale);
  const api = useAppSelector((s) => s.chainApi);
  const address = useAppSelector(selectedAddress);

  return useCallback(
    async (order: ResumableOrder, file: File) => {
      if (!address) return;
      const agent = agents.find((a) => a.address === agentAddress);
      if (!agent) return onNeedsAgent();
      const setFlow = (update: (f: OpFlow) => OpFlow) => {
        const flow = store.getState().flow;
        if (flow) actions.patch({ flow: update(flow) });
      };
      const close = () => actions.patch({ flow: null });
      const title = t(locale, "data_resume_title");
      const refusal = resumeFileRefusal(locale, order, file);
      if (refusal) {
        actions.patch({ flow: { phase: "failed", title, message: refusal, onClose: close } });
        return;
      }
      actions.navigate("data", "assets");
      actions.patch({ busy: "upload" });
      const controller = new AbortController();
      const rows = [
        { label: t(locale, "data_file_label"), value: file.name },
        { label: t(locale, "data_size"), value: formatSize(file.size) },
        ...(order.segmentCount > 0 ? [{ label: t(locale, "data_uploaded_shards"), value: `${order.committedSegments}/${order.segmentCount}` }] : []),
      ];
      actions.patch({
        flow: {
          phase: "running",
          title,
          rows,
          note: t(locale, "up_confirm_note"),
          steps: resumeSteps(locale),
          current: "prepare",
          confirmLabel: t(locale, "data_unfinished_resume"),
          onCancel: () => controller.abort(),
          onClose: close,
        },
      });
      const existing = store.getState().desktop.assets.find((a) => String(a.intentId ?? "").toLowerCase() === order.intentId.toLowerCase());
      const assetId = existing?.id ?? `asset_${Date.now()}_resume`;
      const ecdh = services.ecdhProvider?.(address) ?? null;
      try {
        const result = await runResume(
          {
            address,
            agentAddress: agent.address,
            agentPermissions: agent.permissions,
            agentSecret: () => agentSecretOf(store.getState().desktop.agentSecrets, address, agent.address, services.openSecret),
            vaultKey: async () => (await services.vaultKey?.(address, store.getState().desktop.chainUrl)) ?? null,
            ...(ecdh ? { ecdhSharedSecret: ecdh } : {}),
            agentKeys: async () => {
              try {
                return parseAgentKeyList(await api.listAgentKeys(address)).map((k) => ({
                  agent_pub: k.agentPub,
                  escrowed_agent_enc_key: k.escrowedAgentEncKey,
                  escrow_nonce: k.escrowNonce,
                  escrow_algorithm: k.escrowAlgorithm,
                }));
              } catch {
                return [];
              }
            },
            // A resume that waits for the queue shows its place there; its PIN prompt says what it signs.
            run: (fingerprint, work) =>
              services.runPaid(fingerprint, work, { action: title, facts: rows }, (ahead) => setFlow((f) => ({ ...f, phase: "queued", detail: tf(locale, "op_queued", { 0: ahead }) }))),
            upload: (options) => upload(api, options),
            onReady: () => {
              const now = Date.now();
              if (existing) actions.updateAsset(assetId, { status: "uploading", updatedAt: now });
              else
                actions.addAsset({
                  id: assetId,
                  owner: address,
                  intentId: order.intentId,
                  fileName: file.name,
                  fileSize: file.size,
                  access: order.encrypted ? "private" : "public",
                  cidMode: order.encrypted ? "unique" : "shared",
                  storageClass: order.durationSeconds === 0 ? "permanent" : "standard",
                  duration: order.durationSeconds,
                  status: "uploading",
                  uploadForm: "single",
                  createdAt: now,
                  updatedAt: now,
                });
              actions.selectAsset(assetId);
            },
            onStep: (step, detail) => setFlow((f) => ({ ...f, phase: "running", current: step, detail })),
            signal: controller.signal,
          },
          order,
          file,
        );
        actions.updateAsset(assetId, {
          status: "active",
          intentId: result.intentId,
          ...(result.dealId ? { dealId: result.dealId } : {}),
          ...(result.dataKeyBase64 ? { dataKeyBase64: result.dataKeyBase64 } : {}),
          ...(order.durationSeconds > 0 ? { expiresAtUnix: Math.floor(Date.now() / 1000) + order.durationSeconds } : {}),
        });
        setFlow((f) => ({ ...f, phase: "done", current: "finalize", message: t(locale, "data_resume_done") }));
      } catch (err) {
        const stored = store.getState().desktop.assets.some((a) => a.id === assetId);
        if (existing) actions.updateAsset(assetId, { status: "error" });
        else if (stored) actions.removeAsset(assetId);
        const message = resumeKeyErrorText(locale, err) ?? resumeFailureText(locale, err, controller.signal);
        setFlow((f) => ({ ...f, phase: "failed", message }));
      } finally {
        actions.refreshIntents();
        actions.patch({ busy: "" });
      }
    },
    [store, actions, services, locale, api, address, agents, agentAddress, onNeedsAgent],
  );
}
