# bash completion for meterlink                              -*- shell-script -*-
#
# Subcommands, their options, library names (also before = in LIB=DEVICE),
# serial devices, meters, scenarios and channel names. It stands alone: it
# needs none of the bash-completion helpers.

_meterlink_libraries="tansy1 tansy2 sorel1 sorel2 vireo1 vireo2"
# _meterlink_channels LIB...: the channels the libraries named offer (every
# library's when none is one of the six), and all.
_meterlink_channels() {
  local library small='' large=''
  for library in "$@"; do
    case $library in
      tansy[12] | sorel[12]) small=1 ;;
      vireo[12]) large=1 ;;
    esac
  done
  if [[ -n $large || -z $small ]]; then
    printf '%s\n' EAD0 EAD1 EAD2 EAD3 EA0 EA1 EA2 EA3 EA4 all
  else
    printf '%s\n' EAD0 EA0 all
  fi
}

# _meterlink_files CURRENT PATTERN: folders, and the files that match
# PATTERN (*.svg).
_meterlink_files() {
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(
    compgen -d -- "$1"
    compgen -f -X "!$2" -- "$1"
  )
}

# The serial devices, by the rule of `meterlink ports`: a /dev/ttyS* name
# only when the kernel has a UART behind it (its tty type is not 0).
_meterlink_devices() {
  local device type
  for device in /dev/ttyS[0-9]*; do
    [[ -e $device ]] || continue
    type=/sys/class/tty/${device##*/}/type
    if [[ -r $type && $(<"$type") == 0 ]]; then
      continue
    fi
    printf '%s\n' "$device"
  done
  for device in /dev/ttyUSB[0-9]* /dev/ttyACM[0-9]* /dev/serial/by-id/* /dev/pts/[0-9]*; do
    [[ -e $device ]] && printf '%s\n' "$device"
  done
}

# _meterlink_meter LIB: the simulator's meter of a library name.
_meterlink_meter() {
  case $1 in
    tansy[12]) echo m3850 ;;
    sorel[12]) echo my77 ;;
    vireo[12]) echo tes2730 ;;
  esac
}

# _meterlink_scenarios COMMAND [METER...]: the scenarios that every meter
# named has (all scenarios when none is named), from `COMMAND sim --list`.
_meterlink_scenarios() {
  local command=$1 meter wanted=" ${*:2} " count=$(($# - 1))
  local -A seen=()
  # A line per scenario: the meter, the scenario, what it shows.
  local scenario about
  while read -r meter scenario about; do
    [[ $count -eq 0 || $wanted == *" $meter "* ]] || continue
    [[ -n $scenario ]] && seen[$scenario]=$((${seen[$scenario]:-0} + 1))
  done < <("$command" sim --list 2>/dev/null)
  for scenario in "${!seen[@]}"; do
    [[ $count -eq 0 || ${seen[$scenario]} -eq $count ]] && printf '%s\n' "$scenario"
  done
}

# _meterlink_reply PREFIX CURRENT WORD...: the words that start with CURRENT,
# each after PREFIX, into COMPREPLY.
_meterlink_reply() {
  local prefix=$1 current=$2 word
  shift 2
  COMPREPLY=()
  for word in "$@"; do
    [[ $word == "$current"* ]] && COMPREPLY+=("$prefix$word")
  done
}

_meterlink() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=''
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  local command=${COMP_WORDS[0]}
  command=${command/#\~/$HOME}
  COMPREPLY=()

  local i subcommand='' at=0
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      -*) ;;
      *)
        subcommand=${COMP_WORDS[i]}
        at=$i
        break
        ;;
    esac
  done
  if [[ -z $subcommand ]]; then
    if [[ $cur == -* ]]; then
      _meterlink_reply "" "$cur" --help --version
    else
      _meterlink_reply "" "$cur" info read log serve sim ports help
    fi
    return
  fi

  # The meters and libraries named so far, for the scenarios of --simulate=
  # and the channels of --channel.
  local -a libraries=() names=()
  local word
  for ((i = at + 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ -n $(_meterlink_meter "${word%%=*}") ]]; then
      libraries+=("$(_meterlink_meter "${word%%=*}")")
      names+=("${word%%=*}")
    fi
  done

  # KEY=VALUE: bash splits it at '=' into KEY, '=' and VALUE, unless '=' is
  # not in COMP_WORDBREAKS; then it is one word and the reply keeps KEY=.
  local key='' value='' prefix=''
  if [[ $cur == = ]]; then
    key=$prev
  elif [[ $prev == = ]] && ((COMP_CWORD >= 2)); then
    key=${COMP_WORDS[COMP_CWORD - 2]}
    value=$cur
  elif [[ $cur == *=* ]]; then
    key=${cur%%=*}
    value=${cur#*=}
    prefix=$key=
  fi
  if [[ -n $key ]]; then
    case $subcommand in
      info | read | log | serve)
        if [[ $key == --simulate ]]; then
          mapfile -t COMPREPLY < <(_meterlink_scenarios "$command" "${libraries[@]}")
          _meterlink_reply "$prefix" "$value" "${COMPREPLY[@]}"
        elif [[ " $_meterlink_libraries " == *" $key "* ]]; then
          mapfile -t COMPREPLY < <(_meterlink_devices)
          _meterlink_reply "$prefix" "$value" "${COMPREPLY[@]}"
        fi
        ;;
    esac
    return
  fi

  case $subcommand in
    info | read | log | serve)
      case $prev in
        --port | -p)
          mapfile -t COMPREPLY < <(_meterlink_devices)
          _meterlink_reply "" "$cur" "${COMPREPLY[@]}"
          return
          ;;
        --channel | -C)
          # A comma-separated list: complete its last item.
          local head=''
          [[ $cur == *,* ]] && head=${cur%,*},
          mapfile -t COMPREPLY < <(_meterlink_channels "${names[@]}")
          _meterlink_reply "$head" "${cur##*,}" "${COMPREPLY[@]}"
          return
          ;;
        --csv | -o)
          compopt -o filenames 2>/dev/null
          mapfile -t COMPREPLY < <(compgen -f -- "$cur")
          return
          ;;
        --plot | -g)
          _meterlink_files "$cur" '*.svg'
          return
          ;;
        --summary)
          _meterlink_files "$cur" '*.json'
          return
          ;;
        --interval | -i | --count | -n | --duration | -d | --names-every | --listen | -l | \
          --allow-host | --discovery-prefix)
          return
          ;;
        --mqtt)
          [[ -z $cur ]] && COMPREPLY=(mqtt://)
          compopt -o nospace 2>/dev/null
          return
          ;;
      esac
      if [[ $cur == -* ]]; then
        local options="--help -h --port -p --simulate --raw"
        local mqtt="--mqtt --no-discovery --discovery-prefix"
        local times="--interval -i --count -n --duration -d --names-every --csv -o --append --overwrite"
        case $subcommand in
          read) options+=" $mqtt --channel -C --json" ;;
          log) options+=" $mqtt --channel -C $times --json --plot -g --summary" ;;
          serve) options+=" $mqtt --channel -C $times --listen -l --allow-host" ;;
        esac
        # shellcheck disable=SC2086
        _meterlink_reply "" "$cur" $options
      elif [[ $cur == */* ]]; then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      else
        # shellcheck disable=SC2086
        _meterlink_reply "" "$cur" $_meterlink_libraries
      fi
      ;;
    sim)
      if [[ $cur == -* ]]; then
        _meterlink_reply "" "$cur" --help --list
        return
      fi
      local -a positionals=()
      for ((i = at + 1; i < COMP_CWORD; i++)); do
        [[ ${COMP_WORDS[i]} == -* ]] || positionals+=("${COMP_WORDS[i]}")
      done
      if ((${#positionals[@]} == 0)); then
        _meterlink_reply "" "$cur" m3850 my77 tes2730
      elif ((${#positionals[@]} == 1)); then
        mapfile -t COMPREPLY < <(_meterlink_scenarios "$command" "${positionals[0]}")
        _meterlink_reply "" "$cur" "${COMPREPLY[@]}"
      fi
      ;;
    ports)
      _meterlink_reply "" "$cur" --help --all
      ;;
    help)
      ((COMP_CWORD == at + 1)) && _meterlink_reply "" "$cur" info read log serve sim ports
      ;;
  esac
}

complete -F _meterlink meterlink
