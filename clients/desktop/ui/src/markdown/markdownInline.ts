// The inline parser: code spans, strong and emphasis, web links and line breaks, left to right.
//
// Every closer is looked up in tables of "the next position of X at or after i", built once per
// text, and a nested part is parsed as a range of the same text, so the work stays linear in
// the text's length whatever it holds (a mebibyte of unmatched brackets or asterisks included).
// A closer is always the nearest one, so constructs of one kind never nest in each other and
// the depth stays small; MAX_INLINE_DEPTH bounds it anyway.

import { isSafeMarkdownHref } from "./markdownLinks";
import type { MarkdownInline } from "./markdownNodes";

export const MAX_INLINE_DEPTH = 16;

interface Scan {
  text: string;
  backtick: Int32Array;
  star: Int32Array;
  underscore: Int32Array;
  doubleStar: Int32Array;
  labelEnd: Int32Array;
  closeParen: Int32Array;
}

// next[i] is the first j >= i where `at(j)` holds, or the text's length where none does.
function nextTable(length: number, at: (j: number) => boolean): Int32Array {
  const next = new Int32Array(length + 1);
  next[length] = length;
  for (let j = length - 1; j >= 0; j--) next[j] = at(j) ? j : next[j + 1]!;
  return next;
}

function scanOf(text: string): Scan {
  const n = text.length;
  const is = (j: number, c: string) => text.charCodeAt(j) === c.charCodeAt(0);
  return {
    text,
    backtick: nextTable(n, (j) => is(j, "`")),
    star: nextTable(n, (j) => is(j, "*")),
    underscore: nextTable(n, (j) => is(j, "_")),
    doubleStar: nextTable(n, (j) => is(j, "*") && j + 1 < n && is(j + 1, "*")),
    labelEnd: nextTable(n, (j) => is(j, "]") && j + 1 < n && is(j + 1, "(")),
    closeParen: nextTable(n, (j) => is(j, ")")),
  };
}

// The first position at or after `from` in `table` whose match of `width` characters ends
// within `end`, or -1.
function find(table: Int32Array, from: number, width: number, end: number): number {
  if (from >= end) return -1;
  const j = table[from]!;
  return j + width <= end ? j : -1;
}

function parseRange(scan: Scan, start: number, end: number, depth: number): MarkdownInline[] {
  const { text } = scan;
  if (depth > MAX_INLINE_DEPTH) return start < end ? [{ type: "text", text: text.slice(start, end) }] : [];
  const out: MarkdownInline[] = [];
  // Plain characters gather as text[plainFrom, i) until another node or the end closes them.
  let plainFrom = start;
  const closeText = (i: number) => {
    if (i > plainFrom) out.push({ type: "text", text: text.slice(plainFrom, i) });
  };
  let i = start;
  while (i < end) {
    const c = text[i];
    if (c === "\n") {
      closeText(i);
      out.push({ type: "break" });
      plainFrom = ++i;
      continue;
    }
    if (c === "`") {
      const close = find(scan.backtick, i + 1, 1, end);
      if (close >= 0) {
        closeText(i);
        out.push({ type: "code", text: text.slice(i + 1, close) });
        plainFrom = i = close + 1;
        continue;
      }
      i++;
      continue;
    }
    if (c === "*" && i + 1 < end && text[i + 1] === "*") {
      const close = find(scan.doubleStar, i + 2, 2, end);
      if (close >= 0) {
        closeText(i);
        out.push({ type: "strong", children: parseRange(scan, i + 2, close, depth + 1) });
        plainFrom = i = close + 2;
        continue;
      }
    }
    if (c === "*" || c === "_") {
      const close = find(c === "*" ? scan.star : scan.underscore, i + 1, 1, end);
      if (close > i + 1) {
        closeText(i);
        out.push({ type: "em", children: parseRange(scan, i + 1, close, depth + 1) });
        plainFrom = i = close + 1;
        continue;
      }
      i++;
      continue;
    }
    if (c === "[") {
      const labelEnd = find(scan.labelEnd, i + 1, 2, end);
      const targetEnd = labelEnd >= 0 ? find(scan.closeParen, labelEnd + 2, 1, end) : -1;
      if (targetEnd >= 0) {
        const href = text.slice(labelEnd + 2, targetEnd).trim();
        if (isSafeMarkdownHref(href)) {
          closeText(i);
          out.push({ type: "link", href, children: parseRange(scan, i + 1, labelEnd, depth + 1) });
          plainFrom = i = targetEnd + 1;
        } else {
          // The whole construct stays as it was written, as plain characters.
          i = targetEnd + 1;
        }
        continue;
      }
      i++;
      continue;
    }
    i++;
  }
  closeText(end);
  return out;
}

export function parseMarkdownInline(text: string): MarkdownInline[] {
  if (text === "") return [];
  return parseRange(scanOf(text), 0, text.length, 0);
}
