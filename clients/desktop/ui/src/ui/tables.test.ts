import { assetStatusLabel } from "./assetStatus";
import { NAV, NAV_GROUPS, WALLET_DRILL } from "./nav";
import { tf } from "../texts/translate";
import { opStepsCommon, queuedNote, shownText, type OpFlow } from "./opFlow";

describe("navigation tables", () => {
  it("every group names pages of the table, each page exactly once", () => {
    const grouped = NAV_GROUPS.flatMap((g) => g.ids);
    expect(grouped).toEqual(NAV.map((e) => e.id));
    expect(NAV.find((e) => e.id === "settings")?.tabs?.map((tab) => tab.id)).toEqual(["general", "network", "security", "logs", "about"]);
    expect(WALLET_DRILL.map((d) => d.label.en)).toEqual(["Send", "Tokens"]);
  });
});

describe("assetStatusLabel", () => {
  it.each([
    { locale: "en" as const, status: "active", want: "Stored" },
    { locale: "zh" as const, status: "deleted", want: "已终止" },
    { locale: "en" as const, status: "archived", want: undefined },
    { locale: "en" as const, status: "toString", want: undefined },
  ])("$locale $status", ({ locale, status, want }) => {
    expect(assetStatusLabel(locale, status)).toBe(want);
  });
});

describe("operation flow helpers", () => {
  it("opens with the context and sign steps", () => {
    expect(opStepsCommon("en")).toEqual([
      { id: "context", label: "Reading chain context" },
      { id: "sign", label: "Signing, broadcasting, awaiting confirmation" },
    ]);
  });

  it("queuedNote moves a flow to queued with its place, and leaves no flow alone", () => {
    let flow: OpFlow | null = { phase: "running", title: "Send" };
    const setFlow = (update: (f: OpFlow | null) => OpFlow | null) => {
      flow = update(flow);
    };
    queuedNote(setFlow, "en")(2);
    expect(flow).toMatchObject({ phase: "queued" });
    expect(shownText("en", flow!.detail)).toBe("Queued — 2 operation(s) ahead");
    expect(shownText("zh", flow!.detail)).toBe(tf("zh", "op_queued", { 0: 2 }));
    flow = null;
    queuedNote(setFlow, "zh")(1);
    expect(flow).toBeNull();
  });
});
