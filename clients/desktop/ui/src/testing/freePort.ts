// Loopback ports for the servers and programs tests start: a server listens on 127.0.0.1 port 0
// and says which port it got; a program that must know its port before it listens (the miner
// registers its endpoint) gets one that was free a moment ago.
import { type Server, createServer } from "node:net";

// Starts `server` on 127.0.0.1 with a port the system picks, and answers that port.
export function listenOnLoopback(server: Server): Promise<number> {
  return new Promise((done, fail) => {
    server.once("error", fail);
    server.listen(0, "127.0.0.1", () => {
      server.off("error", fail);
      const address = server.address();
      if (typeof address === "object" && address) done(address.port);
      else fail(new Error("no port"));
    });
  });
}

export async function freePort(): Promise<number> {
  const server = createServer();
  const port = await listenOnLoopback(server);
  await new Promise<void>((done) => server.close(() => done()));
  return port;
}
