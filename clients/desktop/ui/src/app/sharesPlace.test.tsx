// Where the shares live in the whole frame: a share link from outside opens the data page and
// scrolls it to its last section, the shares, with the link's id and password in the open card;
// the collections page shows its collections alone and the sidebar lists no shares tab under it.
import { act } from "react";
import { allByRole, byRole } from "../../test/app/queries";
import { GW, harness, settle } from "../../test/app/rootHarness";
import { App } from "./App";
import { sectionOf } from "./routes/pages";

vi.mock("../shell/logoPlayer", () => ({ playLogo: () => () => {} }));

const A = "0xaaaa000000000000000000000000000000000001";
const wallets = [{ id: "w1", name: "One", address: A, privateKey: "safe:x", createdAt: 1 }];
const assets = [
  { id: "f1", fileName: "ledger.csv", intentId: "0x" + "1".repeat(64), access: "private", status: "active", owner: A, createdAt: 1, updatedAt: 1 },
  { id: "f2", fileName: "public.txt", intentId: "0x" + "2".repeat(64), access: "public", status: "active", owner: A, createdAt: 1, updatedAt: 1 },
];

describe("the shares' place", () => {
  it("names the section the data page's shares route scrolls to", () => {
    expect(sectionOf({ page: "data", tab: "shares" })).toBe("data-shares");
    expect(sectionOf({ page: "collections", tab: "" })).toBeNull();
  });

  it("a share link opens the data page at its last section with the link's id and password; the collections page has no shares", async () => {
    let deliver: ((url: string) => void) | null = null;
    const scrolled: string[] = [];
    // jsdom lays nothing out and has no scrolling: the frame's call is recorded instead.
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled.push(this.id);
    };
    onTestFinished(() => {
      delete (Element.prototype as Partial<Element>).scrollIntoView;
    });
    const h = harness({
      desktop: { wallets, selectedWalletId: "w1", assets, chainUrl: GW } as never,
      services: {
        onDeepLink: (handler) => {
          deliver = handler;
          return () => {};
        },
      },
    });
    const view = await h.mount(<App context={{ store: h.store, actions: h.actions, services: h.services }} />);
    await settle();
    expect(h.store.getState().route.page).toBe("dashboard");
    // The root's flows come in a chunk of their own after the first frame.
    await vi.waitFor(() => expect(deliver).not.toBeNull());

    await act(async () => deliver?.("zelk://open/share/s-77#key=K1"));
    await settle();
    expect(h.store.getState().route).toEqual({ page: "data", tab: "shares" });
    await vi.waitFor(() => expect(scrolled).toContain("data-shares"));
    const page = view.host.querySelector(".data-page");
    expect(page?.lastElementChild?.id).toBe("data-shares");
    expect((byRole(view.host, "textbox", "Share ID") as HTMLInputElement).value).toBe("s-77");
    expect((byRole(view.host, "textbox", "Decryption password") as HTMLInputElement).value).toBe("K1");
    // Only the private file is offered for sharing.
    const files = page?.querySelector("#data-shares .asset-list")?.textContent ?? "";
    expect(files).toContain("ledger.csv");
    expect(files).not.toContain("public.txt");

    const nav = byRole(view.host, "navigation");
    await act(async () => byRole(nav, "button", "Collections").click());
    await settle();
    expect(h.store.getState().route.page).toBe("collections");
    expect(allByRole(view.host, "heading", "Share method")).toEqual([]);
    expect(allByRole(nav, "button").map((b) => b.textContent)).not.toContain("Shares");
    expect(nav.querySelector(".nav-sublist")).toBeNull();
    await view.unmount();
  });
});
