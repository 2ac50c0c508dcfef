#!/usr/bin/env python3
"""Runs the test suite with ctest and tells it briefly: a line per test
program, every skipped test with its reason, every failure in full, and the
totals. ctest's own output goes to BUILD/ctest.log.

  run_suite.py BUILD JOBS [CTEST ARGUMENTS...]
  run_suite.py --report BUILD   (the report of the last run, without running)
"""
import collections
import json
import os
import re
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

INTERPRETERS = {"python3", "python", "bash", "sh", "env"}


def program_of(command):
    """The test program of a ctest command: the script an interpreter runs,
    else the executable."""
    names = [os.path.basename(c) for c in command]
    for name in names:
        if name not in INTERPRETERS and not name.startswith("-"):
            return name
    return names[0] if names else "?"


def programs(build):
    listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                             capture_output=True, text=True, check=True).stdout
    owner = {}
    for t in json.loads(listing)["tests"]:
        program = program_of(t.get("command", []))
        # A test that cmake stands in for (a message where a tool is
        # missing) goes by its own name's first part.
        owner[t["name"]] = t["name"].split(".")[0] if program == "cmake" else program
    return owner


def short_name(name):
    # gtest's parameter dump after the name says nothing a reader needs.
    return name.split("  # GetParam()")[0]


def skip_reason(output):
    """What a skipped test said: gtest's message after "Skipped", or the
    last line a script printed."""
    match = re.search(r"^(\S+:\d+): Skipped\n(.*?)\n\[  SKIPPED \]", output, re.M | re.S)
    if match:
        reason = " ".join(match.group(2).split()) or "no reason given"
        return f"{reason} ({match.group(1).split('/tests/')[-1]})"
    lines = [l for l in output.strip().split("\n") if l.strip()]
    return lines[-1].strip() if lines else "no reason given"


def report(build, junit, seconds, out):
    owner = programs(build)
    root = ET.parse(junit).getroot()
    cases = root.findall("testcase")
    if seconds is None:
        seconds = float(root.get("time") or 0)
    per = collections.OrderedDict()
    skipped, failed = [], []
    for case in cases:
        name = case.get("name")
        program = owner.get(name, owner.get(short_name(name), "?"))
        counts = per.setdefault(program, {"passed": 0, "skipped": 0, "failed": 0, "time": 0.0})
        counts["time"] += float(case.get("time") or 0)
        output = case.findtext("system-out") or ""
        if case.find("skipped") is not None or case.get("status") == "notrun":
            counts["skipped"] += 1
            skipped.append((program, short_name(name), skip_reason(output)))
        elif case.find("failure") is not None or case.get("status") == "fail":
            counts["failed"] += 1
            failed.append((program, short_name(name), output))
        else:
            counts["passed"] += 1
    width = max([len(p) for p in per] + [10])
    for program in sorted(per):
        c = per[program]
        parts = [f"{c['passed']} passed"]
        if c["skipped"]:
            parts.append(f"{c['skipped']} skipped")
        if c["failed"]:
            parts.append(f"{c['failed']} FAILED")
        out.write(f"{program:<{width}}  {', '.join(parts):<28} {c['time']:6.1f} s\n")
    for program, name, reason in skipped:
        out.write(f"skipped: {name} ({program}): {reason}\n")
    for program, name, output in failed:
        out.write(f"\n---- FAILED: {name} ({program})\n{output.rstrip()}\n")
    total = {k: sum(c[k] for c in per.values()) for k in ("passed", "skipped", "failed")}
    out.write(f"{len(cases)} tests: {total['passed']} passed, {total['skipped']} skipped, "
              f"{total['failed']} failed, in {seconds:.0f} s\n")
    return total["failed"] == 0


def run(build, jobs, extra):
    junit = os.path.join(build, "test-results.xml")
    log_path = os.path.join(build, "ctest.log")
    if os.path.exists(junit):
        os.remove(junit)
    tty = sys.stdout.isatty()
    start = time.monotonic()
    with open(log_path, "w", encoding="utf-8", errors="replace") as log:
        ctest = subprocess.Popen(["ctest", "--test-dir", build, "-j", jobs, "--output-junit",
                                  os.path.abspath(junit), *extra],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                 errors="replace")
        for line in ctest.stdout:
            log.write(line)
            progress = re.match(r"\s*(\d+)/(\d+) Test", line)
            if tty and progress:
                sys.stdout.write(f"\rtesting: {progress.group(1)} of {progress.group(2)}")
                sys.stdout.flush()
        code = ctest.wait()
    if tty:
        sys.stdout.write("\r\x1b[K")
    seconds = time.monotonic() - start
    if not os.path.exists(junit):
        # ctest stopped before it ran the tests: what it said is the news.
        with open(log_path, encoding="utf-8", errors="replace") as log:
            sys.stdout.write(log.read())
        return 1
    ok = report(build, junit, seconds, sys.stdout)
    if not ok or code != 0:
        print(f"ctest's whole output: {log_path}")
    return 0 if ok and code == 0 else 1


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "--report":
        build = sys.argv[2]
        sys.exit(0 if report(build, os.path.join(build, "test-results.xml"), None, sys.stdout) else 1)
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    sys.exit(run(sys.argv[1], sys.argv[2], sys.argv[3:]))


main()
