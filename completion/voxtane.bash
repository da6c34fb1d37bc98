# bash completion for voxta, voxtag and dirvox: their switches and sample files, and the keys
# and values of VOXTANE_MACHINE where bash lets a completion see them (after `export` or `env`;
# bash completes an assignment in front of a command by itself and asks no completion for it).

_voxtane_machine_keys="audio rate latency clock lpt dac blaster video graphics mouse memory convert drive.a drive.b keys screen snapshot idle"
_voxtane_key_names="Esc Enter Space Tab Backspace Up Down Left Right Home End PgUp PgDn Ins Del F1 F2 F3 F4 F5 F6 F7 F8 F9 F10
  Click1 Click2 Click3 Press1 Press2 Press3 Release1 Release2 Release3"

# The switches of one program; those that take a value end in a blank-less form.
_voxtane_switches() {
  local list=(/0 /1 /2 /3 /4 /5 /P /S /R /F /Q /QH /D /C= /B /I /H "/?")
  case $1 in
    voxtag) list+=(/O /V) ;;
    dirvox) list+=(/M) ;;
  esac
  printf '%s\n' "${list[@]}"
}

# Paths that begin with $2 (folders with a / behind them), each with $1 in front.
_voxtane_paths() {
  local head=$1 path
  while IFS= read -r path; do
    [[ -d $path ]] && path+=/
    printf '%s\n' "$head$path"
  done < <(compgen "${3:--f}" -- "$2")
}

# Candidates for the last key=value pair of a VOXTANE_MACHINE value, whole pairs.
_voxtane_machine_pairs() {
  local pair=$1 key value
  if [[ $pair != *=* ]]; then
    compgen -W "$_voxtane_machine_keys" -- "$pair" | sed 's/$/=/'
    return
  fi
  key=${pair%%=*} value=${pair#*=}
  local values=""
  case $key in
    audio)
      if [[ $value == wav:* ]]; then
        _voxtane_paths audio=wav: "${value#wav:}"
        return
      fi
      values="auto pulse sdl null wav:" ;;
    clock) values="real fast" ;;
    video) values="vga ega cga herc none" ;;
    graphics) values="auto window terminal terminal:sixel terminal:kitty terminal:iterm terminal:symbols none" ;;
    mouse) values="auto none" ;;
    lpt) values="378 378,278 378,278,3BC none" ;;
    dac) values="300 none" ;;
    blaster) values="220 210 230 240 250 260 none" ;;
    rate) values="8000 11025 22050 44100 48000 96000 192000" ;;
    latency) values="10 25 50 100 200 500" ;;
    memory) values="655360 16777216 67108864" ;;
    convert) values="auto off" ;;
    idle) values="40000" ;;
    drive.a | drive.b)
      _voxtane_paths "$key=" "$value" -d
      return ;;
    screen | snapshot)
      _voxtane_paths "$key=" "$value"
      return ;;
    keys)
      # Complete the key name of the last TIME:KEY item.
      local item=${value##*,}
      [[ $item == *:* ]] || return
      local head=${pair%:*}:
      compgen -W "$_voxtane_key_names" -- "${item#*:}" | sed "s|^|$head|"
      return ;;
  esac
  compgen -W "$values" -- "$value" | sed "s|^|$key=|"
}

