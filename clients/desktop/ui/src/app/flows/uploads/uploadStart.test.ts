import { formatWeiOst } from "../../../format/amounts";
import type { FeeQuote } from "../../../uploads/feeQuotes";
import { createUploadTask } from "../../../uploads/queue/task";
import {
  batchIdAt,
  confirmationRows,
  durationText,
  resumeFingerprint,
  sessionBudgets,
  startBlock,
  textFileName,
  textUsed,
  unprepaidClaims,
  uploadFingerprint,
  type StartForm,
  type UsableAgent,
} from "./uploadStart";

const ZELK = 10n ** 18n;
const agent: UsableAgent = { address: "0xa9e9", name: "Uploader", allowance: null, permissions: ["write_data"], dataScope: [] };
const scoped: UsableAgent = { ...agent, dataScope: ["col-1"] };
const form = (patch: Partial<StartForm> = {}): StartForm => ({
  files: [{ name: "a.bin", size: 1000 }],
  text: "",
  access: "private",
  duration: 31_536_000,
  collectionId: "",
  uploadForm: "bundle",
  ...patch,
});
const quote = (total: bigint, gas: bigint): FeeQuote => ({
  depositWei: 0n,
  createIntentWei: 0n,
  batchCommitWei: 0n,
  finalizeWei: 0n,
  serviceTotalWei: 0n,
  gasWei: gas,
  gasEstimated: true,
  totalWei: total,
});

describe("the start's checks before any quote", () => {
  const cases: Array<{ name: string; input: Parameters<typeof startBlock>[0]; want: ReturnType<typeof startBlock> }> = [
    { name: "no wallet", input: { hasWallet: false, preparing: false, form: form(), agent }, want: "nothing" },
    { name: "another start is being prepared", input: { hasWallet: true, preparing: true, form: form(), agent }, want: "busy" },
    { name: "no file and a blank text", input: { hasWallet: true, preparing: false, form: form({ files: [], text: "  \n" }), agent }, want: "nothing" },
    {
      name: "two separate files start, whatever the text",
      input: {
        hasWallet: true,
        preparing: false,
        form: form({
          files: [
            { name: "a", size: 1 },
            { name: "b", size: 2 },
          ],
          text: "   ",
          uploadForm: "separate",
        }),
        agent,
      },
      want: null,
    },
    { name: "no chosen agent opens the agent dialog", input: { hasWallet: true, preparing: false, form: form(), agent: null }, want: "agent_dialog" },
    { name: "a scoped agent and a public upload", input: { hasWallet: true, preparing: false, form: form({ access: "public", collectionId: "col-1" }), agent: scoped }, want: "scope" },
    { name: "a scoped agent without a collection", input: { hasWallet: true, preparing: false, form: form(), agent: scoped }, want: "scope" },
    { name: "a scoped agent and a collection outside it", input: { hasWallet: true, preparing: false, form: form({ collectionId: "col-2" }), agent: scoped }, want: "scope" },
    { name: "a scoped agent inside its scope", input: { hasWallet: true, preparing: false, form: form({ collectionId: "col-1" }), agent: scoped }, want: null },
    { name: "a text alone", input: { hasWallet: true, preparing: false, form: form({ files: [], text: "# hello" }), agent }, want: null },
    { name: "an empty file", input: { hasWallet: true, preparing: false, form: form({ files: [{ name: "empty.txt", size: 0 }] }), agent }, want: "empty" },
    {
      name: "an empty file beside a full one",
      input: {
        hasWallet: true,
        preparing: false,
        form: form({
          files: [
            { name: "a.bin", size: 1000 },
            { name: "empty.txt", size: 0 },
          ],
          uploadForm: "separate",
        }),
        agent: null,
      },
      want: "empty",
    },
  ];
  it.each(cases)("$name", ({ input, want }) => expect(startBlock(input)).toBe(want));

  it("drops the text only for several files sent one by one", () => {
    expect(
      textUsed({
        files: [
          { name: "a", size: 1 },
          { name: "b", size: 2 },
        ],
        uploadForm: "separate",
      }),
    ).toBe(false);
    expect(
      textUsed({
        files: [
          { name: "a", size: 1 },
          { name: "b", size: 2 },
        ],
        uploadForm: "bundle",
      }),
    ).toBe(true);
    expect(textUsed({ files: [{ name: "a", size: 1 }], uploadForm: "separate" })).toBe(true);
  });
});

