// The interface loads a language's texts, and a page's own, when first wanted; tests and the
// pages they build show both languages whole from the start.
import { TEXT_PART_LOADERS } from "../src/texts/textPartLoaders";
import { loadTextPart, loadTexts } from "../src/texts/translations";

export async function loadAllTexts(): Promise<void> {
  await Promise.all([loadTexts("en"), loadTexts("zh")]);
  await Promise.all(Object.keys(TEXT_PART_LOADERS).map((part) => loadTextPart(part)));
}
