import { isAbortError } from "../../../lib/async";
import { signerWhenSaved } from "./signerWhenSaved";

describe("signerWhenSaved", () => {
  it("asks again until the saved wallet's signer opens", async () => {
    let asked = 0;
    const ask = async () => {
      asked += 1;
      if (asked < 3) throw new Error("wallet locked");
      return "signer";
    };
    await expect(signerWhenSaved(ask, new AbortController().signal, 5, 1)).resolves.toBe("signer");
    expect(asked).toBe(3);
  });

  it("gives up with the last failure after its attempts", async () => {
    let asked = 0;
    const ask = async () => {
      asked += 1;
      throw new Error(`locked ${asked}`);
    };
    await expect(signerWhenSaved(ask, new AbortController().signal, 4, 1)).rejects.toThrow("locked 4");
    expect(asked).toBe(4);
  });

  it("stops asking once cancelled", async () => {
    const controller = new AbortController();
    let asked = 0;
    const ask = async () => {
      asked += 1;
      controller.abort();
      throw new Error("locked");
    };
    const err = await signerWhenSaved(ask, controller.signal, 10, 50).catch((e: unknown) => e);
    expect(isAbortError(err)).toBe(true);
    expect(asked).toBe(1);
  });
});
