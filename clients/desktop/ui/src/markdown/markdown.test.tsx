// The Markdown dialect of stored texts: its blocks and inlines, its link rule, and what the
// renderer makes of hostile text (tags, script links, deep nesting, a mebibyte of brackets).

import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { render } from "../../test/render";
import { isBlockStart, parseMarkdown } from "./markdownBlocks";
import { parseMarkdownInline } from "./markdownInline";
import { isSafeMarkdownHref } from "./markdownLinks";
import type { MarkdownBlock, MarkdownInline } from "./markdownNodes";
import { MarkdownText, renderMarkdownBlocks } from "./MarkdownText";

const text = (t: string): MarkdownInline => ({ type: "text", text: t });
const br: MarkdownInline = { type: "break" };
const code = (t: string): MarkdownInline => ({ type: "code", text: t });
const strong = (...children: MarkdownInline[]): MarkdownInline => ({ type: "strong", children });
const em = (...children: MarkdownInline[]): MarkdownInline => ({ type: "em", children });
const link = (href: string, ...children: MarkdownInline[]): MarkdownInline => ({ type: "link", href, children });
const para = (...children: MarkdownInline[]): MarkdownBlock => ({ type: "paragraph", children });
const heading = (level: number, ...children: MarkdownInline[]): MarkdownBlock => ({ type: "heading", level, children });
const ul = (...items: MarkdownInline[][]): MarkdownBlock => ({ type: "list", ordered: false, items });
const ol = (...items: MarkdownInline[][]): MarkdownBlock => ({ type: "list", ordered: true, items });
const block = (t: string): MarkdownBlock => ({ type: "code", text: t });

describe("parseMarkdownInline", () => {
  const cases: Array<[string, MarkdownInline[]]> = [
    ["", []],
    ["plain words", [text("plain words")]],
    ["a\nb", [text("a"), br, text("b")]],
    ["use `x *y*` here", [text("use "), code("x *y*"), text(" here")]],
    ["``", [code("")]],
    ["a ` b", [text("a ` b")]],
    ["**bold** end", [strong(text("bold")), text(" end")]],
    ["****", [strong()]],
    ["**a", [text("**a")]],
    ["a*b", [text("a*b")]],
    ["*a*", [em(text("a"))]],
    ["_a_ and *b*", [em(text("a")), text(" and "), em(text("b"))]],
    ["a__b", [text("a__b")]],
    ["**a *b* c**", [strong(text("a "), em(text("b")), text(" c"))]],
    ["*_a_*", [em(em(text("a")))]],
    ["see [the site](https://example.org/a?b=1) now", [text("see "), link("https://example.org/a?b=1", text("the site")), text(" now")]],
    ["[**x**]( http://h/ )", [link("http://h/", strong(text("x")))]],
    ["[HTTP](HTTPS://H/)", [link("HTTPS://H/", text("HTTP"))]],
    ["[x](javascript:alert(1))", [text("[x](javascript:alert(1))")]],
    ["[x](https://a b/)", [text("[x](https://a b/)")]],
    ["[x](/relative) and [m](mailto:a@b)", [text("[x](/relative) and [m](mailto:a@b)")]],
    ["[no target] [open](http://a", [text("[no target] [open](http://a")]],
    ["[[a](http://x)](http://y)", [link("http://x", text("[a")), text("](http://y)")]],
    ["`**` **`x`**", [code("**"), text(" "), strong(code("x"))]],
  ];
  it.each(cases)("%j", (input, want) => {
    expect(parseMarkdownInline(input)).toEqual(want);
  });
});

