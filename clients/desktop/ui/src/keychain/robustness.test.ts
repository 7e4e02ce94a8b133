// Whatever a typed phrase, a gateway answer or a token contract holds, the readers answer or
// refuse with an error value of their own; nothing else escapes.
import { textMutator } from "../../test/mutate";
import { randomJsonSource } from "../../test/randomJson";
import { KeyError } from "../keys/keyError";
import { deriveSigningKeyFromMnemonic } from "../keys/mnemonic";
import { parseAgentKeyList } from "../keys/agentRecords";
import { heldTokensFrom } from "./agentRules";
import { readTokenMeta } from "./agentOps";
import { normalizeRegisteredKey } from "./receivingKeyText";

const PHRASE = "test test test test test test test test test test test junk";
const SYMBOL = "0x" + "20".padStart(64, "0") + "4".padStart(64, "0") + "55534458".padEnd(64, "0");

function rpcAnswering(results: string[]) {
  let call = 0;
  return async () => new Response(JSON.stringify({ jsonrpc: "2.0", id: 1, result: results[call++ % results.length] }), { status: 200 });
}

describe("readers of outside input", () => {
  it.each([1, 2, 3, 4, 5, 6])("seed %i", async (seed) => {
    const mutate = textMutator(seed);
    const json = randomJsonSource(seed);
    for (let round = 0; round < 40; round++) {
      try {
        deriveSigningKeyFromMnemonic(mutate(PHRASE));
      } catch (e) {
        if (!(e instanceof KeyError)) throw new Error(`escaped: ${String(e)}`);
      }
      const key = normalizeRegisteredKey(mutate("0x02" + "ab".repeat(32)));
      expect(key === null || /^0[23][0-9a-f]{64}$/.test(key)).toBe(true);
      expect(Array.isArray(heldTokensFrom(json.value()))).toBe(true);
      expect(Array.isArray(parseAgentKeyList(json.value()))).toBe(true);
      // A token's symbol answer of any shape gives a text; a bad decimals answer is a plain refusal.
      const decimalsIntact = round % 2 === 0;
      const decimals = decimalsIntact ? "0x" + "12".padStart(64, "0") : mutate("0x" + "12".padStart(64, "0"));
      let meta: { symbol: string; decimals: number } | null = null;
      try {
        meta = await readTokenMeta("http://rpc.test/evm/", "0x" + "cd".repeat(20), rpcAnswering([decimals, mutate(SYMBOL)]));
      } catch (e) {
        if (!(e instanceof Error) || e.message === "") throw new Error(`escaped: ${String(e)}`);
        if (decimalsIntact) throw new Error(`a symbol answer refused the token: ${e.message}`);
      }
      if (meta !== null) {
        expect(typeof meta.symbol).toBe("string");
        expect(Number.isInteger(meta.decimals) && meta.decimals >= 0).toBe(true);
      }
    }
  });

  it("reads a token's symbol from its ABI answer", async () => {
    const meta = await readTokenMeta("http://rpc.test/evm/", "0x" + "cd".repeat(20), rpcAnswering(["0x" + "6".padStart(64, "0"), SYMBOL]));
    expect(meta).toEqual({ symbol: "USDX", decimals: 6 });
  });
});
