// A loopback stand-in for the two IP-geolocation services: the first answers GET /<host> (and
// GET / for the caller) in its JSON form from a table, the second answers every question with a
// bogon. Every asked path is recorded, so a test can tell which hosts left the page.
import { createServer } from "node:http";
import { listenOnLoopback } from "./freePort";

export interface GeoFake {
  primaryUrl: string;
  secondaryUrl: string;
  asked: string[];
  stop: () => Promise<void>;
}

export interface FakePlace {
  latitude: number;
  longitude: number;
  city: string;
  country_code: string;
}

export async function startGeoFake(places: Record<string, FakePlace>): Promise<GeoFake> {
  const asked: string[] = [];
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    asked.push(url.pathname);
    const headers = { "content-type": "application/json", "access-control-allow-origin": "*" };
    if (url.pathname.startsWith("/second/")) {
      res.writeHead(200, headers).end(JSON.stringify({ bogon: true }));
      return;
    }
    const host = decodeURIComponent(url.pathname.replace(/^\/first\//, ""));
    const place = places[host];
    res.writeHead(200, headers).end(JSON.stringify(place ? { success: true, ...place, region: "", connection: { org: "Example Net" } } : { success: false, message: "reserved range" }));
  });
  const port = await listenOnLoopback(server);
  return {
    primaryUrl: `http://127.0.0.1:${port}/first/`,
    secondaryUrl: `http://127.0.0.1:${port}/second/`,
    asked,
    stop: () => new Promise((done) => server.close(() => done())),
  };
}
