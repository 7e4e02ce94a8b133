// Reads addresses as a person may type them with ethers 6 for the desktop interface's tests:
// reads a JSON list of texts on standard input and writes, for each, {address} with the
// checksum form ethers.getAddress gives, or {error} with the reason it refuses the text.
import { ethers } from "ethers";

let input = "";
process.stdin.on("data", (d) => (input += d));
process.stdin.on("end", () => {
  const out = JSON.parse(input).map((text) => {
    try {
      return { address: ethers.getAddress(text) };
    } catch (err) {
      return { error: err.shortMessage ?? String(err.message) };
    }
  });
  process.stdout.write(JSON.stringify(out));
});
