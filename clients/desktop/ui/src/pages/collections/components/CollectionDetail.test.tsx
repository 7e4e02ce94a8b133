// An opened collection as a person reads it: its records as one line each, the ids shortened
// with the whole id in their titles, the first 20 of many, and the header's id likewise.
import { render } from "../../../../test/render";
import { t } from "../../../texts/translate";
import { CollectionDetail, type CollectionDetailProps } from "./CollectionDetail";

const hex = (n: number) => n.toString(16).padStart(2, "0").repeat(32);
const COLLECTION = "c0".repeat(32);

function props(records: number): CollectionDetailProps {
  return {
    locale: "en",
    busy: false,
    selectedId: COLLECTION,
    detail: { id: COLLECTION, name: "Field album", description: "", createdAtUnix: 0 },
    files: [],
    records: Array.from({ length: records }, (_, i) => ({ recordId: hex(i), intentId: hex(200 + i) })),
    choices: [],
    onDownload: () => {},
    onDownloadAll: () => {},
    onAppend: async () => false,
  };
}

describe("an opened collection's records", () => {
  it.each([
    { records: 2, shown: 2 },
    { records: 25, shown: 20 },
  ])("shows $shown of $records records by shortened ids, each whole in its title", async ({ records, shown }) => {
    const view = await render(<CollectionDetail {...props(records)} />);
    const panel = view.host.querySelector<HTMLElement>('aside[aria-label="Field album"]')!;
    expect(panel.textContent).toContain(`${t("en", "col_records")} · ${records}`);
    const items = [...panel.querySelectorAll<HTMLElement>("ul > li")];
    expect(items.length).toBe(shown);
    items.forEach((item, i) => {
      const ids = [...item.querySelectorAll<HTMLElement>(".mono")];
      expect(ids.map((id) => id.title)).toEqual([hex(i), hex(200 + i)]);
      expect(ids.map((id) => id.textContent)).toEqual([`${hex(i).slice(0, 10)}…${hex(i).slice(-8)}`, `${hex(200 + i).slice(0, 10)}…${hex(200 + i).slice(-8)}`]);
    });
    const header = panel.querySelector<HTMLElement>(".detail-header .mono")!;
    expect([header.textContent, header.title]).toEqual([`${COLLECTION.slice(0, 10)}…${COLLECTION.slice(-8)}`, COLLECTION]);
    expect(panel.textContent).not.toContain(hex(0));
    await view.unmount();
  });
});

// A file's storage order in the files list is as long as the card is wide: it shows by its two
// ends beside the file's download, the whole of it in its title.
describe("an opened collection's files", () => {
  it("show each storage order shortened, whole in its title", async () => {
    const files = [0, 1].map((i) => ({ intentId: hex(100 + i), fileName: `album-${i}.jpg`, fileRoot: "", kind: "photo", encrypted: false, recordId: hex(i) }));
    const view = await render(<CollectionDetail {...props(0)} files={files} />);
    const rows = [...view.host.querySelectorAll<HTMLElement>(".asset-list .asset-row")];
    expect(rows.length).toBe(2);
    rows.forEach((row, i) => {
      const id = row.querySelector<HTMLElement>(".mono")!;
      expect([id.textContent, id.title]).toEqual([`${hex(100 + i).slice(0, 10)}…${hex(100 + i).slice(-8)}`, hex(100 + i)]);
      expect(row.textContent).not.toContain(hex(100 + i));
    });
    await view.unmount();
  });
});
