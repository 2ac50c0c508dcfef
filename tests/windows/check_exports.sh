#!/usr/bin/env bash
# Reads the export table of every DLL of a Windows build and checks it: the
# 18 names with ordinals 1 to 18 and nothing else, the module name, the
# machine, imports from KERNEL32.dll and msvcrt.dll only, and the
# description ("tansy1.DLL") in the version resource.
#   check_exports.sh BUILD_DIR OBJDUMP MACHINE
# MACHINE is the file format objdump names: pei-i386 or pei-x86-64.
set -euo pipefail

build=$1
objdump=$2
machine=$3

expected="DLLFUNCTIONDIRECTORY 1
EA 2
NEA 3
EAD 4
NEAD 5
SA 6
NSA 7
SAD 8
NSAD 9
EB 10
NEB 11
SB 12
NSB 13
DETAIL 14
TITRE 15
PEAD 16
PSAD 17
WEP 18"

shopt -s nullglob
dlls=("$build"/bin/*.dll)
if [ ${#dlls[@]} -eq 0 ]; then
  echo "check_exports: no DLLs in $build/bin (run 'make windows')" >&2
  exit 1
fi

failures=0
fail() {
  echo "  FAILED $1"
  failures=$((failures + 1))
}

for dll in "${dlls[@]}"; do
  name=$(basename "$dll" .dll)
  echo "$dll"
  dump=$("$objdump" -p "$dll")

  grep -q "file format $machine\$" <<<"$dump" || fail "$name is not $machine"

  module=$(awk '$1 == "Name" && NF >= 3 { print $NF; exit }' <<<"$dump")
  want_module="$(tr '[:lower:]' '[:upper:]' <<<"$name").dll"
  [ "$module" = "$want_module" ] || fail "$name has module name '$module', expected '$want_module'"

  base=$(awk '/^Ordinal Base/ { print $3; exit }' <<<"$dump")
  # The name table lists each name with its ordinal less the base; newer
  # objdumps print the ordinal itself as "+base[ n]" too.
  exports=$(awk -v base="$base" '
    /^\[Ordinal\/Name Pointer\] Table/ { table = 1; next }
    table && /^[[:space:]]*$/ { table = 0 }
    table {
      line = $0
      if (match(line, /\+base\[ *[0-9]+\]/)) {
        ordinal = substr(line, RSTART, RLENGTH); gsub(/[^0-9]/, "", ordinal)
      } else {
        match(line, /\[ *[0-9]+\]/)
        ordinal = substr(line, RSTART, RLENGTH); gsub(/[^0-9]/, "", ordinal)
        ordinal += base
      }
      print $NF, ordinal
    }' <<<"$dump" | sort -k2,2n)
  if [ "$exports" != "$expected" ]; then
    fail "$name exports differ:"
    diff <(echo "$expected") <(echo "$exports") | sed 's/^/    /' || true
  fi
  # Every address in the export table belongs to a name: no ordinal-only
  # extras.
  count=$(awk '/Export Address Table[[:space:]]+[0-9a-fA-F]+$/ && !/Table Addresses/ { print $NF; exit }' <<<"$dump")
  [ "$((16#${count:-0}))" -eq 18 ] || fail "$name has $((16#${count:-0})) export addresses, expected 18"

  # Resource strings are UTF-16.
  strings -e l "$dll" | grep -qx "$name.DLL" || fail "$name has no description '$name.DLL'"

  imports=$(awk '/DLL Name:/ { print $3 }' <<<"$dump" | sort | tr '\n' ' ')
  [ "$imports" = "KERNEL32.dll msvcrt.dll " ] || fail "$name imports $imports"
done

if [ "$failures" -gt 0 ]; then
  echo "check_exports: $failures failures"
  exit 1
fi
echo "check_exports: ${#dlls[@]} DLLs of $build export exactly the 18 functions"