# Completes inside a VOXTANE_MACHINE=... word that ends at the cursor; fails when there is none.
# $2 is the word that bash replaces: the part behind the last word-break character (= or :),
# or, inside open quotes, all behind the quote.
_voxtane_machine() {
  local line=${COMP_LINE:0:COMP_POINT} word=$2
  [[ $line == *VOXTANE_MACHINE=* ]] || return 1
  local setting=${line##*VOXTANE_MACHINE=}
  local quote=${setting:0:1}
  [[ $quote == [\"\'] ]] && setting=${setting:1} || quote=""
  # Outside quotes a blank ends the setting; inside them it separates the pairs.
  [[ -z $quote && $setting == *[[:space:]]* ]] && return 1
  local pair=${setting##*[[:space:];]} head candidate
  COMPREPLY=()
  while IFS= read -r candidate; do
    [[ -n $candidate ]] || continue
    if (( ${#word} >= ${#pair} )); then
      head=${word:0:${#word}-${#pair}}
      COMPREPLY+=("$head$candidate")
    else
      COMPREPLY+=("${candidate:${#pair}-${#word}}")
    fi
  done < <(_voxtane_machine_pairs "$pair")
  # A key, a value that goes on (wav:, a folder) takes no blank behind it; a finished pair does.
  compopt -o nospace 2>/dev/null
  if (( ${#COMPREPLY[@]} == 1 )) && [[ ${COMPREPLY[0]} != *[=:/,] ]]; then
    COMPREPLY[0]+=" "
  fi
  return 0
}

_voxtane() {
  local cur=$2 program=${1##*/}
  COMPREPLY=()
  if [[ $cur == -* || ( $cur == /* && $cur != /*/* ) ]]; then
    local upper=${cur^^} switch
    upper=/${upper:1}
    while IFS= read -r switch; do
      [[ $switch == "$upper"* ]] || continue
      [[ ${cur:1:1} == [a-z] ]] && switch=${switch,,}  # in the letter case typed
      COMPREPLY+=("${cur:0:1}${switch:1}")
    done < <(_voxtane_switches "$program")
  fi
  # Inside an open quote bash hands over the word without it; outside, as typed, backslashes
  # included. The names go back in the same form: inside the quote as they are (readline
  # closes it behind a finished name), outside escaped, so that "My Song.voc" stays one word.
  local line=${COMP_LINE:0:COMP_POINT}
  local before=${line:0:${#line}-${#cur}} quote=""
  [[ $before == *[\"\'] ]] && quote=${before: -1}
  if [[ $cur != -* && $cur != / ]]; then
    # Sample files: any file (raw data has no fixed extension) and the folders to reach them.
    local file typed=$cur
    [[ -z $quote ]] && typed=$(sed 's/\\\(.\)/\1/g' <<<"$cur")
    while IFS= read -r file; do
      if [[ -z $quote ]]; then
        printf -v file '%q' "$file"
      elif [[ $quote == '"' ]]; then
        file=${file//\\/\\\\} file=${file//\"/\\\"} file=${file//\$/\\\$} file=${file//\`/\\\`}
      fi
      COMPREPLY+=("$file")
    done < <(_voxtane_paths "" "$typed")
  fi
  compopt -o nospace 2>/dev/null
  if (( ${#COMPREPLY[@]} == 1 )); then
    case ${COMPREPLY[0]} in
      */ | [-/][PpSsRrFfBbVv] | [-/][Cc]=) ;;
      *) [[ -n $quote ]] || COMPREPLY[0]+=" " ;;
    esac
  fi
}
complete -F _voxtane voxta voxtag dirvox

# `export VOXTANE_MACHINE=...` and `env VOXTANE_MACHINE=... voxta`: the setting is completed
# here, every other word by the completion the command had before.
_voxtane_hook() {
  local command=$1 spec previous=""
  spec=$(complete -p "$command" 2>/dev/null)
  if [[ $spec == *" -F _voxtane_hooked_"* ]]; then return; fi
  if [[ -n $spec ]]; then
    [[ $spec =~ -F\ ([^ ]+) ]] || return  # a completion of another form is left alone
    previous=${BASH_REMATCH[1]}
    spec=${spec/-F $previous/-F _voxtane_hooked_$command}
  else
    spec="complete -o default -o bashdefault -F _voxtane_hooked_$command $command"
  fi
  eval "_voxtane_hooked_$command() {
    _voxtane_machine \"\$@\" && return 0
    ${previous:-:} \"\$@\"
  }"
  eval "$spec"
}
_voxtane_hook export
_voxtane_hook env
