// The detail panel of a private file as a person sees it: its data key shows none of its
// characters until "Show", and hides again on "Hide".
import { act } from "react";
import { byRole } from "../../../../test/app/queries";
import { render } from "../../../../test/render";
import { oneAssetProps } from "../../../../test/app/dataViewProps";
import { DataView, type DataAsset } from "./DataView";

const KEY = "q3Vv8k2Lx9RmT1bZ0pYcW4nHs7JdE6aFgU5iKoNlMe8=";

describe("a private file's data key", () => {
  it("shows none of its characters until asked, and hides again", async () => {
    const asset: DataAsset = { id: "a1", fileName: "holiday.mov", fileSize: 1024, access: "private", status: "active", intentId: "ab".repeat(32), dataKeyBase64: KEY, createdAt: Date.now() };
    const view = await render(<DataView {...oneAssetProps(asset)} />);
    const panel = () => view.host.querySelector(".detail-panel")!.textContent ?? "";
    for (let i = 0; i + 4 <= KEY.length; i++) expect(panel()).not.toContain(KEY.slice(i, i + 4));
    await act(async () => byRole(view.host, "button", "Show").click());
    expect(panel()).toContain(KEY);
    await act(async () => byRole(view.host, "button", "Hide").click());
    expect(panel()).not.toContain(KEY.slice(0, 4));
    await view.unmount();
  });
});
