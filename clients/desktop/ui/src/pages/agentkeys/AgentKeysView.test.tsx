// The agent keys page rendered with jsdom over a fake gateway and fake desktop services: the
// disabled states, the key rows, creation with its fingerprint and a refused registration, the
// import refusals, and the secret copies with their time to live.
import { render } from "../../../test/render";
import { byRole, clickOn, settle as settleTurns, typeInto } from "../../../test/app/queries";
import { LOCAL_GW, localGateway } from "../../testing/localGateway";
import { keyTxSigner } from "../../../test/txSigner";
import { json } from "../../testing/fakeFetch";
import { privateKeyAddress } from "../../chain/tx/keys";
import { encodeAgentKey } from "../../keys/agentKeyString";
import { encryptionPublicKeyFromPrivateKey } from "../../keys/curve";
import { aesGcmOpen } from "../../keys/aesGcm";
import { agentAadAddress, deriveCollectionKey } from "../../keys/derivation";
import { hexToBytes } from "../../keys/keyBytes";
import { stringField } from "../../chain/tx/protobuf";
import type { AgentSecretRecord } from "../../state/types";
import { t, tf } from "../../texts/translate";
import type { AgentKeyServices } from "../../app/services/agentKeyServices";
import { AgentKeysScreen as AgentKeysView } from "./AgentKeysScreen";

const WALLET_KEY = "0x" + "a1".repeat(32);
const WALLET = { address: privateKeyAddress(WALLET_KEY), name: "Main" };
const AGENT_KEY = "0x" + "a2".repeat(32);
const AGENT = privateKeyAddress(AGENT_KEY);
const OLD_AGENT = privateKeyAddress("0x" + "a3".repeat(32));
const GONE_AGENT = privateKeyAddress("0x" + "a4".repeat(32));
const NOW = Date.UTC(2031, 3, 1);
const NOW_S = NOW / 1000;

function chainKey(address: string, extra: Record<string, unknown> = {}) {
  return {
    agent_address: address,
    agent_pub: "",
    permissions: ["write_data", "manage_data"],
    status: "active",
    expires_at: NOW_S + 86_400 * 10,
    ordinal: 1,
    total_limit: "-1",
    daily_limit: "0",
    wrapped_data_key: "ab",
    data_scope: [],
    ...extra,
  };
}

function setup(o: { keys?: unknown[]; secrets?: AgentSecretRecord[]; broadcast?: unknown } = {}) {
  const gw = localGateway([WALLET.address]);
  gw.net.script(`${LOCAL_GW}/agent-keys?master=${WALLET.address}`, json(200, { keys: o.keys ?? [] }));
  gw.net.script(`${LOCAL_GW}/user-collections?user=${WALLET.address}`, json(200, { collections: [{ collection_id: "c1", name: "Photos" }] }));
  if (o.broadcast) gw.broadcastAnswers(json(200, o.broadcast));
  const copies: { text: string; ttl: number | undefined }[] = [];
  const fingerprints: string[] = [];
  const stored: AgentSecretRecord[] = [];
  const services: AgentKeyServices = {
    txSigner: async () => keyTxSigner(WALLET_KEY),
    vaultKey: async () => new Uint8Array(32).fill(4),
    encryptionPublicKey: async () => encryptionPublicKeyFromPrivateKey("0x" + "a5".repeat(32)).compressed,
    seal: async (records) => records.map((r) => ({ ...r, signingPrivateKey: "safe:" + r.signingPrivateKey, encryptionPrivateKey: r.encryptionPrivateKey ? "safe:" + r.encryptionPrivateKey : "" })),
    openSecret: async (v) => (v.startsWith("safe:") ? v.slice(5) : v || null),
    copySecret: async (text, ttl) => void copies.push({ text, ttl }),
    run: async (fingerprint, op) => {
      fingerprints.push(fingerprint);
      return op();
    },
    now: () => NOW,
  };
  return { gw, services, copies, fingerprints, stored, secrets: o.secrets ?? [] };
}

