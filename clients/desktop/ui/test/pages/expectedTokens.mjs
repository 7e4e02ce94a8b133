// The colour tokens as the design system gives them, light and dark, written here
// independently of the style sheet so the page checks compare against the design,
// not against the sheet itself.
export const LIGHT = {
  "--bg": "#f1f1ef", "--bg-sidebar": "#f7f7f5", "--surface": "#fff", "--surface-raised": "#fbfbfa",
  "--surface-sunken": "#f0f0ee", "--surface-field": "#fff", "--surface-hover": "#ececea",
  "--surface-active": "#e3e3e0", "--surface-tint": "#f6f7fb", "--border": "#11121417",
  "--border-soft": "#1112140f", "--border-field": "#11121424", "--border-strong": "#1112143d",
  "--text": "#16171a", "--text-high": "#0a0b0d", "--text-body": "#24262b", "--text-secondary": "#5b6069",
  "--text-dim": "#62676f", "--text-muted": "#676c73", "--text-faint": "#878b93", "--text-inverse": "#fff",
  "--brand": "#ff8a1e", "--brand-2": "#ffb347", "--accent": "#2565e6", "--accent-readable": "#174ea6",
  "--accent-soft": "#2565e61a", "--accent-border": "#2565e647", "--accent-ink": "#fff",
  "--btn-primary-bg": "#16171a", "--btn-primary-hover": "#2b2d33", "--btn-primary-fg": "#fff",
  "--focus-ring": "#2565e638", "--focus-border": "#2565e6", "--gain": "#087646", "--gain-bg": "#e8f6ee",
  "--gain-border": "#08764638", "--loss": "#c9186a", "--loss-bg": "#fdebf4", "--loss-border": "#d81b7338",
  "--warn": "#966000", "--warn-bg": "#fbf2df", "--warn-border": "#eeddba", "--info": "#2565e6",
  "--info-bg": "#eaf0fe", "--data-1": "#2565e6", "--data-2": "#c9186a", "--data-3": "#0a7f49",
  "--data-4": "#e5a10a", "--data-idle": "#d8d8d4", "--hatch-ink": "#2c6bf28c", "--hatch-bg": "#2c6bf214",
  "--dot-idle": "#dcdcd8", "--track": "#e3e3e0", "--scrim": "#0a0b0d61", "--scrollbar-thumb": "#80808047",
  "--brand-tile-bg": "#16171a", "--splash-tile-bg": "#16171a", "--paper": "#fff", "--splash-art-filter": "none",
  "--hero-ink": "#fff", "--hero-ink-dim": "#ffffffb3", "--hero-ink-faint": "#ffffff80",
  "--hero-chip-bg": "#ffffff24", "--hero-chip-border": "#ffffff3d", "--hero-cta-bg": "#fff",
  "--hero-cta-fg": "#101113",
  "--sidebar-w": "248px", "--topbar-h": "52px", "--fs-display": "40px", "--fs-body": "14px",
  "--r-xl": "20px", "--r-pill": "999px", "--dur-fast": ".12s", "--dur": ".18s",
};

export const DARK = {
  ...LIGHT,
  "--bg": "#0b0c0e", "--bg-sidebar": "#101113", "--surface": "#17181b", "--surface-raised": "#1c1e21",
  "--surface-sunken": "#121316", "--surface-field": "#131417", "--surface-hover": "#202226",
  "--surface-active": "#282b30", "--surface-tint": "#171a20", "--border": "#ffffff17",
  "--border-soft": "#ffffff0e", "--border-field": "#ffffff24", "--border-strong": "#ffffff3d",
  "--text": "#f2f3f5", "--text-high": "#fff", "--text-body": "#e4e6ea", "--text-secondary": "#a9aeb7",
  "--text-dim": "#9aa0a9", "--text-muted": "#8a9099", "--text-faint": "#70767f", "--text-inverse": "#0b0c0e",
  "--brand": "#ff9f45", "--brand-2": "#ffc06b", "--accent": "#6d9bff", "--accent-readable": "#a9c2ff",
  "--accent-soft": "#6d9bff24", "--accent-border": "#6d9bff52",
  "--btn-primary-bg": "#f4f5f7", "--btn-primary-hover": "#fff", "--btn-primary-fg": "#101113",
  "--focus-ring": "#6d9bff47", "--focus-border": "#6d9bff", "--gain": "#3fd68c", "--gain-bg": "#3fd68c1f",
  "--gain-border": "#3fd68c42", "--loss": "#ff6fae", "--loss-bg": "#ff6fae1f", "--loss-border": "#ff6fae42",
  "--warn": "#f0bb5c", "--warn-bg": "#f0bb5c1f", "--warn-border": "#f0bb5c3d", "--info": "#6d9bff",
  "--info-bg": "#6d9bff21", "--data-1": "#6d9bff", "--data-2": "#ff6fae", "--data-3": "#3fd68c",
  "--data-4": "#f0bb5c", "--data-idle": "#33363c", "--hatch-ink": "#6d9bff8c", "--hatch-bg": "#6d9bff1a",
  "--dot-idle": "#34373d", "--track": "#282b30", "--scrim": "#0000009e", "--scrollbar-thumb": "#c8c8cc2e",
  "--brand-tile-bg": "#f2f3f5", "--splash-tile-bg": "#1c1e21",
  "--hero-ink-dim": "#ffffffb8", "--hero-ink-faint": "#ffffff7a", "--hero-chip-bg": "#ffffff1f",
  "--hero-chip-border": "#fff3", "--hero-cta-bg": "#f4f5f7",
};

// The document background as the browser computes it, a second, independent reading.
export const BODY_BG = { light: "rgb(241, 241, 239)", dark: "rgb(11, 12, 14)" };
