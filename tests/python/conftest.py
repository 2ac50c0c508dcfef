"""Shared pieces of the Python module's tests.

They run against whichever meterlink the interpreter imports: the build
tree's (PYTHONPATH=build/python, as `make test` sets it) or the installed
package's.
"""

import os
import subprocess
import sys

import pytest


def run_python(code, timeout=60, **kwargs):
    """Runs code in a fresh interpreter with this one's module path."""
    return subprocess.run(
        [sys.executable, "-c", code],
        capture_output=True,
        text=True,
        timeout=timeout,
        env=dict(os.environ),
        **kwargs,
    )


@pytest.fixture
def broken_library():
    """A library whose function directory is wrong, where the build tree has one."""
    path = os.environ.get("METERLINK_TEST_BROKEN_LIBRARY")
    if not path:
        pytest.skip("no broken library outside the build tree")
    return path
