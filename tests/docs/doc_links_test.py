#!/usr/bin/env python3
"""Every relative link in the project's documents leads somewhere.

    doc_links_test.py SOURCE_DIR     checks README.md, docs/**/*.md and bench/README.md
    doc_links_test.py --self-check   checks the checker on documents made for it

A relative link (Markdown `[text](target)`, `![alt](target)`, a reference definition
`[name]: target`, or an HTML `src=`/`href=`) must name a file or folder that exists inside the
source tree; a `#anchor` must name a heading of the Markdown file it points to (as the heading's
web anchor is spelt: lower case, punctuation dropped, spaces as hyphens). Links with a scheme
(https:, mailto:) are not followed. Code blocks and code spans are not links.
Prints one line per broken link, naming the file, the line and the link, and exits 1.
"""

import os
import re
import sys
import tempfile
import urllib.parse

INLINE_LINK = re.compile(r"\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE_DEFINITION = re.compile(r"^ {0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s|$)")
HTML_LINK = re.compile(r"\b(?:src|href)\s*=\s*\"([^\"]+)\"", re.IGNORECASE)
CODE_SPAN = re.compile(r"(`+)(?:(?!\1).)+?\1")
FENCE = re.compile(r"^ {0,3}(```|~~~)")
HEADING = re.compile(r"^ {0,3}#{1,6}\s+(.*?)\s*#*\s*$")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def prose_lines(text):
    """(line number, line) of every line outside code blocks, code spans blanked out."""
    in_fence = False
    previous_blank_or_code = True
    for number, line in enumerate(text.splitlines(), start=1):
        if FENCE.match(line):
            in_fence = not in_fence
            previous_blank_or_code = True
            continue
        if in_fence:
            continue
        blank = not line.strip()
        indented_code = not blank and line.startswith(("    ", "\t")) and previous_blank_or_code
        previous_blank_or_code = blank or indented_code
        if blank or indented_code:
            continue
        yield number, CODE_SPAN.sub("", line)


def anchor_of(heading):
    text = CODE_SPAN.sub(lambda match: match.group(0).strip("`"), heading)
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)  # a link in a heading keeps its text
    text = text.strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors_of(path):
    """The web anchors of a Markdown file's headings; a repeated one gets -1, -2, ..."""
    anchors = set()
    seen = {}
    in_fence = False
    with open(path, encoding="utf-8") as document:
        for line in document.read().splitlines():
            if FENCE.match(line):
                in_fence = not in_fence
                continue
            match = None if in_fence else HEADING.match(line)
            if not match:
                continue
            anchor = anchor_of(match.group(1))
            count = seen.get(anchor, 0)
            seen[anchor] = count + 1
            anchors.add(anchor if count == 0 else f"{anchor}-{count}")
    return anchors


def links_of(text):
    for number, line in prose_lines(text):
        for pattern in (INLINE_LINK, REFERENCE_DEFINITION, HTML_LINK):
            for match in pattern.finditer(line):
                yield number, match.group(1)


def broken_links(root, documents):
    root = os.path.realpath(root)
    problems = []
    checked = 0
    for document in documents:
        path = os.path.join(root, document)
        with open(path, encoding="utf-8") as handle:
            text = handle.read()
        for number, link in links_of(text):
            if SCHEME.match(link):
                continue
            checked += 1
            where = f"{document}:{number}: link '{link}'"
            target, _, anchor = urllib.parse.unquote(link).partition("#")
            target_path = os.path.realpath(os.path.join(os.path.dirname(path), target)) \
                if target else path
            if target_path != root and not target_path.startswith(root + os.sep):
                problems.append(f"{where} leads out of the source tree")
                continue
            if not os.path.exists(target_path):
                problems.append(f"{where}: no such file {os.path.relpath(target_path, root)}")
                continue
            if anchor:
                if not target_path.endswith(".md") or os.path.isdir(target_path):
                    problems.append(f"{where}: an anchor on a file that is not Markdown")
                elif anchor not in anchors_of(target_path):
                    problems.append(f"{where}: no heading #{anchor} in "
                                    f"{os.path.relpath(target_path, root)}")
    return problems, checked


def project_documents(root):
    documents = ["README.md", os.path.join("bench", "README.md")]
    for folder, _, files in os.walk(os.path.join(root, "docs")):
        documents += [os.path.relpath(os.path.join(folder, name), root)
                      for name in sorted(files) if name.endswith(".md")]
    missing = [document for document in documents
               if not os.path.isfile(os.path.join(root, document))]
    return documents, missing


def check_tree(root):
    documents, missing = project_documents(root)
    if missing:
        print("FAIL: missing documents: " + ", ".join(missing), file=sys.stderr)
        return 1
    problems, checked = broken_links(root, documents)
    for problem in problems:
        print(f"FAIL: {problem}", file=sys.stderr)
    if problems:
        return 1
    if checked == 0:
        print("FAIL: no relative links found; the link pattern no longer matches", file=sys.stderr)
        return 1
    print(f"{checked} relative links in {len(documents)} documents resolve")
    return 0


SELF_CHECK_README = """# Top

![picture](docs/picture.png)
[page](docs/page.md) and [its part](docs/page.md#a-part-with-code) and [here](#top).
[gone](docs/gone.md) and [wrong part](docs/page.md#no-such-part)
<img src="docs/missing.png" alt="x">
[escape](../outside.md)

    [in a code block](docs/not-checked.md)

`[in a code span](docs/not-checked-either.md)`
[web](https://example.invalid/x.md)
"""

SELF_CHECK_PAGE = """# Page

## A part, with `code`

[back](../README.md#top) and [dup](#page-1)

## Page
"""


def self_check():
    """The checker must find exactly the broken links of a tree made for it."""
    expected = [
        "README.md:5: link 'docs/gone.md': no such file docs/gone.md",
        "README.md:5: link 'docs/page.md#no-such-part': no heading #no-such-part in docs/page.md",
        "README.md:6: link 'docs/missing.png': no such file docs/missing.png",
        "README.md:7: link '../outside.md' leads out of the source tree",
    ]
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "docs"))
        os.makedirs(os.path.join(root, "bench"))
        files = {"README.md": SELF_CHECK_README, "docs/page.md": SELF_CHECK_PAGE,
                 "docs/picture.png": "", "bench/README.md": "# Bench\n\n[up](../README.md)\n"}
        for name, text in files.items():
            with open(os.path.join(root, name), "w", encoding="utf-8") as handle:
                handle.write(text)
        documents, missing = project_documents(root)
        problems, checked = broken_links(root, documents)
    failures = []
    if missing:
        failures.append(f"documents not found: {missing}")
    if sorted(problems) != sorted(expected):
        failures.append("reported:\n  " + "\n  ".join(problems) +
                        "\nexpected:\n  " + "\n  ".join(expected))
    if checked != 11:
        failures.append(f"checked {checked} relative links, expected 11")
    for failure in failures:
        print(f"FAIL: {failure}", file=sys.stderr)
    if failures:
        return 1
    print("the checker finds the broken links it was given and passes the good ones")
    return 0


def main(arguments):
    if arguments == ["--self-check"]:
        return self_check()
    if len(arguments) == 1:
        return check_tree(arguments[0])
    print("usage: doc_links_test.py SOURCE_DIR | --self-check", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
