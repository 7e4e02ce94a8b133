// Test mode's person-like actions on the page, run by the shell as the body of an async
// function with one argument, `request` (JSON text):
//   {"verb": "click" | "type" | "read", "role": "<ARIA role>", "name": "<accessible name>",
//    "text": "<what to type>", "wait_ms": <how long to wait for the element>,
//    "within": {"role": ..., "name": ...} (optional: the element it is inside of)}
// It returns JSON text: {"outcome": "ok" | "not found" | "ambiguous" | "disabled" | "covered" |
// "not typeable" | "no option" | "not taken", "count": <matches>, "text": <what "read" saw>,
// "by": <what covers the element>}.
//
// An element is found as a person finds it: by its role (the explicit `role` attribute's first
// known token, else the element's implicit role) and its accessible name (aria-labelledby,
// aria-label, the control's labels, alt, legend or caption, the text of its content for the
// roles named by content, then title and placeholder), white space collapsed, compared
// exactly (or, when no name is that, contained in the name). Only what is shown counts: nothing
// hidden, under aria-hidden="true" or inert.
"use strict";
const req = JSON.parse(request);

const NAMED_BY_CONTENT = new Set([
  "button", "cell", "checkbox", "columnheader", "gridcell", "heading", "link", "menuitem",
  "menuitemcheckbox", "menuitemradio", "option", "radio", "row", "rowheader", "switch", "tab",
  "tooltip", "treeitem",
]);
const KNOWN_ROLES = new Set([
  ...NAMED_BY_CONTENT, "alert", "alertdialog", "article", "banner", "combobox", "complementary",
  "contentinfo", "dialog", "figure", "form", "generic", "group", "img", "list", "listbox",
  "listitem", "main", "menu", "menubar", "meter", "navigation", "none", "paragraph",
  "presentation", "progressbar", "radiogroup", "region", "rowgroup", "search", "searchbox",
  "separator", "slider", "spinbutton", "status", "table", "tablist", "tabpanel", "textbox",
  "toolbar", "tree",
]);
const INPUT_ROLES = {
  button: "button", submit: "button", reset: "button", image: "button", checkbox: "checkbox",
  radio: "radio", range: "slider", number: "spinbutton", search: "searchbox", email: "textbox",
  tel: "textbox", text: "textbox", url: "textbox", password: "textbox",
};

function collapse(s) {
  return (s || "").replace(/\s+/g, " ").trim();
}

function implicitRole(el) {
  const tag = el.localName;
  switch (tag) {
    case "a": case "area": return el.hasAttribute("href") ? "link" : "generic";
    case "button": return "button";
    case "input": {
      const type = (el.getAttribute("type") || "text").toLowerCase();
      if (type === "hidden" || type === "file") return "";
      if ((type === "text" || type === "search") && el.hasAttribute("list")) return "combobox";
      return INPUT_ROLES[type] || "textbox";
    }
    case "textarea": return "textbox";
    case "select": return el.multiple || el.size > 1 ? "listbox" : "combobox";
    case "option": return "option";
    case "h1": case "h2": case "h3": case "h4": case "h5": case "h6": return "heading";
    case "img": return el.getAttribute("alt") === "" ? "presentation" : "img";
    case "dialog": return "dialog";
    case "ul": case "ol": case "menu": return "list";
    case "li": return "listitem";
    case "nav": return "navigation";
    case "main": return "main";
    case "aside": return "complementary";
    case "header": return "banner";
    case "footer": return "contentinfo";
    case "form": return "form";
    case "section": return el.hasAttribute("aria-label") || el.hasAttribute("aria-labelledby") ? "region" : "generic";
    case "article": return "article";
    case "fieldset": return "group";
    case "figure": return "figure";
    case "table": return "table";
    case "tr": return "row";
    case "td": return "cell";
    case "th": return el.closest("thead") || el.getAttribute("scope") === "col" ? "columnheader" : "rowheader";
    case "thead": case "tbody": case "tfoot": return "rowgroup";
    case "progress": return "progressbar";
    case "meter": return "meter";
    case "hr": return "separator";
    case "p": return "paragraph";
    case "output": return "status";
    default: return "";
  }
}

function roleOf(el) {
  const explicit = (el.getAttribute("role") || "").trim().split(/\s+/).find((r) => KNOWN_ROLES.has(r));
  return explicit || implicitRole(el);
}

function shown(el) {
  if (el.closest("[aria-hidden=true], [inert]")) return false;
  if (typeof el.checkVisibility === "function") {
    return el.checkVisibility({ visibilityProperty: true });
  }
  const style = getComputedStyle(el);
  return el.getClientRects().length > 0 && style.visibility !== "hidden";
}

// A part of an element's content that a person does not see.
function hiddenChild(el) {
  const style = getComputedStyle(el);
  return style.display === "none" || style.visibility === "hidden" || el.getAttribute("aria-hidden") === "true";
}

// What a control inside a label contributes to the label's text.
function controlValue(el) {
  const role = roleOf(el);
  if (role === "textbox" || role === "searchbox" || role === "spinbutton") return el.value || "";
  if (role === "combobox" && el.localName === "select") return el.selectedOptions[0]?.textContent || "";
  return null;
}

