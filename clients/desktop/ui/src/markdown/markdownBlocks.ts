// The block parser: a line-based pass over the text giving headings, paragraphs, fenced code and
// flat lists, each with its inline content parsed. One pass, every line looked at a bounded
// number of times. The line patterns match the rest of a line with "." over every character
// (the s flag), so a line separator inside a line cannot make them backtrack.

import { parseMarkdownInline } from "./markdownInline";
import type { MarkdownBlock, MarkdownInline } from "./markdownNodes";

export const FENCE = /^\s*(`{3,}|~{3,})/;
export const HEADING = /^\s{0,3}(#{1,6})\s+(.*)$/s;
export const UL_ITEM = /^\s{0,3}[-*+]\s+(.*)$/s;
export const OL_ITEM = /^\s{0,3}\d{1,9}[.)]\s+(.*)$/s;

export function isBlockStart(line: string): boolean {
  return FENCE.test(line) || HEADING.test(line) || UL_ITEM.test(line) || OL_ITEM.test(line);
}

const isBlank = (line: string) => line.trim() === "";

// Text records arrive as whatever the network stored: anything but text, a number or a flag
// counts as empty.
function textOf(input: unknown): string {
  if (typeof input === "string") return input;
  if (typeof input === "number" || typeof input === "boolean" || typeof input === "bigint") return String(input);
  return "";
}

function itemText(line: string, pattern: RegExp): MarkdownInline[] {
  return parseMarkdownInline((pattern.exec(line)?.[1] ?? "").trim());
}

export function parseMarkdown(input: unknown): MarkdownBlock[] {
  const lines = textOf(input).replace(/\r\n?/g, "\n").split("\n");
  const blocks: MarkdownBlock[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i]!;
    if (isBlank(line)) {
      i++;
      continue;
    }
    const fence = FENCE.exec(line);
    if (fence) {
      const closing = fence[1]![0] === "`" ? /^\s*`{3,}/ : /^\s*~{3,}/;
      const body: string[] = [];
      i++;
      while (i < lines.length && !closing.test(lines[i]!)) body.push(lines[i++]!);
      i++; // the closing fence, when there is one
      blocks.push({ type: "code", text: body.join("\n") });
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      blocks.push({ type: "heading", level: heading[1]!.length, children: parseMarkdownInline(heading[2]!.trim()) });
      i++;
      continue;
    }
    const ordered = OL_ITEM.test(line);
    if (ordered || UL_ITEM.test(line)) {
      const pattern = ordered ? OL_ITEM : UL_ITEM;
      const items: MarkdownInline[][] = [];
      while (i < lines.length && pattern.test(lines[i]!)) items.push(itemText(lines[i++]!, pattern));
      blocks.push({ type: "list", ordered, items });
      continue;
    }
    const paragraph: string[] = [line.trim()];
    i++;
    while (i < lines.length && !isBlank(lines[i]!) && !isBlockStart(lines[i]!)) paragraph.push(lines[i++]!.trim());
    blocks.push({ type: "paragraph", children: parseMarkdownInline(paragraph.join("\n")) });
  }
  return blocks;
}
