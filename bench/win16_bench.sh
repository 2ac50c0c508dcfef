#!/usr/bin/env bash
# The 16-bit DLLs' figures for make bench: one Metex M-3850 reading (tansy1)
# and one TES2730 reading (vireo1) under Wine's 16-bit layer, each against
# its paced simulator on COM1, set against the time the exchange takes on
# the wire. Appends its rows to the CSV of meterlink_bench.
#   win16_bench.sh LINUX_BUILD WIN32_BUILD WIN16_BUILD CSV
set -euo pipefail

linux_build=$(realpath "$1")
win32_build=$(realpath "$2")
win16_build=$(realpath "$3")
csv=$4
meterlink="$linux_build/bin/meterlink"
exe="$win32_build/bin/meterlink_wine16_test.exe"

# shellcheck source=tests/win16/wine16_env.sh
source "$(dirname "$0")/../tests/win16/wine16_env.sh"
wine16_setup "$win16_build"

echo
echo "16-bit DLLs under Wine's Windows 3.x layer (EAD(0) through a 16-bit caller):"
printf '  %-8s %-28s %10s %10s %10s   %s\n' library "" median min max "wire time"
# library simulator scenario count wire-seconds wire-text
while read -r library simulator scenario count wire text; do
  start_sim 1 "$simulator" "$scenario"
  line=$(timeout 120 "$wine32" "$exe" "$directory" bench "$library" "$count" </dev/null 2>/dev/null | tr -d '\r' | tail -n 1)
  stop_sims
  read -r name median min max value <<<"$line"
  if [ "$name" != "$library" ]; then
    echo "  $library: no figure ($line)"
    echo "$library,\"Win16 EAD(0) latency, median\",,ms,,,no figure" >>"$csv"
    continue
  fi
  wire_ms=$(awk -v w="$wire" 'BEGIN { printf "%.3f", w * 1000 }')
  ratio=$(awk -v m="$median" -v w="$wire_ms" 'BEGIN { printf "%.3f", m / w }')
  printf '  %-8s %-28s %7.3f ms %7.3f ms %7.3f ms   %s ms (%s), x%s\n' "$library" \
    "EAD(0) = $value" "$median" "$min" "$max" "$wire_ms" "${text//_/ }" "$ratio"
  echo "$library,\"Win16 EAD(0) latency, median\",$median,ms,,,\"wire $wire_ms ms: ${text//_/ }; min $min max $max\"" >>"$csv"
  echo "$library,\"Win16 latency / wire time\",$ratio,,,," >>"$csv"
done <<'TABLE'
tansy1 m3850 volts 20 0.125 15_chars_at_1200_baud_7N2
vireo1 tes2730 volts 50 0.00625 6_bytes_at_9600_baud_8N1
TABLE
