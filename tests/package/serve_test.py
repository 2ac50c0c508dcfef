#!/usr/bin/env python3
"""The installed command's live page: served with the chart library that the
package depends on, from its installed files.

    serve_test.py /usr/bin/meterlink"""

import subprocess
import sys
import urllib.request

command = sys.argv[1]
serve = subprocess.Popen([command, "serve", "tansy1", "--simulate", "--listen", "127.0.0.1:0"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
try:
    url = serve.stdout.readline().strip()
    failures = []
    for path, needle in [("", "<title>meterlink</title>"), ("chart.js", "Chart.js"),
                         ("app.js", "EventSource")]:
        with urllib.request.urlopen(url + path, timeout=10) as response:
            body = response.read().decode("utf-8", "replace")
        if response.status != 200 or needle not in body:
            failures.append(f"{url}{path}: {response.status}, no {needle!r}")
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        sys.exit(1)
    print(f"serve: the page, its script and the installed chart library at {url}")
finally:
    serve.terminate()
    serve.wait(timeout=20)
