#!/usr/bin/env bash
# Runs the host over the libraries against their simulators, as `make demo`
# shows it: info for one, readings of each, and short logs with CSV and plot
# left in the build tree.
set -euo pipefail
build="${BUILD:-build}"
bin="$build/bin"
run() {
  echo "\$ meterlink $*"
  "$bin/meterlink" "$@"
  echo
}

run info tansy1 --simulate

for scenario in volts kilohms nanofarads ac-volts; do
  run read tansy1 --simulate="$scenario"
done
run read tansy2 --simulate=millivolts
for scenario in volts kilohms microamps ac-volts; do
  run read sorel1 --simulate="$scenario"
done
run read sorel2 --simulate=millivolts
for scenario in volts celsius ohms milliamps ac-volts; do
  run read vireo1 --simulate="$scenario"
done
run read vireo2 --simulate=millivolts
run read sorel1 --simulate=overload --json

out="$build/demo"
mkdir -p "$out"
run log tansy1 --simulate=ramp --channel EAD0 --interval 0.2 --count 10 \
  --overwrite --csv "$out/tansy1-ramp.csv" --plot "$out/tansy1-ramp.svg"
run log sorel1 --simulate=mode-change --interval 0.25 --duration 3 \
  --overwrite --csv "$out/sorel1-mode-change.csv" --plot "$out/sorel1-mode-change.svg"
# The TES2730's simulator steps its ramp at every poll, and each card
# channel is a poll of its own: the ramp is logged by its measurement alone,
# one poll a row, and the channels on a steady reading, where they agree.
run log vireo1 --simulate=ramp --interval 0.2 --count 10 \
  --overwrite --csv "$out/vireo1-ramp.csv" --plot "$out/vireo1-ramp.svg"
run log vireo1 --simulate=volts --channel EAD0,EA0,EA1 --interval 0.2 --count 3 \
  --overwrite --csv "$out/vireo1-channels.csv"
run log tansy1 sorel1 vireo1 --simulate=ramp --interval 0.25 --count 8 \
  --overwrite --csv "$out/three-meters.csv" --plot "$out/three-meters.svg"

out="$(cd "$out" && pwd)"
echo "The logs are in $out:"
for file in "$out"/*.csv "$out"/*.svg; do
  echo "  $file"
done
echo "Open the .svg files in a browser."
