import { act } from "react";
import { render } from "../../../../test/render";
import type { NotificationRecord } from "../../../app/store/types";
import { formatNotificationTime } from "../notificationTime";
import { NotificationsView } from "./NotificationsView";

const at = new Date(2031, 2, 5, 9, 7).getTime();
const items: NotificationRecord[] = [
  { id: "t", category: "trade", kind: "transfer_out", title: "Sent 1 ZELK", body: "to 0xabc", timestamp: at, route: `wallet/history/${"ab".repeat(32)}`, read: false },
  { id: "b", category: "trade", kind: "transfer_in", title: "Received", body: "", timestamp: at, route: "wallet/history/xyz", read: true },
];

describe("NotificationsView", () => {
  it("shows 5 March 09:07 as 03-05 09:07, and nothing for a time that is not a number", () => {
    expect(formatNotificationTime(at)).toBe("03-05 09:07");
    expect(formatNotificationTime(Number.NaN)).toBe("");
  });

  it("opens a row with a valid route, shows a static row without a chevron, and filters by tab", async () => {
    const opened: string[] = [];
    const view = await render(<NotificationsView locale="en" items={items} onOpen={(n) => opened.push(n.id)} />);
    const button = view.host.querySelector<HTMLButtonElement>("button.notification-row");
    expect(button?.textContent).toContain("Sent 1 ZELK");
    expect(button?.querySelector("svg.lucide-chevron-right")).not.toBeNull();
    const still = view.host.querySelector(".notification-static");
    expect(still?.textContent).toContain("Received");
    expect(still?.querySelector("svg.lucide-chevron-right")).toBeNull();
    await act(async () => button!.click());
    expect(opened).toEqual(["t"]);
    const tabs = [...view.host.querySelectorAll<HTMLButtonElement>("[role=tab]")];
    expect(tabs.map((t) => t.textContent)).toEqual(["All", "Transfers", "Data"]);
    await act(async () => tabs[2]!.click());
    expect(tabs[2]?.getAttribute("aria-selected")).toBe("true");
    expect(view.host.querySelector(".empty-state h3")?.textContent).toBe("No notifications");
    await view.unmount();
  });
});
