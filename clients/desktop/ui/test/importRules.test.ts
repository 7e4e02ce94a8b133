// The web interface's import rules over its real sources, and the checker itself over small
// made-up graphs (a rule that never fires would pass the real tree too).
import path from "node:path";
import { fileURLToPath } from "node:url";
import { type SourceFile, firstFrameLaterParts, importCycles, importViolations, loadedWith, readSources } from "./importRules";

const SRC = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../src");

// Moves still owed, each by the engine whose work they belong to: the upload queue host and the
// rescue take the operation queue and the payment gate as defaults instead of only as
// parameters, and the download list and the mining alerts make their own texts. Each entry must
// still be a violation, so the list only shrinks.
const OWED = new Set([
  "downloads/downloadList.ts -> texts/translations.ts",
  "mining/texts.ts -> texts/translate.ts",
  "uploads/queue/host.ts -> security/opQueue.ts",
  "uploads/queue/host.ts -> security/paymentAuth.ts",
  "uploads/queue/rescue.ts -> security/opQueue.ts",
]);

describe("the import rules over src/", () => {
  const sources = readSources(SRC);

  it("reads the tree's imports", () => {
    const app = sources.find((s) => s.file === "app/App.tsx");
    expect(sources.length).toBeGreaterThan(200);
    expect(app?.imports).toEqual(expect.arrayContaining(["react", "app/store/context.tsx", "ui/Sidebar.tsx"]));
    // Names imported by name, also across lines and with a type among them.
    expect(sources.find((s) => s.file === "app/boot.ts")?.named).toEqual(
      expect.arrayContaining([
        { from: "app/services/rootServices.ts", name: "desktopRootServices" },
        { from: "app/services/rootServices.ts", name: "RootServices" },
      ]),
    );
  });

  it("no file imports against the rules", () => {
    const broken = importViolations(sources).map((v) => `${v.file} -> ${v.imported}`);
    const news = importViolations(sources).filter((v) => !OWED.has(`${v.file} -> ${v.imported}`));
    expect(news.map((v) => `${v.file} -> ${v.imported}: ${v.rule}`)).toEqual([]);
    expect([...OWED].filter((o) => !broken.includes(o))).toEqual([]);
  });

  it("no files import each other in a circle", () => {
    expect(importCycles(sources)).toEqual([]);
  });

  it("reads what loads with a file: not what it imports lazily or for its types alone", () => {
    const loads = sources.find((s) => s.file === "app/App.tsx")?.loads ?? [];
    expect(loads).toEqual(expect.arrayContaining(["react", "app/store/context.tsx", "app/lazyPart.tsx"]));
    expect(loads).not.toContain("app/RootFlows.tsx");
    // Only the type of the transaction signer: the signing code stays out of the first frame.
    expect(sources.find((s) => s.file === "app/services/agentKeyServices.ts")?.loads).not.toContain("chain/tx/txSigner.ts");
  });

  it("the first frame brings the agent key handoff note only at the first copy of a secret", () => {
    const services = sources.find((s) => s.file === "app/services/agentKeyServices.ts");
    expect(services?.imports).toContain("keys/agentHandoff.ts");
    expect(services?.loads).not.toContain("keys/agentHandoff.ts");
    expect(loadedWith(sources, "main.tsx")).not.toContain("keys/agentHandoff.ts");
  });

  it("the first frame brings no signing curve, animation player or QR code writer", () => {
    expect(firstFrameLaterParts(sources)).toEqual([]);
  });

  it("the root's flows bring the download flows only lazily, for downloads left unfinished", () => {
    expect(loadedWith(sources, "app/RootFlows.tsx")).not.toContain("app/flows/downloads/useDownloads.ts");
    expect(loadedWith(sources, "app/flows/downloads/KeptDownloadsResume.tsx")).toContain("app/flows/downloads/useDownloads.ts");
  });

  // An unlocked wallet on the overview shows the first frame with the root's flows and the hosted
  // dialogs: none of them may bring the curve, which loads with what signs or derives a key.
  it.each(["app/RootFlows.tsx", "app/frame/HostedDialogs.tsx"])("the idle page's %s brings no signing curve", (part) => {
    expect([...loadedWith(sources, part)].filter((f) => f.startsWith("@noble/curves"))).toEqual([]);
  });

  it("the idle page's root flows bring the upload queue's store and its digest only for a stored file without its owner", () => {
    const idle = loadedWith(sources, "app/RootFlows.tsx");
    expect([...idle].filter((f) => f === "uploads/queue/store.ts" || f === "@noble/hashes/sha2")).toEqual([]);
    expect(sources.find((f) => f.file === "app/flows/owners/useAssetOwners.ts")?.imports).toContain("uploads/queue/store.ts");
  });

  it("the curve comes with the key the receiving status derives itself, with sealed names opened and with the capacity change sent", () => {
    for (const later of ["keychain/ownEncryptionKey.ts", "keys/sealedNames.ts", "app/flows/names/dataKeyRecovery.ts", "app/flows/mining/capacityTx.ts"]) {
      expect(loadedWith(sources, later)).toContain("@noble/curves/secp256k1");
    }
  });

  it("the update check brings the signature's curve only once a manifest has come", () => {
    const curve = [...loadedWith(sources, "update/checkForUpdate.ts")].filter((f) => f.startsWith("@noble/curves") || f === "update/manifestSignature.ts");
    expect(curve).toEqual([]);
    expect(loadedWith(sources, "update/manifestSignature.ts")).toContain("@noble/curves/secp256k1");
  });
});

