#!/usr/bin/env bash
# Reads simulated meters through each library, as `make demo` shows them.
set -euo pipefail
bin="${BUILD:-build}/bin"
run() {
  echo "\$ meterlink $*"
  "$bin/meterlink" "$@"
  echo
}
for scenario in volts kilohms nanofarads ac-volts; do
  run read tansy1 --simulate="$scenario"
done
run read tansy2 --simulate=millivolts
for scenario in dc-volts kilohms microamps ac-volts; do
  run read sorel1 --simulate="$scenario"
done
run read sorel2 --simulate=millivolts
for scenario in volts celsius ohms milliamps ac-volts; do
  run read vireo1 --simulate="$scenario"
done
run read vireo2 --simulate=millivolts