async function show(s: ReturnType<typeof setup>, wallet: typeof WALLET | null = WALLET, locale: "en" | "zh" = "en") {
  const view = await render(
    <AgentKeysView api={s.gw.api} locale={locale} wallet={wallet} secrets={s.secrets} onStoreAgent={(r) => s.stored.push(r)} evmRpc={`${LOCAL_GW}/evm/`} services={s.services} />,
  );
  await settle();
  return view;
}

// The key list's reads take a few timer turns each: twenty, 5 ms apart, let them finish.
const settle = () => settleTurns(20, 5);
const click = (el: Element | null | undefined) => clickOn(el, 20, 5);
const type = typeInto;

const q = (host: HTMLElement, sel: string) => host.querySelector(sel);

describe("AgentKeysView", () => {
  it("disables every write without a wallet", async () => {
    const view = await show(setup(), null);
    expect(view.host.textContent).toContain(t("en", "ak_no_wallet"));
    for (const action of ["new-key", "refresh", "import"]) expect((q(view.host, `[data-action=${action}]`) as HTMLButtonElement).disabled).toBe(true);
    await view.unmount();
  });

  it("shows each key's state and offers only what the state allows", async () => {
    const s = setup({
      keys: [chainKey(AGENT, { ordinal: 3 }), chainKey(OLD_AGENT, { expires_at: NOW_S - 10 }), chainKey(GONE_AGENT, { revoked: true, wrapped_data_key: "" })],
      secrets: [
        { master: WALLET.address, address: AGENT, name: "bot", signingPrivateKey: "safe:" + AGENT_KEY, encryptionPrivateKey: "" },
        { master: WALLET.address, address: OLD_AGENT, signingPrivateKey: "safe:x", encryptionPrivateKey: "" },
      ],
    });
    const view = await show(s);
    const row = (a: string) => q(view.host, `[data-agent="${a.toLowerCase()}"]`) as HTMLElement;
    expect(row(AGENT).dataset.state).toBe("ak_active");
    expect(row(AGENT).textContent).toContain("bot");
    // The whole address shows, for paying the key's account from the wallet.
    expect(row(AGENT).querySelector("[data-field=address]")!.textContent).toBe(AGENT);
    expect(row(AGENT).querySelector("[data-field=remaining]")!.textContent).toBe(t("en", "ak_unlimited"));
    expect(row(AGENT).querySelector("[data-field=daily]")!.textContent).toBe(t("en", "ak_daily_frozen"));
    expect(row(AGENT).querySelector("[data-field=scope]")!.textContent).toBe(t("en", "ak_scope_all"));
    expect(row(OLD_AGENT).dataset.state).toBe("ak_expired");
    expect(row(OLD_AGENT).textContent).toContain(tf("en", "ak_key_ordinal", { n: 1 }));
    // An expired key: new expiry and quotas, but no handoff.
    expect(row(OLD_AGENT).querySelector("[data-action=handoff]")).toBeNull();
    expect((row(OLD_AGENT).querySelector("[data-action=extend]") as HTMLButtonElement).disabled).toBe(false);
    expect(row(AGENT).querySelector("[data-action=handoff]")).not.toBeNull();
    const gone = row(GONE_AGENT);
    expect(gone.dataset.state).toBe("ak_revoked");
    expect(gone.querySelector("[data-field=scope]")!.textContent).toBe(t("en", "ak_scope_none"));
    for (const action of ["extend", "topup", "revoke"]) expect((gone.querySelector(`[data-action=${action}]`) as HTMLButtonElement).disabled).toBe(true);
    expect(gone.querySelector("[data-action=sharing]")).toBeNull();
    await view.unmount();
  });

  // The chain lists keys without their limits and answers an allowance with limits and what was
  // used, without remaining amounts.
  const ZELK = 10n ** 18n;
  // The page over a key listed as the chain lists it, whose allowance answers `ledger`.
  async function showWithAllowance(ledger: Record<string, string>) {
    const listed = chainKey(AGENT);
    delete (listed as Partial<typeof listed>).total_limit;
    delete (listed as Partial<typeof listed>).daily_limit;
    const s = setup({ keys: [listed] });
    s.gw.net.script(`${LOCAL_GW}/agent-keys/${AGENT}/allowance`, json(200, { agent_address: AGENT, status: "active", day_reset_at: NOW_S + 3_600, ...ledger }));
    return show(s);
  }
  it.each([
    ["unlimited", { total_limit: "-1", total_used: "0", daily_limit: "-1", daily_used: "0" }, t("en", "ak_unlimited"), t("en", "ak_unlimited")],
    ["a limit with nothing spent", { total_limit: String(100n * ZELK), total_used: "0", daily_limit: String(10n * ZELK), daily_used: "0" }, "100 ZELK", "10 ZELK"],
    ["partly spent", { total_limit: String(100n * ZELK), total_used: String(30n * ZELK), daily_limit: String(10n * ZELK), daily_used: String(4n * ZELK) }, "70 ZELK", "6 ZELK"],
    ["overspent by fees", { total_limit: String(100n * ZELK), total_used: String(101n * ZELK), daily_limit: "-1", daily_used: String(101n * ZELK) }, "0 ZELK", t("en", "ak_unlimited")],
    ["frozen and denied", { total_limit: "0", total_used: "0", daily_limit: "0", daily_used: "0" }, "0 ZELK", t("en", "ak_daily_frozen")],
  ])("shows what is left of a chain allowance: %s", async (_name, ledger, total, daily) => {
    const view = await showWithAllowance(ledger);
    const row = q(view.host, `[data-agent="${AGENT.toLowerCase()}"]`) as HTMLElement;
    expect(row.querySelector("[data-field=remaining]")!.textContent).toBe(total);
    expect(row.querySelector("[data-field=daily]")!.textContent).toBe(daily);
    await view.unmount();
  });

  // The quota dialog names the limits in force, which the chain keeps in the allowance.
  it.each([
    ["unlimited", { total_limit: "-1", total_used: String(3n * ZELK), daily_limit: "-1", daily_used: "0" }, t("en", "ak_unlimited"), t("en", "ak_unlimited")],
    ["limited and partly spent", { total_limit: String(100n * ZELK), total_used: String(30n * ZELK), daily_limit: String(10n * ZELK), daily_used: "0" }, "100 ZELK", "10 ZELK"],
    ["frozen", { total_limit: "0", total_used: "0", daily_limit: "0", daily_used: "0" }, t("en", "ak_limit_zero"), t("en", "ak_daily_frozen")],
  ])("the quota dialog shows the key's current limits: %s", async (_name, ledger, total, daily) => {
    const view = await showWithAllowance(ledger);
    await click(q(view.host, "[data-action=topup]"));
    const dialog = q(document.body, ".agent-manage-dialog") as HTMLElement;
    const row = (label: string) => [...dialog.querySelectorAll("dt")].find((dt) => dt.textContent === label)?.nextElementSibling?.textContent;
    expect(row(t("en", "ak_manage_total"))).toBe(total);
    expect(row(t("en", "ak_manage_daily"))).toBe(daily);
    await click(q(document.body, ".agent-manage-dialog .secondary-button"));
    await view.unmount();
  });

  it("shows no figures, rather than denied spending, when the allowance cannot be read", async () => {
    const listed = chainKey(AGENT);
    delete (listed as Partial<typeof listed>).total_limit;
    delete (listed as Partial<typeof listed>).daily_limit;
    const s = setup({ keys: [listed] });
    s.gw.net.script(`${LOCAL_GW}/agent-keys/${AGENT}/allowance`, json(404, { error: "allowance not found" }));
    const view = await show(s);
    const row = q(view.host, `[data-agent="${AGENT.toLowerCase()}"]`) as HTMLElement;
    expect(row.querySelector("[data-field=remaining]")!.textContent).toBe("—");
    expect(row.querySelector("[data-field=daily]")!.textContent).toBe("—");
    await view.unmount();
  });

  it("creates a key behind its fingerprint, stores it sealed and shows its string once", async () => {
    const s = setup();
    const view = await show(s);
    await click(q(view.host, "[data-action=new-key]"));
    expect((q(view.host, "input[name=name]") as HTMLInputElement).value).toBe("agent-01");
    // share_data cannot be picked while manage_data is off.
    await click(q(view.host, "input[name=perm-manage_data]"));
    expect((q(view.host, "input[name=perm-share_data]") as HTMLInputElement).disabled).toBe(true);
    await click(q(view.host, "input[name=perm-manage_data]"));
    await click(q(view.host, "input[name=perm-share_data]"));
    await click(q(view.host, "[data-action=create]"));
    expect(s.fingerprints).toEqual([`agent-create:${WALLET.address}:manage_data,share_data,write_data:200000000000000000000:2000000000000000000000:30:all`]);
    const dialog = q(document.body, ".agent-flow-dialog [data-stage]") as HTMLElement;
    expect(dialog.dataset.stage).toBe("done");
    const shown = q(document.body, ".agent-flow-dialog .agent-key-string")!.textContent!;
    expect(shown).toMatch(/^zelk_[A-Za-z0-9_-]{112}$/);
    expect(s.stored).toHaveLength(1);
    expect(s.stored[0]!.signingPrivateKey.startsWith("safe:0x")).toBe(true);
    expect(s.stored[0]!.expiresAtUnix).toBe(NOW_S + 30 * 86_400);
    expect(s.stored[0]!.name).toBe("agent-01");
    // Only the dialog holds the string: its copy goes through the secret copy; once the person
    // says it is saved, the string is nowhere on the page, which says it is hidden.
    expect([...view.host.querySelectorAll(".agent-key-string")].filter((el) => !el.closest("dialog"))).toEqual([]);
    await click(byRole(document.body, "button", t("en", "common_copy")));
    expect(s.copies).toEqual([{ text: shown, ttl: undefined }]);
    await click(byRole(document.body, "button", t("en", "ak_flow_close")));
    expect(document.body.textContent).not.toContain(shown);
    expect(q(view.host, "[data-testid=ak-key-box]")).toBeNull();
    expect(view.host.textContent).toContain(t("en", "ak_secret_hidden"));
    await view.unmount();
  });

  it("stores and shows nothing when the chain refuses the registration", async () => {
    const s = setup({ broadcast: { code: 5, raw_log: "insufficient funds for the service fee" } });
    const view = await show(s);
    await click(q(view.host, "[data-action=new-key]"));
    await click(q(view.host, "[data-action=create]"));
    expect((q(document.body, ".agent-flow-dialog [data-stage]") as HTMLElement).dataset.stage).toBe("failed");
    expect(document.body.querySelector(".agent-flow-dialog [role=alert]")!.textContent).toContain("insufficient funds for the service fee");
    expect(s.stored).toEqual([]);
    expect(q(view.host, "[data-testid=ak-key-box]")).toBeNull();
    await view.unmount();
  });

  it.each([
    ["no permission", async (h: HTMLElement) => (await click(q(h, "input[name=perm-write_data]")), await click(q(h, "input[name=perm-manage_data]"))), "ak_err_perms"],
    ["zero days", async (h: HTMLElement) => type(q(h, "input[name=days]"), "0"), "ak_err_days"],
    ["a bad limit", async (h: HTMLElement) => type(q(h, "input[name=daily]"), "ten"), "ak_err_limit"],
    ["selected collections with none picked", async (h: HTMLElement) => click(h.querySelectorAll("input[name=scope]")[1]), "ak_err_scope_empty"],
  ])("refuses creating with %s", async (_name, change, key) => {
    const s = setup();
    const view = await show(s);
    await click(q(view.host, "[data-action=new-key]"));
    await change(view.host);
    await click(q(view.host, "[data-action=create]"));
    expect(q(view.host, "[data-testid=ak-form-error]")!.textContent).toBe(t("en", key));
    expect(s.fingerprints).toEqual([]);
    await view.unmount();
  });

  const full = encodeAgentKey({ master: WALLET.address, signingPrivateKey: AGENT_KEY, encryptionPrivateKey: "0x" + "a6".repeat(32) });
  const short = encodeAgentKey({ master: WALLET.address, signingPrivateKey: AGENT_KEY });
  const foreign = encodeAgentKey({ master: OLD_AGENT, signingPrivateKey: AGENT_KEY });
  const account = `Main · `;
  it.each([
    ["a cut-off string", full.slice(0, 100), [], [], tf("en", "ak_import_truncated", { length: 100 }), 0],
    ["another account's key", foreign, [], [], tf("en", "ak_import_other_account", { address: OLD_AGENT.toLowerCase() }), 0],
    ["a key already here", full, [], [{ master: WALLET.address, address: AGENT, signingPrivateKey: "x", encryptionPrivateKey: "" }], t("en", "ak_err_import_exists"), 0],
    ["a registered key", `${full.slice(0, 50)}\n ${full.slice(50)}`, [chainKey(AGENT)], [], t("en", "ak_import_ok"), 1],
    ["a key the chain does not list, without encryption key", short, [], [], account, 1],
  ])("imports %s", async (_name, text, keys, secrets, want, stored) => {
    const s = setup({ keys, secrets: secrets as AgentSecretRecord[] });
    const view = await show(s);
    await type(q(view.host, "textarea[name=import]"), text);
    await click(q(view.host, "[data-action=import]"));
    const result = q(view.host, "[data-testid=ak-import-result]")!.textContent!;
    expect(result).toContain(want);
    if (_name.startsWith("a key the chain")) expect(result.endsWith(t("en", "ak_import_no_enc"))).toBe(true);
    expect(s.stored).toHaveLength(stored);
    await view.unmount();
  });

  it("copies the handoff note as a secret with a two-minute time to live", async () => {
    const s = setup({ keys: [chainKey(AGENT)], secrets: [{ master: WALLET.address, address: AGENT, signingPrivateKey: "safe:" + AGENT_KEY, encryptionPrivateKey: "" }] });
    const view = await show(s);
    await click(q(view.host, "[data-action=handoff]"));
    expect(s.copies).toHaveLength(1);
    expect(s.copies[0]!.ttl).toBe(120_000);
    expect(s.copies[0]!.text).toContain(`OSTREL_AGENT_KEY=${encodeAgentKey({ master: WALLET.address, signingPrivateKey: AGENT_KEY })}`);
    expect(s.copies[0]!.text).toContain(`Gateway: ${LOCAL_GW}`);
    expect(q(view.host, "[data-testid=ak-notice]")!.textContent).toBe(t("en", "ak_handoff_copied"));
    await view.unmount();
  });

  it("refuses an unchanged expiry and an empty quota change before anything is sent", async () => {
    const s = setup({ keys: [chainKey(AGENT)] });
    const view = await show(s);
    await click(q(view.host, "[data-action=extend]"));
    await click(q(document.body, ".agent-manage-dialog .primary-button"));
    expect(q(document.body, ".agent-manage-dialog [role=alert]")!.textContent).toBe(t("en", "ak_err_expiry_same"));
    await click(q(document.body, ".agent-manage-dialog .secondary-button"));
    await click(q(view.host, "[data-action=topup]"));
    await click(q(document.body, ".agent-manage-dialog .primary-button"));
    expect(q(document.body, ".agent-manage-dialog [role=alert]")!.textContent).toBe(t("en", "ak_err_limit_empty"));
    expect(s.fingerprints).toEqual([]);
    await click(q(document.body, ".agent-manage-dialog .secondary-button"));
    await click(q(view.host, "[data-action=revoke]"));
    await click(q(document.body, ".danger-button:not([data-action])"));
    expect(s.fingerprints).toEqual([`agent-revoke:${WALLET.address}:${AGENT}`]);
    expect(s.gw.sent()[0]!.messages[0]!.typeUrl).toBe("/zelk.agentkey.v1.MsgRevokeAgentKey");
    expect(q(view.host, "[data-testid=ak-notice]")!.textContent).toBe(t("en", "ak_ok_revoked"));
    await view.unmount();
  });

  it("replaces a data scope with a new grant over the picked collections, and sends nothing for the same set", async () => {
    const enc = "0x" + "a7".repeat(32);
    const s = setup({
      keys: [chainKey(AGENT, { data_scope: [] })],
      secrets: [{ master: WALLET.address, address: AGENT, signingPrivateKey: "safe:" + AGENT_KEY, encryptionPrivateKey: "safe:" + enc }],
    });
    const view = await show(s);
    await click(q(view.host, "[data-action=scope]"));
    await click(q(document.body, ".agent-scope-dialog .primary-button"));
    expect(s.fingerprints).toEqual([]);
    await click(q(view.host, "[data-action=scope]"));
    await click(document.body.querySelectorAll(".agent-scope-dialog input[name=scope-mode]")[1]);
    expect((q(document.body, ".agent-scope-dialog .primary-button") as HTMLButtonElement).disabled).toBe(true);
    await click(q(document.body, ".agent-scope-dialog input[name=scope-c1]"));
    await click(q(document.body, ".agent-scope-dialog .primary-button"));
    expect(s.fingerprints).toEqual([`agent-scope:${WALLET.address}:${AGENT}:c1`]);
    const f = s.gw.sent()[0]!.messages[0]!.fields;
    const sealed = hexToBytes(stringField(f, 11));
    const plain = await aesGcmOpen(hexToBytes(enc), hexToBytes(stringField(f, 12)), sealed, `agent-data-grant-v1:${agentAadAddress(AGENT)}`);
    expect(plain).toEqual(await deriveCollectionKey(new Uint8Array(32).fill(4), "c1"));
    expect(q(view.host, "[data-testid=ak-notice]")!.textContent).toBe(t("en", "ak_scope_ok"));
    await view.unmount();
  });

  it("cannot change the scope of a key whose encryption key is not here", async () => {
    const s = setup({ keys: [chainKey(AGENT)], secrets: [{ master: WALLET.address, address: AGENT, signingPrivateKey: "x", encryptionPrivateKey: "" }] });
    const view = await show(s);
    expect(q(view.host, "[data-action=scope]")).toBeNull();
    await view.unmount();
    const locked = setup({ keys: [chainKey(AGENT)], secrets: [{ master: WALLET.address, address: AGENT, signingPrivateKey: "x", encryptionPrivateKey: "safe:0x" + "a7".repeat(32) }] });
    locked.services.vaultKey = async () => null;
    const again = await show(locked);
    await click(q(again.host, "[data-action=scope]"));
    await click(document.body.querySelectorAll(".agent-scope-dialog input[name=scope-mode]")[1]);
    await click(q(document.body, ".agent-scope-dialog input[name=scope-c1]"));
    await click(q(document.body, ".agent-scope-dialog .primary-button"));
    expect(q(document.body, ".agent-scope-dialog [role=alert]")!.textContent).toBe(t("en", "ak_scope_err_key"));
    expect(locked.fingerprints).toEqual([]);
    await again.unmount();
  });
});

