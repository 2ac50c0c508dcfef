#!/usr/bin/env bash
# The six driver libraries bring no C++ runtime: each needs only the C
# library (libc and libm), refers to no symbol version of the C++ runtime or
# libgcc, and has no SONAME, being a plugin loaded by path.
#   libraries_test.sh LIBRARY_DIR
set -uo pipefail
dir=$1
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

for library in tansy1 tansy2 sorel1 sorel2 vireo1 vireo2; do
  file=$dir/$library.so
  if [[ ! -f $file ]]; then
    fail "$file is missing"
    continue
  fi
  dynamic=$(readelf -d "$file") || fail "readelf cannot read $file"
  while read -r needed; do
    case $needed in
      libc.so.6 | libm.so.6) ;;
      *) fail "$library.so needs $needed" ;;
    esac
  done < <(sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' <<<"$dynamic")
  grep -q '(SONAME)' <<<"$dynamic" && fail "$library.so has a SONAME"
  versions=$(nm -D -u "$file" | grep -E '@(GLIBCXX|CXXABI|GCC)_' | tr '\n' ' ')
  [[ -z $versions ]] || fail "$library.so refers to the C++ runtime or libgcc: $versions"
done

((failures == 0)) || exit 1
echo "libraries: six, each needing only the C library"
