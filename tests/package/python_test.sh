#!/usr/bin/env bash
# The installed Python module: Debian's Python imports the package's copy,
# which finds the installed libraries, and the module's tests pass against
# it, the pytest plugin loaded by its entry point.
#   python_test.sh INSTALLED_LIBRARY_DIR TESTS_DIR
set -euo pipefail
libraries=$1
tests=$(cd "$2" && pwd)
# Away from the tree, so that nothing but the installed package is found.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export PYTHONDONTWRITEBYTECODE=1
unset PYTHONPATH
/usr/bin/python3 - "$libraries" <<'PY'
import sys

import meterlink

assert meterlink.__file__.startswith("/usr/lib/python3/dist-packages/meterlink/"), meterlink.__file__
found = meterlink.libraries()
assert [lib.name for lib in found] == ["tansy1", "tansy2", "sorel1", "sorel2", "vireo1", "vireo2"], found
assert all(lib.path.startswith(sys.argv[1] + "/") for lib in found), found
with meterlink.open("tansy1", simulate=True) as meter:
    assert meter.read().ok
print("python3-meterlink: the installed module reads the installed libraries")
PY
status=0
/usr/bin/python3 -m pytest -p no:cacheprovider -q -rs "$tests" || status=$?
# 5: pytest collected nothing, which would pass no test at all.
if [ "$status" -eq 5 ]; then
  echo "FAIL: pytest found no tests in $tests" >&2
  exit 1
fi
exit "$status"
