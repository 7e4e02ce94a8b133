// Page checks of the built interface in headless Chromium (ctest: desktop_ui_pages),
// on the fake shell the interface installs for "?bridge=fake".
// usage: node pagecheck.mjs --dist <built interface> --out <artefact folder>
// Prints one "ok"/"not ok" line per check, then "N passed, N failed"; exits 1 on
// any failure. Screenshots of both themes go to the artefact folder.

import { mkdir, readFile, readdir } from "node:fs/promises";
import path from "node:path";
import { parseArgs } from "node:util";
import { BODY_BG, DARK, LIGHT } from "./expectedTokens.mjs";
import { FIRST_RENDER_PROBE, launchBrowser, serveStatic, staysLocal } from "./harness.mjs";

const { values } = parseArgs({ options: { dist: { type: "string" }, out: { type: "string" } } });
if (!values.dist || !values.out) {
  console.error("usage: pagecheck.mjs --dist <dir> --out <dir>");
  process.exit(2);
}
await mkdir(values.out, { recursive: true });

const DEADLINE_MS = 30_000;
const results = [];
function check(name, ok, detail = "") {
  results.push({ name, ok });
  console.log(`${ok ? "ok" : "not ok"} - ${name}${!ok && detail ? `: ${detail}` : ""}`);
}

// A canned gateway for the built-in gateway hosts: the status and fee market the frame polls and
// the parameters the gateway ranking reads.
const GATEWAY_HOSTS = new Set(["testnet.rpc.zelk.network", "testnet2.rpc.zelk.network", "testnet-cn.rpc.zelk.network:8443"]);
const GATEWAY_ANSWERS = {
  "/rpc/status": { chain_id: "zelk-testnet-v2", height: 48213, latest_finalized_height: 48212, active_miners: 7 },
  "/rpc/fee-market": { base_fee_wei: "1000000000", suggested_gas_price_wei: "1000000000" },
  "/rpc/params": {},
};
// The release host of this build: the start-up update check asks it for the manifest, which
// here names no newer release (and carries no signature), so nothing is offered.
const RELEASE_MANIFEST = "https://releases.zelk.network/desktop/version.json";
const releaseAsks = [];
function gatewayAnswer(url) {
  let u;
  try {
    u = new URL(url);
  } catch {
    return null;
  }
  if (u.href === RELEASE_MANIFEST) {
    releaseAsks.push(url);
    return { status: 200, headers: { "content-type": "application/json", "access-control-allow-origin": "*" }, body: JSON.stringify({ version: "0.0.0" }) };
  }
  if (!GATEWAY_HOSTS.has(u.host)) return null;
  const body = GATEWAY_ANSWERS[u.pathname];
  return {
    status: body ? 200 : 404,
    headers: { "content-type": "application/json", "access-control-allow-origin": "*" },
    body: JSON.stringify(body ?? { error: "not found" }),
  };
}

// WebKit runs a script whose bytes are all ASCII from the bytes it received; a script with any
// other character it keeps a decoded copy of besides (two bytes a character past Latin-1).
const scripts = (await readdir(values.dist, { recursive: true })).filter((name) => /\.m?js$/.test(name));
const notAscii = [];
for (const name of scripts) {
  if ((await readFile(path.join(values.dist, name))).some((byte) => byte > 0x7f)) notAscii.push(name);
}
check("every script of the built interface is written in ASCII", scripts.length > 0 && notAscii.length === 0, notAscii.join(" "));

const server = await serveStatic(values.dist);
const browser = await launchBrowser();
const consoleErrors = [];
const outsideRequests = [];

async function openPage({ reducedMotion } = {}) {
  const page = await browser.context.newPage();
  page.on("console", (msg) => {
    if (msg.type() === "error") consoleErrors.push(msg.text());
  });
  page.on("pageerror", (err) => consoleErrors.push(String(err)));
  if (reducedMotion) await page.emulateMedia({ reducedMotion: "reduce" });
  await page.goto(`${server.origin}/index.html?bridge=fake`, { waitUntil: "load", timeout: DEADLINE_MS });
  await page.waitForFunction(() => window.__firstRenderMs !== undefined, null, { timeout: DEADLINE_MS });
  return page;
}

