import { act } from "react";
import { checksumAddress } from "../../../chain/evm/evm";
import { allByRole, byRole, typeInto } from "../../../../test/app/queries";
import { render } from "../../../../test/render";
import type { CustomTokenRecord, HiddenTokenRecord } from "../../../state/types";
import type { TokenRow } from "../tokenRows";
import { tokenFromKv } from "../../../chain/readers";
import { TokensFace } from "./TokensFace";

const LISTED = "0x7e57000000000000000000000000000000000001";
const NEW = "0x" + "cd".repeat(20);
const HIDDEN = "0x" + "ef".repeat(20);
const ROW: TokenRow = { contract: LISTED, symbol: "FUSD", name: "Fakenet Dollar", decimals: 6, balance: "12.5", custom: false };

const kv = (entries: Record<string, unknown>) => ({ contract_address: NEW, entries });
const KV: Record<string, unknown> = {
  [NEW]: kv({ symbol: " NEW ", name: "New token", decimals: "8", standard: "ERC20" }),
  [HIDDEN]: kv({ symbol: "OLD", decimals: 2 }),
  ["0x" + "01".repeat(20)]: kv({ name: "No symbol" }),
  ["0x" + "02".repeat(20)]: kv({ symbol: "NFT", standard: "erc721" }),
};

async function face(hidden: HiddenTokenRecord[] = []) {
  const added: CustomTokenRecord[] = [];
  const restored: string[] = [];
  const reloads: number[] = [];
  const element = (locale: "en" | "zh") => (
    <TokensFace
      locale={locale}
      rows={[ROW]}
      listed={new Set([LISTED, HIDDEN])}
      hiddenTokens={hidden}
      readToken={async (a) => {
        if (a === "0x" + "03".repeat(20)) throw new Error("contract not found");
        return tokenFromKv(KV[a.toLowerCase()] ?? {});
      }}
      describeError={(e) => (e as Error).message}
      onAddToken={(t) => added.push(t)}
      onHideToken={() => {}}
      onRestoreToken={(a) => restored.push(a)}
      onReload={() => reloads.push(1)}
    />
  );
  const view = await render(element("en"));
  const add = async (address: string) => {
    await typeInto(view.host.querySelector('input[aria-label="Contract address"]'), address);
    await act(async () => byRole(view.host, "button", "Add token").click());
    await act(async () => new Promise((r) => setTimeout(r, 0)));
  };
  return { ...view, added, restored, reloads, add, speak: (locale: "en" | "zh") => view.rerender(element(locale)) };
}

describe("the token face", () => {
  it("lists a token with its name, contract and balance in its units", async () => {
    const f = await face();
    expect(f.host.querySelector(".token-row")?.textContent).toBe(`FFUSDFakenet Dollar · ${LISTED}12.5 FUSD`);
    await f.unmount();
  });

  it.each([
    ["a short address", "0x1234", "Enter a valid contract address (0x + 40 hex chars)"],
    ["a listed token", LISTED.toUpperCase().replace("0X", "0x"), "That token is already listed"],
    ["a contract without a symbol", "0x" + "01".repeat(20), "This contract has no ERC-20 symbol and cannot be added"],
    ["a contract of another standard", "0x" + "02".repeat(20), "This contract has no ERC-20 symbol and cannot be added"],
    ["a contract the gateway does not know", "0x" + "03".repeat(20), "contract not found"],
  ])("refuses %s", async (_name, address, text) => {
    const f = await face();
    await f.add(address);
    expect(byRole(f.host, "alert").textContent).toBe(text);
    expect(f.added).toEqual([]);
    await f.unmount();
  });

  it("says its own refusal again in the language chosen after it", async () => {
    const f = await face();
    await f.add(LISTED);
    expect(byRole(f.host, "alert").textContent).toBe("That token is already listed");
    await f.speak("zh");
    expect(byRole(f.host, "alert").textContent).toBe("该代币已在列表中");
    await f.unmount();
  });

  it("adds a new ERC-20 contract in its checksum form and reloads", async () => {
    const f = await face();
    await f.add(NEW);
    expect(f.added).toEqual([expect.objectContaining({ address: checksumAddress(NEW), symbol: "NEW", name: "New token", decimals: 8 })]);
    expect(checksumAddress(NEW)).not.toBe(NEW);
    expect(byRole(f.host, "status").textContent).toBe("Added NEW");
    expect(f.reloads).toHaveLength(1);
    await f.unmount();
  });

  it("restores a hidden token added again instead of calling it a duplicate", async () => {
    const f = await face([{ address: HIDDEN, symbol: "OLD" }]);
    expect(allByRole(f.host, "button", "Restore")).toHaveLength(1);
    await f.add(HIDDEN);
    expect(f.restored).toEqual([HIDDEN]);
    expect(f.added).toEqual([]);
    expect(byRole(f.host, "status").textContent).toBe("Restored OLD");
    await f.unmount();
  });
});
