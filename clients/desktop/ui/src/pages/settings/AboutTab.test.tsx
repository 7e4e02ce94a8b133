// The about tab as a person uses it: the update check's three answers, the hand-over of a found
// release to the sidebar's card, its Download, the clearing once installed and a failed
// installation said; the check waits for the program's facts and needs a version.
import { act } from "react";
import { harness, settle } from "../../../test/app/rootHarness";
import { allByRole, byRole, clickOn } from "../../../test/app/queries";
import type { RootServices } from "../../app/services/rootServices";
import type { UpdateOffer } from "../../app/store/types";
import type { UpdateInstallOutcome } from "../../update/installOrOpenUpdate";
import { t, tf } from "../../texts/translate";
import { SettingsPage } from "./SettingsPage";

const en = (key: string) => t("en", key);
// A failure's texts are a chunk loaded by the first failure; loaded here, they come within the
// turns a click is given, as in the built program where the chunk is a small file.
beforeAll(() => import("../../app/flows/update/updateFailure"));
const OFFER: UpdateOffer = { version: "0.2.0", notes: "Fixes", url: "https://releases.example/desktop/zelk-desktop_0.2.0_amd64.deb", sha256: "ab".repeat(32) };
const FACTS = { version: "0.1.149", packaged: true, platform: "linux", arch: "x64" };

async function open(services: Partial<RootServices>, appVersion = FACTS.version) {
  const h = harness({ services });
  h.actions.patch({ appVersion });
  h.actions.navigate("settings", "about");
  const view = await h.mount(<SettingsPage />);
  await settle();
  return { h, view };
}

const checkButton = () => byRole(document, "button", en("settings_check_update"));
const click = (el: Element | null | undefined) => clickOn(el);

describe("the about tab's update check", () => {
  const answers: { name: string; check: RootServices["checkForUpdate"]; status: string | null; alert: string | null; offer: UpdateOffer | null }[] = [
    { name: "a newer release", check: async () => OFFER, status: tf("en", "settings_update_found", { version: "0.2.0" }), alert: null, offer: OFFER },
    { name: "no newer release", check: async () => null, status: en("settings_up_to_date"), alert: null, offer: null },
    {
      name: "a check that fails",
      check: async () => {
        throw new Error("offline");
      },
      status: null,
      alert: en("settings_update_failed"),
      offer: null,
    },
  ];
  it.each(answers)("says what it found and hands it to the sidebar: $name", async ({ check, status, alert, offer }) => {
    const asked: unknown[] = [];
    const { h, view } = await open({
      appFacts: async () => FACTS,
      checkForUpdate: async (facts) => {
        asked.push(facts);
        return check!(facts);
      },
    });
    h.actions.patch({ updateOffer: { version: "0.1.200", url: "https://releases.example/desktop/" } });
    await click(checkButton());
    expect(asked).toEqual([{ version: "0.1.149", platform: "linux", arch: "x64", locale: "en" }]);
    expect(allByRole(document, "status")[0]?.textContent ?? null).toBe(status);
    expect(allByRole(document, "alert")[0]?.textContent ?? null).toBe(alert);
    expect(h.store.getState().updateOffer).toEqual(offer);
    expect(allByRole(document, "button", en("update_download")).length).toBe(offer ? 1 : 0);
    await view.unmount();
  });

  it("checks outside the desktop too, naming the platform web", async () => {
    const asked: unknown[] = [];
    const { view } = await open({
      appFacts: async () => ({ version: "0.1.149", packaged: false, platform: "web", arch: "" }),
      checkForUpdate: async (facts) => {
        asked.push(facts);
        return { version: "0.2.0", url: "https://releases.example/desktop/" };
      },
    });
    await click(checkButton());
    expect(asked).toEqual([{ version: "0.1.149", platform: "web", arch: "", locale: "en" }]);
    expect(byRole(document, "status").textContent).toBe(tf("en", "settings_update_found", { version: "0.2.0" }));
    await view.unmount();
  });

  it("cannot be started before the program's facts are known, nor without a version", async () => {
    let answer: (facts: typeof FACTS) => void = () => {};
    const { view } = await open({ appFacts: () => new Promise((done) => (answer = done)), checkForUpdate: async () => OFFER });
    expect((checkButton() as HTMLButtonElement).disabled).toBe(true);
    expect(document.body.textContent).not.toContain(en("settings_up_to_date"));
    await act(async () => answer(FACTS));
    await settle();
    expect((checkButton() as HTMLButtonElement).disabled).toBe(false);
    await view.unmount();

    const without = await open({ appFacts: async () => ({ ...FACTS, version: "" }), checkForUpdate: async () => OFFER }, "");
    expect((checkButton() as HTMLButtonElement).disabled).toBe(true);
    expect(document.body.textContent).toContain(`${en("settings_version")}: v— · linux`);
    await without.view.unmount();
  });
});

describe("the about tab's download", () => {
  it("hands the release to the installer; once installed the offer is gone here and in the sidebar", async () => {
    const installed: UpdateOffer[] = [];
    const { h, view } = await open({
      appFacts: async () => FACTS,
      checkForUpdate: async () => OFFER,
      installUpdate: async (offer): Promise<UpdateInstallOutcome> => {
        installed.push(offer);
        return { state: "installed", path: "/home/u/.cache/updates/zelk-update-1-zelk-desktop_0.2.0_amd64.deb" };
      },
    });
    await click(checkButton());
    await click(byRole(document, "button", en("update_download")));
    expect(installed).toEqual([OFFER]);
    expect(allByRole(document, "button", en("update_download"))).toEqual([]);
    expect(h.store.getState().updateOffer).toBeNull();
    await view.unmount();
  });

  it("says why an installation failed and keeps the offer", async () => {
    const { h, view } = await open({
      appFacts: async () => FACTS,
      checkForUpdate: async () => OFFER,
      installUpdate: async (): Promise<UpdateInstallOutcome> => ({ state: "failed", reason: "update installer sha256 mismatch" }),
    });
    await click(checkButton());
    await click(byRole(document, "button", en("update_download")));
    expect(byRole(document, "alert").textContent).toBe(tf("en", "update_install_failed", { reason: en("update_fail_not_signed") }));
    // A file that was not the signed release has no way on at the download page.
    expect(allByRole(document, "link", en("update_fail_page"))).toEqual([]);
    await click(byRole(document, "button", en("update_fail_detail")));
    expect(document.querySelector(".update-failure-detail")?.textContent).toBe("update installer sha256 mismatch");
    expect(byRole(document, "button", en("update_download"))).toBeTruthy();
    expect(h.store.getState().updateOffer).toEqual(OFFER);
    await view.unmount();
  });

  it("opening the download page instead keeps the offer", async () => {
    const { h, view } = await open({
      appFacts: async () => FACTS,
      checkForUpdate: async () => ({ version: "0.2.0", url: "https://releases.example/desktop/" }),
      installUpdate: async (): Promise<UpdateInstallOutcome> => ({ state: "opened" }),
    });
    await click(checkButton());
    await click(byRole(document, "button", en("update_download")));
    expect(allByRole(document, "alert")).toEqual([]);
    expect(h.store.getState().updateOffer?.version).toBe("0.2.0");
    await view.unmount();
  });
});
