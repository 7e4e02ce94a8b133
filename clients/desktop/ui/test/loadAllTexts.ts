// The interface loads a language's texts when it is first wanted; tests and the pages they build
// show both languages from the start.
import { loadTexts } from "../src/texts/translations";

export function loadAllTexts(): Promise<void> {
  return Promise.all([loadTexts("en"), loadTexts("zh")]).then(() => undefined);
}
