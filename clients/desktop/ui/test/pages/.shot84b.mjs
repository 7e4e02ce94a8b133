import { launchBrowser, serveStatic } from "./harness.mjs";
const server = await serveStatic(process.argv[2]);
for (const locale of ["en-US", "zh-CN"]) {
  const browser = await launchBrowser({ locale });
  const page = await browser.context.newPage();
  await page.route("**/*", (route) => (route.request().url().startsWith(server.origin) || route.request().url().startsWith("data:") ? route.continue() : route.abort()));
  await page.goto(`${server.origin}/index.html?bridge=fake`);
  await page.waitForTimeout(9000);
  await page.screenshot({ path: `/tmp/shot84b/unreachable-${locale}.png` });
  await page.setViewportSize({ width: 900, height: 700 });
  await page.waitForTimeout(500);
  await page.screenshot({ path: `/tmp/shot84b/unreachable-narrow-${locale}.png` });
  await browser.close();
}
await server.close();
