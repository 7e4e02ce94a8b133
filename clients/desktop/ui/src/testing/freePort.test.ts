// @vitest-environment node
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { portForAChild } from "./freePort";

describe("portForAChild", () => {
  it("reserves distinct ports outside the system's range for port 0, locked against other processes", async () => {
    const [lo, hi] = readFileSync("/proc/sys/net/ipv4/ip_local_port_range", "utf8").trim().split(/\s+/).map(Number);
    const ports = await Promise.all([portForAChild(), portForAChild(), portForAChild()]);
    expect(new Set(ports).size).toBe(3);
    for (const port of ports) {
      expect(port >= lo! && port <= hi!).toBe(false);
      // Another process asking for the same port's lock is refused while this one lives.
      const other = spawnSync("flock", ["-x", "-n", join(tmpdir(), "zelk-test-ports", String(port)), "true"]);
      expect(other.status).toBe(1);
    }
  });
});
