// The committed keeper envelope vectors are what the web interface writes today: a change of
// the envelope code shows here and in the keeper's own test of the file. To rewrite the file:
//   ZELK_WRITE_VECTORS=1 node_modules/.bin/vitest run test/vectors/keeperEnvelopes.test.ts
import { writeFileSync } from "node:fs";
import { resolve } from "node:path";
import { readVectorFile } from "../vectors";
import { KEEPER_VECTOR_FILE, keeperEnvelopeVectors } from "./keeperEnvelopes";

it("the keeper envelope vectors are the web interface's own output", async () => {
  const computed = await keeperEnvelopeVectors();
  if (process.env.ZELK_WRITE_VECTORS === "1") {
    writeFileSync(resolve(__dirname, "../../../../../testing/vectors", KEEPER_VECTOR_FILE), JSON.stringify(computed, null, 2) + "\n");
  }
  expect(readVectorFile(KEEPER_VECTOR_FILE)).toEqual(computed);
});
