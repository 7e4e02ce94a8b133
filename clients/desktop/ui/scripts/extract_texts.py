#!/usr/bin/env python3
"""Extracts the interface-text reference into the unit tests' fixtures.

Input: the reference documents on stdin (or as file arguments): the key list, one
line per family written as
    - `family` (count): "key_a", "key_b", ...
and the tables of fixed texts, rows written as
    | "key" | "text" |
under a header naming the language ("English text" or "Chinese text"), plus the
few fixed texts stated in prose ("key" reads "...", "key" is "..." in both
languages, "key" is the bare "..." in English and "..." in Chinese); and the
table of keys built from a prefix and a value, rows written as
    | "prefix_a", "prefix_b" | the ... `value_1`, `value_2` |
where a row naming no values in backquotes stands for the appearance choices,
listed as `appearances`: ... "light", "dark", "system".

Output (written next to the unit tests, test/vectors/):
    text_keys.json    {"families": [{"family", "count", "keys"}...],
                       "prefixed": [{"prefixes", "values"}...]}
    given_texts.json  {"en": {key: text}, "zh": {key: text}}

The script refuses input whose families' stated counts differ from the keys they
list, or whose fixed texts name keys outside the list.
"""
import json
import pathlib
import re
import sys

FAMILY_LINE = re.compile(r'^- `([a-z]+)` \((\d+)\): (.*)$')
KEY = re.compile(r'"([a-z][a-z0-9_]*)"')
TABLE_HEADER = re.compile(r'^\| key \| (English|Chinese) text \|$')
TABLE_ROW = re.compile(r'^\| "([a-z][a-z0-9_]*)" \| "(.*)" \|$')
CJK = re.compile(r'[\u3000-\u9fff\uff00-\uffef]')
READS = re.compile(r'"([a-z][a-z0-9_]*)" (?:reads (?:in Chinese )?)?"([^"]+)"')
BOTH = re.compile(r'"([a-z][a-z0-9_]*)" is "([^"]+)" in both languages')
BARE_EACH = re.compile(r'"([a-z][a-z0-9_]*)" is the bare "([^"]+)" in English and "([^"]+)" in Chinese')
BARE = re.compile(r'"([a-z][a-z0-9_]*)" is the bare "([^"]+)";')
PREFIX_ROW = re.compile(r'^\| ("[a-z_]+_"(?:, "[a-z_]+_")*) \| (.*) \|$')
APPEARANCES = re.compile(r'^- `appearances`: .*?((?:"[a-z]+", )*"[a-z]+"), shown')


def extract(text):
    families = []
    given = {"en": {}, "zh": {}}
    prefixed = []
    appearances = []
    language = None
    for line in text.splitlines():
        m = APPEARANCES.match(line)
        if m:
            appearances = re.findall(r'"([a-z]+)"', m.group(1))
        m = PREFIX_ROW.match(line)
        if m:
            values = re.findall(r'`([a-z_]+)`', m.group(2))
            prefixed.append({"prefixes": re.findall(r'"([a-z_]+)"', m.group(1)), "values": values})
            continue
        m = FAMILY_LINE.match(line)
        if m:
            keys = KEY.findall(m.group(3))
            if len(keys) != int(m.group(2)):
                sys.exit(f"family {m.group(1)}: {len(keys)} keys listed, {m.group(2)} stated")
            families.append({"family": m.group(1), "count": int(m.group(2)), "keys": keys})
            continue
        m = TABLE_HEADER.match(line)
        if m:
            language = "en" if m.group(1) == "English" else "zh"
            continue
        if line.startswith("|"):
            m = TABLE_ROW.match(line)
            if m and language:
                given[language][m.group(1)] = m.group(2)
            continue
        language = None
        for m in BARE_EACH.finditer(line):
            given["en"][m.group(1)] = m.group(2)
            given["zh"][m.group(1)] = m.group(3)
        for m in BARE.finditer(line):
            given["en"][m.group(1)] = m.group(2)
            given["zh"][m.group(1)] = m.group(2)
        for m in BOTH.finditer(line):
            given["en"][m.group(1)] = m.group(2)
            given["zh"][m.group(1)] = m.group(2)
        for m in READS.finditer(line):
            if CJK.search(m.group(2)):
                given["zh"][m.group(1)] = m.group(2)
    for row in prefixed:
        if not row["values"]:
            row["values"] = appearances
    known = {k for f in families for k in f["keys"]}
    built = sorted(p + v for row in prefixed for p in row["prefixes"] for v in row["values"])
    if not prefixed or not all(row["values"] for row in prefixed) or set(built) - known:
        sys.exit(f"keys built from a prefix outside the list: {sorted(set(built) - known)}")
    for language, table in given.items():
        stray = sorted(set(table) - known)
        if stray:
            sys.exit(f"fixed {language} texts for keys outside the list: {stray}")
    return families, given, prefixed


def main():
    paths = sys.argv[1:]
    text = "\n".join(pathlib.Path(p).read_text(encoding="utf-8") for p in paths) if paths else sys.stdin.read()
    families, given, prefixed = extract(text)
    out = pathlib.Path(__file__).resolve().parent.parent / "test" / "vectors"
    (out / "text_keys.json").write_text(
        json.dumps({"families": families, "prefixed": prefixed}, ensure_ascii=False, indent=1) + "\n", encoding="utf-8")
    sorted_given = {lang: dict(sorted(table.items())) for lang, table in given.items()}
    (out / "given_texts.json").write_text(
        json.dumps(sorted_given, ensure_ascii=False, indent=1) + "\n", encoding="utf-8")
    total = sum(f["count"] for f in families)
    print(f"{len(families)} families, {total} keys; fixed texts: "
          f"{len(given['en'])} English, {len(given['zh'])} Chinese")


if __name__ == "__main__":
    main()
