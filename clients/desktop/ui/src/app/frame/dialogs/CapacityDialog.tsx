// The capacity confirmation: the miner's announced capacity now and the one proposed, in decimal
// units; confirming sends the capacity change.
import { formatSize } from "../../../format/sizes";
import { t } from "../../../texts/translate";
import { ConfirmDialog } from "../../../ui/ConfirmDialog";
import { ADJUST_CAPACITY_BUSY, adjustCapacity } from "../../flows/mining/adjustCapacity";
import { useApp, useAppSelector } from "../../store/context";
import { selectLocale, selectedWallet } from "../../store/selectors";

// The record's announced capacity in bytes, or null when it names none.
export function recordCapacityBytes(record: Record<string, unknown> | null): number | null {
  const raw = record?.capacity_bytes ?? record?.capacityBytes;
  const n = typeof raw === "number" ? raw : typeof raw === "string" && /^\d+$/.test(raw.trim()) ? Number(raw.trim()) : NaN;
  return Number.isFinite(n) && n >= 0 ? n : null;
}

export function CapacityDialog() {
  const { store, actions, services } = useApp();
  const locale = useAppSelector(selectLocale);
  const bytes = useAppSelector((s) => s.capacityConfirm);
  const record = useAppSelector((s) => s.minerRecord);
  const busy = useAppSelector((s) => s.busy === ADJUST_CAPACITY_BUSY);
  if (bytes === null) return null;
  const current = recordCapacityBytes(record);
  const confirm = async () => {
    const state = store.getState();
    await adjustCapacity({
      api: state.chainApi,
      wallet: selectedWallet(state),
      bytes,
      services,
      summary: {
        action: t(locale, "min_capacity_confirm_title"),
        facts: [
          { label: t(locale, "min_capacity_confirm_current"), value: current === null ? "—" : formatSize(current) },
          { label: t(locale, "min_capacity_confirm_new"), value: formatSize(bytes) },
        ],
      },
      notice: actions.setNotice,
      setBusy: actions.setBusy,
      refreshRecord: actions.refreshMinerRecord,
    }).catch(() => false);
    actions.closeCapacityChange();
  };
  return (
    <ConfirmDialog
      title={t(locale, "min_capacity_confirm_title")}
      rows={[
        { label: t(locale, "min_capacity_confirm_current"), value: current === null ? "—" : formatSize(current) },
        { label: t(locale, "min_capacity_confirm_new"), value: formatSize(bytes) },
      ]}
      note={t(locale, "min_capacity_confirm_note")}
      confirmLabel={t(locale, "min_capacity_confirm_action")}
      cancelLabel={t(locale, "wallet_confirm_cancel")}
      busyLabel={t(locale, "min_capacity_confirm_busy")}
      busy={busy}
      onCancel={actions.closeCapacityChange}
      onConfirm={() => void confirm()}
    />
  );
}
