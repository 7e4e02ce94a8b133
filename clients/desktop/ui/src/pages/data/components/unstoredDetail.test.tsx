// The detail panel of the data page as a person reads it: a stored file offers its download and
// its deal actions, a file whose upload failed or has not finished offers neither and says why.
import { oneAssetProps } from "../../../../test/app/dataViewProps";
import { allByRole } from "../../../../test/app/queries";
import { render } from "../../../../test/render";
import { t } from "../../../texts/translate";
import { DataView, type DataAsset, type DataViewProps } from "./DataView";

const en = (key: string) => t("en", key);

function asset(status: string, intentId = "ef".repeat(32)): DataAsset {
  return { id: "a1", fileName: "holiday.mov", fileSize: 1024, status, access: "private", intentId, createdAt: 1_700_000_000_000 } as DataAsset;
}

async function panel(status: string, intentId?: string) {
  const chosen = asset(status, intentId);
  const props: DataViewProps = {
    ...oneAssetProps(chosen),
    resumeAgentReady: true,
    dealActions: <button type="button">Renew</button>,
  };
  const view = await render(<DataView {...props} />);
  const detail = allByRole(view.host, "complementary", "holiday.mov")[0]!;
  return { view, detail };
}

describe("the detail panel", () => {
  it.each([
    { status: "active", offers: true, hint: null },
    { status: "error", offers: false, hint: "data_upload_failed_hint" },
    { status: "uploading", offers: false, hint: "data_not_stored_hint" },
  ])("a file $status offers its download and deal actions: $offers", async ({ status, offers, hint }) => {
    const { view, detail } = await panel(status);
    expect(allByRole(detail, "button", en("data_download"))).toHaveLength(offers ? 1 : 0);
    expect(allByRole(detail, "button", "Renew")).toHaveLength(offers ? 1 : 0);
    if (hint) expect(detail.textContent).toContain(en(hint));
    else expect(detail.textContent).not.toContain(en("data_upload_failed_hint"));
    await view.unmount();
  });

  // A file the device holds as stored but whose storage order it never recorded: the panel
  // neither calls it waiting for its upload nor leaves its greyed download without a word.
  it.each(["en", "zh"] as const)("a stored file without a storage order says so (%s)", async (locale) => {
    const chosen = asset("active", "");
    const view = await render(<DataView {...oneAssetProps(chosen, locale)} resumeAgentReady />);
    const detail = allByRole(view.host, "complementary", "holiday.mov")[0]!;
    expect(detail.textContent).not.toContain(t(locale, "data_waiting_upload"));
    expect(detail.textContent).toContain(t(locale, "data_no_order"));
    expect(detail.textContent).toContain(t(locale, "data_no_order_hint"));
    const download = allByRole(detail, "button", t(locale, "data_download"))[0]! as HTMLButtonElement;
    expect(download.disabled).toBe(true);
    await view.unmount();
  });
});
