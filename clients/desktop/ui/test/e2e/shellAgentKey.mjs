// node test/e2e/shellAgentKey.mjs <gateway> <owner key hex>: see shellAgentKey.ts.
import { withTsModule } from "../../bench/transfer/loadTs.mjs";

const [gateway, ownerKey] = process.argv.slice(2);
await withTsModule("/test/e2e/shellAgentKey.ts", (m) => m.run(gateway, ownerKey));
