// Whether the chain holds the selected wallet's receiving key: read on a change of the wallet's
// address or key, the gateway client, the chain URL, the locale or the retry counter, from the
// wallet's encryption key in the native signer. A failed read shows its description; a read
// overtaken by a newer one writes nothing. This only reads: registering the key is the user's
// own request (registerReceivingKey).
import { useEffect } from "react";
import { describeError } from "../../../format/errors";
import { t } from "../../../texts/translate";
import { receivingEnabled } from "../../../keychain/registeredKey";
import { useEntityRequestGuard } from "../../../ui/requestGuard";
import { useApp, useAppSelector } from "../../store/context";
import { selectLocale, selectedWallet } from "../../store/selectors";

export function useReceivingStatus(): void {
  const { actions, services } = useApp();
  const api = useAppSelector((s) => s.chainApi);
  const chainUrl = useAppSelector((s) => s.desktop.chainUrl);
  const locale = useAppSelector(selectLocale);
  const retry = useAppSelector((s) => s.receivingRetry);
  const address = useAppSelector((s) => selectedWallet(s)?.address ?? "");
  const key = useAppSelector((s) => selectedWallet(s)?.privateKey ?? "");
  const guard = useEntityRequestGuard(`${api.getBaseUrl()}|${address}`);
  useEffect(() => {
    if (!address) {
      guard.invalidate();
      actions.patch({ receiving: { enabled: null, error: "" } });
      return undefined;
    }
    actions.patch({ receiving: { enabled: null, error: "" } });
    // Without the wallet's encryption key nothing can be compared: the read says that, and only
    // that (it signs nothing, so it never says a signature was refused).
    const read = async (): Promise<boolean | "no_key"> => {
      const encryptionPublicKey = await services.encryptionPublicKey(address);
      if (!encryptionPublicKey) return "no_key";
      return receivingEnabled(api, { address, encryptionPublicKey });
    };
    void guard.run("receiving-status", read, {
      onSuccess: (enabled) => actions.patch({ receiving: enabled === "no_key" ? { enabled: null, error: t(locale, "data_receiving_key_unread") } : { enabled, error: "" } }),
      onError: (error) => actions.patch({ receiving: { enabled: null, error: describeError(error, locale) } }),
    });
    return () => guard.invalidate();
  }, [api, chainUrl, locale, retry, address, key, guard, actions, services]);
}
