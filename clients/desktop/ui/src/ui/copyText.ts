// Copies a text that is no secret (a notice, log lines) to the page's clipboard, or, where the
// clipboard interface refuses, through a hidden text area and the copy command. Secrets never
// come here: they go only through the native secret copy, which clears the clipboard.
export async function copyPlainText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    const area = document.createElement("textarea");
    area.value = text;
    area.setAttribute("readonly", "");
    area.style.position = "fixed";
    area.style.opacity = "0";
    document.body.append(area);
    area.select();
    try {
      document.execCommand("copy");
    } finally {
      area.remove();
    }
  }
}

// The clipboard's text: through the desktop's own reader when there is one, else the page's.
export async function readPlainText(native: (() => Promise<string>) | null): Promise<string> {
  return native ? native() : navigator.clipboard.readText();
}
