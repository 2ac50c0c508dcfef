#!/usr/bin/env python3
"""Every subcommand that `meterlink --help` lists, every option, long and
short, that `meterlink SUBCOMMAND --help` shows, and every scenario that
`meterlink sim --list` lists, is in the man page, in bold as the page writes
its options, so the two cannot drift apart.

    man_options_test.py MAN_PAGE METERLINK_COMMAND
"""
import re
import subprocess
import sys


def help_text(command, *args):
    result = subprocess.run([command, *args, "--help"], capture_output=True, text=True, timeout=30)
    if result.returncode != 0:
        sys.exit(f"{command} {' '.join(args)} --help ended with {result.returncode}: {result.stderr}")
    return result.stdout


def subcommands(overview):
    """The names under "Subcommands:" up to the next blank line."""
    names, inside = [], False
    for line in overview.splitlines():
        if line.strip() == "Subcommands:":
            inside = True
        elif inside and not line.strip():
            break
        elif inside:
            names.append(line.split()[0])
    return names


def main():
    page_path, command = sys.argv[1], sys.argv[2]
    with open(page_path, encoding="utf-8") as f:
        page = f.read()
    # The words the page sets in bold: \fB...\fR, and their parts before '='.
    bold = set()
    for text in re.findall(r"\\fB(.*?)\\f[RIP]", page):
        text = text.replace("\\-", "-").replace("\\&", "")
        bold.add(text)
        bold.add(text.split("=")[0])
        bold.update(text.split())

    overview = help_text(command)
    names = subcommands(overview)
    if not names:
        sys.exit("meterlink --help lists no subcommands")
    missing = []
    for name in names:
        if name not in bold:
            missing.append(f"subcommand {name}")
    for name in [None, *names]:
        shown = overview if name is None else help_text(command, name)
        for option in sorted(set(re.findall(r"(?<![\w-])(--[a-z][a-z0-9-]*)", shown))):
            if option not in bold:
                missing.append(f"{option} (from meterlink {name or ''} --help)")
        # The short forms as the option list gives them: "-p,--port".
        for option in sorted(set(re.findall(r"^  (-[a-zA-Z]),--", shown, re.M))):
            if option not in bold:
                missing.append(f"{option} (from meterlink {name or ''} --help)")
    listed = subprocess.run([command, "sim", "--list"], capture_output=True, text=True, timeout=30)
    if listed.returncode != 0 or not listed.stdout:
        sys.exit(f"meterlink sim --list ended with {listed.returncode}: {listed.stderr}")
    # The page's text without the escapes roff puts in it.
    text = page.replace("\\-", "-").replace("\\&", "")
    for line in listed.stdout.splitlines():
        meter, scenario, shows = line.split(None, 2)
        if scenario not in bold or shows not in text:
            missing.append(f"scenario {scenario} of {meter} and what it shows")
    if missing:
        sys.exit(f"not in the man page {page_path}: " + "; ".join(missing))
    print(f"man page: {len(names)} subcommands and their options present")


main()
