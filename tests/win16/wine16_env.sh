# Sourced by the 16-bit test and bench scripts: a 32-bit Wine prefix kept in
# the 16-bit build directory, its COM1 and COM2 behind two symbolic links,
# and the meter simulators that the links point at.
#   wine16_setup WIN16_BUILD  sets wine32, wineserver, directory (the build
#                             directory as Wine names it), work and ports
#   start_sim COM METER SCENARIO   a simulator behind COMn; sets sim_pty
#   stop_sims
# It needs $meterlink, the Linux build's command.

wine16_find() {
  for candidate in "$@"; do
    if [ -x "$candidate" ]; then echo "$candidate"; return 0; fi
  done
  return 1
}

wine16_setup() {
  local build=$1
  wine32=$(wine16_find /usr/lib/wine/wine) || { echo "the 32-bit Wine (wine32:i386) is not installed" >&2; exit 1; }
  wineserver=$(wine16_find /usr/lib/wine/wineserver) || { echo "wineserver is not installed" >&2; exit 1; }
  # Wine's drive Z: is the root of the file system.
  directory="Z:${build//\//\\}"
  work="$build/wine-run"
  mkdir -p "$work"
  # Headless and quiet, with everything Wine writes kept in the build tree.
  unset DISPLAY WAYLAND_DISPLAY
  export WINEPREFIX="$build/wine-prefix"
  export WINEARCH=win32
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree=d;mshtml=d;winemenubuilder.exe=d"
  export XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
  sims=()
  trap wine16_cleanup EXIT

  ports="$work/ports"
  mkdir -p "$ports"
  ln -sfn /dev/null "$ports/com1"
  ln -sfn /dev/null "$ports/com2"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "creating the Wine prefix $WINEPREFIX"
    wine16_server
    "$wine32" wineboot -i </dev/null >"$work/wineboot.log" 2>&1
    "$wineserver" -w
  fi
  if [ "$(readlink "$WINEPREFIX/dosdevices/com1" || true)" != "$ports/com1" ] ||
    [ "$(readlink "$WINEPREFIX/dosdevices/com2" || true)" != "$ports/com2" ]; then
    wine16_server
    for com in 1 2; do
      "$wine32" reg add 'HKLM\Software\Wine\Ports' /v "COM$com" /d "$ports/com$com" /f </dev/null >/dev/null 2>&1
    done
    # The next program finds the ports mapped once the server has restarted.
    "$wineserver" -k
  fi
  wine16_server
}

# The Wine server must not hold the script's output open after it ends.
wine16_server() { "$wineserver" -p </dev/null >/dev/null 2>&1 || true; }

wine16_cleanup() {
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
  [ -c "$sim_pty" ] || { echo "simulator $2 $3 did not start: $(cat "$out")" >&2; exit 1; }
  ln -sfn "$sim_pty" "$ports/com$1"
}

stop_sims() {
  for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${sims[@]}"; do wait "$pid" 2>/dev/null || true; done
  sims=()
}
