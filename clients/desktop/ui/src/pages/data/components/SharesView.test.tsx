// The shares section as a person reads and uses it: a share sealed by a file's earlier owner
// names its sealer and can be revoked, a share of a file the wallet no longer owns cannot, and
// a failed opening says why under the field it concerns, which gets the focus.
import { act } from "react";
import { accessibleName, allByRole, byLabel, byRole } from "../../../../test/app/queries";
import { shortId } from "../../../ui/ShortId";
import { render } from "../../../../test/render";
import type { ShareRow } from "../../../app/flows/shares/shareFlows";
import { t, tf } from "../../../texts/translate";
import { SharesView, type OpenShareError, type SharesViewProps } from "./SharesView";

const ME = "0x52908400098527886e0f7030069857d2e4169ee7";
const EARLIER = "0x8617e340b3d01fa5f11f306f4090fd50e238070d";
const NOW_OWNER = "0x2c7536e3605d9c16a7a3d7b1898e529396a65c23";
const en = (key: string) => t("en", key);

function row(shareId: string, over: Partial<ShareRow>): ShareRow {
  return { shareId, intentId: "ef".repeat(32), mode: "link_fragment", recipient: "", createdAtUnix: 0, expiresAtUnix: 0, owner: ME, intentOwner: ME, revoked: false, ...over };
}

async function view(over: Partial<SharesViewProps> = {}) {
  const revoked: string[] = [];
  const props: SharesViewProps = {
    locale: "en",
    address: ME,
    assets: [],
    selectedAsset: null,
    busy: "",
    shareRecipient: "",
    shareFullLink: false,
    openShareId: "",
    openAccessCode: "",
    mine: [],
    toMe: [],
    listsLoading: false,
    listsError: "",
    onSelect: () => {},
    onShareRecipient: () => {},
    onShareFullLink: () => {},
    onPasscodeShare: () => {},
    onAddressShare: () => {},
    onOpenShareId: () => {},
    onOpenAccessCode: () => {},
    onOpenShare: async () => null,
    onRefresh: () => {},
    onRevoke: (r) => void revoked.push(r.shareId),
    onCopyLink: () => {},
    onCopyCode: () => {},
    ...over,
  };
  const v = await render(<SharesView {...props} />);
  return { ...v, revoked };
}

const line = (host: HTMLElement, shareId: string) => host.querySelector<HTMLElement>(`[data-share-id="${shareId}"]`)!;

describe("the wallet's own shares", () => {
  it("name a sealer other than the wallet and can be revoked while the wallet owns the file", async () => {
    const v = await view({ mine: [row("s1", { owner: EARLIER, intentOwner: ME.toUpperCase().replace("0X", "0x") }), row("s2", { owner: ME, intentOwner: "" })] });
    expect(line(v.host, "s1").textContent).toContain(tf("en", "sh_minted_by", { 0: EARLIER }));
    expect(line(v.host, "s2").textContent).not.toContain(en("sh_minted_by").split("{0}")[0]!);
    await act(async () => byRole(line(v.host, "s1"), "button", tf("en", "sh_revoke_row", { id: "s1" })).click());
    await act(async () => byRole(line(v.host, "s2"), "button", tf("en", "sh_revoke_row", { id: "s2" })).click());
    expect(v.revoked).toEqual(["s1", "s2"]);
    await v.unmount();
  });

  it("cannot be revoked for a file another wallet owns now", async () => {
    const v = await view({ mine: [row("s3", { owner: ME, intentOwner: NOW_OWNER })] });
    expect(allByRole(line(v.host, "s3"), "button", /Revoke/)).toEqual([]);
    expect(line(v.host, "s3").textContent).toContain(en("sh_not_owner"));
    await v.unmount();
  });
});

describe("opening a share", () => {
  it.each<[string, OpenShareError, string]>([
    ["an error about the share", { field: "id", message: "share not found" }, en("sh_share_id")],
    ["an error about the password", { field: "code", message: en("sh_err_need_code") }, en("sh_code")],
  ])("shows %s under its field, which takes the focus", async (_name, answer, focused) => {
    const v = await view({ onOpenShare: async () => answer });
    const card = byRole(v.host, "region", en("sh_open"));
    await act(async () => byRole(card, "button", en("sh_open_button")).click());
    expect(byRole(card, "alert").textContent).toBe(answer.message);
    expect(document.activeElement).toBe(byLabel(card, focused));
    expect(byLabel(card, focused).getAttribute("aria-invalid")).toBe("true");
    const other = focused === en("sh_code") ? en("sh_share_id") : en("sh_code");
    expect(byLabel(card, other).getAttribute("aria-invalid")).toBeNull();
    await v.unmount();
  });

  it("clears the last error when the next opening succeeds", async () => {
    let answer: OpenShareError | null = { field: "id", message: "share not found" };
    const v = await view({ onOpenShare: async () => answer });
    const card = byRole(v.host, "region", en("sh_open"));
    await act(async () => byRole(card, "button", en("sh_open_button")).click());
    answer = null;
    await act(async () => byRole(card, "button", en("sh_open_button")).click());
    expect(allByRole(card, "alert")).toEqual([]);
    await v.unmount();
  });
});

describe("the shares section's names", () => {
  it.each(["en", "zh"] as const)("tell every button apart, each share's own buttons by the share (%s)", async (locale) => {
    const [a, b, c, d] = ["1a", "2b", "3c", "4d"].map((p) => p.repeat(32));
    const opened: (string | undefined)[] = [];
    const v = await view({
      locale,
      mine: [row(a!, {}), row(b!, {})],
      toMe: [row(c!, { owner: EARLIER }), row(d!, { owner: EARLIER })],
      onOpenShare: async (shareId) => {
        opened.push(shareId);
        return null;
      },
    });
    const names = allByRole(v.host, "button").map(accessibleName);
    expect(names.filter((n, i) => names.indexOf(n) !== i)).toEqual([]);
    await act(async () => byRole(v.host, "button", tf(locale, "sh_revoke_row", { id: shortId(b!) })).click());
    expect(v.revoked).toEqual([b]);
    await act(async () => byRole(v.host, "button", tf(locale, "sh_open_row", { id: shortId(c!) })).click());
    expect(opened).toEqual([c]);
    await v.unmount();
  });
});
