import { describe, expect, it } from "vitest";
import {
  loadNotifications,
  markAllNotificationsRead,
  MAX_NOTIFICATIONS,
  NOTIFICATIONS_KEY,
  recordNotification,
  saveNotifications,
  unreadNotificationCount,
  type NotificationRecord,
} from "./notifications";
import { fileRoute, parseNotificationRoute, sameTransaction, transactionRoute } from "./notificationRoutes";
import { transferOutNotification, uploadCompletedNotification } from "./notificationBuilders";

const HASH = "AB".repeat(32);

function record(id: string, timestamp: number, read = false): NotificationRecord {
  return { id, category: "data", kind: "upload", title: "t", body: "b", timestamp, route: "", read };
}

describe("notification document", () => {
  it("sanitises what it loads and sorts newest first", () => {
    localStorage.setItem(
      NOTIFICATIONS_KEY,
      JSON.stringify([
        { id: "a", kind: "refund", category: "other", title: "x", body: "y", timestamp: 1 },
        { id: "b", title: "x", body: "y" },
        { id: "", title: "x", body: "y", timestamp: 3 },
        { id: "c", kind: "nope", category: "trade", title: "x", body: "y", timestamp: 5, read: "yes", route: 7 },
        "junk",
      ]),
    );
    const list = loadNotifications(localStorage);
    expect(list.map((r) => r.id)).toEqual(["c", "a"]);
    expect(list[1]).toMatchObject({ kind: "refund", category: "data" });
    expect(list[0]).toMatchObject({ kind: "upload", category: "trade", read: false, route: "" });
  });

  it.each(["not json", '{"id":"a"}', ""])("reads %j as an empty list", (text) => {
    localStorage.setItem(NOTIFICATIONS_KEY, text);
    expect(loadNotifications(localStorage)).toEqual([]);
  });

  it("never fails on a refusing storage", () => {
    const refusing = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("full");
      },
    };
    expect(loadNotifications(refusing)).toEqual([]);
    expect(() => saveNotifications(refusing, [record("a", 1)])).not.toThrow();
  });

  it("keeps one record per id and at most the newest 200", () => {
    let list: NotificationRecord[] = [];
    for (let i = 0; i < MAX_NOTIFICATIONS + 5; i++) list = recordNotification(list, record(`n${i}`, i));
    expect(list).toHaveLength(MAX_NOTIFICATIONS);
    expect(list[0]?.id).toBe(`n${MAX_NOTIFICATIONS + 4}`);
    expect(recordNotification(list, record("n204", 999))).toBe(list);
  });

  it("marks all read, keeping the list when nothing was unread", () => {
    const list = [record("a", 2), record("b", 1, true)];
    const read = markAllNotificationsRead(list);
    expect(unreadNotificationCount(list)).toBe(1);
    expect(unreadNotificationCount(read)).toBe(0);
    expect(markAllNotificationsRead(read)).toBe(read);
  });
});

describe("routes", () => {
  it.each([
    { route: "data", want: { kind: "data" } },
    { route: `wallet/history/0X${HASH}`, want: { kind: "transaction", hash: HASH.toLowerCase() } },
    { route: `wallet/history/${"a".repeat(63)}`, want: null },
    { route: "data/file/intent-1", want: { kind: "file", intentId: "intent-1" } },
    { route: "data/file/a/b", want: null },
    { route: `data/file/${"x".repeat(129)}`, want: null },
    { route: "wallets", want: null },
  ])("$route", ({ route, want }) => {
    expect(parseNotificationRoute(route)).toEqual(want);
  });

  it("builds routes only from valid input", () => {
    expect(transactionRoute("nope")).toBe("");
    expect(fileRoute("has space")).toBe("");
    expect(sameTransaction("", "")).toBe(false);
    expect(sameTransaction(`0x${HASH}`, HASH.toLowerCase())).toBe(true);
  });
});

describe("builders", () => {
  it("names a transfer by its hash and shortens the recipient", () => {
    const n = transferOutNotification("en", {
      amount: "1.5",
      symbol: "ZELK",
      recipient: "0x1234567890abcdef1234567890abcdef12345678",
      hash: `0x${HASH}`,
      timestamp: 10,
    });
    expect(n).toMatchObject({
      id: `tx:${HASH.toLowerCase()}`,
      category: "trade",
      kind: "transfer_out",
      title: "Sent 1.5 ZELK",
      body: "To 0x1234...5678",
      route: `wallet/history/${HASH.toLowerCase()}`,
      read: false,
    });
    const unhashed = transferOutNotification("en", { amount: "1", symbol: "ZELK", recipient: "", hash: "", timestamp: 7 });
    expect(unhashed.id).toBe("tx:out--1-ZELK-7");
    expect(unhashed.body).toBe("To —");
  });

  it("names an upload by its intent, or by name and time without one", () => {
    expect(uploadCompletedNotification("en", { name: "a.txt", intentId: "i1", timestamp: 3 })).toMatchObject({
      id: "upload:i1:completed",
      body: "a.txt finished uploading",
      route: "data/file/i1",
    });
    expect(uploadCompletedNotification("en", { name: "a.txt", timestamp: 3 }).id).toBe("upload:a.txt:completed:3");
  });
});
