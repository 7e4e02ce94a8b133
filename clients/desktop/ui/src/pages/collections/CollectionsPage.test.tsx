// The collections page over a scripted gateway: the list's error goes with a good refresh, a
// wallet switch never leaves the last wallet's collections to open, a wallet that goes away
// mid-read stops the spinner; the writes' refusals before any dialog, a failed write and a
// cancelled PIN that returns to the confirmation.
import { act } from "react";
import { harness, Hooks, settle } from "../../../test/app/rootHarness";
import { allByRole, byRole, typeInto } from "../../../test/app/queries";
import { useCollectionBrowser, type CollectionBrowser } from "../../app/flows/collections/useCollectionBrowser";
import { useAppSelector } from "../../app/store/context";
import { paymentAuth } from "../../security/paymentAuth";
import { runPaid } from "../../app/services/paidRun";
import { t } from "../../texts/translate";
import { OpDialog } from "../../ui/OpDialog";
import { CollectionsPage } from "./CollectionsPage";

const A = "0x1111111111111111111111111111111111111111";
const B = "0x2222222222222222222222222222222222222222";
const wallets = [
  { id: "a", name: "A", address: A, privateKey: "safe:a", createdAt: 1 },
  { id: "b", name: "B", address: B, privateKey: "safe:b", createdAt: 2 },
];
const en = (key: string) => t("en", key);

// A test that fails leaves no page behind for the next one.
afterEach(() => {
  document.body.innerHTML = "";
});

// A gateway whose collection lists the test answers one by one (per address, in order).
function gateway() {
  const waiting: { user: string; answer: (r: Response) => void }[] = [];
  const fetchImpl = async (url: string) => {
    const u = new URL(url);
    if (u.pathname !== "/user-collections") return new Response(JSON.stringify({ error: "no route" }), { status: 404 });
    return new Promise<Response>((answer) => waiting.push({ user: u.searchParams.get("user") ?? "", answer }));
  };
  const reply = async (user: string, response: Response) => {
    const at = waiting.findIndex((w) => w.user === user);
    if (at < 0) throw new Error(`no read of ${user} is waiting`);
    const [next] = waiting.splice(at, 1);
    await act(async () => next!.answer(response));
    await settle();
  };
  return { fetchImpl, waiting, reply };
}

const listOf = (...names: string[]) => new Response(JSON.stringify({ collections: names.map((name, i) => ({ collection_id: `${name.toLowerCase()}-${i}`, name })) }));
const rows = () => [...document.querySelectorAll("#collections-view .asset-list .asset-row .asset-name")].map((n) => n.textContent);
const spinning = () => document.querySelector("#collections-view .section-head .spin") !== null;

function Flow() {
  const flow = useAppSelector((s) => s.flow);
  return <OpDialog flow={flow} locale="en" />;
}

describe("the collections list", () => {
  it("clears its error once a refresh succeeds", async () => {
    const gw = gateway();
    const h = harness({ desktop: { wallets, selectedWalletId: "a" }, fetchImpl: gw.fetchImpl });
    const view = await h.mount(<CollectionsPage />);
    await settle();
    await gw.reply(A, new Response(JSON.stringify({ error: "collections index is rebuilding" }), { status: 400 }));
    expect(byRole(document, "alert").textContent).toContain("collections index is rebuilding");
    await act(async () => byRole(document, "button", en("sh_refresh")).click());
    await gw.reply(A, listOf("Album"));
    expect(allByRole(document, "alert")).toEqual([]);
    expect(rows()).toEqual(["Album"]);
    await view.unmount();
  });

  it("lists nothing of the last wallet after a switch while the new one's list is read", async () => {
    const gw = gateway();
    const h = harness({ desktop: { wallets, selectedWalletId: "a" }, fetchImpl: gw.fetchImpl });
    const view = await h.mount(<CollectionsPage />);
    await settle();
    await gw.reply(A, listOf("Album", "Field notes"));
    expect(rows()).toEqual(["Album", "Field notes"]);
    await act(async () => h.actions.selectWallet("b"));
    await settle();
    expect(rows()).toEqual([]);
    expect(spinning()).toBe(true);
    await gw.reply(B, listOf("Travel"));
    expect(rows()).toEqual(["Travel"]);
    await view.unmount();
  });

  it("stops its spinner when the wallet goes away during a read", async () => {
    const gw = gateway();
    const h = harness({ desktop: { wallets, selectedWalletId: "a" }, fetchImpl: gw.fetchImpl });
    const view = await h.mount(<CollectionsPage />);
    await settle();
    expect(spinning()).toBe(true);
    await act(async () => h.actions.mergeDesktop({ wallets: [], selectedWalletId: "" }));
    await settle();
    expect(spinning()).toBe(false);
    await gw.reply(A, listOf("Album"));
    expect(rows()).toEqual([]);
    await view.unmount();
  });
});

