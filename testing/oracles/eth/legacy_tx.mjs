// Builds and signs legacy (type 0) EIP-155 transactions with ethers 6 for the desktop
// interface's tests: reads a JSON list of {chain_id, nonce, gas_price, gas_limit, to, data,
// private_key} (numbers as decimal texts) on standard input and writes the JSON list of
// {unsigned_hash, serialized, hash, from}.
import { ethers } from "ethers";

let input = "";
process.stdin.on("data", (d) => (input += d));
process.stdin.on("end", () => {
  const out = JSON.parse(input).map((e) => {
    const tx = ethers.Transaction.from({
      type: 0,
      chainId: BigInt(e.chain_id),
      nonce: Number(e.nonce),
      gasPrice: BigInt(e.gas_price),
      gasLimit: BigInt(e.gas_limit),
      to: e.to,
      value: 0n,
      data: e.data,
    });
    const unsignedHash = tx.unsignedHash;
    tx.signature = new ethers.SigningKey(e.private_key).sign(unsignedHash);
    return { unsigned_hash: unsignedHash, serialized: tx.serialized, hash: tx.hash, from: tx.from.toLowerCase() };
  });
  process.stdout.write(JSON.stringify(out));
});
