import { createUploadTask } from "../../../uploads/queue/task";
import { agentMayManage, agentThenOwner, appendRecordMessages, appendTaskRecord, APPEND_RECORD_GAS_LIMIT, APPEND_RECORD_MEMO, type RecordWriteDeps } from "./recordWrites";

const MASTER = "0x" + "12".repeat(20);
const AGENT = "0x" + "34".repeat(20);
const COLLECTION = "c0".repeat(32);
const INTENT = "1d".repeat(32);

describe("an agent key that may write for its owner", () => {
  it.each([
    [["manage_data"], true],
    [["write_data", "manage_data:col-1"], true],
    [[" manage_data "], true],
    [["write_data"], false],
    [["manage_database"], false],
    [[7, null], false],
    [null, false],
  ])("%j: %s", (permissions, want) => expect(agentMayManage(permissions as unknown[] | null)).toBe(want));
});

describe("agent first, then the owner", () => {
  function deps(patch: Partial<RecordWriteDeps> = {}) {
    const ran: string[] = [];
    const d: RecordWriteDeps = {
      master: MASTER,
      agentPermissions: async () => ["write_data", "manage_data"],
      agentSecret: async () => ({ privateKey: "0x" + "55".repeat(32) }),
      execAsAgent: async (agent, _key, message, memo) => {
        ran.push(`agent ${agent} ${message.type_url} ${memo}`);
      },
      sendAsOwner: async (_message, gas, memo) => {
        ran.push(`owner ${gas} ${memo}`);
      },
      ...patch,
    };
    return { d, ran };
  }
  const task = createUploadTask({ intentId: INTENT, fileName: "a.bin", fileSize: 1, agentAddress: AGENT, collectionId: COLLECTION, collectionName: "Trips", master: MASTER });

  it.each([
    { name: "an agent that may manage data writes itself", patch: {}, agent: AGENT, want: "agent" },
    { name: "an agent without manage_data leaves it to the owner", patch: { agentPermissions: async () => ["write_data"] }, agent: AGENT, want: "owner" },
    { name: "an agent whose secret is not here leaves it to the owner", patch: { agentSecret: async () => null }, agent: AGENT, want: "owner" },
    { name: "an unreadable agent list leaves it to the owner", patch: { agentPermissions: async () => Promise.reject(new Error("offline")) }, agent: AGENT, want: "owner" },
    { name: "a refused agent execution falls to the owner", patch: { execAsAgent: async () => Promise.reject(new Error("code 1205")) }, agent: AGENT, want: "owner" },
    { name: "a task without an agent is the owner's", patch: {}, agent: "", want: "owner" },
  ])("$name", async ({ patch, agent, want }) => {
    const { d } = deps(patch);
    const { asAgent, asOwner } = appendRecordMessages(MASTER, task);
    await expect(agentThenOwner(d, { agentAddress: agent }, asAgent, asOwner, 1, "m")).resolves.toBe(want);
  });

  it("appends the finished upload to its collection with the append-record memo and gas", async () => {
    const { d, ran } = deps({ agentPermissions: async () => ["write_data"] });
    await expect(appendTaskRecord(d, task)).resolves.toBe(true);
    expect(ran).toEqual([`owner ${APPEND_RECORD_GAS_LIMIT} ${APPEND_RECORD_MEMO}`]);
    const agentWay = deps();
    await appendTaskRecord(agentWay.d, task);
    expect(agentWay.ran).toEqual([`agent ${AGENT} /zelk.storage.MsgAppendRecord ${APPEND_RECORD_MEMO}`]);
  });

  it("fails when the owner's transaction is refused", async () => {
    const { d } = deps({ agentSecret: async () => null, sendAsOwner: async () => Promise.reject(new Error("append record failed (code 5)")) });
    await expect(appendTaskRecord(d, task)).rejects.toThrow("code 5");
  });
});

describe("the collection record's fields", () => {
  it.each([
    { name: "the collection id, a file by default", patch: {}, want: { collection_id: Buffer.from(COLLECTION, "hex").toString("base64"), kind: "file", key: "" } },
    { name: "a bundle with its manifest digest", patch: { recordKind: "bundle", recordDigest: "sha256:ab" }, want: { kind: "bundle", key: "sha256:ab" } },
    { name: "the name when no id is known", patch: { collectionId: "", collectionName: COLLECTION.toUpperCase() }, want: { collection_id: Buffer.from(COLLECTION, "hex").toString("base64") } },
  ])("$name", ({ patch, want }) => {
    const task = { ...createUploadTask({ intentId: INTENT, fileName: "a", fileSize: 1, collectionId: COLLECTION, master: MASTER }), ...patch };
    const value = JSON.parse(appendRecordMessages(MASTER, task).asAgent.value) as Record<string, unknown>;
    expect(value).toMatchObject({ ...want, intent_id: Buffer.from(INTENT, "hex").toString("base64") });
  });
});
