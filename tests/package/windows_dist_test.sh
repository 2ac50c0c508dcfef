#!/usr/bin/env bash
# Lists a Windows zip and checks that it holds exactly what a host's
# programmer needs, in one folder named as the zip: the six DLLs, their
# module-definition files, the licence and the README. The DLLs of a -win16
# zip must be 16-bit modules (NE), the others 32- or 64-bit ones (PE).
#   windows_dist_test.sh ZIP...
set -uo pipefail
failures=0
for zip in "$@"; do
  folder=$(basename "$zip" .zip)
  echo "$zip:"
  if ! listing=$(unzip -Z1 "$zip"); then
    echo "FAIL: $zip cannot be listed" >&2
    failures=$((failures + 1))
    continue
  fi
  sed 's/^/  /' <<<"$listing"
  want="$folder/"$'\n'
  for file in LICENSE.txt README.txt; do want+="$folder/$file"$'\n'; done
  for library in sorel1 sorel2 tansy1 tansy2 vireo1 vireo2; do
    want+="$folder/$library.def"$'\n'"$folder/$library.dll"$'\n'
  done
  if [[ $(sort <<<"$listing") != "$(sort <<<"${want%$'\n'}")" ]]; then
    echo "FAIL: $zip does not hold the expected files" >&2
    failures=$((failures + 1))
  fi
  signature="PE"
  [[ $folder == *-win16 ]] && signature="NE"
  for library in sorel1 sorel2 tansy1 tansy2 vireo1 vireo2; do
    header=$(unzip -p "$zip" "$folder/$library.dll" | od -An -v -tx1 | tr -s ' \n' ' ')
    read -r -a bytes <<<"$header"
    offset=$((0x${bytes[63]}${bytes[62]}${bytes[61]}${bytes[60]}))
    found=$(printf '%b' "\\x${bytes[offset]:-00}\\x${bytes[offset + 1]:-00}" 2>/dev/null)
    if [[ ${bytes[0]}${bytes[1]} != 4d5a || $found != "$signature" ]]; then
      echo "FAIL: $library.dll in $zip is not a $signature module" >&2
      failures=$((failures + 1))
    fi
  done
  unzip -tq "$zip" >/dev/null || {
    echo "FAIL: $zip does not test whole" >&2
    failures=$((failures + 1))
  }
done
((failures == 0))
