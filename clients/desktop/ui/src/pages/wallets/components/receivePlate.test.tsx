// The receive plate: "loading" until the code is drawn, then the code of the address at 184 px;
// a code that cannot be drawn leaves the address and the note without an image.
import { readFileSync } from "node:fs";
import path from "node:path";
import { act } from "react";
import { vi } from "vitest";
import { render } from "../../../../test/render";
import * as receiveCode from "../receiveCode";
import { ReceivePlate } from "./ReceivePlate";

const ADDRESS = "0x52908400098527886E0F7030069857D2E4169EE7";

describe("the receive plate", () => {
  it("shows the loading text, then the address's code", async () => {
    let draw: (url: string) => void = () => undefined;
    vi.spyOn(receiveCode, "receiveCodeImage").mockImplementation(() => new Promise((resolve) => (draw = resolve)));
    const view = await render(<ReceivePlate locale="en" address={ADDRESS} walletName="Main" />);
    expect(view.host.textContent).toContain("Loading…");
    expect(view.host.querySelector("img")).toBeNull();
    await act(async () => draw("data:image/svg+xml;charset=utf-8,x"));
    const img = view.host.querySelector("img")!;
    expect([img.getAttribute("alt"), img.getAttribute("width"), img.getAttribute("height")]).toEqual([ADDRESS, "184", "184"]);
    expect(view.host.textContent).not.toContain("Loading…");
    expect(view.host.textContent).toContain("Send only ZELK or ERC-20 tokens of this network to this address.");
    await view.unmount();
  });

  it("hides the code when it cannot be drawn", async () => {
    vi.spyOn(receiveCode, "receiveCodeImage").mockRejectedValue(new Error("no encoder"));
    const view = await render(<ReceivePlate locale="en" address={ADDRESS} walletName="Main" />);
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    expect(view.host.querySelector("img")).toBeNull();
    expect(view.host.textContent).not.toContain("Loading…");
    expect(view.host.textContent).toContain(ADDRESS);
    await view.unmount();
  });

  it("draws a real code of the address in the page", async () => {
    const view = await render(<ReceivePlate locale="en" address={ADDRESS} walletName="Main" />);
    for (let i = 0; i < 200 && !view.host.querySelector("img"); i++) await act(async () => new Promise((r) => setTimeout(r, 10)));
    const src = view.host.querySelector("img")?.getAttribute("src") ?? "";
    expect(decodeURIComponent(src.replace(/^data:image\/svg\+xml;charset=utf-8,/, ""))).toBe(await receiveCode.receiveCodeSvg(ADDRESS));
    await view.unmount();
  });
});

it("the address under the code is a box of 21 monospace characters, so it breaks at its half", async () => {
  const view = await render(<ReceivePlate locale="en" address={ADDRESS} walletName="Main" />);
  expect(view.host.querySelector("code.receive-address")?.textContent).toBe(ADDRESS);
  await view.unmount();
  const css = readFileSync(path.join(path.dirname(new URL(import.meta.url).pathname), "../../../styles/wallets.css"), "utf8");
  const rule = /\.receive-address\s*\{([^}]*)\}/.exec(css)?.[1] ?? "";
  expect(rule).toContain("inline-size: calc(21ch + 1px);");
  expect(rule).toContain("overflow-wrap: anywhere;");
});