function contentText(el, seen) {
  let out = "";
  for (const node of el.childNodes) {
    if (node.nodeType === Node.TEXT_NODE) {
      out += node.textContent;
    } else if (node.nodeType === Node.ELEMENT_NODE) {
      if (hiddenChild(node) && !seen.referenced) continue;
      const display = getComputedStyle(node).display;
      const block = display !== "inline" && display !== "contents";
      const part = textAlternative(node, seen, true);
      out += block ? " " + part + " " : part;
    }
  }
  return out;
}

// The text alternative of `el`; `inner` while computing an outer element's name from content.
function textAlternative(el, seen, inner) {
  if (seen.has(el)) return "";
  seen.add(el);
  const labelledby = el.getAttribute("aria-labelledby");
  if (labelledby && !seen.referenced) {
    const parts = labelledby.split(/\s+/).map((id) => document.getElementById(id)).filter(Boolean);
    if (parts.length > 0) {
      const ref = Object.assign(new Set(seen), { referenced: true });
      return parts.map((p) => collapse(textAlternative(p, ref, true))).join(" ");
    }
  }
  const label = el.getAttribute("aria-label");
  if (label && label.trim()) return label;
  if (inner) {
    const value = controlValue(el);
    if (value !== null) return value;
  }
  const tag = el.localName;
  if (!inner && el.labels && el.labels.length > 0) {
    return [...el.labels].map((l) => collapse(textAlternative(l, seen, true))).join(" ");
  }
  if (tag === "input") {
    const type = (el.getAttribute("type") || "").toLowerCase();
    if (type === "button" || type === "submit" || type === "reset") {
      return el.value || (type === "submit" ? "Submit" : type === "reset" ? "Reset" : "");
    }
    if (type === "image") return el.getAttribute("alt") || el.getAttribute("value") || "Submit";
  }
  if (tag === "img" || tag === "area") {
    const alt = el.getAttribute("alt");
    if (alt) return alt;
  }
  if (tag === "fieldset") {
    const legend = el.querySelector(":scope > legend");
    if (legend) return contentText(legend, seen);
  }
  if (tag === "table") {
    const caption = el.querySelector(":scope > caption");
    if (caption) return contentText(caption, seen);
  }
  if (tag === "figure") {
    const caption = el.querySelector(":scope > figcaption");
    if (caption) return contentText(caption, seen);
  }
  const role = roleOf(el);
  if (inner || seen.referenced || NAMED_BY_CONTENT.has(role) || tag === "label" || tag === "legend") {
    const text = contentText(el, seen);
    if (collapse(text)) return text;
  }
  const title = el.getAttribute("title");
  if (title) return title;
  const placeholder = el.getAttribute("placeholder");
  if (placeholder && (tag === "input" || tag === "textarea")) return placeholder;
  return "";
}

function accessibleName(el) {
  return collapse(textAlternative(el, new Set(), false));
}

// The shown elements of `role` whose name is `name`; when none is, those whose name holds it
// (a list row's button is named by all its text).
function named(role, name, among) {
  const want = collapse(name);
  const all = among
    .filter((el) => roleOf(el) === role && shown(el))
    .map((el) => ({ el, name: accessibleName(el) }));
  const exact = all.filter((n) => n.name === want);
  return (exact.length > 0 || want === "" ? exact : all.filter((n) => n.name.includes(want))).map((n) => n.el);
}

// The elements asked for, inside the element around them when the request names one.
function matches() {
  const everything = [...document.querySelectorAll("*")];
  if (!req.within) return named(req.role, req.name, everything);
  const around = named(req.within.role, req.within.name, everything);
  return named(req.role, req.name, everything.filter((el) => around.some((a) => a !== el && a.contains(el))));
}

function disabled(el) {
  return el.matches(":disabled") || el.closest("[aria-disabled=true]") !== null;
}

// What stands between a person and `el`: the element the pointer reaches at its middle when it
// is not `el` (or its label), else an element over that point still moving (a fading overlay
// lets clicks through before it is gone from the screen); null when nothing does.
function coverOf(el) {
  const box = el.getBoundingClientRect();
  const x = box.left + box.width / 2;
  const y = box.top + box.height / 2;
  const top = document.elementFromPoint(x, y);
  const own = (node) => node === el || el.contains(node) || (el.labels && [...el.labels].some((l) => l.contains(node)));
  if (top !== null && !own(top)) return top;
  for (const animation of document.getAnimations()) {
    const target = animation.playState === "running" ? animation.effect?.target : null;
    if (!target || own(target) || target.contains(el)) continue;
    const r = target.getBoundingClientRect();
    if (x >= r.left && x <= r.right && y >= r.top && y <= r.bottom) return target;
  }
  return null;
}

function inSight(el) {
  const box = el.getBoundingClientRect();
  return box.top >= 0 && box.left >= 0 && box.bottom <= window.innerHeight && box.right <= window.innerWidth;
}

