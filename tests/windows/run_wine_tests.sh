#!/usr/bin/env bash
# Runs the Windows DLLs under Wine against the Linux meter simulators, as a
# Windows host on a machine with the meters on COM1 and COM2 would.
#   run_wine_tests.sh LINUX_BUILD WIN32_BUILD WIN64_BUILD
# For each meter: its COM1 library reads a simulator while its COM2 library
# meets a silent one, then the other way round. After each run the
# simulators' pseudo-terminals must show the line settings the library set.
# The 64-bit DLLs run under wine64; the 32-bit ones under the 32-bit Wine
# when it is installed (it needs the i386 architecture), else they get the
# export checks only.
#
# The Wine prefix lives in WIN64_BUILD/wine-prefix and is reused (creating
# one takes about 10 s). Its COM1 and COM2 point at two symbolic links in the
# build tree, which each run points at that run's simulators: the registry
# and the Wine server are touched only when the prefix is new.
set -euo pipefail

linux_build=$(realpath "$1")
win32_build=$(realpath "$2")
win64_build=$(realpath "$3")
meterlink="$linux_build/bin/meterlink"
exe_name=meterlink_wine_test.exe

# shellcheck source=tests/windows/wine_env.sh
source "$(dirname "$0")/wine_env.sh"
wine64=$(wine_find /usr/lib/wine/wine64 wine64) || { echo "run_wine_tests: wine64 is not installed" >&2; exit 1; }
wine32=$(wine_find /usr/lib/wine/wine) || wine32=""
wineserver=$(wine_find /usr/lib/wine/wineserver wineserver) || { echo "run_wine_tests: wineserver is not installed" >&2; exit 1; }
[ -x "$meterlink" ] || { echo "run_wine_tests: no $meterlink (run 'make' first)" >&2; exit 1; }
wine_setup "$wine64" "$win64_build"

# run_exe WINE EXE ARGS...: runs the test program, its output indented.
run_exe() {
  local wine=$1 exe=$2
  shift 2
  local status=0
  timeout 300 "$wine" "$exe" "$@" </dev/null >"$work/exe.out" 2>&1 || status=$?
  tr -d '\r' <"$work/exe.out" | sed 's/^/  /'
  [ "$status" -eq 0 ] || fail "$(basename "$exe") $* exited with $status"
}

# run_all WINE BUILD: every library of the build against the simulators.
run_all() {
  local wine=$1 exe="$2/bin/$exe_name"
  local rows
  rows=$("$wine" "$exe" list </dev/null 2>/dev/null | tr -d '\r')
  [ -n "$rows" ] || { fail "$exe list printed nothing"; return; }

  echo "$exe: the Win32 backend"
  start_sim 1 m3850 volts
  run_exe "$wine" "$exe" platform
  stop_sims

  local meters
  meters=$(awk '{ print $3 }' <<<"$rows" | awk '!seen[$0]++')
  for meter in $meters; do
    local first second more1 more2
    first=$(awk -v m="$meter" '$3 == m && $2 == 1' <<<"$rows")
    second=$(awk -v m="$meter" '$3 == m && $2 == 2' <<<"$rows")
    [ -n "$first" ] && [ -n "$second" ] || { fail "$meter needs a COM1 and a COM2 library"; continue; }
    read -r name1 _ _ scenario1 baud stops more1 <<<"$first"
    read -r name2 _ _ scenario2 _ _ more2 <<<"$second"
    local pty1 pty2
    for turn in 1 2; do
      if [ "$turn" = 1 ]; then
        start_sim 1 "$meter" "$scenario1"; pty1=$sim_pty
        start_sim 2 "$meter" silent; pty2=$sim_pty
        echo "$exe: $name1 reads, $name2 meets a silent meter"
        run_exe "$wine" "$exe" "$name1=$scenario1" "$name2=silent"
      else
        start_sim 1 "$meter" silent; pty1=$sim_pty
        start_sim 2 "$meter" "$scenario2"; pty2=$sim_pty
        echo "$exe: $name1 meets a silent meter, $name2 reads"
        run_exe "$wine" "$exe" "$name1=silent" "$name2=$scenario2"
      fi
      check_line "$pty1" "$baud" "$stops" "$name1"
      check_line "$pty2" "$baud" "$stops" "$name2"
      stop_sims
    done
    # The further scenarios of the table, the k-th of each library together.
    local k
    for k in 1 2; do
      local s1 s2 args=()
      s1=$(awk -F, -v k="$k" '{ print $k }' <<<"$more1")
      s2=$(awk -F, -v k="$k" '{ print $k }' <<<"$more2")
      [ "$s1" = "-" ] && s1=""
      [ "$s2" = "-" ] && s2=""
      [ -n "$s1$s2" ] || continue
      start_sim 1 "$meter" "${s1:-silent}"
      start_sim 2 "$meter" "${s2:-silent}"
      [ -n "$s1" ] && args+=("$name1=$s1")
      [ -n "$s2" ] && args+=("$name2=$s2")
      echo "$exe: ${args[*]}"
      run_exe "$wine" "$exe" "${args[@]}"
      stop_sims
    done
  done
}

run_all "$wine64" "$win64_build"
if [ -n "$wine32" ] && "$wine32" "$win32_build/bin/$exe_name" list </dev/null >/dev/null 2>&1; then
  run_all "$wine32" "$win32_build"
else
  echo "run_wine_tests: no 32-bit Wine here; the 32-bit DLLs had the export checks only"
fi

if [ "$failures" -gt 0 ]; then
  echo "run_wine_tests: $failures failures"
  exit 1
fi
echo "run_wine_tests: all passed"
