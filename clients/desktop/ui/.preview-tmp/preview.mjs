// Throwaway preview: builds the e2e app page and shoots the frame's new pieces on the fake shell.
import path from "node:path";
import { build } from "vite";
const UI = "/work/wt/frame/clients/desktop/ui";
const { launchBrowser, serveStatic } = await import(path.join(UI, "test/pages/harness.mjs"));
const out = "/tmp/frame-preview/dist";
if (!process.env.SKIP_BUILD) await build({ configFile: path.join(UI, "vite.config.ts"), root: path.join(UI, "test/e2e/pages"), logLevel: "warn", build: { outDir: out, emptyOutDir: true, rollupOptions: { input: { app: path.join(UI, "test/e2e/pages/app.html") } } } });
const server = await serveStatic(out);
const browser = await launchBrowser();
const shots = "/tmp/frame-preview/shots";
const ID = "ab".repeat(32);
for (const language of ["en", "zh"]) for (const appearance of ["light", "dark"]) {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1440, height: 960 });
  page.on("pageerror", (e) => console.log("pageerror", e.message));
  await page.route((u) => !u.href.startsWith(server.origin), (r) => r.abort());
  await page.addInitScript(({ language, appearance }) => {
    localStorage.setItem("zelk_desktop_state_v1", JSON.stringify({
      wallets: [
        { id: "w1", name: "Main Wallet", address: "0x9d8A62f656a8d1615C1294fd71e9CFb3E4855A4F", privateKey: "", seedId: "s1", createdAt: 1 },
        { id: "w2", name: "Main Wallet #2", address: "0x52908400098527886E0F7030069857D2E4169EE7", privateKey: "", seedId: "s1", createdAt: 2 },
      ],
      language, appearance, selectedWalletId: "w1", mining: { minerBin: "/opt/miners/zelk-miner-dev", capacity: 0, stake: "", dataDir: "", addr: "", endpoint: "", p2pListen: "", p2pPeers: "", chainRpc: "" },
    }));
  }, { language, appearance });
  await page.goto(`${server.origin}/app.html?bridge=fake`);
  await page.waitForSelector(".splash-overlay.splash-hidden", { state: "attached", timeout: 30000 });
  await page.evaluate((ID) => {
    window.__shell.emit("mining-status", { running: true, startedAt: 100, logs: [] });
    window.__shell.emit("downloads:progress", { intentId: ID, fileName: "holiday-photos.zip", totalBytes: 12582912, bytesDone: 3145728, percent: 25, bytesPerSecond: 2097152, etaSeconds: 75, status: "running", source: "shards", sources: ["shards", "retrieval"], endpoints: ["http://127.0.0.1:40001", "http://127.0.0.1:40002"], startedAt: Date.now() - 60000, path: "", error: "" });
  }, ID);
  await page.waitForTimeout(300);
  const tag = `${language}-${appearance}`;
  await page.screenshot({ path: `${shots}/frame-${tag}.png` });
  await page.getByRole("button", { name: language === "en" ? "Connection details" : "连接信息" }).click();
  await page.waitForTimeout(3500);
  await page.screenshot({ path: `${shots}/connection-${tag}.png` });
  await page.keyboard.press("Escape");
  await page.evaluate(() => window.__app.actions.proposeWalletDeletion("w1", true));
  await page.screenshot({ path: `${shots}/delete-family-${tag}.png` });
  await page.evaluate(() => { window.__app.actions.closeWalletDeletion(); window.__app.actions.proposeWalletDeletion("w2", false); });
  await page.screenshot({ path: `${shots}/delete-one-${tag}.png` });
  await page.evaluate(() => { window.__app.actions.closeWalletDeletion(); window.__app.actions.patch({ minerRecord: { capacity_bytes: 1000000000000 } }); window.__app.actions.askCapacityChange(2500000000000); });
  await page.screenshot({ path: `${shots}/capacity-${tag}.png` });
  await page.evaluate(() => { window.__app.actions.closeCapacityChange(); window.__app.actions.askCustomMinerStart(async () => {}); });
  await page.screenshot({ path: `${shots}/custom-miner-${tag}.png` });
  await page.evaluate(() => { window.__app.actions.closeCustomMinerStart(); window.__shell.emit("downloads:progress", { intentId: "ab".repeat(32), fileName: "holiday-photos.zip", totalBytes: 12582912, bytesDone: 3145728, percent: 25, status: "error", error: "gateway answered 502 Bad Gateway", source: "retrieval", sources: ["retrieval"] }); });
  await page.waitForTimeout(200);
  await page.screenshot({ path: `${shots}/bar-error-${tag}.png`, clip: { x: 0, y: 0, width: 1440, height: 320 } });
  await page.close();
}
await browser.close?.();
await server.close?.();
process.exit(0);
