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

find_wine() {
  for candidate in "$@"; do
    if [ -x "$candidate" ]; then echo "$candidate"; return 0; fi
    if command -v "$candidate" >/dev/null 2>&1; then command -v "$candidate"; return 0; fi
  done
  return 1
}
wine64=$(find_wine /usr/lib/wine/wine64 wine64) || { echo "run_wine_tests: wine64 is not installed" >&2; exit 1; }
wine32=$(find_wine /usr/lib/wine/wine) || wine32=""
wineserver=$(find_wine /usr/lib/wine/wineserver wineserver) || { echo "run_wine_tests: wineserver is not installed" >&2; exit 1; }
[ -x "$meterlink" ] || { echo "run_wine_tests: no $meterlink (run 'make' first)" >&2; exit 1; }

work="$win64_build/wine-run"
mkdir -p "$work"
# Headless and quiet, with everything Wine writes kept in the build tree; no
# download or menu entry.
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX="$win64_build/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=d;mshtml=d;winemenubuilder.exe=d"
export XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"

sims=()
cleanup() {
  for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
  "$wineserver" -k 2>/dev/null || true
}
trap cleanup EXIT

# The Wine server must not hold this script's output open after it ends.
start_server() { "$wineserver" -p </dev/null >/dev/null 2>&1 || true; }

ports="$work/ports"
mkdir -p "$ports"
ln -sfn /dev/null "$ports/com1"
ln -sfn /dev/null "$ports/com2"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "creating the Wine prefix $WINEPREFIX"
  start_server
  "$wine64" wineboot -i </dev/null >"$work/wineboot.log" 2>&1
  "$wineserver" -w
fi
if [ "$(readlink "$WINEPREFIX/dosdevices/com1" || true)" != "$ports/com1" ] ||
  [ "$(readlink "$WINEPREFIX/dosdevices/com2" || true)" != "$ports/com2" ]; then
  start_server
  for com in 1 2; do
    "$wine64" reg add 'HKLM\Software\Wine\Ports' /v "COM$com" /d "$ports/com$com" /f </dev/null >/dev/null 2>&1
  done
  # The next program finds the ports mapped once the server has restarted.
  "$wineserver" -k
fi
start_server

failures=0
fail() {
  echo "  FAILED $1"
  failures=$((failures + 1))
}

# start_sim COM METER SCENARIO: a simulator behind COMn; sets sim_pty.
start_sim() {
  local out="$work/sim$1.out"
  : >"$out"
  "$meterlink" sim "$2" "$3" >"$out" 2>&1 &
  sims+=($!)
  for _ in $(seq 100); do
    sim_pty=$(head -n 1 "$out")
    [ -n "$sim_pty" ] && break
    sleep 0.05
  done
  [ -c "$sim_pty" ] || { echo "run_wine_tests: simulator $2 $3 did not start: $(cat "$out")" >&2; exit 1; }
  ln -sfn "$sim_pty" "$ports/com$1"
}

stop_sims() {
  for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${sims[@]}"; do wait "$pid" 2>/dev/null || true; done
  sims=()
}

# check_line PTY BAUD STOPBITS LIBRARY: the settings the library left on the
# simulator's side of the line.
check_line() {
  local settings
  settings=" $(stty -F "$1" -a | tr ';\n' '  ') "
  local stop="-cstopb"
  [ "$3" = 2 ] && stop="cstopb"
  for want in "speed $2 baud" "$stop" -icanon -echo -icrnl -inlcr -igncr; do
    [[ "$settings" == *" $want "* ]] || fail "$4 left the line without '$want' (stty: $1)"
  done
}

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
    local first second
    first=$(awk -v m="$meter" '$3 == m && $2 == 1' <<<"$rows")
    second=$(awk -v m="$meter" '$3 == m && $2 == 2' <<<"$rows")
    [ -n "$first" ] && [ -n "$second" ] || { fail "$meter needs a COM1 and a COM2 library"; continue; }
    read -r name1 _ _ scenario1 baud stops <<<"$first"
    read -r name2 _ _ scenario2 _ _ <<<"$second"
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