describe("the import rule checker", () => {
  const cases: { name: string; files: SourceFile[]; broken: string[] }[] = [
    { name: "an engine importing React", files: [{ file: "mining/View.tsx", imports: ["react"] }], broken: ["mining/View.tsx -> react"] },
    { name: "an engine importing the state layer", files: [{ file: "chain/tx/x.ts", imports: ["state/signers.ts"] }], broken: ["chain/tx/x.ts -> state/signers.ts"] },
    { name: "an engine importing texts", files: [{ file: "keychain/k.ts", imports: ["texts/translate.ts"] }], broken: ["keychain/k.ts -> texts/translate.ts"] },
    { name: "an engine importing security", files: [{ file: "uploads/u.ts", imports: ["security/opQueue.ts"] }], broken: ["uploads/u.ts -> security/opQueue.ts"] },
    { name: "a page importing the bridge", files: [{ file: "pages/data/DataPage.tsx", imports: ["bridge/install.ts"] }], broken: ["pages/data/DataPage.tsx -> bridge/install.ts"] },
    {
      name: "a page importing the HTTP client",
      files: [{ file: "pages/data/x.tsx", imports: ["chain/http/apiRequest.ts", "chain/http/exchange.ts"] }],
      broken: ["pages/data/x.tsx -> chain/http/apiRequest.ts", "pages/data/x.tsx -> chain/http/exchange.ts"],
    },
    {
      name: "a page writing to or reading the chain itself",
      files: [{ file: "pages/agentkeys/components/V.tsx", imports: ["keychain/agentOps.ts", "chain/readers.ts", "keychain/agentRules.ts"] }],
      broken: ["pages/agentkeys/components/V.tsx -> keychain/agentOps.ts", "pages/agentkeys/components/V.tsx -> chain/readers.ts"],
    },
    { name: "the interface importing a test fake", files: [{ file: "chain/chainApi.ts", imports: ["testing/fakeFetch.ts"] }], broken: ["chain/chainApi.ts -> testing/fakeFetch.ts"] },
    {
      name: "a flow reaching the desktop past its services",
      files: [
        {
          file: "app/flows/x/useX.ts",
          imports: ["bridge/install.ts", "security/opQueue.ts", "state/signers.ts", "state/sealing.ts", "state/sealedValue.ts", "app/services/rootServices.ts", "bridge/bridge.ts"],
        },
      ],
      broken: ["app/flows/x/useX.ts -> bridge/install.ts", "app/flows/x/useX.ts -> security/opQueue.ts", "app/flows/x/useX.ts -> state/signers.ts", "app/flows/x/useX.ts -> state/sealing.ts"],
    },
    {
      name: "a flow or page taking the desktop's own services past useApp().services",
      files: [
        {
          file: "app/flows/x/useX.ts",
          imports: ["app/services/agentKeyServices.ts", "app/services/rootServices.ts", "app/services/paidRun.ts"],
          named: [
            { from: "app/services/agentKeyServices.ts", name: "desktopAgentKeyServices" },
            { from: "app/services/rootServices.ts", name: "RootServices" },
            { from: "app/services/paidRun.ts", name: "runPaid" },
            { from: "app/services/paidRun.ts", name: "paidRunOver" },
          ],
        },
        {
          file: "pages/data/DataPage.tsx",
          imports: ["app/services/rootServices.ts", "app/services/pinChecks.ts", "app/store/context.tsx"],
          named: [
            { from: "app/services/rootServices.ts", name: "desktopRootServices" },
            { from: "app/services/pinChecks.ts", name: "checkPin" },
            { from: "app/store/context.tsx", name: "useApp" },
          ],
        },
        { file: "app/flows/y/useY.ts", imports: ["bridge/install.ts"], named: [{ from: "bridge/install.ts", name: "desktopBridge" }] },
        // The frame and the services themselves may.
        { file: "app/frame/PinGate.tsx", imports: ["app/services/pinChecks.ts"], named: [{ from: "app/services/pinChecks.ts", name: "checkPin" }] },
        { file: "app/boot.ts", imports: ["app/services/rootServices.ts"], named: [{ from: "app/services/rootServices.ts", name: "desktopRootServices" }] },
      ],
      broken: [
        "app/flows/x/useX.ts -> app/services/agentKeyServices.ts#desktopAgentKeyServices",
        "app/flows/x/useX.ts -> app/services/paidRun.ts#runPaid",
        "pages/data/DataPage.tsx -> app/services/pinChecks.ts",
        "pages/data/DataPage.tsx -> app/services/rootServices.ts#desktopRootServices",
        "app/flows/y/useY.ts -> bridge/install.ts",
        "app/flows/y/useY.ts -> bridge/install.ts#desktopBridge",
      ],
    },
    { name: "a page importing another page", files: [{ file: "pages/data/x.tsx", imports: ["pages/wallets/y.tsx"] }], broken: ["pages/data/x.tsx -> pages/wallets/y.tsx"] },
    {
      name: "a page importing the frame",
      files: [{ file: "pages/data/x.tsx", imports: ["app/App.tsx", "app/routes/pages.tsx"] }],
      broken: ["pages/data/x.tsx -> app/App.tsx", "pages/data/x.tsx -> app/routes/pages.tsx"],
    },
    { name: "a shared layer importing app", files: [{ file: "ui/Sidebar.tsx", imports: ["app/store/context.tsx"] }], broken: ["ui/Sidebar.tsx -> app/store/context.tsx"] },
    { name: "a shared layer importing a page", files: [{ file: "format/x.ts", imports: ["pages/data/y.tsx"] }], broken: ["format/x.ts -> pages/data/y.tsx"] },
    {
      name: "what the rules allow",
      files: [
        { file: "app/App.tsx", imports: ["pages/dashboard/DashboardPage.tsx", "bridge/install.ts", "react"] },
        { file: "pages/dashboard/DashboardPage.tsx", imports: ["app/store/context.tsx", "ui/AssetList.tsx", "pages/dashboard/components/Dashboard.tsx"] },
        { file: "chain/chainApi.ts", imports: ["chain/http/apiRequest.ts", "@noble/curves/secp256k1"] },
        { file: "main.tsx", imports: ["app/App.tsx"] },
      ],
      broken: [],
    },
  ];
  it.each(cases)("$name", ({ files, broken }) => {
    expect(importViolations(files).map((v) => `${v.file} -> ${v.imported}`)).toEqual(broken);
  });

  it("follows what loads with the entry to a later part, and no lazy or type-only import", () => {
    const files: SourceFile[] = [
      { file: "main.tsx", imports: ["app/App.tsx"], loads: ["app/App.tsx"] },
      { file: "app/App.tsx", imports: ["app/services/s.ts", "pages/p/P.tsx", "keys/types.ts"], loads: ["app/services/s.ts"] },
      { file: "app/services/s.ts", imports: ["keys/handoff.ts"], loads: ["keys/handoff.ts"] },
      { file: "keys/handoff.ts", imports: ["keys/curve.ts"], loads: ["keys/curve.ts"] },
      { file: "keys/curve.ts", imports: ["@noble/curves/secp256k1"], loads: ["@noble/curves/secp256k1", "@noble/hashes/sha3"] },
      { file: "pages/p/P.tsx", imports: ["lottie-web", "qrcode"], loads: ["lottie-web", "qrcode"] },
      { file: "keys/types.ts", imports: ["lottie-web"], loads: ["lottie-web"] },
    ];
    expect(firstFrameLaterParts(files)).toEqual(["keys/curve.ts -> @noble/curves/secp256k1"]);
    expect([...loadedWith(files, "app/services/s.ts")].sort()).toEqual(["@noble/curves/secp256k1", "@noble/hashes/sha3", "app/services/s.ts", "keys/curve.ts", "keys/handoff.ts"]);
  });

  it("finds a circle of two files and of a file with itself, and not a chain", () => {
    const files: SourceFile[] = [
      { file: "pages/a/View.tsx", imports: ["pages/a/Dialog.tsx", "react"] },
      { file: "pages/a/Dialog.tsx", imports: ["pages/a/View.tsx"] },
      { file: "ui/self.ts", imports: ["ui/self.ts"] },
      { file: "ui/x.ts", imports: ["ui/y.ts"] },
      { file: "ui/y.ts", imports: [] },
    ];
    expect(importCycles(files)).toEqual([["pages/a/Dialog.tsx", "pages/a/View.tsx"], ["ui/self.ts"]]);
  });
});
