// The network tab: the network (the main network is not open yet), the gateway with its test,
// and the spare gateways of this network.
import "./settings.css";
import { Loader2, Plus, Trash2, Wifi } from "lucide-react";
import { useEffect, useId, useState } from "react";
import type { GatewaySettings } from "../../../app/flows/settings/useGatewaySettings";
import { MAX_EXTRA_GATEWAYS } from "../../../chain/extraGateways";
import { MAINNET_RPC } from "../../../chain/networkUrls";
import { t, tf } from "../../../texts/translate";
import type { Locale } from "../../../texts/translations";
import { addSpareGateway, statusLine, type TestResult, testMainGateway } from "../settingsModel";

export interface NetworkPanelProps {
  locale: Locale;
  chainUrl: string;
  network: "testnet" | "mainnet";
  extraGateways: readonly string[];
  settings: GatewaySettings;
  describeError: (err: unknown) => string;
}

function ResultLine({ locale, result }: { locale: Locale; result: TestResult | null }) {
  if (!result) return null;
  const head = result.key ? tf(locale, result.key, result.values ?? {}) : "";
  const line = result.status !== undefined ? statusLine(result.status, t(locale, "settings_height")) : "";
  const text = result.ok ? [head, line].filter(Boolean).join(" · ") : head || result.text || "";
  return (
    <p className={`field-hint ${result.ok ? "ok" : "error"}`} role={result.ok ? "status" : "alert"}>
      {text}
    </p>
  );
}

export function NetworkPanel({ locale, chainUrl, network, extraGateways, settings, describeError }: NetworkPanelProps) {
  const hintId = useId();
  const [draft, setDraft] = useState(chainUrl);
  const [testing, setTesting] = useState(false);
  const [result, setResult] = useState<TestResult | null>(null);
  const [spare, setSpare] = useState("");
  const [adding, setAdding] = useState(false);
  const [spareResult, setSpareResult] = useState<TestResult | null>(null);
  useEffect(() => setDraft(chainUrl), [chainUrl]);
  const probes = { probeChainId: settings.probeChainId, testChainUrl: settings.testChainUrl, describe: describeError };

  const test = async () => {
    setTesting(true);
    setResult(null);
    setResult(await testMainGateway(draft, network, probes, settings.onChainUrl));
    setTesting(false);
  };
  const add = async () => {
    setAdding(true);
    setSpareResult(null);
    const out = await addSpareGateway(spare, extraGateways, chainUrl, network, probes, settings.onExtraGateways);
    if (out.ok) setSpare("");
    setSpareResult(out);
    setAdding(false);
  };

  return (
    <section className="surface settings-panel" aria-label={t(locale, "settings_network")}>
      <h3>{t(locale, "settings_network")}</h3>
      <div className="segmented" role="group" aria-label={t(locale, "settings_network")}>
        <button type="button" className={network === "testnet" ? "active" : undefined} aria-pressed={network === "testnet"} onClick={() => settings.onSwitchNetwork("testnet")}>
          {t(locale, "net_testnet")}
        </button>
        <button type="button" disabled title={MAINNET_RPC} aria-pressed={network === "mainnet"}>
          {`${t(locale, "net_mainnet")} · ${t(locale, "net_coming_soon")}`}
        </button>
      </div>
      <p className="field-hint">{tf(locale, "net_mainnet_note2", { url: MAINNET_RPC })}</p>

      <h3>{t(locale, "settings_chain")}</h3>
      <form
        className="inline-form"
        onSubmit={(e) => {
          e.preventDefault();
          void test();
        }}
      >
        <input
          value={draft}
          aria-label={t(locale, "settings_chain")}
          aria-describedby={hintId}
          placeholder="http://127.0.0.1:8080"
          onChange={(e) => setDraft(e.target.value)}
          spellCheck={false}
          autoComplete="off"
        />
        <button type="submit" className="primary-button" disabled={testing || draft.trim() === ""}>
          {testing ? <Loader2 size={16} className="spin" aria-hidden /> : <Wifi size={16} aria-hidden />}
          <span>{t(locale, "settings_save_test")}</span>
        </button>
      </form>
      <p className="field-hint" id={hintId}>
        {t(locale, "settings_chain_hint")}
      </p>
      <ResultLine locale={locale} result={result} />

      <h3>{t(locale, "settings_spare_gateways")}</h3>
      <p className="field-hint">{tf(locale, "settings_spare_note", { count: MAX_EXTRA_GATEWAYS })}</p>
      {extraGateways.length === 0 ? (
        <p className="muted small">{t(locale, "settings_spare_empty")}</p>
      ) : (
        <ul className="asset-list compact spare-list">
          {extraGateways.map((url) => (
            <li key={url} className="asset-row">
              <code className="asset-main">{url}</code>
              <button
                type="button"
                className="secondary-button"
                aria-label={`${t(locale, "settings_spare_remove")} ${url}`}
                onClick={() => {
                  settings.onExtraGateways(extraGateways.filter((u) => u !== url));
                  setSpareResult({ ok: true, key: "settings_spare_removed" });
                }}
              >
                <Trash2 size={14} aria-hidden />
                <span>{t(locale, "settings_spare_remove")}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
      <form
        className="inline-form"
        onSubmit={(e) => {
          e.preventDefault();
          void add();
        }}
      >
        <input
          value={spare}
          placeholder="https://gateway.example.org"
          aria-label={t(locale, "settings_spare_gateways")}
          onChange={(e) => setSpare(e.target.value)}
          spellCheck={false}
          autoComplete="off"
        />
        <button type="submit" className="secondary-button" disabled={adding || spare.trim() === "" || extraGateways.length >= MAX_EXTRA_GATEWAYS}>
          {adding ? <Loader2 size={16} className="spin" aria-hidden /> : <Plus size={16} aria-hidden />}
          <span>{t(locale, "settings_spare_add")}</span>
        </button>
      </form>
      <ResultLine locale={locale} result={spareResult} />
    </section>
  );
}
