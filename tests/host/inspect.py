#!/usr/bin/env python3
"""Reads the command's JSON and SVG with standard parsers and prints what
the tests check, one fact a line."""
import json
import math
import re
import sys
import xml.etree.ElementTree as ET

SVG = "{http://www.w3.org/2000/svg}"


def show_json(text):
    data = json.loads(text)
    if isinstance(data, list):
        print(f"objects={len(data)}")
        for item in data:
            show_object(item)
    else:
        show_object(data)


def show_object(data):
    for key in ("library", "path", "title", "port", "device", "time"):
        print(f"{key}={data[key]}")
    value = "" if data["value"] is None else repr(data["value"])
    print(f"measurement={value}|{data['unit']}|{data['coupling']}|{data['status']}")
    for c in data["channels"]:
        value = "" if c["value"] is None else repr(c["value"])
        print(f"{c['channel']}|{value}|{c['name']}|{c['status']}")


def show_svg(path):
    root = ET.parse(path).getroot()
    print(f"root={root.tag}")
    circles = root.iter(SVG + "circle")
    classes = [c.get("class") for c in circles]
    print(f"readings={classes.count('reading')}")
    print(f"missing={classes.count('missing')}")
    print(f"polylines={len(list(root.iter(SVG + 'polyline')))}")
    print(f"title={root.find(SVG + 'title').text}")
    for t in root.iter(SVG + "text"):
        print(f"text={''.join(t.itertext())}")
    # The unit of each panel's axis, top to bottom.
    for t in root.iter(SVG + "text"):
        if t.get("class") == "unit":
            print(f"panel={''.join(t.itertext())}")
    # Each line: its series, its unit, its points and the span of their y.
    for line in root.iter(SVG + "polyline"):
        ys = [float(p.split(",")[1]) for p in line.get("points").split()]
        print(f"line={line.get('data-series')}|{line.get('data-unit')}|{len(ys)}"
              f"|{min(ys):.1f}|{max(ys):.1f}")
    # Each line's width along the time axis, in pixels.
    for line in root.iter(SVG + "polyline"):
        xs = [float(p.split(",")[0]) for p in line.get("points").split()]
        print(f"xspan={line.get('data-series')}|{line.get('data-unit')}|{max(xs) - min(xs):.1f}")
    for c in root.iter(SVG + "circle"):
        if c.get("class") == "missing":
            print(f"hollow={''.join(c.itertext())}")
    # Every coordinate a number a renderer can use.
    numeric = ("x", "y", "x1", "x2", "y1", "y2", "cx", "cy", "r", "width", "height",
               "points", "transform")
    bad = 0
    for e in root.iter():
        for key in numeric:
            for n in re.findall(r"nan|inf|[-+]?[0-9.]+(?:e[-+]?[0-9]+)?", e.get(key, ""), re.I):
                if not math.isfinite(float(n)):
                    bad += 1
    print(f"nonfinite={bad}")


def show_json_lines(path):
    """Each line of `log --json` parsed alone: its seconds, then a meter a
    line, each followed by its channels."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    if lines[-1] != "":
        sys.exit("the last line has no line break")
    for line in lines[:-1]:
        row = json.loads(line)
        print(f"row={row['seconds']:.3f}|{row['time']}")
        for m in row["meters"]:
            value = "" if m["value"] is None else repr(m["value"])
            print(f"meter={m['library']}|{value}|{m['unit']}|{m['coupling']}|{m['status']}")
            for r in m.get("channels", []):
                value = "" if r["value"] is None else repr(r["value"])
                print(f"{m['library']}|{r['channel']}|{value}|{r['name']}|{r['status']}")


def show_summary(path):
    """The summary of `log --summary`: a line a meter and a line a unit."""
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    print(f"rows={data['rows']}")
    print(f"seconds={data['seconds']:.1f}")
    for m in data["meters"]:
        statuses = ",".join(f"{k}:{v}" for k, v in m["statuses"].items())
        print(f"meter={m['library']}|{m['readings']}|{m['not_ok']}|{statuses}")
        for u in m["units"]:
            print(f"unit={m['library']}|{u['unit']}|{u['coupling']}|{u['readings']}"
                  f"|{u['min']!r}|{u['max']!r}|{u['mean']:.6g}|{u['last']!r}")


if __name__ == "__main__":
    if sys.argv[1] == "json":
        show_json(sys.stdin.read() if len(sys.argv) < 3 else open(sys.argv[2]).read())
    elif sys.argv[1] == "jsonl":
        show_json_lines(sys.argv[2])
    elif sys.argv[1] == "summary":
        show_summary(sys.argv[2])
    else:
        show_svg(sys.argv[2])
