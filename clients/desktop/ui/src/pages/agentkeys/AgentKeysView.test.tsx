// The agent keys page rendered with jsdom over a fake gateway and fake desktop services: the
// disabled states, the key rows, creation with its fingerprint and a refused registration, the
// import refusals, and the secret copies with their time to live.
import { render } from "../../../test/render";
import { allByRole, byLabel, byRole, clickOn, settle as settleTurns, termValue, textOf, typeInto as type } from "../../../test/app/queries";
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
    runPaid: async (fingerprint, op) => {
      fingerprints.push(String(fingerprint));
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

const en = (key: string) => t("en", key);
const button = (root: ParentNode, key: string) => byRole(root, "button", en(key)) as HTMLButtonElement;
// A key's row by its heading: the key's name and its state.
const keyRow = (root: ParentNode, name: string, state: string) => byRole(root, "article", `${name} ${en(state)}`);
const unnamed = tf("en", "ak_key_ordinal", { n: 1 });
// A dialog by its title, and the alert it shows.
const dialogNamed = (key: string) => byRole(document.body, "dialog", en(key));
// A check box or radio by the start of its label (the label goes on with its hint).
const choice = (root: ParentNode, role: "checkbox" | "radio", key: string) => byRole(root, role, new RegExp(`^${en(key)}`)) as HTMLInputElement;
const permission = (root: ParentNode, p: string) => choice(root, "checkbox", `ak_perm_label_${p}`);

describe("AgentKeysView", () => {
  it("disables every write without a wallet", async () => {
    const view = await show(setup(), null);
    expect(view.host.textContent).toContain(en("ak_no_wallet"));
    for (const action of ["ak_new_key", "ak_refresh", "ak_import"]) expect(button(view.host, action).disabled).toBe(true);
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
    const active = keyRow(view.host, "bot", "ak_active");
    // The whole address shows, for paying the key's account from the wallet.
    expect(termValue(active, en("wallet_address_label"))).toBe(AGENT);
    expect(termValue(active, en("ak_remaining"))).toBe(en("ak_unlimited"));
    expect(termValue(active, en("ak_daily_remaining"))).toBe(en("ak_daily_frozen"));
    expect(termValue(active, en("ak_scope"))).toBe(en("ak_scope_all"));
    expect(allByRole(active, "button", en("ak_handoff"))).toHaveLength(1);
    // An expired key: new expiry and quotas, but no handoff.
    const old = keyRow(view.host, unnamed, "ak_expired");
    expect(allByRole(old, "button", en("ak_handoff"))).toEqual([]);
    expect(button(old, "ak_extend").disabled).toBe(false);
    const gone = keyRow(view.host, unnamed, "ak_revoked");
    expect(termValue(gone, en("ak_scope"))).toBe(en("ak_scope_none"));
    for (const action of ["ak_extend", "ak_topup", "ak_revoke"]) expect(button(gone, action).disabled).toBe(true);
    expect(allByRole(gone, "button", new RegExp(`^${en("ak_sharing")} `))).toEqual([]);
    expect(allByRole(active, "button", new RegExp(`^${en("ak_sharing")} `))).toHaveLength(1);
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
    ["unlimited", { total_limit: "-1", total_used: "0", daily_limit: "-1", daily_used: "0" }, en("ak_unlimited"), en("ak_unlimited")],
    ["a limit with nothing spent", { total_limit: String(100n * ZELK), total_used: "0", daily_limit: String(10n * ZELK), daily_used: "0" }, "100 ZELK", "10 ZELK"],
    ["partly spent", { total_limit: String(100n * ZELK), total_used: String(30n * ZELK), daily_limit: String(10n * ZELK), daily_used: String(4n * ZELK) }, "70 ZELK", "6 ZELK"],
    ["overspent by fees", { total_limit: String(100n * ZELK), total_used: String(101n * ZELK), daily_limit: "-1", daily_used: String(101n * ZELK) }, "0 ZELK", en("ak_unlimited")],
    ["frozen and denied", { total_limit: "0", total_used: "0", daily_limit: "0", daily_used: "0" }, "0 ZELK", en("ak_daily_frozen")],
  ])("shows what is left of a chain allowance: %s", async (_name, ledger, total, daily) => {
    const view = await showWithAllowance(ledger);
    const row = keyRow(view.host, unnamed, "ak_active");
    expect(termValue(row, en("ak_remaining"))).toBe(total);
    expect(termValue(row, en("ak_daily_remaining"))).toBe(daily);
    await view.unmount();
  });

  // The quota dialog names the limits in force, which the chain keeps in the allowance.
  it.each([
    ["unlimited", { total_limit: "-1", total_used: String(3n * ZELK), daily_limit: "-1", daily_used: "0" }, en("ak_unlimited"), en("ak_unlimited")],
    ["limited and partly spent", { total_limit: String(100n * ZELK), total_used: String(30n * ZELK), daily_limit: String(10n * ZELK), daily_used: "0" }, "100 ZELK", "10 ZELK"],
    ["frozen", { total_limit: "0", total_used: "0", daily_limit: "0", daily_used: "0" }, en("ak_limit_zero"), en("ak_daily_frozen")],
  ])("the quota dialog shows the key's current limits: %s", async (_name, ledger, total, daily) => {
    const view = await showWithAllowance(ledger);
    await click(button(keyRow(view.host, unnamed, "ak_active"), "ak_topup"));
    const dialog = dialogNamed("ak_manage_topup_title");
    expect(termValue(dialog, en("ak_manage_total"))).toBe(total);
    expect(termValue(dialog, en("ak_manage_daily"))).toBe(daily);
    await click(button(dialog, "wallet_confirm_cancel"));
    expect(allByRole(document.body, "dialog")).toEqual([]);
    await view.unmount();
  });

  it("shows no figures, rather than denied spending, when the allowance cannot be read", async () => {
    const listed = chainKey(AGENT);
    delete (listed as Partial<typeof listed>).total_limit;
    delete (listed as Partial<typeof listed>).daily_limit;
    const s = setup({ keys: [listed] });
    s.gw.net.script(`${LOCAL_GW}/agent-keys/${AGENT}/allowance`, json(404, { error: "allowance not found" }));
    const view = await show(s);
    const row = keyRow(view.host, unnamed, "ak_active");
    expect(termValue(row, en("ak_remaining"))).toBe("—");
    expect(termValue(row, en("ak_daily_remaining"))).toBe("—");
    await view.unmount();
  });

  it("creates a key behind its fingerprint, stores it sealed and shows its string once", async () => {
    const s = setup();
    const view = await show(s);
    await click(button(view.host, "ak_new_key"));
    expect(byLabel(view.host, en("ak_name")).value).toBe("agent-01");
    // share_data cannot be picked while manage_data is off.
    await click(permission(view.host, "manage_data"));
    expect(permission(view.host, "share_data").disabled).toBe(true);
    await click(permission(view.host, "manage_data"));
    await click(permission(view.host, "share_data"));
    await click(button(view.host, "ak_create"));
    expect(s.fingerprints).toEqual([`agent-create:${WALLET.address}:manage_data,share_data,write_data:200000000000000000000:2000000000000000000000:30:all`]);
    const dialog = dialogNamed("ak_flow_done_title");
    const shown = textOf(dialog).match(/zelk_[A-Za-z0-9_-]+/)![0];
    expect(shown).toMatch(/^zelk_[A-Za-z0-9_-]{112}$/);
    expect(s.stored).toHaveLength(1);
    expect(s.stored[0]!.signingPrivateKey.startsWith("safe:0x")).toBe(true);
    expect(s.stored[0]!.expiresAtUnix).toBe(NOW_S + 30 * 86_400);
    expect(s.stored[0]!.name).toBe("agent-01");
    // Only the dialog holds the string: its copy goes through the secret copy; once the person
    // says it is saved, the string is nowhere on the page, which says it is hidden.
    expect(document.body.textContent!.split(shown)).toHaveLength(2);
    await click(button(dialog, "common_copy"));
    expect(s.copies).toEqual([{ text: shown, ttl: undefined }]);
    await click(button(dialog, "ak_flow_close"));
    expect(document.body.textContent).not.toContain(shown);
    expect(allByRole(view.host, "button", en("ak_copy_key"))).toEqual([]);
    expect(view.host.textContent).toContain(en("ak_secret_hidden"));
    await view.unmount();
  });

  it("stores and shows nothing when the chain refuses the registration", async () => {
    const s = setup({ broadcast: { code: 5, raw_log: "insufficient funds for the service fee" } });
    const view = await show(s);
    await click(button(view.host, "ak_new_key"));
    await click(button(view.host, "ak_create"));
    expect(byRole(dialogNamed("ak_flow_failed_title"), "alert").textContent).toContain("insufficient funds for the service fee");
    expect(s.stored).toEqual([]);
    expect(allByRole(view.host, "button", en("ak_copy_key"))).toEqual([]);
    await view.unmount();
  });

  it.each([
    ["no permission", async (h: HTMLElement) => (await click(permission(h, "write_data")), await click(permission(h, "manage_data"))), "ak_err_perms"],
    ["zero days", async (h: HTMLElement) => type(byLabel(h, en("ak_valid_days")), "0"), "ak_err_days"],
    ["a bad limit", async (h: HTMLElement) => type(byLabel(h, en("ak_daily")), "ten"), "ak_err_limit"],
    ["selected collections with none picked", async (h: HTMLElement) => click(choice(h, "radio", "ak_scope_pick")), "ak_err_scope_empty"],
  ])("refuses creating with %s", async (_name, change, key) => {
    const s = setup();
    const view = await show(s);
    await click(button(view.host, "ak_new_key"));
    await change(view.host);
    await click(button(view.host, "ak_create"));
    expect(byRole(view.host, "alert").textContent).toBe(en(key));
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
    ["a key already here", full, [], [{ master: WALLET.address, address: AGENT, signingPrivateKey: "x", encryptionPrivateKey: "" }], en("ak_err_import_exists"), 0],
    ["a registered key", `${full.slice(0, 50)}\n ${full.slice(50)}`, [chainKey(AGENT)], [], en("ak_import_ok"), 1],
    ["a key the chain does not list, without encryption key", short, [], [], account, 1],
  ])("imports %s", async (_name, text, keys, secrets, want, stored) => {
    const s = setup({ keys, secrets: secrets as AgentSecretRecord[] });
    const view = await show(s);
    await type(byRole(view.host, "textbox", en("ak_import_title")), text);
    await click(button(view.host, "ak_import"));
    // A refusal is an alert, an import a status.
    const result = byRole(view.host, stored === 0 ? "alert" : "status").textContent!;
    expect(result).toContain(want);
    if (_name.startsWith("a key the chain")) expect(result.endsWith(en("ak_import_no_enc"))).toBe(true);
    expect(s.stored).toHaveLength(stored);
    await view.unmount();
  });

  it("copies the handoff note as a secret with a two-minute time to live", async () => {
    const s = setup({ keys: [chainKey(AGENT)], secrets: [{ master: WALLET.address, address: AGENT, signingPrivateKey: "safe:" + AGENT_KEY, encryptionPrivateKey: "" }] });
    const view = await show(s);
    await click(button(keyRow(view.host, unnamed, "ak_active"), "ak_handoff"));
    expect(s.copies).toHaveLength(1);
    expect(s.copies[0]!.ttl).toBe(120_000);
    expect(s.copies[0]!.text).toContain(`OSTREL_AGENT_KEY=${encodeAgentKey({ master: WALLET.address, signingPrivateKey: AGENT_KEY })}`);
    expect(s.copies[0]!.text).toContain(`Gateway: ${LOCAL_GW}`);
    expect(byRole(view.host, "status").textContent).toBe(en("ak_handoff_copied"));
    await view.unmount();
  });

  it("refuses an unchanged expiry and an empty quota change before anything is sent", async () => {
    const s = setup({ keys: [chainKey(AGENT)] });
    const view = await show(s);
    const row = () => keyRow(view.host, unnamed, "ak_active");
    await click(button(row(), "ak_extend"));
    const extend = dialogNamed("ak_manage_extend_title");
    await click(button(extend, "ak_extend"));
    expect(byRole(extend, "alert").textContent).toBe(en("ak_err_expiry_same"));
    await click(button(extend, "wallet_confirm_cancel"));
    await click(button(row(), "ak_topup"));
    const quotas = dialogNamed("ak_manage_topup_title");
    await click(button(quotas, "common_ok"));
    expect(byRole(quotas, "alert").textContent).toBe(en("ak_err_limit_empty"));
    expect(s.fingerprints).toEqual([]);
    await click(button(quotas, "wallet_confirm_cancel"));
    await click(button(row(), "ak_revoke"));
    await click(button(dialogNamed("ak_revoke_title"), "ak_revoke"));
    expect(s.fingerprints).toEqual([`agent-revoke:${WALLET.address}:${AGENT}`]);
    expect(s.gw.sent()[0]!.messages[0]!.typeUrl).toBe("/zelk.agentkey.v1.MsgRevokeAgentKey");
    expect(byRole(view.host, "status").textContent).toBe(en("ak_ok_revoked"));
    await view.unmount();
  });

  it("replaces a data scope with a new grant over the picked collections, and sends nothing for the same set", async () => {
    const enc = "0x" + "a7".repeat(32);
    const s = setup({
      keys: [chainKey(AGENT, { data_scope: [] })],
      secrets: [{ master: WALLET.address, address: AGENT, signingPrivateKey: "safe:" + AGENT_KEY, encryptionPrivateKey: "safe:" + enc }],
    });
    const view = await show(s);
    const row = () => keyRow(view.host, unnamed, "ak_active");
    await click(button(row(), "ak_scope"));
    await click(button(dialogNamed("ak_scope"), "ak_scope_approve"));
    expect(s.fingerprints).toEqual([]);
    await click(button(row(), "ak_scope"));
    const dialog = dialogNamed("ak_scope");
    await click(choice(dialog, "radio", "ak_scope_pick"));
    expect(button(dialog, "ak_scope_approve").disabled).toBe(true);
    await click(byRole(dialog, "checkbox", "Photos"));
    await click(button(dialog, "ak_scope_approve"));
    expect(s.fingerprints).toEqual([`agent-scope:${WALLET.address}:${AGENT}:c1`]);
    const f = s.gw.sent()[0]!.messages[0]!.fields;
    const sealed = hexToBytes(stringField(f, 11));
    const plain = await aesGcmOpen(hexToBytes(enc), hexToBytes(stringField(f, 12)), sealed, `agent-data-grant-v1:${agentAadAddress(AGENT)}`);
    expect(plain).toEqual(await deriveCollectionKey(new Uint8Array(32).fill(4), "c1"));
    expect(byRole(view.host, "status").textContent).toBe(en("ak_scope_ok"));
    await view.unmount();
  });

  it("cannot change the scope of a key whose encryption key is not here", async () => {
    const s = setup({ keys: [chainKey(AGENT)], secrets: [{ master: WALLET.address, address: AGENT, signingPrivateKey: "x", encryptionPrivateKey: "" }] });
    const view = await show(s);
    expect(allByRole(keyRow(view.host, unnamed, "ak_active"), "button", en("ak_scope"))).toEqual([]);
    await view.unmount();
    const locked = setup({ keys: [chainKey(AGENT)], secrets: [{ master: WALLET.address, address: AGENT, signingPrivateKey: "x", encryptionPrivateKey: "safe:0x" + "a7".repeat(32) }] });
    locked.services.vaultKey = async () => null;
    const again = await show(locked);
    await click(button(keyRow(again.host, unnamed, "ak_active"), "ak_scope"));
    const dialog = dialogNamed("ak_scope");
    await click(choice(dialog, "radio", "ak_scope_pick"));
    await click(byRole(dialog, "checkbox", "Photos"));
    await click(button(dialog, "ak_scope_approve"));
    expect(byRole(dialog, "alert").textContent).toBe(en("ak_scope_err_key"));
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