function describe(el) {
  return el.localName + (el.id ? "#" + el.id : "") + (el.classList.length ? "." + [...el.classList].join(".") : "");
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function shownText(el) {
  const role = roleOf(el);
  if (role === "checkbox" || role === "radio" || role === "switch") {
    const aria = el.getAttribute("aria-checked");
    const checked = aria !== null ? aria === "true" : el.checked === true;
    return checked ? "checked" : "unchecked";
  }
  if (el.localName === "select") return collapse(el.selectedOptions[0]?.textContent);
  if (el.localName === "input" || el.localName === "textarea") return el.value;
  return el.innerText.split("\n").map(collapse).filter(Boolean).join("\n");
}

function pointer(el, type) {
  const box = el.getBoundingClientRect();
  const init = {
    bubbles: true, cancelable: true, composed: true, view: window, button: 0,
    clientX: box.left + box.width / 2, clientY: box.top + box.height / 2,
  };
  const Kind = type.startsWith("pointer") ? PointerEvent : MouseEvent;
  el.dispatchEvent(new Kind(type, { ...init, pointerId: 1, pointerType: "mouse", isPrimary: true }));
}

function click(el) {
  pointer(el, "pointerdown");
  pointer(el, "mousedown");
  pointer(el, "pointerup");
  pointer(el, "mouseup");
  el.click();
}

// A list's option shown as `text`, white space collapsed.
function optionNamed(el, text) {
  return [...el.options].find((o) => collapse(o.textContent) === collapse(text));
}

// The text goes in as the field's whole value through the value setter of the element's own
// prototype (the page's framework watches the instance's), then the input and change events a
// typing person causes.
function type(el, text) {
  if (typeof el.focus === "function") el.focus({ preventScroll: true });
  if (el.localName === "select") {
    const option = optionNamed(el, text);
    if (!option) return "no option";
    const setter = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set;
    setter.call(el, option.value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
    el.dispatchEvent(new Event("change", { bubbles: true }));
    return "ok";
  }
  const proto = el.localName === "textarea" ? HTMLTextAreaElement.prototype : el.localName === "input" ? HTMLInputElement.prototype : null;
  if (proto === null) return "not typeable";
  const setter = Object.getOwnPropertyDescriptor(proto, "value").set;
  setter.call(el, text);
  el.dispatchEvent(new InputEvent("input", { bubbles: true, inputType: "insertText", data: text }));
  el.dispatchEvent(new Event("change", { bubbles: true }));
  return "ok";
}

// What a field holds, and what it is to hold once `text` is typed (a list holds its option's
// value).
function fieldValue(el) {
  return el.localName === "input" || el.localName === "textarea" || el.localName === "select" ? el.value : "";
}
function wantedValue(el, text) {
  if (el.localName !== "select") return text;
  const option = optionNamed(el, text);
  return option ? option.value : text;
}

// Typing as a person does, who sees what they typed: a page may put the field's earlier value
// back (a framework whose new part is not yet tied to its state shows, and acts on, the value
// it last drew, and draws the typed one a moment later), so the answer waits until the field no
// longer shows its earlier value, typing again meanwhile; "not taken" when it never does.
async function typeTaken(el, text) {
  const before = fieldValue(el);
  let outcome = type(el, text);
  if (outcome !== "ok" || wantedValue(el, text) === before) return outcome;
  const until = Date.now() + Math.max(1000, Math.min(req.wait_ms, 10000));
  for (;;) {
    if (!el.isConnected || fieldValue(el) !== before) return "ok";
    if (Date.now() >= until) return "not taken";
    await sleep(100);
    if (!el.isConnected || fieldValue(el) !== before) return "ok";
    outcome = type(el, text);
    if (outcome !== "ok") return outcome;
  }
}

const deadline = Date.now() + req.wait_ms;
let found = [];
let cover = null;
// The page may still be drawing: wait for exactly one match (a second look after a short
// pause before calling several ambiguous), and for a click, for nothing to cover it.
for (;;) {
  found = matches();
  if (found.length > 1) {
    await sleep(300);
    found = matches();
  }
  if (found.length === 1) {
    if (req.verb !== "click") break;
    // Scrolled to as a person scrolls: only when it is not in sight, or something covers it.
    if (cover !== null || !inSight(found[0])) found[0].scrollIntoView({ block: "center", inline: "center" });
    cover = coverOf(found[0]);
    if (cover === null) break;
  }
  if (found.length > 1 || Date.now() >= deadline) break;
  await sleep(50);
}
const answer = { count: found.length };
if (found.length === 0) {
  answer.outcome = "not found";
} else if (found.length > 1) {
  answer.outcome = "ambiguous";
} else if (req.verb === "read") {
  answer.outcome = "ok";
  answer.text = shownText(found[0]);
} else if (disabled(found[0])) {
  answer.outcome = "disabled";
} else if (req.verb === "click") {
  if (cover !== null) {
    answer.outcome = "covered";
    answer.by = describe(cover);
  } else {
    click(found[0]);
    answer.outcome = "ok";
  }
} else {
  answer.outcome = await typeTaken(found[0], req.text);
}
return JSON.stringify(answer);
