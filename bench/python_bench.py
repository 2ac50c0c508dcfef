#!/usr/bin/env python3
"""The Python module's log against the command's: readings a second of
Meter.log(interval=0) and of `meterlink log --interval 0` on one simulated
Metex M-3850, each from the seconds of its first and last rows. Goal: the
module keeps at least 0.95 of the command's rate. Adds its figures to the
benchmark's CSV.

    python_bench.py BUILD_DIR [BENCH.csv] [--seconds N]
"""

import argparse
import csv
import os
import subprocess
import sys
import tempfile

SECONDS = 8.0
GOAL = 0.95


def rate(seconds):
    if len(seconds) < 2 or seconds[-1] <= seconds[0]:
        return None
    return (len(seconds) - 1) / (seconds[-1] - seconds[0])


def command_rate(meterlink, duration):
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "log.csv")
        subprocess.run(
            [meterlink, "log", "tansy1", "--simulate", "--interval", "0",
             "--duration", str(duration), "--csv", path],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        )
        with open(path, newline="", encoding="utf-8") as f:
            rows = list(csv.DictReader(f))
    return rate([float(r["seconds"]) for r in rows])


def module_rate(duration):
    import meterlink

    with meterlink.open("tansy1", simulate=True) as meter:
        rows = list(meter.log(interval=0, duration=duration))
    return rate([m.seconds for m in rows])


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", help="the build directory")
    parser.add_argument("csv", nargs="?", help="the benchmark's CSV, to add the figures to")
    parser.add_argument("--seconds", type=float, default=SECONDS, help="length of each log")
    options = parser.parse_args(argv[1:])
    build, duration = options.build, options.seconds
    sys.path.insert(0, os.path.join(build, "python"))
    command = command_rate(os.path.join(build, "bin", "meterlink"), duration)
    module = module_rate(duration)
    ratio = module / command if module and command else None
    met = ratio is not None and ratio >= GOAL
    figures = [
        ("meterlink log --interval 0 rows/s", command, "1/s", "", None),
        ("Meter.log(interval=0) rows/s", module, "1/s", "", None),
        ("Meter.log / meterlink log", ratio, "", f">= {GOAL}", met),
    ]
    print(f"{'library':<8} {'figure':<36} {'value':>10} {'goal':<8} met")
    for name, value, unit, goal, ok in figures:
        shown = "-" if value is None else f"{value:.3f}"
        flag = "" if ok is None else ("yes" if ok else "NO")
        print(f"{'tansy1':<8} {name:<36} {shown:>10} {goal:<8} {flag}")
    if options.csv:
        with open(options.csv, "a", newline="", encoding="utf-8") as f:
            out = csv.writer(f)
            for name, value, unit, goal, ok in figures:
                out.writerow([
                    "tansy1", name, "" if value is None else f"{value:.6f}", unit, goal,
                    "" if ok is None else ("yes" if ok else "no"), "Python module",
                ])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