describe("the prepaid session's budgets", () => {
  it("adds a fiftieth and 0.01 ZELK to the fees beyond gas, and escrows four times the gas and half a token", () => {
    const b = sessionBudgets([quote(3n * ZELK, ZELK / 10n), quote(ZELK, 2n * ZELK)], 2, false, true);
    const fees = 3n * ZELK - ZELK / 10n; // the second quote's total is below its gas: nothing
    expect(b.totalWei).toBe(4n * ZELK);
    expect(b.feeBudgetWei).toBe(fees + fees / 50n + 10n ** 16n);
    expect(b.gasBudgetWei).toBe(4n * (ZELK / 10n + 2n * ZELK) + ZELK / 2n);
    expect(b.holdWei).toBe(b.feeBudgetWei + b.gasBudgetWei);
    expect(b.plannedIntents).toBe(3);
  });

  it.each([
    { files: 3, bundled: true, text: false, planned: 1 },
    { files: 3, bundled: false, text: false, planned: 3 },
    { files: 0, bundled: true, text: true, planned: 1 },
    { files: 1, bundled: true, text: true, planned: 2 },
    { files: 0, bundled: false, text: false, planned: 1 },
  ])("plans $planned intents for $files files (bundled $bundled, text $text)", ({ files, bundled, text, planned }) => {
    expect(sessionBudgets([], files, bundled, text).plannedIntents).toBe(planned);
  });

  it("counts the waiting tasks without session or intent against the balance", () => {
    const tasks = [
      createUploadTask({ fileName: "q", sessionFeeBudgetWei: "100", sessionGasBudgetWei: "20" }),
      { ...createUploadTask({ fileName: "p", sessionFeeBudgetWei: "5", sessionGasBudgetWei: "5" }), status: "paused" as const },
      createUploadTask({ fileName: "has-session", sessionId: "s1", sessionFeeBudgetWei: "999" }),
      createUploadTask({ fileName: "has-intent", intentId: "ab".repeat(32), sessionFeeBudgetWei: "999" }),
      { ...createUploadTask({ fileName: "done", sessionFeeBudgetWei: "999" }), status: "completed" as const },
    ];
    expect(unprepaidClaims(tasks)).toEqual({ count: 2, wei: 130n });
  });
});

describe("the confirmation", () => {
  const rows = (locale: "en" | "zh", f: StartForm) =>
    confirmationRows(locale, {
      form: f,
      agent,
      collectionName: "Holiday",
      durationLabel: durationText(locale, f.duration, [{ key: "dur_1y", seconds: 31_536_000 }]),
      budgets: sessionBudgets([quote(2n * ZELK, ZELK / 2n)], f.files.length, f.uploadForm === "bundle", f.text.trim() !== ""),
    });

  it("names one file, its size, privacy, lifetime, code, agent, cost and hold", () => {
    const budgets = sessionBudgets([quote(2n * ZELK, ZELK / 2n)], 1, true, false);
    expect(rows("en", form()).map((r) => [r.label, r.value])).toEqual([
      ["File", "a.bin"],
      ["Size", "1000 B"],
      ["Encryption", "Private (encrypted on this device)"],
      ["Duration", "1 year"],
      ["Erasure coding", "4+2"],
      ["Agent Key", "Uploader"],
      ["Estimated total", "2 ZELK"],
      ["Upfront hold (incl. buffer; unused refunded)", `${formatWeiOst(budgets.holdWei)} ZELK`],
    ]);
  });

  it("adds the count, the form, the collection and the text's length for several files in Chinese", () => {
    const got = rows(
      "zh",
      form({
        files: [
          { name: "a", size: 1 },
          { name: "b", size: 2 },
        ],
        text: "你好 world",
        collectionId: "col-1",
      }),
    );
    const values = got.map((r) => String(r.value));
    expect(values).toContain("已选择 2 个文件");
    expect(got.find((r) => r.label === "文字 / 简介")?.value).toBe("8 字 · 12 B");
    expect(values).toContain("Holiday");
    expect(values).toContain("4+2");
  });

  it("names a custom lifetime in days", () => {
    expect(durationText("en", 30 * 86_400, [])).toBe("30 days");
  });
});

describe("names and fingerprints", () => {
  it("writes the enqueue's payment fingerprint from its fields", () => {
    expect(
      uploadFingerprint({
        address: "0xabc",
        agent: "0xdef",
        access: "public",
        duration: 0,
        form: "separate",
        collectionId: "",
        entries: [
          { name: "a.txt", size: 3 },
          { name: "b.txt", size: 4 },
        ],
        textLength: 0,
      }),
    ).toBe("upload-queue:0xabc:0xdef:public:0:separate::a.txt:3,b.txt:4:0");
    expect(resumeFingerprint("0xabc", "0xdef", "ff", { name: "x.bin", size: 9 })).toBe("resume:0xabc:0xdef:ff:x.bin:9");
  });

  it("names a text upload by its time and a batch by the clock and six base-36 characters", () => {
    expect(textFileName(new Date("2031-04-05T06:07:08.901Z"))).toBe("text-2031-04-05T06-07-08.txt");
    expect(batchIdAt(1_700_000_000_000, () => 0.5)).toBe("batch_1700000000000_iiiiii");
    expect(batchIdAt(1, Math.random)).toMatch(/^batch_1_[0-9a-z]{6}$/);
  });
});
