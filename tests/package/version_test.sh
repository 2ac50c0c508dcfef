#!/usr/bin/env bash
# One version everywhere: the project's, what `meterlink --version` prints,
# the top entry of the Debian changelog and, when given, the built package.
#   version_test.sh VERSION METERLINK_COMMAND CHANGELOG [PACKAGE.deb]
set -uo pipefail
version=$1
failures=0
check() { # what got
  if [[ $2 != "$version" ]]; then
    echo "FAIL: $1 says '$2', the project is $version" >&2
    failures=$((failures + 1))
  fi
}
printed=$("$2" --version)
check "meterlink --version" "${printed#meterlink }"
check "$3" "$(sed -n '1s/^meterlink (\([^)]*\)).*/\1/p' "$3")"
if [[ $# -ge 4 ]]; then
  check "$4" "$(dpkg-deb -f "$4" Version)"
  check "the name $4" "$(basename "$4" | cut -d_ -f2)"
fi
((failures == 0)) || exit 1
echo "version: $version everywhere"
