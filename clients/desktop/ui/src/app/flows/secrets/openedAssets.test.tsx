// A start behind the PIN: the stored files' sealed data keys stay sealed while the lock screen
// is up (the native store opens nothing then) and open once it is passed, without undoing what
// changed in the records meanwhile.
import { act } from "react";
import { harness, Hooks, settle } from "../../../../test/app/rootHarness";
import { sealAssetRecord } from "../../../state/sealing";
import { useFakeBridge } from "../../../testing/fakeBridge";
import { until } from "../../../../test/app/queries";
import { lockKeys, openKeyfile, storePin } from "../../services/pinChecks";
import { useOpenedAssets } from "./useOpenedAssets";

const KEY = "S2V5T2ZUaGVQcml2YXRlRmlsZUJ5dGVzMDEyMzQ1Njc=";

describe("the stored files' sealed secrets", () => {
  it("open once the lock screen is passed, keeping a change made while locked", async () => {
    useFakeBridge();
    expect(await storePin("2468")).toBe("wrapped");
    const sealed = await sealAssetRecord({ id: "asset_1", intentId: "a".repeat(64), fileName: "ledger.csv", access: "private", dataKeyBase64: KEY });
    expect(sealed.dataKeyBase64).toBeUndefined();
    await lockKeys();
    const h = harness({ desktop: { assets: [sealed] }, facts: { pinConfigured: true, startupLock: true } });
    expect(h.store.getState().lock.unlocked).toBe(false);
    const view = await h.mount(<Hooks run={() => useOpenedAssets()} />);
    await settle();
    expect(h.store.getState().desktop.assets[0]!.dataKeyBase64).toBeUndefined();

    await act(async () => h.actions.updateAsset("asset_1", { status: "active" }));
    expect(await openKeyfile("2468")).toBe(true);
    await act(async () => h.actions.unlock());
    // The native store opens the sealed key in its own time.
    await until(() => h.store.getState().desktop.assets[0]!.dataKeyBase64 !== undefined, "the sealed data key opened");
    const asset = h.store.getState().desktop.assets[0]!;
    expect(asset.dataKeyBase64).toBe(KEY);
    expect(asset.status).toBe("active");
    await view.unmount();
  });
});
