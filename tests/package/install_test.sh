#!/usr/bin/env bash
# `make install PREFIX=...` puts every file where the package puts it, under
# the prefix, and the installed command finds its libraries there.
#   install_test.sh CMAKE BUILD_DIR LIBRARY_DIR_UNDER_PREFIX
set -uo pipefail
cmake=$1
build=$2
libraries=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null || exit 1

failures=0
for file in bin/meterlink share/man/man1/meterlink.1 share/bash-completion/completions/meterlink \
  share/doc/meterlink/README.md share/doc/meterlink/LICENSE \
  "$libraries"/{tansy1,tansy2,sorel1,sorel2,vireo1,vireo2}.so; do
  if [[ ! -f $prefix/$file ]]; then
    echo "FAIL: no PREFIX/$file" >&2
    failures=$((failures + 1))
  fi
done
out=$("$prefix/bin/meterlink" info vireo2 --simulate) || failures=$((failures + 1))
[[ $out == *"$prefix/$libraries/vireo2.so"* ]] || {
  echo "FAIL: the installed command did not load $prefix/$libraries/vireo2.so" >&2
  failures=$((failures + 1))
}
python3 "$(dirname "$0")/doc_links_test.py" "$prefix/share/doc/meterlink" || failures=$((failures + 1))
((failures == 0)) || exit 1
echo "install: every file in place"
