#!/usr/bin/env bash
# The bash completion, sourced as bash-completion sources it, on a few
# command lines: COMP_WORDS and COMP_CWORD in, COMPREPLY out.
#   completion_test.sh COMPLETION_FILE METERLINK_COMMAND
set -uo pipefail
completion=$1
meterlink=$2
# shellcheck source=/dev/null
source "$completion"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# complete WORD...: completes the last word (bash's split already made: a
# '=' is a word of its own). Leaves the replies, sorted, in $reply.
complete() {
  COMP_WORDS=("$meterlink" "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _meterlink
  reply=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
  reply=${reply% }
}

# complete_line "WORDS": the same from a line; a line ending in a blank, or
# empty, completes an empty word.
complete_line() {
  local -a words
  read -r -a words <<<"$1"
  [[ -z $1 || $1 == *" " ]] && words+=("")
  complete "${words[@]}"
}

# expect "WORDS" "REPLIES": exactly these replies (in any order).
expect() {
  complete_line "$1"
  local want
  # shellcheck disable=SC2086 # the replies are words
  want=$(printf '%s\n' $2 | sort | tr '\n' ' ')
  want=${want% }
  [[ $reply == "$want" ]] || fail "'$1': got '$reply', want '$want'"
}

# contains "WORDS" REPLY...: at least these replies.
contains() {
  complete_line "$1"
  local line=$1 r
  shift
  for r in "$@"; do
    [[ " $reply " == *" $r "* ]] || fail "'$line': '$r' missing from '$reply'"
  done
}

expect "" "info read log serve sim ports help"
expect "re" "read"
expect "-" "--help --version"
expect "help " "info read log serve sim ports"
expect "read t" "tansy1 tansy2"
expect "log tansy1=/dev/null vir" "vireo1 vireo2"
expect "info --" "--help --port --simulate --raw"
expect "info -" "--help -h --port -p --simulate --raw"
expect "read --" "--help --port --simulate --raw --mqtt --no-discovery --discovery-prefix --channel --json"
expect "log tansy1 --n" "--names-every --no-discovery"
expect "log tansy1 --a" "--append"
expect "log tansy1 --s" "--simulate --summary"
expect "log tansy1 -" "--help -h --port -p --simulate --raw --mqtt --no-discovery --discovery-prefix --channel -C --interval -i --count -n --duration -d --names-every --csv -o --append --overwrite --json --plot -g --summary"
expect "read tansy1 --m" "--mqtt"
expect "serve tansy1 --d" "--discovery-prefix --duration"
expect "log tansy1 --mqtt " "mqtt://"
expect "log tansy1 --discovery-prefix " ""
expect "serve tansy1 --o" "--overwrite"
expect "log tansy1 -i " ""
expect "log tansy1 -n " ""
expect "log tansy1 -d " ""
expect "log tansy1 --interval " ""
expect "serve tansy1 --l" "--listen"
expect "serve tansy1 --listen " ""
expect "serve tansy1 -l " ""
expect "ports -" "--help --all"
expect "sim " "m3850 my77 tes2730"
expect "sim --" "--help --list"
expect "sim my77 r" "ramp"
expect "sim m3850 k" "kilohertz kilohms"
expect "sim tes2730 h" "held hertz"
# The channels of the libraries on the line: one of each form on the Metex
# and the MY77, all of the TES2730's; every channel when no library is named.
expect "read --channel EAD" "EAD0 EAD1 EAD2 EAD3"
expect "read tansy1 --channel " "EAD0 EA0 all"
expect "read tansy1=/dev/null -C EA" "EAD0 EA0"
expect "log sorel1 --channel EAD0,EA" "EAD0,EAD0 EAD0,EA0"
expect "log sorel1 vireo2 -C EA" "EAD0 EAD1 EAD2 EAD3 EA0 EA1 EA2 EA3 EA4"
# --simulate=SCENARIO, split at '=' or not: the scenarios of the libraries
# named, those of all meters when none is.
expect "read tansy1 --simulate = kilo" "kilohertz kilohms"
expect "read vireo1 --simulate = kilo" "kilohms"
expect "log tansy1 vireo1 --simulate = k" "kilohms"
expect "read sorel1 --simulate=vo" "--simulate=volts"
expect "read tansy1 sorel1 vireo1 --simulate = cut" "cut-short"
contains "read --simulate = " volts ac-volts celsius

# Folders and .svg files after --plot, folders and .json after --summary,
# any file after --csv.
files=$(mktemp -d)
mkdir "$files/runs"
touch "$files/a.svg" "$files/a.csv" "$files/a.json"
expect "log tansy1 --plot $files/" "$files/runs $files/a.svg"
expect "log tansy1 -g $files/" "$files/runs $files/a.svg"
expect "log tansy1 --summary $files/" "$files/runs $files/a.json"
expect "log tansy1 -o $files/a" "$files/a.svg $files/a.csv $files/a.json"
rm -r "$files"

# Devices after --port and LIB=, with a pseudo-terminal that exists now.
exec {pty}< <(exec "$meterlink" sim m3850)
pid=$!
read -r -t 10 device <&"$pty" || fail "the simulator printed no device"
if [[ $device == /dev/pts/* ]]; then
  contains "read tansy1 --port /dev/pts/" "$device"
  contains "read tansy1 -p /dev/pts/" "$device"
  contains "log tansy1 = /dev/pts/" "$device"
  contains "log tansy1 =" "$device"
  contains "log tansy1=/dev/pts/" "tansy1=$device"
else
  fail "the simulator's first line is '$device', not a pseudo-terminal"
fi
exec {pty}<&-
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
complete read tansy1 --port /dev/tty
for d in $reply; do
  case $d in
    /dev/ttyS*)
      type=/sys/class/tty/${d##*/}/type
      [[ ! -r $type || $(<"$type") != 0 ]] || fail "$d offered without a UART"
      ;;
    /dev/ttyUSB* | /dev/ttyACM*) ;;
    *) fail "$d offered after --port /dev/tty" ;;
  esac
done

if ((failures > 0)); then
  echo "$failures completion checks failed" >&2
  exit 1
fi
echo "completion: all checks passed"