describe("parseMarkdown", () => {
  const cases: Array<[string, unknown, MarkdownBlock[]]> = [
    ["nothing", undefined, []],
    ["not a text", { toString: () => "# x" }, []],
    ["a number", 42, [para(text("42"))]],
    ["headings of each level", "# One\n###### Six\n  ## Indented  ", [heading(1, text("One")), heading(6, text("Six")), heading(2, text("Indented"))]],
    ["# with no blank is a paragraph", "#word", [para(text("#word"))]],
    ["seven # is a paragraph", "####### word", [para(text("####### word"))]],
    ["four blanks before # is a paragraph", "    # x", [para(text("# x"))]],
    ["paragraph lines become breaks", "  one  \r\ntwo\rthree\n\nnext", [para(text("one"), br, text("two"), br, text("three")), para(text("next"))]],
    ["a heading ends a paragraph", "text\n# Head", [para(text("text")), heading(1, text("Head"))]],
    ["bullets of each marker", "- a\n* b\n+ *c*", [ul([text("a")], [text("b")], [em(text("c"))])]],
    ["ordered numbers are not kept", "3. a\n10) b", [ol([text("a")], [text("b")])]],
    ["a paragraph line ends a list", "- a\nplain\nmore", [ul([text("a")]), para(text("plain"), br, text("more"))]],
    ["a blank line ends a list", "- a\n\n- b", [ul([text("a")]), ul([text("b")])]],
    ["an ordered item ends a bullet list", "- a\n1. b", [ul([text("a")]), ol([text("b")])]],
    ["ten digits are no item", "1234567890. x", [para(text("1234567890. x"))]],
    ["fenced code keeps its lines", "```js\n# not a heading\n  *x*\n```trailing\nafter", [block("# not a heading\n  *x*"), para(text("after"))]],
    ["a tilde fence is closed only by tildes", "~~~\n```\n~~~~", [block("```")]],
    ["an unclosed fence takes the rest", "para\n```\n- a\n\n# b", [para(text("para")), block("- a\n\n# b")]],
    ["an empty fence", "```\n```", [block("")]],
  ];
  it.each(cases)("%s", (_, input, want) => {
    expect(parseMarkdown(input)).toEqual(want);
  });

  it("knows the block starts", () => {
    const table: Array<[string, boolean]> = [
      ["```", true],
      ["  ~~~ info", true],
      ["``", false],
      ["### h", true],
      ["#h", false],
      ["- a", true],
      ["-a", false],
      ["123456789) a", true],
      ["1.a", false],
      ["plain", false],
    ];
    for (const [line, want] of table) expect(isBlockStart(line), line).toBe(want);
  });
});

describe("isSafeMarkdownHref", () => {
  const table: Array<[unknown, boolean]> = [
    ["https://example.org/", true],
    ["http://127.0.0.1:8080/x", true],
    ["  HtTpS://a/  ", true],
    ["", false],
    ["   ", false],
    ["https:/one-slash", false],
    ["https//a", false],
    ["ftp://a/", false],
    ["javascript:alert(1)", false],
    ["JaVaScRiPt:alert(1)", false],
    ["java\tscript:alert(1)", false],
    ["https://a/\u0000", false],
    ["https://a b/", false],
    ["https://a/\u007f", false],
    ["data:text/html,<script>alert(1)</script>", false],
    ["vbscript:x", false],
    ["//example.org/", false],
    ["/relative", false],
    ["mailto:a@b.c", false],
    [null, false],
    [42, false],
  ];
  it.each(table)("%j -> %s", (href, want) => {
    expect(isSafeMarkdownHref(href)).toBe(want);
  });
});

