#!/usr/bin/env bash
# Each driver library loaded by the C host against its meter's simulator on a
# pseudo-terminal, as a card host written in C would load it.
#   c_host_test.sh LIBRARY_DIR C_HOST METERLINK_COMMAND
set -uo pipefail
libraries=$1
host=$2
meterlink=$3

failures=0
# library, its COM port, its meter, and what the host prints from the
# meter's first scenario
while read -r library com meter expected; do
  exec {sim}< <(exec "$meterlink" sim "$meter")
  pid=$!
  if read -r -t 10 device <&"$sim"; then
    got=$(env "METERLINK_COM$com=$device" "$host" "$libraries/$library.so")
    if [[ $? -ne 0 || $got != "$expected" ]]; then
      echo "FAIL: $library on $device: got '$got', want '$expected'" >&2
      failures=$((failures + 1))
    fi
  else
    echo "FAIL: the $meter simulator printed no device" >&2
    failures=$((failures + 1))
  fi
  exec {sim}<&-
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
done <<'TABLE'
tansy1 1 m3850 1.234 [ volts   ]
tansy2 2 m3850 1.234 [ volts   ]
sorel1 1 my77 12.34 [    V  ]
sorel2 2 my77 12.34 [V    4 V]
vireo1 1 tes2730 1234 [mV =]
vireo2 2 tes2730 1234 [mV =]
TABLE
((failures == 0)) || exit 1
echo "C host: every library read its simulator"
