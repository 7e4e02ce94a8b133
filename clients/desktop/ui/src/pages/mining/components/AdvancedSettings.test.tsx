import { readFileSync } from "node:fs";
import path from "node:path";
import { render } from "../../../../test/render";
import type { MiningConfig } from "../../../app/store/types";
import { miningText } from "../../../mining/texts";
import { AdvancedSettings } from "./AdvancedSettings";

const config: MiningConfig = { addr: ":9090", endpoint: "", dataDir: "", capacity: 0, stake: "", p2pListen: "", p2pPeers: "", chainRpc: "", minerBin: "" };

describe("the miner's advanced settings", () => {
  afterEach(() => document.body.replaceChildren());

  it("give the miner program's field, with its long example, a whole row", async () => {
    await render(<AdvancedSettings locale="en" config={config} chainUrl="" packaged={false} onConfig={() => {}} onPickBin={() => {}} />);
    const label = [...document.querySelectorAll("label")].find((l) => l.textContent === miningText("en", "min_bin_path"))!;
    const input = document.getElementById(label.htmlFor) as HTMLInputElement;
    expect(input.placeholder).toBe(miningText("en", "min_bin_placeholder"));
    const field = input.closest(".field")!;
    expect(field.classList.contains("wide")).toBe(true);
    // The other fields share their row.
    expect(document.querySelectorAll(".mining-advanced .field.wide")).toHaveLength(1);
    const css = readFileSync(path.join(path.dirname(new URL(import.meta.url).pathname), "stakeConfig.css"), "utf8");
    expect(css).toMatch(/\.mining-advanced \.field\.wide\s*\{[^}]*grid-column: 1 \/ -1;/);
  });
});