describe("the collection writes", () => {
  afterEach(() => paymentAuth.resetWindow());

  // The page over the scripted gateway, or over `fetchImpl` when given.
  async function mounted(fetchImpl?: (url: string) => Promise<Response>) {
    const gw = gateway();
    // The desktop's paid run, behind the payment gate the tests set.
    const h = harness({ desktop: { wallets, selectedWalletId: "a" }, fetchImpl: fetchImpl ?? gw.fetchImpl, services: { runPaid } });
    let browser: CollectionBrowser | undefined;
    const view = await h.mount(
      <>
        <CollectionsPage />
        <Hooks run={() => void (browser = useCollectionBrowser())} />
        <Flow />
      </>,
    );
    await settle();
    return { h, gw, view, browser: () => browser! };
  }

  it("refuses a blank name and an append without a collection or a storage order before any dialog", async () => {
    const { h, view, browser } = await mounted();
    await act(async () => byRole(document, "button", en("col_create")).click());
    expect(byRole(document, "alert").textContent).toBe(en("col_err_name"));
    expect(h.store.getState().flow).toBeNull();
    let done: boolean | undefined;
    await act(async () => {
      done = await browser().append("", "notes.txt", "", "");
    });
    expect(done).toBe(false);
    expect(h.store.getState().flow).toBeNull();
    await view.unmount();
  });

  it("a cancelled PIN returns to the confirmation; a write that fails says so", async () => {
    const { view } = await mounted();
    const offPolicy = paymentAuth.setPolicy(() => "ask_pin");
    const offPrompt = paymentAuth.setPrompt(async () => false);
    await typeInto(byRole(document, "textbox", en("col_name")), "Album");
    await act(async () => byRole(document, "button", en("col_create")).click());
    const dialog = () => document.querySelector<HTMLElement>("dialog[open] .modal-card")!;
    expect(dialog().getAttribute("data-phase")).toBe("confirm");
    expect(dialog().textContent).toContain("Album");
    await act(async () => byRole(dialog(), "button", en("wallet_confirm_send")).click());
    await settle();
    expect(dialog().getAttribute("data-phase")).toBe("confirm");
    // The PIN passes now; the gateway has no account to sign against: the write fails.
    offPrompt();
    offPolicy();
    await act(async () => byRole(dialog(), "button", en("wallet_confirm_send")).click());
    await settle(20);
    expect(dialog().getAttribute("data-phase")).toBe("failed");
    expect(dialog().textContent?.length ?? 0).toBeGreaterThan(en("col_create_title").length);
    await view.unmount();
  });

  it("names the collection in its confirmation, its id beside the name, and says what kind and key are for", async () => {
    const answers: Record<string, unknown> = {
      "/user-collections": { collections: [{ collection_id: "album-0", name: "Album" }] },
      "/collections/album-0": { collection_id: "album-0", name: "Album" },
      "/collection/album-0/files": { files: [] },
      "/collections/album-0/records": { records: [] },
    };
    const fetchImpl = async (url: string) => {
      const body = answers[new URL(url).pathname];
      return new Response(JSON.stringify(body ?? { error: "no route" }), { status: body ? 200 : 404 });
    };
    const { view, browser } = await mounted(fetchImpl);
    await act(async () => byRole(document, "button", /Album/).click());
    await act(async () => browser().open("album-0"));
    await settle();
    expect(document.body.textContent).toContain(en("col_kind_hint"));
    expect(document.body.textContent).toContain(en("col_key_hint"));
    await act(async () => void browser().append("ab".repeat(32), "notes.txt", "", ""));
    const dialog = document.querySelector<HTMLElement>("dialog[open] .modal-card")!;
    expect(dialog.getAttribute("data-phase")).toBe("confirm");
    expect(dialog.textContent).toContain(`${en("col_field")}Album`);
    expect(dialog.textContent).toContain(`${en("col_id")}album-0`);
    await view.unmount();
  });
});
