import { ChainApi } from "../../../chain/chainApi";
import { RECEIVING_KEY_LOCKED, receivingKeyFingerprint, registerReceivingKey } from "./registerReceivingKey";

const A = "0xAaaa000000000000000000000000000000000001";
const summary = { action: "Register receiving key", facts: [{ label: "Address", value: A }] };

describe("registerReceivingKey", () => {
  it("refuses while the interface is locked, before the queue or the signer is asked", async () => {
    const runPaid = vi.fn();
    const txSigner = vi.fn();
    await expect(registerReceivingKey({ api: new ChainApi("http://gw.test"), address: A, unlocked: false, services: { runPaid, txSigner, encryptionPublicKey: vi.fn() }, summary })).rejects.toThrow(
      RECEIVING_KEY_LOCKED,
    );
    expect(runPaid).not.toHaveBeenCalled();
    expect(txSigner).not.toHaveBeenCalled();
  });

  it("runs in the queue behind the payment authorisation of its fingerprint, and a refused payment sends nothing", async () => {
    const asked: string[] = [];
    const txSigner = vi.fn();
    const refused = new Error("payment authorisation cancelled");
    await expect(
      registerReceivingKey({
        api: new ChainApi("http://gw.test"),
        address: A,
        unlocked: true,
        services: { runPaid: async (f, _op, shown) => (asked.push(String(f), JSON.stringify(shown)), Promise.reject(refused)), txSigner, encryptionPublicKey: vi.fn() },
        summary,
      }),
    ).rejects.toBe(refused);
    // Its PIN prompt shows what the registration signs, with the fee of its gas limit.
    expect(asked).toEqual([`receiving-register:${A.toLowerCase()}`, JSON.stringify({ ...summary, gasLimit: 300_000 })]);
    expect(receivingKeyFingerprint(` ${A} `)).toBe(asked[0]);
    expect(txSigner).not.toHaveBeenCalled();
  });

  it("without the wallet's signer fails inside its turn", async () => {
    await expect(
      registerReceivingKey({
        api: new ChainApi("http://gw.test"),
        address: A,
        unlocked: true,
        services: { runPaid: (_f, op) => op(), txSigner: async () => null, encryptionPublicKey: vi.fn() },
        summary,
      }),
    ).rejects.toThrow("wallet is locked");
  });
});
