#!/usr/bin/env bash
# Runs every fuzz target for the given number of seconds, in parallel, each
# from its seed corpus in the repo into a working corpus in the build tree.
# Exits non-zero when any target finds an input that breaks it; the input is
# left in BUILD/artifacts/.
#   fuzz/run.sh BUILD SECONDS
set -uo pipefail
build="${1:?build directory}"
seconds="${2:?seconds}"
here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$build/artifacts" "$build/logs"
# The longest input worth making. The parser targets read a reply's or a
# frame's places and a byte or two. The Metex exchange target reads no more than four
# exchanges of 50 bytes. The MY77 and TES2730 drivers keep no more than a
# frame and its names from one call to the next, and 256 bytes are a dozen
# TES2730 exchanges or six full MY77 chunks; longer inputs only make each
# run slower. The settings texts keep libFuzzer's own limit.
max_len() {
  case "$1" in
  m3850_reply) echo 202 ;;
  m3850_parse) echo 22 ;;
  my77_frame) echo 14 ;;
  my77_stream | tes2730_frame) echo 256 ;;
  *) echo 4096 ;;
  esac
}
pids=()
names=()
for target in "$build"/bin/fuzz_*; do
  name="${target##*/fuzz_}"
  mkdir -p "$build/corpus/$name"
  "$target" -max_total_time="$seconds" -max_len="$(max_len "$name")" -timeout=20 \
    -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$build/artifacts/$name-" \
    "$build/corpus/$name" "$here/corpus/$name" \
    >"$build/logs/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
done
if [ ${#pids[@]} -eq 0 ]; then
  echo "no fuzz targets in $build/bin" >&2
  exit 1
fi
failed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/${names[$i]}.log")
    rate=$([ -n "$runs" ] && echo "$((runs / seconds)) a second" || echo "rate unknown")
    echo "fuzz ${names[$i]}: ok, ${runs:-?} inputs in ${seconds} s, ${rate}"
  else
    failed=1
    echo "fuzz ${names[$i]}: FAILED, see $build/logs/${names[$i]}.log" >&2
    grep -m5 -E "property broken|ERROR|runtime error" "$build/logs/${names[$i]}.log" >&2
  fi
done
exit $failed
