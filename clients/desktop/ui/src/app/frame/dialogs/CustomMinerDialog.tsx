// The custom miner program's confirmation: the program receives the wallet's key at start, so
// mining with it starts only on a yes. The start that waits here is the start flow's own.
import { Play } from "lucide-react";
import { useState } from "react";
import { errorPhrase } from "../../../format/errors";
import { t } from "../../../texts/translate";
import { ConfirmDialog } from "../../../ui/ConfirmDialog";
import { useActions, useAppSelector } from "../../store/context";
import { selectLocale } from "../../store/selectors";
import { phrase } from "../../../texts/phrase";

export function CustomMinerDialog() {
  const actions = useActions();
  const locale = useAppSelector(selectLocale);
  const start = useAppSelector((s) => s.customMinerConfirm);
  const program = useAppSelector((s) => s.desktop.mining.minerBin);
  const mining = useAppSelector((s) => s.busy === "mining");
  const [running, setRunning] = useState(false);
  if (!start) return null;
  const confirm = async () => {
    setRunning(true);
    try {
      await start();
    } catch (error) {
      actions.setNotice(errorPhrase(error, phrase("min_start_failed")));
    } finally {
      setRunning(false);
      actions.closeCustomMinerStart();
    }
  };
  return (
    <ConfirmDialog
      title={t(locale, "min_custom_bin_title")}
      rows={[{ label: t(locale, "min_bin_path"), value: program || "—", mono: true }]}
      note={t(locale, "min_custom_bin_note")}
      destructive
      icon={Play}
      confirmLabel={t(locale, "min_custom_bin_confirm")}
      cancelLabel={t(locale, "wallet_confirm_cancel")}
      busyLabel={t(locale, "min_start")}
      busy={running || mining}
      onCancel={actions.closeCustomMinerStart}
      onConfirm={() => void confirm()}
    />
  );
}