function tokenMismatches(actual, expected) {
  return Object.entries(expected)
    .filter(([name, want]) => actual[name] !== want)
    .map(([name, want]) => `${name} is ${JSON.stringify(actual[name])}, want ${want}`);
}

const readTokens = (page, names) =>
  page.evaluate((list) => {
    const style = getComputedStyle(document.documentElement);
    return Object.fromEntries(list.map((n) => [n, style.getPropertyValue(n).trim()]));
  }, names);

const bodyBackground = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);

// The splash is shown first and hidden once its time is up: hidden means the
// "splash-hidden" class (or no splash left) and nothing of it visible any more.
async function splashHides(page) {
  try {
    await page.waitForFunction(
      () => {
        const el = document.querySelector(".splash-overlay");
        if (!el) return true;
        const style = getComputedStyle(el);
        return el.classList.contains("splash-hidden") && (style.visibility === "hidden" || style.opacity === "0");
      },
      null,
      { timeout: DEADLINE_MS, polling: 100 },
    );
    return true;
  } catch {
    return false;
  }
}

// Whether the splash, and the logo animation's drawing in it, leave the page after its fade.
async function splashRemoved(page) {
  try {
    await page.waitForFunction(() => !document.querySelector(".splash-overlay") && !document.querySelector(".splash-animation svg"), null, { timeout: DEADLINE_MS, polling: 100 });
    return true;
  } catch {
    return false;
  }
}

// Whether the logo animation's drawing changes: waits for the player (it loads in a
// chunk of its own), then reads the drawing every 100 ms for up to 1.5 s.
async function logoMoves(page) {
  const draw = () => page.evaluate(() => document.querySelector(".splash-animation")?.innerHTML ?? "");
  try {
    await page.waitForFunction(() => !!document.querySelector(".splash-animation svg"), null, { timeout: DEADLINE_MS });
  } catch {
    return { drawn: false, moved: false };
  }
  const first = await draw();
  for (let i = 0; i < 15; i++) {
    await page.waitForTimeout(100);
    if ((await draw()) !== first) return { drawn: true, moved: true };
  }
  return { drawn: true, moved: false };
}

// Installed before any page script: the moment of the page's first animation frame (the rendering
// update that draws its first frame) as __firstFrameMs, from the navigation's start.
const FIRST_FRAME_PROBE = `requestAnimationFrame(() => { window.__firstFrameMs = performance.now(); });`;

// When the page began fetching the interface's script (the chunk the entry loads), from the
// navigation's start, against its first frame; null for a fetch that was not seen.
const interfaceFetch = (page) =>
  page.evaluate(() => {
    const entry = performance.getEntriesByType("resource").find((e) => /\/assets\/main-[^/]*\.js$/.test(new URL(e.name).pathname));
    return { fetchedMs: entry ? entry.startTime : null, firstFrameMs: window.__firstFrameMs ?? null };
  });

// Opens a dialog with the shared classes and tall content, as the dialogs do, and
// reads how its card fits the window and whether its spinner turns.
const probeDialog = (page) =>
  page.evaluate(() => {
    const dialog = document.createElement("dialog");
    dialog.className = "modal-backdrop";
    dialog.innerHTML = '<div class="modal-card"><div style="height:3000px"></div><span class="spin">*</span></div>';
    document.body.append(dialog);
    dialog.showModal();
    const card = dialog.querySelector(".modal-card");
    const box = card.getBoundingClientRect();
    const result = {
      height: box.height,
      width: box.width,
      maxHeight: window.innerHeight * 0.86,
      scrolls: card.scrollHeight > card.clientHeight,
      spin: getComputedStyle(dialog.querySelector(".spin")).animationName,
      rise: getComputedStyle(card).animationName,
    };
    dialog.close();
    dialog.remove();
    return result;
  });

