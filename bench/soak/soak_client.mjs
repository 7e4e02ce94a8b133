// Runs bench/soak/soak_client.ts (the upload and download engines of the interface, from their
// sources) in Node: node bench/soak/soak_client.mjs <command> ... (see soak_client.ts).
import path from "node:path";
import { fileURLToPath } from "node:url";
import { withTsModule } from "../../clients/desktop/ui/bench/transfer/loadTs.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
await withTsModule(path.join(here, "soak_client.ts"), (m) => m.main(process.argv.slice(2)));
