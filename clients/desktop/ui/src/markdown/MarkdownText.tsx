// Shows a stored text or description as Markdown. Elements are made only from parsed nodes and
// every piece of the text goes in as a text child, so nothing stored can become markup; a link
// is an anchor only when its target is a web address.

import { Fragment, useMemo, type ReactNode } from "react";
import { parseMarkdown } from "./markdownBlocks";
import { isSafeMarkdownHref } from "./markdownLinks";
import type { MarkdownBlock, MarkdownInline } from "./markdownNodes";

export function renderInline(nodes: readonly MarkdownInline[]): ReactNode[] {
  return nodes.map((node, key) => {
    switch (node.type) {
      case "text":
        return node.text;
      case "break":
        return <br key={key} />;
      case "code":
        return <code key={key}>{node.text}</code>;
      case "strong":
        return <strong key={key}>{renderInline(node.children)}</strong>;
      case "em":
        return <em key={key}>{renderInline(node.children)}</em>;
      case "link":
        // Nodes built elsewhere are checked again: an unsafe target shows its label only.
        if (!isSafeMarkdownHref(node.href)) return <Fragment key={key}>{renderInline(node.children)}</Fragment>;
        return (
          <a key={key} href={node.href.trim()} target="_blank" rel="noopener noreferrer">
            {renderInline(node.children)}
          </a>
        );
      default:
        return null;
    }
  });
}

const HEADINGS = ["h1", "h2", "h3", "h4", "h5", "h6"] as const;

function headingTag(level: number): (typeof HEADINGS)[number] {
  const n = Number.isFinite(level) ? Math.min(6, Math.max(1, Math.trunc(level))) : 1;
  return HEADINGS[n - 1]!;
}

export function renderMarkdownBlocks(blocks: readonly MarkdownBlock[]): ReactNode[] {
  return blocks.map((block, key) => {
    switch (block.type) {
      case "heading": {
        const Tag = headingTag(block.level);
        return <Tag key={key}>{renderInline(block.children)}</Tag>;
      }
      case "paragraph":
        return <p key={key}>{renderInline(block.children)}</p>;
      case "code":
        return (
          <pre key={key}>
            <code>{block.text}</code>
          </pre>
        );
      case "list": {
        const items = block.items.map((item, n) => <li key={n}>{renderInline(item)}</li>);
        return block.ordered ? <ol key={key}>{items}</ol> : <ul key={key}>{items}</ul>;
      }
      default:
        return null;
    }
  });
}

export function MarkdownText({ text }: { text: unknown }) {
  const blocks = useMemo(() => parseMarkdown(text), [text]);
  return <div className="markdown-body">{renderMarkdownBlocks(blocks)}</div>;
}
