// The update offer through the desktop's own root services over the fake shell, against a
// release host on loopback that the shell's test mode names: checked once at start, shown as the
// sidebar's card, installed from it through the native command, and a failed installation said
// on the card.
import { act } from "react";
import { harness, Hooks, settle } from "../../../../test/app/rootHarness";
import { allByRole, byRole } from "../../../../test/app/queries";
import { useFakeBridge } from "../../../testing/fakeBridge";
import { RELEASE_SIGNER, ReleaseHost, signManifest } from "../../../testing/releaseHost";
import { t, tf } from "../../../texts/translate";
import { SidebarFooter } from "../../frame/SidebarFooter";
import { desktopRootServices } from "../../services/rootServices";
import { useUpdateCheck } from "./useUpdateCheck";

const SHA = "cd".repeat(32);
const host = new ReleaseHost();
beforeAll(async () => {
  await host.start();
  // The check and the failure texts are chunks loaded when first needed; loaded here, they come
  // within the few turns a start is given, as in the built program where they are small files.
  await Promise.all([import("../../../update/checkForUpdate"), import("./updateFailure")]);
});
afterAll(() => host.stop());
afterEach(() => {
  delete window.__ZELK_TEST_MODE__;
});

function release(version: string) {
  return signManifest({ version, notes: "修复", notesEn: "Fixes", linux_x64: `zelk-desktop_${version}_amd64.deb`, linux_x64_sha256: SHA });
}

// The program as it starts in the shell: its start-up check and the sidebar's foot, over the
// real root services, with the shell's test mode naming the loopback release host.
async function start(installUpdate: () => unknown, version = "0.1.149") {
  window.__ZELK_TEST_MODE__ = { release: { manifestUrl: host.manifestUrl(), downloadPage: host.downloadPage(), signer: RELEASE_SIGNER } };
  const shell = useFakeBridge({ app_version: () => version, app_arch: () => "x64", update_install: installUpdate as never });
  const h = harness({ services: { ...desktopRootServices, storage: window.localStorage } });
  const view = await h.mount(
    <>
      <Hooks run={useUpdateCheck} />
      <SidebarFooter />
    </>,
  );
  await settle(30);
  return { shell, h, view };
}

const card = () => allByRole(document, "region", t("en", "update_available_label"))[0];

describe("the update offer", () => {
  it("is made at start for a newer signed release and installed from the card", async () => {
    host.serve(release("0.2.0"));
    const before = host.requests;
    const { shell, h, view } = await start(() => ({ ok: true, path: "/home/u/.cache/updates/zelk-update-1-zelk-desktop_0.2.0_amd64.deb" }));
    expect(host.requests).toBe(before + 1);
    expect(h.store.getState().updateOffer).toEqual({ version: "0.2.0", notes: "Fixes", url: `${host.downloadPage()}zelk-desktop_0.2.0_amd64.deb`, sha256: SHA });
    expect(card()?.textContent).toContain("v0.2.0");
    await act(async () => byRole(card()!, "button", t("en", "update_download")).click());
    await settle(10);
    expect(shell.calls.filter((c) => c.command === "update_install").map((c) => c.args)).toEqual([{ url: `${host.downloadPage()}zelk-desktop_0.2.0_amd64.deb`, sha256: SHA }]);
    expect(card()).toBeUndefined();
    expect(h.store.getState().updateOffer).toBeNull();
    await view.unmount();
  });

  it("keeps the card with the reason when the installation fails, and a later try can succeed", async () => {
    host.serve(release("0.2.0"));
    let refuse = true;
    const { h, view } = await start(() => {
      if (refuse) throw "could not open installer: xdg-open exited with status 4";
      return { ok: true, path: "/x.deb" };
    });
    await act(async () => byRole(card()!, "button", t("en", "update_download")).click());
    await settle(10);
    // What happened and the way on from there, the system's own words kept under "Details".
    expect(byRole(card()!, "alert").textContent).toBe(tf("en", "update_install_failed", { reason: t("en", "update_fail_open") }));
    expect(byRole(card()!, "link", t("en", "update_fail_page")).getAttribute("href")).toBe(host.downloadPage());
    expect(byRole(card()!, "alert").textContent).not.toContain("xdg-open");
    const details = byRole(card()!, "button", t("en", "update_fail_detail"));
    expect(details.getAttribute("aria-expanded")).toBe("false");
    expect(card()!.textContent).not.toContain("xdg-open");
    await act(async () => details.click());
    expect(card()!.querySelector(".update-failure-detail")?.textContent).toBe("could not open installer: xdg-open exited with status 4");
    expect(h.store.getState().updateOffer?.version).toBe("0.2.0");
    refuse = false;
    await act(async () => byRole(card()!, "button", t("en", "update_download")).click());
    await settle(10);
    expect(card()).toBeUndefined();
    await view.unmount();
  });

  it("is not made for the running release, nor for a manifest another key signed", async () => {
    for (const manifest of [release("0.1.149"), signManifest({ version: "0.2.0", linux_x64: "a.deb", linux_x64_sha256: SHA }, "0000000000000000000000000000000000000000000000000000000000000001")]) {
      host.serve(manifest);
      const before = host.requests;
      const { shell, h, view } = await start(() => ({ ok: true }));
      expect(host.requests).toBe(before + 1);
      expect(h.store.getState().updateOffer).toBeNull();
      expect(card()).toBeUndefined();
      expect(shell.calls.map((c) => c.command)).not.toContain("update_install");
      await view.unmount();
    }
  });
});
