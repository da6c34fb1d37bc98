#!/usr/bin/env bash
# The layering of src/, checked over the #include lines:
#   - the system's modules stack util < engine < samples < config < display < driver, and each
#     may include its own folder, the folders below it and the emulated PC (platform/machine);
#     util, the bottom, includes only itself;
#   - platform/machine includes only itself, platform/host only the machine and itself;
#   - nothing but platform/host includes a system header outside the C++ library (<unistd.h>,
#     <sys/...>, <SDL.h>): a bracketed name with a dot or a slash in it.
# Usage: layering.sh SOURCE_DIR [--matrix]. With --matrix it prints how many includes each
# folder (row) has of each folder (column) instead of checking.
set -u
source_dir=${1:?usage: layering.sh SOURCE_DIR [--matrix]}
mode=${2:-check}
cd "$source_dir/src" || exit 1

modules=(util engine samples config display driver)
folders=("${modules[@]}" platform/machine platform/host)

folder_of() {  # the folder of a path under src/
  case $1 in
    platform/machine/*) echo platform/machine ;;
    platform/host/*) echo platform/host ;;
    *) echo "${1%%/*}" ;;
  esac
}

allowed() {  # allowed FROM TO: may folder FROM include a header of folder TO?
  local from=$1 to=$2 i
  [[ $from == "$to" ]] && return 0
  case $from in
    util | platform/machine) return 1 ;;
    platform/host) [[ $to == platform/machine ]]; return ;;
  esac
  [[ $to == platform/machine ]] && return 0
  for ((i = 0; i < ${#modules[@]}; i++)); do
    [[ ${modules[i]} == "$from" ]] && return 1  # reached FROM before TO: TO is above it
    [[ ${modules[i]} == "$to" ]] && return 0
  done
  return 1
}

declare -A count=()
failures=0
while IFS= read -r hit; do
  file=${hit%%:*}
  rest=${hit#*:}
  line=${rest%%:*}
  text=${rest#*:}
  from=$(folder_of "$file")
  if [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
    to=$(folder_of "${BASH_REMATCH[1]}")
    count[$from,$to]=$((${count[$from,$to]:-0} + 1))
    if ! allowed "$from" "$to"; then
      echo "src/$file:$line: $from may not include ${BASH_REMATCH[1]}"
      failures=$((failures + 1))
    fi
  elif [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^\>]+)\> ]]; then
    header=${BASH_REMATCH[1]}
    if [[ $header == *[./]* ]]; then
      count[$from,system]=$((${count[$from,system]:-0} + 1))
      if [[ $from != platform/host ]]; then
        echo "src/$file:$line: $from may not include the system header <$header>"
        failures=$((failures + 1))
      fi
    fi
  fi
done < <(grep -rn --include='*.h' --include='*.cpp' -E '^[[:space:]]*#[[:space:]]*include' .  | sed 's#^\./##')

if [[ $mode == --matrix ]]; then
  printf '| includes of -> |'
  for to in "${folders[@]}" system; do printf ' %s |' "$to"; done
  printf '\n|---|'
  for _ in "${folders[@]}" system; do printf -- '---|'; done
  printf '\n'
  for from in "${folders[@]}"; do
    printf '| %s |' "$from"
    for to in "${folders[@]}" system; do printf ' %s |' "${count[$from,$to]:-.}"; done
    printf '\n'
  done
  exit 0
fi

if ((failures > 0)); then
  echo "$failures include(s) break the layering"
  exit 1
fi
echo "layering holds"