try {
  await browser.context.route("**/*", (route) => {
    const url = route.request().url();
    if (staysLocal(url, server.origin)) return route.continue();
    // The built-in gateways the interface asks at start are answered here, in the test: the
    // request never leaves the machine.
    const answer = gatewayAnswer(url);
    if (answer) return route.fulfill(answer);
    outsideRequests.push(url);
    return route.abort("blockedbyclient");
  });
  await browser.context.addInitScript(FIRST_RENDER_PROBE);
  await browser.context.addInitScript(FIRST_FRAME_PROBE);

  // Splash, with normal motion: it is there at first and then goes.
  const page = await openPage();
  const bridge = await page.evaluate(() => typeof window.zelkDesktop === "object" && window.zelkDesktop !== null);
  check("the interface runs on the fake bridge", bridge);
  const splashSeen = await page.evaluate(() => window.__splashAtFirstRender === true);
  check("the splash is shown at start", splashSeen);
  // The interface's script is fetched once the entry page's first frame is drawn: named by the
  // entry page for an early fetch, its bytes came in beside the style sheet and the faces the
  // first frame needs, and the desktop's webview drew that frame only after all of them.
  const fetch = await interfaceFetch(page);
  check(
    "the interface's script is fetched only after the entry page's first frame",
    fetch.fetchedMs !== null && fetch.firstFrameMs !== null && fetch.fetchedMs >= fetch.firstFrameMs,
    JSON.stringify(fetch),
  );
  const normal = await logoMoves(page);
  check("the logo animation plays", normal.drawn && normal.moved, JSON.stringify(normal));
  await page.screenshot({ path: path.join(values.out, "splash.png") });
  check("the splash is hidden after its time", await splashHides(page));
  check("the splash and its animation are removed once it has faded", await splashRemoved(page));

  const firstRender = await page.evaluate(() => window.__firstRenderMs);
  console.log(`# first render ${firstRender.toFixed(1)} ms after navigation`);

  const fonts = await page.evaluate(async () => {
    await document.fonts.ready;
    const loaded = [...document.fonts].filter((f) => f.status === "loaded").map((f) => f.family.replace(/["']/g, ""));
    return {
      loaded,
      inter: document.fonts.check('450 14px "Inter"', "Overview"),
      tight: document.fonts.check('600 15px "Inter Tight"', "Ostwallet"),
      body: getComputedStyle(document.body).fontFamily,
      title: getComputedStyle(document.querySelector(".page-title") ?? document.body).fontFamily,
    };
  });
  check("Inter is loaded from the bundle", fonts.loaded.includes("Inter") && fonts.inter, JSON.stringify(fonts));
  check("Inter Tight is loaded from the bundle", fonts.loaded.includes("Inter Tight") && fonts.tight, JSON.stringify(fonts));
  check("body text uses Inter, headings Inter Tight", /^"?Inter"?,/.test(fonts.body) && /^"?Inter Tight"?,/.test(fonts.title), `${fonts.body} | ${fonts.title}`);

  const names = Object.keys(LIGHT);
  const light = tokenMismatches(await readTokens(page, names), LIGHT);
  check("light tokens computed as designed", light.length === 0, light.slice(0, 5).join("; "));
  check("light body background", (await bodyBackground(page)) === BODY_BG.light, await bodyBackground(page));
  const sidebarWide = await page.evaluate(() => document.querySelector(".sidebar")?.getBoundingClientRect().width);
  check("the sidebar is 248 px wide at 1280 px", sidebarWide === 248, String(sidebarWide));
  await page.screenshot({ path: path.join(values.out, "theme-light.png") });

  await page.evaluate(() => document.documentElement.setAttribute("data-appearance", "dark"));
  const dark = tokenMismatches(await readTokens(page, names), DARK);
  check("dark tokens computed as designed", dark.length === 0, dark.slice(0, 5).join("; "));
  check("dark body background", (await bodyBackground(page)) === BODY_BG.dark, await bodyBackground(page));
  await page.screenshot({ path: path.join(values.out, "theme-dark.png") });

  await page.evaluate(() => document.documentElement.removeAttribute("data-appearance"));
  const back = tokenMismatches(await readTokens(page, names), LIGHT);
  check("removing the dark appearance restores the light tokens", back.length === 0, back.slice(0, 5).join("; "));

  const dialog = await probeDialog(page);
  check(
    "a dialog card stays within 86 % of the window height and 440 px, scrolling inside",
    dialog.height <= dialog.maxHeight + 0.5 && dialog.width <= 440 && dialog.scrolls,
    JSON.stringify(dialog),
  );
  check("spinners turn and dialog cards rise", dialog.spin === "spin" && dialog.rise === "kit-rise", JSON.stringify(dialog));

  await page.setViewportSize({ width: 1000, height: 800 });
  const sidebarNarrow = await page.evaluate(
    () => new Promise((resolve) => requestAnimationFrame(() => resolve(document.querySelector(".sidebar")?.getBoundingClientRect().width))),
  );
  check("the sidebar collapses to 76 px at a 1000 px viewport", sidebarNarrow === 76, String(sidebarNarrow));
  await page.screenshot({ path: path.join(values.out, "sidebar-1000.png") });
  await page.close();

  // Reduced motion: the splash still goes, without a fade.
  const still = await openPage({ reducedMotion: "reduce" });
  const reduced = await logoMoves(still);
  check("under reduced motion the logo shows and stands still", reduced.drawn && !reduced.moved, JSON.stringify(reduced));
  // Read while the splash is up: it is removed a while after it hid.
  const fade = await still.evaluate(() => {
    const el = document.querySelector(".splash-overlay");
    return el ? getComputedStyle(el).transitionDuration : "no splash";
  });
  check("under reduced motion the splash does not fade", fade.split(",").every((d) => d.trim() === "0s"), fade);
  check("under reduced motion the splash is hidden after its time", await splashHides(still));
  const stillDialog = await probeDialog(still);
  check("under reduced motion spinners stand and dialogs appear without animation", stillDialog.spin === "none" && stillDialog.rise === "none", JSON.stringify(stillDialog));
  await still.close();

  // The shared dialogs and the menu, driven with real keys and clicks.
  const pieces = await browser.context.newPage();
  pieces.on("console", (msg) => {
    if (msg.type() === "error") consoleErrors.push(msg.text());
  });
  pieces.on("pageerror", (err) => consoleErrors.push(String(err)));
  await pieces.goto(`${server.origin}/test/pages/fixtures/pieces.html`, { waitUntil: "load", timeout: DEADLINE_MS });
  await pieces.waitForSelector("#open-dialog", { timeout: DEADLINE_MS });
  const active = () => pieces.evaluate(() => document.activeElement?.id || document.activeElement?.textContent || "");
  const modalOpen = () => pieces.evaluate(() => !!document.querySelector("dialog:modal"));

  await pieces.focus("#open-dialog");
  await pieces.keyboard.press("Enter");
  await pieces.waitForSelector("dialog:modal", { timeout: DEADLINE_MS });
  const behindInert = await pieces.evaluate(() => {
    const opener = document.getElementById("open-dialog");
    return document.activeElement !== opener && !!document.querySelector("dialog")?.contains(document.activeElement);
  });
  check("a modal dialog takes the focus into itself", behindInert);
  await pieces.keyboard.press("Escape");
  await pieces.waitForFunction(() => !document.querySelector("dialog"), null, { timeout: DEADLINE_MS });
  check("Escape closes a dismissible dialog once and gives the focus back", (await active()) === "open-dialog" &&
    (await pieces.textContent("#closes")) === "1", `${await active()} ${await pieces.textContent("#closes")}`);

  await pieces.click("#open-dialog");
  await pieces.waitForSelector("dialog:modal", { timeout: DEADLINE_MS });
  await pieces.click(".modal-card h1");
  check("a click inside the card leaves the dialog open", await modalOpen());
  await pieces.mouse.click(4, 4);
  await pieces.waitForFunction(() => !document.querySelector("dialog"), null, { timeout: DEADLINE_MS });
  check("a click on the backdrop closes a dismissible dialog", !(await modalOpen()));

  await pieces.click("#open-busy");
  await pieces.waitForSelector("dialog:modal", { timeout: DEADLINE_MS });
  await pieces.keyboard.press("Escape");
  await pieces.mouse.click(4, 4);
  await pieces.waitForTimeout(300);
  const busyButtons = await pieces.evaluate(() => [...document.querySelectorAll("dialog button")].map((b) => b.disabled));
  check("a busy confirmation ignores Escape and backdrop clicks, its buttons disabled", (await modalOpen()) &&
    busyButtons.length === 2 && busyButtons.every(Boolean), JSON.stringify(busyButtons));
  await pieces.reload({ waitUntil: "load" });
  await pieces.waitForSelector("#menu-trigger", { timeout: DEADLINE_MS });

  await pieces.focus("#menu-trigger");
  await pieces.keyboard.press("ArrowDown");
  await pieces.waitForSelector("#menu", { timeout: DEADLINE_MS });
  const order = [await active()];
  for (const key of ["ArrowDown", "ArrowDown", "ArrowDown", "Home", "ArrowUp", "PageDown"]) {
    await pieces.keyboard.press(key);
    order.push(await active());
  }
  check("menu keys: ArrowDown opens at the first enabled item, then ArrowDown, Home, ArrowUp wrap and PageDown stays",
    JSON.stringify(order) === JSON.stringify(["copy", "rename", "delete", "copy", "copy", "delete", "delete"]), JSON.stringify(order));
  await pieces.keyboard.press("Tab");
  check("Tab leaves the menu for the element after its trigger", (await active()) === "after" &&
    !(await pieces.$("#menu")), await active());
  await pieces.focus("#menu-trigger");
  await pieces.keyboard.press("ArrowUp");
  await pieces.waitForSelector("#menu", { timeout: DEADLINE_MS });
  const last = await active();
  await pieces.keyboard.press("Escape");
  check("ArrowUp opens at the last item and Escape returns to the trigger", last === "delete" &&
    (await active()) === "menu-trigger" && !(await pieces.$("#menu")), `${last} ${await active()}`);

  // A stored text shown as Markdown: its elements, and hostile parts shown as characters.
  const markdown = await pieces.evaluate(() => {
    const body = document.querySelector("#markdown-sample .markdown-body");
    return {
      tags: [...body.children].map((e) => e.tagName).join(" "),
      anchors: [...body.querySelectorAll("a")].map((a) => [a.getAttribute("href"), a.target, a.rel, a.textContent]),
      injected: body.querySelectorAll("script, img").length + (window.__owned === undefined ? 0 : 1),
      tagsAsText: body.textContent.includes("<script>") && body.textContent.includes("<img src=x"),
      code: body.querySelector("pre code")?.textContent,
      emphasis: getComputedStyle(body.querySelector("em")).fontSynthesisStyle,
      inside: body.scrollWidth <= body.clientWidth,
    };
  });
  check("a stored text renders its Markdown, with hostile tags and script links as plain text",
    markdown.tags === "H1 P UL OL PRE" && JSON.stringify(markdown.anchors) ===
      JSON.stringify([["https://example.org/ostrel", "_blank", "noopener noreferrer", "the network site"]]) &&
      markdown.injected === 0 && markdown.tagsAsText && markdown.code === "zelk get <file>" &&
      markdown.emphasis === "auto" && markdown.inside,
    JSON.stringify(markdown));
  await pieces.locator("#markdown-sample").screenshot({ path: path.join(values.out, "markdown.png") });
  // A stored file's row in a card as wide as the data page's "Private files": every line of its
  // facts is shown whole, its expiry date too, in both languages and both themes.
  for (const locale of ["en", "zh"]) {
    const rows = await pieces.evaluate((sel) => {
      const lines = [...document.querySelectorAll(`${sel} .asset-meta`)];
      return { lines: lines.length, cut: lines.filter((l) => l.scrollWidth > l.clientWidth + 1 || [...l.children].some((p) => p.getBoundingClientRect().right > l.getBoundingClientRect().right + 1)).map((l) => l.textContent), text: lines.map((l) => l.textContent).join(" | ") };
    }, `#asset-rows-${locale}`);
    const expiry = locale === "en" ? "Expires 12/19/2027" : "到期时间 2027/12/19";
    check(`a stored file's row shows its facts whole, its expiry date too (${locale})`, rows.lines === 2 && rows.cut.length === 0 && rows.text.includes(expiry), JSON.stringify(rows));
    for (const theme of ["light", "dark"]) {
      await pieces.evaluate((t) => document.documentElement.setAttribute("data-appearance", t), theme);
      await pieces.waitForTimeout(300);
      await pieces.locator(`#asset-rows-${locale}`).screenshot({ path: path.join(values.out, `asset-row-${locale}-${theme}.png`) });
    }
    await pieces.evaluate(() => document.documentElement.removeAttribute("data-appearance"));
  }
  await pieces.close();

  // The mining views: the network check run on the fake shell's test report, in both themes.
  const mining = await browser.context.newPage();
  mining.on("console", (msg) => {
    if (msg.type() === "error") consoleErrors.push(msg.text());
  });
  mining.on("pageerror", (err) => consoleErrors.push(String(err)));
  for (const variant of ["good", "bad"]) {
    await mining.goto(`${server.origin}/test/pages/fixtures/mining.html?report=${variant}`, { waitUntil: "load", timeout: DEADLINE_MS });
    await mining.waitForSelector(".mining-network-panel .card-tools button:not([disabled])", { timeout: DEADLINE_MS });
    await mining.click(".mining-network-panel .card-tools button");
    await mining.waitForSelector(".network-result", { timeout: DEADLINE_MS });
    const shown = await mining.evaluate(() => ({
      condition: document.querySelector("[data-condition]")?.getAttribute("data-condition"),
      cards: document.querySelectorAll(".probe-card").length,
      bottlenecks: [...document.querySelectorAll(".network-bottlenecks li")].map((li) => li.getAttribute("data-code")),
      more: document.querySelector(".network-more")?.textContent ?? null,
      phase: document.querySelector(".mining-network-panel")?.getAttribute("data-phase"),
      overflow: document.documentElement.scrollWidth > window.innerWidth,
      cardsInside: [...document.querySelectorAll(".probe-card")].every((card) => {
        const box = card.getBoundingClientRect();
        const panel = document.querySelector(".mining-network-panel").getBoundingClientRect();
        return box.left >= panel.left && box.right <= panel.right + 0.5;
      }),
    }));
    const want =
      variant === "good"
        ? { condition: "good", bottlenecks: [], more: null }
        : { condition: "blocked", bottlenecks: ["process_stopped", "gateway_unreachable", "throughput_low"], more: "1 more limits" };
    check(
      `the mining network check shows the ${variant} report: condition, seven probe cards, bottlenecks`,
      shown.condition === want.condition && shown.cards === 7 && JSON.stringify(shown.bottlenecks) === JSON.stringify(want.bottlenecks) &&
        shown.more === want.more && shown.phase === "done",
      JSON.stringify(shown),
    );
    check(`the mining network check's ${variant} report fits the window at 1280 px`, !shown.overflow && shown.cardsInside, JSON.stringify(shown));
    await mining.screenshot({ path: path.join(values.out, `mining-network-${variant}.png`), fullPage: true });
  }
  await mining.evaluate(() => document.documentElement.setAttribute("data-appearance", "dark"));
  await mining.screenshot({ path: path.join(values.out, "mining-network-bad-dark.png"), fullPage: true });
  await mining.setViewportSize({ width: 720, height: 800 });
  const narrow = await mining.evaluate(
    () =>
      new Promise((resolve) =>
        requestAnimationFrame(() => {
          const panel = document.querySelector(".mining-network-panel").getBoundingClientRect();
          resolve({
            overflow: document.documentElement.scrollWidth > window.innerWidth,
            cardsInside: [...document.querySelectorAll(".probe-card")].every((card) => card.getBoundingClientRect().right <= panel.right + 0.5),
          });
        }),
      ),
  );
  check("the mining network check reflows within a 720 px window", !narrow.overflow && narrow.cardsInside, JSON.stringify(narrow));
  await mining.screenshot({ path: path.join(values.out, "mining-network-720.png"), fullPage: true });
  await mining.close();

  // The agent keys page over its in-page gateway: rows, the handoff's secret copy, a creation.
  const keysPage = await browser.context.newPage();
  keysPage.on("console", (msg) => {
    if (msg.type() === "error") consoleErrors.push(msg.text());
  });
  keysPage.on("pageerror", (err) => consoleErrors.push(String(err)));
  await keysPage.setViewportSize({ width: 1280, height: 900 });
  await keysPage.goto(`${server.origin}/test/pages/fixtures/agentkeys.html`, { waitUntil: "load", timeout: DEADLINE_MS });
  await keysPage.waitForSelector(".agent-key-row [data-field=remaining]", { state: "attached", timeout: DEADLINE_MS });
  await keysPage.waitForFunction(() => document.querySelector(".agent-key-row [data-field=remaining]")?.textContent?.includes("ZELK"), null, { timeout: DEADLINE_MS });
  const rows = await keysPage.evaluate(() => ({
    states: [...document.querySelectorAll(".agent-key-row")].map((r) => r.getAttribute("data-state")),
    revokedDisabled: [...document.querySelectorAll('.agent-key-row[data-state="ak_revoked"] [data-action=revoke]')].every((b) => b.disabled),
    overflow: document.documentElement.scrollWidth > window.innerWidth,
  }));
  check(
    "the agent keys page lists active, expired and revoked keys, the revoked one's writes disabled, within 1280 px",
    JSON.stringify(rows.states) === JSON.stringify(["ak_active", "ak_expired", "ak_revoked"]) && rows.revokedDisabled && !rows.overflow,
    JSON.stringify(rows),
  );
  await keysPage.screenshot({ path: path.join(values.out, "agent-keys.png"), fullPage: true });
  await keysPage.click('.agent-key-row[data-state="ak_active"] [data-action=handoff]');
  await keysPage.waitForSelector("[data-testid=ak-notice]", { timeout: DEADLINE_MS });
  const copies = await keysPage.evaluate(() => window.__secretCopies.map((c) => ({ ttl: c.ttl, key: c.text.includes("OSTREL_AGENT_KEY=zelk_") })));
  check("the handoff note goes to the secret copy with a 120 s time to live", JSON.stringify(copies) === JSON.stringify([{ ttl: 120000, key: true }]), JSON.stringify(copies));
  await keysPage.click("[data-action=new-key]");
  await keysPage.click("[data-action=create]");
  await keysPage.waitForSelector('.agent-flow-dialog [data-stage="done"]', { timeout: DEADLINE_MS });
  const created = await keysPage.evaluate(() => document.querySelector(".agent-flow-dialog .agent-key-string")?.textContent ?? "");
  check("creating a key ends in the done dialog with its 117-character string", /^zelk_[A-Za-z0-9_-]{112}$/.test(created), created.slice(0, 12));
  await keysPage.screenshot({ path: path.join(values.out, "agent-keys-created.png"), fullPage: true });
  await keysPage.click(".agent-flow-dialog .primary-button");
  await keysPage.evaluate(() => document.documentElement.setAttribute("data-appearance", "dark"));
  await keysPage.screenshot({ path: path.join(values.out, "agent-keys-dark.png"), fullPage: true });
  await keysPage.close();

  // The navigation reaches the agent keys page.
  const nav = await openPage();
  await splashHides(nav);
  await nav.click('.sidebar button:has-text("Agent Key")');
  const reached = await nav
    .waitForSelector("[data-testid=agent-keys-view]", { timeout: DEADLINE_MS })
    .then(() => true)
    .catch(() => false);
  check("the navigation's Agent Key entry shows the agent keys page", reached);
  // A two-column page's columns start at one height: the sticky detail panel on the right is not
  // pushed below the list on the left while the page is not scrolled.
  for (const [entry, layout] of [
    ["Data", "#data-assets > .data-layout"],
    ["Collections", "#collections-view"],
  ]) {
    await nav.click(`.sidebar button:has-text("${entry}")`);
    const tops = await nav
      .waitForSelector(`${layout} > .detail-panel`, { timeout: DEADLINE_MS })
      .then(() => nav.evaluate((sel) => [...document.querySelector(sel).children].map((el) => Math.round(el.getBoundingClientRect().top)), layout))
      .catch((err) => [String(err)]);
    check(`the two columns of ${entry} start at one height`, tops.length === 2 && tops[0] === tops[1], JSON.stringify(tops));
  }
  // A first start offers a new wallet's name in words, not a text key.
  await nav.click('.sidebar button:has-text("Wallet")');
  const offered = await nav
    .getByRole("textbox", { name: "Name", exact: true })
    .inputValue({ timeout: DEADLINE_MS })
    .catch((err) => String(err));
  check("the wallet page offers a new wallet's name in words", offered === "Main Wallet", offered);
  await nav.close();

  // The import field's hint and a wallet's address are shown whole (on a page of its own: the
  // canned gateway answers none of a new wallet's reads, which the console reports).
  const walletPage = await browser.context.newPage();
  await walletPage.goto(`${server.origin}/index.html?bridge=fake`, { waitUntil: "load", timeout: DEADLINE_MS });
  await splashHides(walletPage);
  await walletPage.click('.sidebar button:has-text("Wallet")');
  const hint = await walletPage.getByRole("textbox", { name: "Import a wallet" }).evaluate((input) => {
    const style = getComputedStyle(input);
    const pen = document.createElement("canvas").getContext("2d");
    pen.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
    const room = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    return { text: pen.measureText(input.placeholder).width, room };
  });
  check("the import field's hint fits in it", hint.text <= hint.room, JSON.stringify(hint));
  await walletPage.getByRole("button", { name: "Create mnemonic wallet" }).click();
  const address = await walletPage
    .waitForSelector(".wallet-row .wallet-address-text", { timeout: DEADLINE_MS })
    .then((el) => el.evaluate((a) => ({ shown: a.scrollWidth <= a.clientWidth + 1, text: a.textContent })))
    .catch((err) => ({ shown: false, text: String(err) }));
  check("a wallet's address is shown whole in its row", address.shown, address.text);
  // The notice the creation gave takes its own place above the scrolling page: scrolled, the
  // page's top passes under nothing.
  const createdNotice = walletPage.getByRole("status").filter({ hasText: "wallet" }).first();
  await createdNotice.waitFor({ timeout: DEADLINE_MS }).catch(() => undefined);
  await walletPage.evaluate(() => document.querySelector("main.workspace")?.scrollTo(0, 200));
  const placed = await createdNotice
    .evaluate((el) => {
      const page = document.querySelector("main.workspace").getBoundingClientRect();
      return { inPage: el.closest("main") !== null, noticeBottom: Math.round(el.getBoundingClientRect().bottom), pageTop: Math.round(page.top) };
    })
    .catch((err) => ({ inPage: true, error: String(err) }));
  check("a notice stands above the scrolling page, not over it", !placed.inPage && placed.noticeBottom <= placed.pageTop, JSON.stringify(placed));
  for (const theme of ["light", "dark"]) {
    await walletPage.evaluate((t) => document.documentElement.setAttribute("data-appearance", t), theme);
    await walletPage.waitForTimeout(400);
    await walletPage.screenshot({ path: path.join(values.out, `notice-scrolled-${theme}.png`) });
  }
  await walletPage.close();

  // The error page: its reload button is a drawn button, not the browser's bare control.
  const errorPage = await browser.context.newPage();
  await errorPage.setViewportSize({ width: 1000, height: 720 });
  await errorPage.goto(`${server.origin}/test/pages/fixtures/errorpage.html`, { waitUntil: "load", timeout: DEADLINE_MS });
  const reload = errorPage.getByRole("button", { name: "重新加载 / Reload" });
  await reload.waitFor({ timeout: DEADLINE_MS });
  const look = await reload.evaluate((b) => {
    const s = getComputedStyle(b);
    return { background: s.backgroundColor, color: s.color, radius: s.borderTopLeftRadius, padding: s.paddingLeft, cursor: s.cursor };
  });
  check(
    "the error page's reload button is drawn in its own colours, rounded and padded",
    look.background === "rgb(22, 23, 26)" && look.color === "rgb(255, 255, 255)" && look.radius === "8px" && look.padding === "18px" && look.cursor === "pointer",
    JSON.stringify(look),
  );
  await errorPage.screenshot({ path: path.join(values.out, "error-page.png") });
  await errorPage.close();

  check("the interface on the fake shell checked the release host for an update at start", releaseAsks.length > 0, String(releaseAsks.length));
  check("no console error", consoleErrors.length === 0, consoleErrors.slice(0, 3).join(" | "));
  check("no request leaves loopback", outsideRequests.length === 0, outsideRequests.slice(0, 3).join(" "));
} catch (error) {
  check("page checks ran to the end", false, error?.stack ?? String(error));
} finally {
  await browser.close();
  await server.close();
}

const failed = results.filter((r) => !r.ok).length;
console.log(`${results.length - failed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
