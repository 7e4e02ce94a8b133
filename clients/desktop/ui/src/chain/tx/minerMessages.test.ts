// @vitest-environment node
// The messages the miner sends too, against the bytes the miner's C++ encoder wrote into
// testing/vectors/miner_messages.json (its test checks the same file).
import { bytesToHexString } from "../../encoding/hex";
import { vectorFile } from "../../../test/oracles";
import { msgAdjustCapacity, msgRegisterMiner } from "./messages";

interface MinerMessageVector {
  name: string;
  kind: "register_miner" | "adjust_capacity";
  signer: string;
  endpoint?: string;
  capacity_bytes?: string;
  stake?: string;
  public_key?: string;
  new_capacity_bytes?: string;
  type_url: string;
  value: string;
}

const { messages } = vectorFile("testing/vectors/miner_messages.json") as { messages: MinerMessageVector[] };

describe("messages shared with the miner", () => {
  it("the file has cases of both kinds", () => {
    expect(new Set(messages.map((e) => e.kind))).toEqual(new Set(["register_miner", "adjust_capacity"]));
  });

  it.each(messages.map((e) => [e.name, e] as const))("%s", (_name, e) => {
    const msg =
      e.kind === "register_miner"
        ? msgRegisterMiner({ signer: e.signer, endpoint: e.endpoint!, capacityBytes: BigInt(e.capacity_bytes!), stake: e.stake!, publicKey: e.public_key! })
        : msgAdjustCapacity(e.signer, BigInt(e.new_capacity_bytes!));
    expect(msg.typeUrl).toBe(e.type_url);
    expect(bytesToHexString(msg.body)).toBe(e.value);
  });
});
