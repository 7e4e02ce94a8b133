// The locale and the theme follow the stored preferences: the system's languages are read again
// on the window's language-change event, the system's colour scheme on its change; a wanted
// language's texts are loaded (the interface switches once they have come); the document takes
// the language and the appearance, and the native window's backdrop takes the page's background
// colour.
import { useEffect } from "react";
import { useApp, useAppSelector } from "../../store/context";
import { selectAppearance, selectLocale, wantedLocale } from "../../store/selectors";
import { documentLanguage, systemLanguages } from "../../../texts/translate";
import { loadedTextLocales, loadTexts } from "../../../texts/translations";

const DARK_QUERY = "(prefers-color-scheme: dark)";

export function systemPrefersDark(): boolean {
  try {
    return typeof window.matchMedia === "function" && window.matchMedia(DARK_QUERY).matches;
  } catch {
    return false;
  }
}

export function useLocaleAndAppearance(): void {
  const { store, actions, services } = useApp();
  const locale = useAppSelector(selectLocale);
  const wanted = useAppSelector(wantedLocale);
  const appearance = useAppSelector(selectAppearance);

  useEffect(() => {
    const known = () => {
      const loaded = loadedTextLocales();
      if (loaded.join() !== store.getState().textLocales.join()) actions.patch({ textLocales: loaded });
    };
    // A table that fails to load leaves the language shown; the next change asks again.
    loadTexts(wanted).then(known, known);
  }, [wanted, store, actions]);

  useEffect(() => {
    const changed = () => actions.patch({ systemLanguages: systemLanguages() });
    window.addEventListener("languagechange", changed);
    return () => window.removeEventListener("languagechange", changed);
  }, [actions]);

  useEffect(() => {
    if (typeof window.matchMedia !== "function") return undefined;
    const query = window.matchMedia(DARK_QUERY);
    const changed = () => actions.patch({ systemDark: query.matches });
    query.addEventListener?.("change", changed);
    return () => query.removeEventListener?.("change", changed);
  }, [actions]);

  useEffect(() => {
    document.documentElement.lang = documentLanguage(locale);
  }, [locale]);

  useEffect(() => {
    document.documentElement.setAttribute("data-appearance", appearance);
    const background = getComputedStyle(document.documentElement).getPropertyValue("--bg").trim();
    if (background) services.setBackdrop(background);
  }, [appearance, services]);
}
