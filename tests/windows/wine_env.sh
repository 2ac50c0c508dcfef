# Sourced by the Wine test and bench scripts: a Wine prefix kept in a build
# directory, its COM1 and COM2 behind two symbolic links, and the meter
# simulators that the links point at.
#   wine_find PROGRAM...      the first one there, by path or on PATH
#   wine_setup WINE BUILD     the prefix BUILD/wine-prefix, made and mapped
#                             with WINE; sets work and ports
#   start_sim COM METER SCENARIO   a simulator behind COMn; sets sim_pty
#   stop_sims
#   fail TEXT                 counts a failure in failures
#   check_line PTY BAUD STOPBITS LIBRARY
# It needs $meterlink, the Linux build's command, and $wineserver.

wine_find() {
  for candidate in "$@"; do
    if [ -x "$candidate" ]; then echo "$candidate"; return 0; fi
    if command -v "$candidate" >/dev/null 2>&1; then command -v "$candidate"; return 0; fi
  done
  return 1
}

wine_setup() {
  local wine=$1 build=$2
  work="$build/wine-run"
  mkdir -p "$work"
  # Headless and quiet, with everything Wine writes kept in the build tree; no
  # download or menu entry.
  unset DISPLAY WAYLAND_DISPLAY
  export WINEPREFIX="$build/wine-prefix"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree=d;mshtml=d;winemenubuilder.exe=d"
  export XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
  sims=()
  trap wine_cleanup EXIT

  ports="$work/ports"
  mkdir -p "$ports"
  ln -sfn /dev/null "$ports/com1"
  ln -sfn /dev/null "$ports/com2"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "creating the Wine prefix $WINEPREFIX"
    wine_server
    "$wine" wineboot -i </dev/null >"$work/wineboot.log" 2>&1
    "$wineserver" -w
  fi
  if [ "$(readlink "$WINEPREFIX/dosdevices/com1" || true)" != "$ports/com1" ] ||
    [ "$(readlink "$WINEPREFIX/dosdevices/com2" || true)" != "$ports/com2" ]; then
    wine_server
    for com in 1 2; do
      "$wine" reg add 'HKLM\Software\Wine\Ports' /v "COM$com" /d "$ports/com$com" /f </dev/null >/dev/null 2>&1
    done
    # The next program finds the ports mapped once the server has restarted.
    "$wineserver" -k
  fi
  wine_server
}

# The Wine server must not hold the script's output open after it ends.
wine_server() { "$wineserver" -p </dev/null >/dev/null 2>&1 || true; }

wine_cleanup() {
  for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
  "$wineserver" -k 2>/dev/null || true
}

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
  [ -c "$sim_pty" ] || { echo "$(basename "$0" .sh): simulator $2 $3 did not start: $(cat "$out")" >&2; exit 1; }
  ln -sfn "$sim_pty" "$ports/com$1"
}

stop_sims() {
  for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${sims[@]}"; do wait "$pid" 2>/dev/null || true; done
  sims=()
}

failures=0
fail() {
  echo "  FAILED $1"
  failures=$((failures + 1))
}

# The settings the library left on the simulator's side of the line.
check_line() {
  local settings
  settings=" $(stty -F "$1" -a | tr ';\n' '  ') "
  local stop="-cstopb"
  [ "$3" = 2 ] && stop="cstopb"
  for want in "speed $2 baud" "$stop" -icanon -echo -icrnl -inlcr -igncr; do
    [[ "$settings" == *" $want "* ]] || fail "$4 left the line without '$want' (stty: $1)"
  done
}