describe("MarkdownText", () => {
  it("renders each block and inline as its element", async () => {
    const view = await render(<MarkdownText text={"# Title\n\nSome **bold** and *em* and `code`,\nnext line [site](https://example.org/).\n\n- one\n- two\n\n1. first\n\n```\n<b>raw</b>\n```"} />);
    const body = view.host.querySelector(".markdown-body")!;
    expect(body).not.toBeNull();
    expect([...body.children].map((e) => e.tagName)).toEqual(["H1", "P", "UL", "OL", "PRE"]);
    expect(body.querySelector("h1")!.textContent).toBe("Title");
    const p = body.querySelector("p")!;
    expect(p.querySelector("strong")!.textContent).toBe("bold");
    expect(p.querySelector("em")!.textContent).toBe("em");
    expect(p.querySelector("code")!.textContent).toBe("code");
    expect(p.querySelectorAll("br")).toHaveLength(1);
    const a = p.querySelector("a")!;
    expect([a.getAttribute("href"), a.getAttribute("target"), a.getAttribute("rel"), a.textContent]).toEqual(["https://example.org/", "_blank", "noopener noreferrer", "site"]);
    expect([...body.querySelectorAll("ul > li")].map((li) => li.textContent)).toEqual(["one", "two"]);
    expect(body.querySelector("pre > code")!.textContent).toBe("<b>raw</b>");
    expect(body.querySelector("pre b")).toBeNull();
    await view.unmount();
  });

  const hostile: Array<[string, string]> = [
    ["a script tag", "<script>window.__owned = 1</script>"],
    ["an image with a handler", '<img src=x onerror="window.__owned = 1">'],
    ["a tag inside strong", "**<iframe src=javascript:alert(1)></iframe>**"],
    ["a tag in a heading", "# <svg onload=alert(1)>"],
    ["a tag in a list", "- <a href=javascript:alert(1)>x</a>"],
    ["a script link", "[click](javascript:window.__owned=1)"],
    ["a script link with a blank before the scheme", "[click]( javascript:alert(1))"],
    ["a data link", "[click](data:text/html;base64,PHNjcmlwdD4=)"],
    ["an entity", "&lt;script&gt; &#106;avascript:"],
  ];
  it.each(hostile)("shows %s as text only", async (_, input) => {
    const view = await render(<MarkdownText text={input} />);
    const body = view.host.querySelector(".markdown-body")!;
    for (const tag of ["script", "img", "iframe", "svg", "a", "object", "embed"]) expect(body.querySelector(tag), tag).toBeNull();
    for (const el of body.querySelectorAll("*"))
      expect(
        [...el.attributes].map((a) => a.name),
        el.tagName,
      ).toEqual(el === body ? ["class"] : []);
    expect(body.textContent!.replace(/\s+/g, "")).toBe(
      input
        .replace(/^[#-] /, "")
        .replace(/\*\*/g, "")
        .replace(/\s+/g, ""),
    );
    expect((window as { __owned?: number }).__owned).toBeUndefined();
    await view.unmount();
  });

  it("makes no anchor of an unsafe link node given to it", async () => {
    const blocks: MarkdownBlock[] = [para(link("javascript:alert(1)", text("x")), link(" https://ok/ ", text("y")))];
    const view = await render(<div>{renderMarkdownBlocks(blocks)}</div>);
    const anchors = [...view.host.querySelectorAll("a")];
    expect(anchors.map((a) => [a.getAttribute("href"), a.textContent])).toEqual([["https://ok/", "y"]]);
    expect(view.host.textContent).toBe("xy");
    expect([...view.host.querySelectorAll("p *")].map((e) => e.tagName)).toEqual(["A"]);
    await view.unmount();
  });

  it("keeps a heading level given outside 1 to 6 within it", async () => {
    const view = await render(<div>{renderMarkdownBlocks([heading(0, text("a")), heading(9, text("b")), heading(Number.NaN, text("c"))])}</div>);
    expect([...view.host.firstElementChild!.children].map((e) => e.tagName)).toEqual(["H1", "H6", "H1"]);
    await view.unmount();
  });

  it("never builds markup from text in its sources", () => {
    const dir = path.dirname(new URL(import.meta.url).pathname);
    for (const name of readdirSync(dir).filter((n) => /\.tsx?$/.test(n) && !n.endsWith(".test.tsx"))) {
      const source = readFileSync(path.join(dir, name), "utf8");
      expect(source, name).not.toMatch(/innerHTML|outerHTML|dangerouslySetInnerHTML|insertAdjacentHTML|createContextualFragment|document\.write/);
    }
  });
});

describe("hostile sizes", () => {
  const MIB = 1 << 20;
  const repeated = (piece: string) => piece.repeat(Math.ceil(MIB / piece.length)).slice(0, MIB);
  const plainCases: Array<[string, string]> = [
    ["opening brackets", repeated("[")],
    ["bracket pairs without a target", repeated("[]")],
    ["label ends without a close", repeated("[](")],
    ["unclosed strong", "**" + repeated("a")],
  ];
  it.each(plainCases)("parses a mebibyte of %s as one text in one pass", (_, input) => {
    expect(parseMarkdown(input)).toEqual([para(text(input))]);
  });

  it("parses a mebibyte of unsafe links and closers without quadratic work", () => {
    const input = repeated("[x](javascript:0)");
    const inline = parseMarkdownInline(input);
    expect(inline).toEqual([text(input)]);
    const stars = repeated("*");
    // Every "**" pairs with the next: empty strong nodes, and a last asterisk when the count is odd.
    const strongs = parseMarkdownInline(stars);
    expect(strongs).toHaveLength(MIB / 4);
    expect(strongs.every((n) => n.type === "strong" && n.children.length === 0)).toBe(true);
  });

  it("parses deep nesting of brackets and emphasis without overflowing the stack", () => {
    const half = MIB / 2;
    const brackets = "[".repeat(half) + "a](http://x)" + "]".repeat(half);
    const nodes = parseMarkdownInline(brackets);
    expect(nodes).toEqual([link("http://x", text("[".repeat(half - 1) + "a")), text("]".repeat(half))]);
    // Strong around both emphases around a link around code, a mebibyte of them.
    const piece = "**_*[`c`](http://x)*_**";
    const count = Math.floor(MIB / piece.length);
    const mixed = parseMarkdownInline(piece.repeat(count));
    const one = JSON.stringify(strong(em(em(link("http://x", code("c"))))));
    expect(mixed).toHaveLength(count);
    expect(mixed.every((n) => JSON.stringify(n) === one)).toBe(true);
    const lists = repeated("- [x](http://a)\n");
    const blocks = parseMarkdown(lists);
    expect(blocks).toHaveLength(1);
    expect((blocks[0] as { items: unknown[] }).items.length).toBe(Math.ceil(MIB / 16));
  });

  it("renders a mebibyte of brackets as text", async () => {
    const input = repeated("<[");
    const view = await render(<MarkdownText text={input} />);
    expect(view.host.querySelector(".markdown-body > p")!.textContent).toBe(input);
    await view.unmount();
  });
});