describe("the way to a new agent key", () => {
  it.each(["en", "zh"] as const)("opens the new-key form when asked from another page (%s)", async (locale) => {
    const s = setup();
    let started = 0;
    const view = await render(
      <AgentKeysView
        api={s.gw.api}
        locale={locale}
        wallet={WALLET}
        secrets={s.secrets}
        onStoreAgent={(r) => s.stored.push(r)}
        evmRpc={`${LOCAL_GW}/evm/`}
        services={s.services}
        startNew
        onStartedNew={() => started++}
      />,
    );
    await settle();
    expect(started).toBe(1);
    const name = byRole(view.host, "textbox", t(locale, "ak_name")) as HTMLInputElement;
    expect(name.value).toBe("agent-01");
    expect(document.activeElement).toBe(name);
    await view.unmount();
  });

  it.each(["en", "zh"] as const)("says a key just made is not listed yet, not that there are none, under its success dialog (%s)", async (locale) => {
    const s = setup();
    const view = await show(s, WALLET, locale);
    expect(view.host.textContent).toContain(t(locale, "ak_none"));
    await click(byRole(view.host, "button", t(locale, "ak_new_key")));
    await click(byRole(view.host, "button", t(locale, "ak_create")));
    await settle();
    expect(byRole(document.body, "dialog").textContent).toContain(t(locale, "ak_flow_close"));
    expect(view.host.textContent).not.toContain(t(locale, "ak_none"));
    expect(byRole(view.host, "status", t(locale, "ak_list_unlisted"))).toBeTruthy();
    await view.unmount();
  });

  it("names the permissions in its texts as the form shows them", async () => {
    for (const locale of ["en", "zh"] as const)
      for (const key of ["ak_sharing_err_manage", "ak_sharing_title", "up_agent_none", "up_agent_none_prompt"]) expect(t(locale, key)).not.toMatch(/[a-z]+_data/);
  });
});
