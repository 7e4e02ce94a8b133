import { joined, moment, phrase, phraseKeys, say, verbatim, type Phrase } from "./phrase";
import { t, tf } from "./translate";

describe("phrases", () => {
  const exited = phrase("min_exited", { reason: phrase("min_exited_unknown") });
  const saveFailed = phrase("state_save_failed", { reason: verbatim("disk full: /home/me") });

  it.each([
    { name: "a key alone", p: phrase("wallet_renamed"), en: t("en", "wallet_renamed"), zh: t("zh", "wallet_renamed") },
    {
      name: "a key with a nested reason, both in the same language",
      p: exited,
      en: tf("en", "min_exited", { reason: t("en", "min_exited_unknown") }),
      zh: tf("zh", "min_exited", { reason: t("zh", "min_exited_unknown") }),
    },
    {
      name: "outside text unchanged in both",
      p: saveFailed,
      en: tf("en", "state_save_failed", { reason: "disk full: /home/me" }),
      zh: tf("zh", "state_save_failed", { reason: "disk full: /home/me" }),
    },
    { name: "numbers and 0 as values", p: phrase("min_redeem_tasks_value", { n: 0 }), en: tf("en", "min_redeem_tasks_value", { n: 0 }), zh: "0 个" },
    {
      name: "a list of phrases",
      p: joined([phrase("min_drain_blocked_storage"), verbatim("3 shards")], " · "),
      en: `${t("en", "min_drain_blocked_storage")} · 3 shards`,
      zh: `${t("zh", "min_drain_blocked_storage")} · 3 shards`,
    },
    { name: "a missing key as itself", p: phrase("no_such_key"), en: "no_such_key", zh: "no_such_key" },
  ])("$name", ({ p, en, zh }) => {
    expect(say("en", p)).toBe(en);
    expect(say("zh", p)).toBe(zh);
  });

  it("writes a moment as each locale writes a date and time", () => {
    const at = Date.UTC(2031, 0, 2, 3, 4, 5);
    const p = phrase("faucet_quota", { time: moment(at) });
    expect(say("en", p)).toBe(tf("en", "faucet_quota", { time: new Date(at).toLocaleString("en-US") }));
    expect(say("zh", p)).toBe(tf("zh", "faucet_quota", { time: new Date(at).toLocaleString("zh-CN") }));
  });

  it("names every key it uses, nested and listed ones too", () => {
    const p: Phrase = joined([exited, saveFailed, phrase("faucet_quota", { time: moment(0) })], " ");
    expect(phraseKeys(p)).toEqual(["min_exited", "min_exited_unknown", "state_save_failed", "faucet_quota"]);
  });
});
