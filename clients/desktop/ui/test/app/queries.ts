// Finding elements as a person does: by role and accessible name (the aria-label, else the
// element labelled by aria-labelledby, else for a field the text of the label around it or of
// the label that names it by its id, else the visible text).
const ROLE_SELECTORS: Record<string, string> = {
  button: "button, [role=button]",
  dialog: "dialog, [role=dialog]",
  heading: "h1, h2, h3, h4, h5, h6, [role=heading]",
  img: "img, [role=img]",
  progressbar: "[role=progressbar]",
  region: "section[aria-label], section[aria-labelledby], [role=region]",
  navigation: "nav, [role=navigation]",
  status: "[role=status]",
  alert: "[role=alert]",
  complementary: "aside, [role=complementary]",
  textbox: "input:not([type]), input[type=text], textarea, [role=textbox]",
  combobox: "select, [role=combobox]",
  spinbutton: "input[type=number], [role=spinbutton]",
  checkbox: "input[type=checkbox], [role=checkbox]",
  radio: "input[type=radio], [role=radio]",
  option: "option, [role=option]",
  link: "a[href], [role=link]",
  list: "ul, ol, [role=list]",
  listitem: "li, [role=listitem]",
  table: "table, [role=table]",
  row: "tr, [role=row]",
  cell: "td, [role=cell]",
  columnheader: "th, [role=columnheader]",
  tab: "[role=tab]",
  tabpanel: "[role=tabpanel]",
  menu: "[role=menu]",
  menuitem: "[role=menuitem]",
  article: "article, [role=article]",
  term: "dt, [role=term]",
  definition: "dd, [role=definition]",
};

export function accessibleName(el: Element): string {
  const label = el.getAttribute("aria-label");
  if (label) return label.trim();
  const by = el.getAttribute("aria-labelledby");
  if (by)
    return by
      .split(/\s+/)
      .map((id) => el.ownerDocument.getElementById(id)?.textContent ?? "")
      .join(" ")
      .trim();
  const field = el.matches("input, textarea, select");
  const around = field ? el.closest("label") : null;
  if (around) return (around.textContent ?? "").replace(/\s+/g, " ").trim();
  const naming = field && el.id !== "" ? [...el.ownerDocument.querySelectorAll("label[for]")].find((label) => label.getAttribute("for") === el.id) : undefined;
  if (naming) return (naming.textContent ?? "").replace(/\s+/g, " ").trim();
  return (el.textContent ?? "").replace(/\s+/g, " ").trim();
}

export function allByRole(root: ParentNode, role: string, name?: string | RegExp): HTMLElement[] {
  const found = [...root.querySelectorAll<HTMLElement>(ROLE_SELECTORS[role] ?? `[role=${role}]`)];
  if (name === undefined) return found;
  return found.filter((el) => (typeof name === "string" ? accessibleName(el) === name : name.test(accessibleName(el))));
}

export function byRole(root: ParentNode, role: string, name?: string | RegExp): HTMLElement {
  const found = allByRole(root, role, name);
  if (found.length !== 1) throw new Error(`expected one ${role} named ${String(name)}, found ${found.length}: ${allByRole(root, role).map(accessibleName).join(" | ")}`);
  return found[0]!;
}

// Makes `value` the field's whole value with the input event typing causes.
export async function typeInto(el: Element | null | undefined, value: string): Promise<void> {
  const input = el as HTMLInputElement;
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(input), "value")!.set!;
  const { act } = await import("react");
  await act(async () => {
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

// Lets pending answers and the renders they cause run: `rounds` turns of the timer queue, `ms`
// apart.
export async function settle(rounds = 10, ms = 0): Promise<void> {
  const { act } = await import("react");
  for (let i = 0; i < rounds; i++) await act(async () => new Promise((r) => setTimeout(r, ms)));
}

// Lets answers and renders run, 10 ms at a time, until `ready` holds; fails after 5 s.
export async function until(ready: () => boolean, what = "the page to settle"): Promise<void> {
  const { act } = await import("react");
  for (let i = 0; i < 500; i++) {
    if (ready()) return;
    await act(async () => new Promise((r) => setTimeout(r, 10)));
  }
  if (!ready()) throw new Error(`waited too long for ${what}`);
}

// Clicks the element as a person does, then lets what the click started settle.
export async function clickOn(el: Element | null | undefined, rounds = 10, ms = 0): Promise<void> {
  if (!el) throw new Error("nothing to click");
  const { act } = await import("react");
  await act(async () => (el as HTMLElement).click());
  await settle(rounds, ms);
}

// A form field by the text of its label, as a person finds it (a password field has no role).
export function byLabel(root: ParentNode, name: string | RegExp): HTMLInputElement {
  const found = [...root.querySelectorAll<HTMLInputElement>("input, textarea, select")].filter((el) => {
    const label = accessibleName(el);
    return typeof name === "string" ? label === name : name.test(label);
  });
  if (found.length !== 1) throw new Error(`expected one field labelled ${String(name)}, found ${found.length}`);
  return found[0]!;
}

// The element's text as a person reads it: its separate pieces (each text of its own element)
// with a space between them, blanks collapsed.
export function textOf(el: Element): string {
  const pieces: string[] = [];
  const walker = el.ownerDocument.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) pieces.push(node.textContent ?? "");
  return pieces.join(" ").replace(/\s+/g, " ").trim();
}

// The text of the definition that follows the term named `term` (a figure under its label in a
// description list); undefined when no such term is there.
export function termValue(root: ParentNode, term: string | RegExp): string | undefined {
  const found = allByRole(root, "term", term)[0];
  let next = found?.nextElementSibling ?? null;
  while (next !== null && !next.matches(ROLE_SELECTORS.definition!)) next = next.nextElementSibling;
  return next === null ? undefined : textOf(next);
}
