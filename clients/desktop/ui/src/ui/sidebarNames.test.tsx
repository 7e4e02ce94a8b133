// The sidebar as a screen reader hears it: every button has a name no other button has, and
// the settings' sub-list is a list named after its page.
import { allByRole, accessibleName } from "../../test/app/queries";
import { render } from "../../test/render";
import { Sidebar } from "./Sidebar";

describe("the sidebar's names", () => {
  it.each(["en", "zh"] as const)("tell every control apart with the settings open (%s)", async (locale) => {
    const view = await render(<Sidebar locale={locale} route={{ page: "settings", tab: "network" }} onNavigate={() => {}} />);
    const names = allByRole(view.host, "button").map(accessibleName);
    expect(names.filter((n, i) => names.indexOf(n) !== i)).toEqual([]);
    const lists = allByRole(view.host, "list").map(accessibleName);
    expect(lists).toContain(locale === "zh" ? "设置" : "Settings");
    await view.unmount();
  });
});
