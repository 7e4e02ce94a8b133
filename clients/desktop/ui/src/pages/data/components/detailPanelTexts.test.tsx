// The detail panel of a stored file says each thing once: the storage period as a figure and
// the time left on its meter under a label of its own; a value not known is one mark throughout.
import { render } from "../../../../test/render";
import { t } from "../../../texts/translate";
import { oneAssetProps } from "../../../../test/app/dataViewProps";
import { DataView, type DataAsset } from "./DataView";

describe("the detail panel's labels", () => {
  it.each(["en", "zh"] as const)("name the storage period once and the time left apart (%s)", async (locale) => {
    const now = Date.now();
    const asset: DataAsset = {
      id: "a1",
      fileName: "notes.md",
      fileSize: 2048,
      access: "public",
      status: "active",
      intentId: "ab".repeat(32),
      createdAt: now - 10 * 86_400_000,
      duration: 365 * 86_400,
      expiresAtUnix: Math.floor(now / 1000) + 355 * 86_400,
    };
    const view = await render(<DataView {...oneAssetProps(asset, locale)} />);
    const labels = [...view.host.querySelectorAll(".detail-panel .meter-label, .detail-panel .detail-label")].map((l) => l.textContent);
    expect(labels.filter((l) => l === t(locale, "data_lifetime"))).toHaveLength(1);
    expect(view.host.querySelector(".detail-panel .meter-label")?.textContent).toBe(t(locale, "data_time_left"));
    await view.unmount();
  });

  it.each(["en", "zh"] as const)("mark every value not known with the same dash (%s)", async (locale) => {
    const asset: DataAsset = { id: "a2", fileName: "draft.txt", fileSize: 10, access: "public", status: "active" };
    const view = await render(<DataView {...oneAssetProps(asset, locale)} />);
    const values = [...view.host.querySelectorAll(".detail-panel .detail-value, .detail-panel .detail-id-row .mono")].map((v) => v.textContent ?? "");
    const dashes = values.filter((v) => /^\p{Pd}+$/u.test(v));
    // The storage order, the upload time, the expiry, the period and the fee are not known.
    expect(dashes).toHaveLength(5);
    expect(new Set(dashes)).toEqual(new Set(["—"]));
    await view.unmount();
  });
});
