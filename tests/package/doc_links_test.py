#!/usr/bin/env python3
"""Every link and picture of the README and its documents that names a file
leads to one in the same tree (the source tree or an installed doc folder),
and every in-page link to a heading of its document.
  doc_links_test.py FOLDER   (the folder that holds README.md)"""
import pathlib
import re
import sys

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")


def anchor(heading):
    # As the usual Markdown renderers make them: lower case, punctuation
    # dropped, blanks to hyphens.
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def prose_of(document):
    # Indented code and fenced blocks hold commands, not links or headings.
    lines, fenced = [], False
    for line in document.read_text(encoding="utf-8").split("\n"):
        if line.startswith("```"):
            fenced = not fenced
        elif not fenced and not line.startswith("    "):
            lines.append(line)
    return "\n".join(lines)


def anchors_of(document):
    return {anchor(h) for h in re.findall(r"^#+ (.*)$", prose_of(document), re.M)}


def main():
    top = pathlib.Path(sys.argv[1])
    documents = [top / "README.md"] + sorted((top / "doc").glob("*.md"))
    failures = 0
    for document in documents:
        prose = prose_of(document)
        for target in LINK.findall(prose):
            if re.match(r"[a-z]+:", target):
                continue
            path, _, fragment = target.partition("#")
            resolved = (document.parent / path).resolve() if path else document
            if not resolved.is_file():
                print(f"FAIL: {document.relative_to(top)} links {target}, which is not there")
                failures += 1
            elif fragment and resolved.suffix == ".md" and fragment not in anchors_of(resolved):
                print(f"FAIL: {document.relative_to(top)} links {target}, which no heading makes")
                failures += 1
    if failures:
        sys.exit(1)
    print(f"documents: the links of {len(documents)} documents lead somewhere")


main()
