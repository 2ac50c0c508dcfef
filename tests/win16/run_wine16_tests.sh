#!/usr/bin/env bash
# Runs the 16-bit DLLs under the 32-bit Wine's Windows 3.x layer against the
# Linux meter simulators, as a Windows 3.x host with the meters on COM1 and
# COM2 would.
#   run_wine16_tests.sh LINUX_BUILD WIN32_BUILD WIN16_BUILD
# For each meter: its COM1 library reads a simulator while its COM2 library
# meets a silent one, then the other way round; the simulators'
# pseudo-terminals must then show the line settings the library set. The
# driving program is the Win32 meterlink_wine16_test.exe.
#
# The Wine prefix (32-bit) lives in WIN16_BUILD/wine-prefix and is reused;
# its COM1 and COM2 point at two symbolic links that each run points at that
# run's simulators. Wine's 16-bit CloseComm puts the port's earlier settings
# back, so the line is looked at while each library holds it: the program
# leaves NAME.held in a folder and waits for NAME.checked.
set -euo pipefail

linux_build=$(realpath "$1")
win32_build=$(realpath "$2")
win16_build=$(realpath "$3")
meterlink="$linux_build/bin/meterlink"
exe="$win32_build/bin/meterlink_wine16_test.exe"

# shellcheck source=tests/win16/wine16_env.sh
source "$(dirname "$0")/wine16_env.sh"
wine16_setup "$win16_build"
for dll in call16 sorel1 sorel2 tansy1 tansy2 vireo1 vireo2; do
  [ -f "$win16_build/$dll.dll" ] || { echo "run_wine16_tests: no $win16_build/$dll.dll (run 'make win16' first)" >&2; exit 1; }
done
[ -x "$meterlink" ] || { echo "run_wine16_tests: no $meterlink (run 'make' first)" >&2; exit 1; }
[ -f "$exe" ] || { echo "run_wine16_tests: no $exe (run 'make windows' first)" >&2; exit 1; }

# run_exe NAME1 PTY1 NAME2 PTY2 BAUD STOPS ARGS...: runs the program, looks
# at each library's line while it holds it, and indents the output.
run_exe() {
  local name1=$1 pty1=$2 name2=$3 pty2=$4 baud=$5 stops=$6
  shift 6
  local hold="$work/hold"
  rm -rf "$hold"
  mkdir -p "$hold"
  timeout 300 "$wine32" "$exe" "$directory" --hold "Z:${hold//\//\\}" "$@" </dev/null >"$work/exe.out" 2>&1 &
  local pid=$! seen=""
  while kill -0 "$pid" 2>/dev/null; do
    for pair in "$name1:$pty1" "$name2:$pty2"; do
      local name=${pair%%:*} pty=${pair#*:}
      if [ -f "$hold/$name.held" ]; then
        check_line "$pty" "$baud" "$stops" "$name"
        rm -f "$hold/$name.held"
        : >"$hold/$name.checked"
        seen+=" $name"
      fi
    done
    sleep 0.05
  done
  local status=0
  wait "$pid" || status=$?
  tr -d '\r' <"$work/exe.out" | sed 's/^/  /'
  [ "$status" -eq 0 ] || fail "$(basename "$exe") $* exited with $status"
  for name in "$name1" "$name2"; do
    [[ " $seen " == *" $name "* ]] || fail "$name never held its line for a look"
  done
}

rows=$("$wine32" "$exe" list </dev/null 2>/dev/null | tr -d '\r')
[ -n "$rows" ] || { echo "run_wine16_tests: $exe list printed nothing" >&2; exit 1; }
meters=$(awk '{ print $3 }' <<<"$rows" | awk '!seen[$0]++')
for meter in $meters; do
  first=$(awk -v m="$meter" '$3 == m && $2 == 1' <<<"$rows")
  second=$(awk -v m="$meter" '$3 == m && $2 == 2' <<<"$rows")
  [ -n "$first" ] && [ -n "$second" ] || { fail "$meter needs a COM1 and a COM2 library"; continue; }
  read -r name1 _ _ scenario1 baud stops more1 <<<"$first"
  read -r name2 _ _ scenario2 _ _ more2 <<<"$second"
  for turn in 1 2; do
    if [ "$turn" = 1 ]; then
      start_sim 1 "$meter" "$scenario1"; pty1=$sim_pty
      start_sim 2 "$meter" silent; pty2=$sim_pty
      echo "16-bit $name1 reads, $name2 meets a silent meter"
      run_exe "$name1" "$pty1" "$name2" "$pty2" "$baud" "$stops" "$name1=$scenario1" "$name2=silent"
    else
      start_sim 1 "$meter" silent; pty1=$sim_pty
      start_sim 2 "$meter" "$scenario2"; pty2=$sim_pty
      echo "16-bit $name1 meets a silent meter, $name2 reads"
      run_exe "$name1" "$pty1" "$name2" "$pty2" "$baud" "$stops" "$name1=silent" "$name2=$scenario2"
    fi
    stop_sims
  done
  # The further scenarios of the table, the k-th of each library together:
  # the readings alone, so no line is looked at.
  for k in 1 2; do
    s1=$(awk -F, -v k="$k" '{ print $k }' <<<"$more1")
    s2=$(awk -F, -v k="$k" '{ print $k }' <<<"$more2")
    [ "$s1" = "-" ] && s1=""
    [ "$s2" = "-" ] && s2=""
    [ -n "$s1$s2" ] || continue
    args=()
    start_sim 1 "$meter" "${s1:-silent}"
    start_sim 2 "$meter" "${s2:-silent}"
    [ -n "$s1" ] && args+=("$name1=$s1")
    [ -n "$s2" ] && args+=("$name2=$s2")
    echo "16-bit ${args[*]}"
    status=0
    timeout 300 "$wine32" "$exe" "$directory" "${args[@]}" </dev/null >"$work/exe.out" 2>&1 || status=$?
    tr -d '\r' <"$work/exe.out" | sed 's/^/  /'
    [ "$status" -eq 0 ] || fail "$(basename "$exe") ${args[*]} exited with $status"
    stop_sims
  done
done

if [ "$failures" -gt 0 ]; then
  echo "run_wine16_tests: $failures failures"
  exit 1
fi
echo "run_wine16_tests: all passed"
