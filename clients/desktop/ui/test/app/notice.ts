// The notice line as a person reads it in `locale` ("" when none shows).
import type { AppState } from "../../src/app/store/types";
import { say } from "../../src/texts/phrase";
import type { Locale } from "../../src/texts/translate";

export function noticeText(h: { store: { getState(): AppState } }, locale: Locale): string {
  const notice = h.store.getState().notice;
  return notice === null ? "" : say(locale, notice);
}
