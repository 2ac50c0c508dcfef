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


def main():
    top = pathlib.Path(sys.argv[1])
    documents = [top / "README.md"] + sorted((top / "doc").glob("*.md"))
    failures = 0
    for document in documents:
        text = document.read_text(encoding="utf-8")
        # Indented code holds commands, not links.
        prose = "\n".join(l for l in text.split("\n") if not l.startswith("    "))
        anchors = {anchor(h) for h in re.findall(r"^#+ (.*)$", prose, re.M)}
        for target in LINK.findall(prose):
            if re.match(r"[a-z]+:", target):
                continue
            path, _, fragment = target.partition("#")
            if path:
                resolved = (document.parent / path).resolve()
                if not resolved.is_file():
                    print(f"FAIL: {document.relative_to(top)} links {target}, which is not there")
                    failures += 1
            elif fragment not in anchors:
                print(f"FAIL: {document.relative_to(top)} links #{fragment}, which no heading makes")
                failures += 1
    if failures:
        sys.exit(1)
    print(f"documents: the links of {len(documents)} documents lead somewhere")


main()
