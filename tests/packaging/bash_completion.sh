#!/usr/bin/env bash
# The bash completion, called the way bash calls it (COMP_LINE, COMP_POINT, the command, the
# word bash replaces, the word before it): switches per program, sample files, and the keys and
# values of VOXTANE_MACHINE after export and env, with an earlier completion kept for the rest.
set -uo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/music"
touch "$work/song.voc" "$work/song.wav" "$work/tune.raw" "$work/my song.voc" "$work/it's.wav" "$work/it's \"q\".wav"
failures=0

# complete_line LINE WORD: what the completion offers for LINE (cursor at its end) when bash
# replaces WORD, one candidate a line, sorted. A fresh shell each time: no state carries over.
complete_line() {
  (cd "$work" && bash --norc --noprofile -c '
    _previous() { COMPREPLY=("from-the-earlier-completion"); }
    complete -o nospace -F _previous export
    source "$1"
    line=$2 word=$3
    read -ra words <<<"$line"
    command=${words[0]}
    COMP_LINE=$line COMP_POINT=${#line}
    spec=$(complete -p "$command")
    function=${spec##*-F }; function=${function%% *}
    "$function" "$command" "$word" ""
    for candidate in "${COMPREPLY[@]}"; do
      # Folders of the root match switches too (/s: /srv/); they differ from machine to machine.
      [[ $candidate == /* && $candidate != "$PWD"/* && -e ${candidate%/} ]] && continue
      printf "%s\n" "$candidate"
    done | sort' _ "$src/completion/voxtane.bash" "$1" "$2")
}

# Each case: the line, the word bash replaces, the candidates expected (blank-separated, a
# trailing blank of a candidate written as _).
cases=(
  "voxta /q|/q|/q /qh"
  "voxta -Q|-Q|-Q -QH"
  "voxta /s|/s|/s"
  "voxta /c|/c|/c="
  "voxta /|/|/0 /1 /2 /3 /4 /5 /? /B /C= /D /F /H /I /P /Q /QH /R /S"
  "voxtag -o|-o|-o_"
  "voxta /o|/o|"
  "dirvox -m|-m|-m_"
  "voxta /m|/m|"
  "voxta so|so|song.voc song.wav"
  "voxta tu|tu|tune.raw_"
  "voxta mu|mu|music/"
  "voxta my|my|my\\ song.voc_"
  "voxta my\\ s|my\\ s|my\\ song.voc_"
  "voxta 'my|my|my song.voc"
  "voxta \"my s|my s|my song.voc"
  "voxta \"it|it|it's \\\"q\\\".wav it's.wav"
  "voxta it|it|it\\'s.wav it\\'s\\ \\\"q\\\".wav"
  "voxta $work/so|$work/so|$work/song.voc $work/song.wav"
  "export VOXTANE_MACHINE=au|au|audio="
  "export VOXTANE_MACHINE=audio=|| auto null pulse sdl wav:"
  "export VOXTANE_MACHINE=audio=wav:tu|tu|tune.raw_"
  "export VOXTANE_MACHINE=\"clock=fast vi|clock=fast vi|clock=fast video="
  "export VOXTANE_MACHINE=\"clock=fast video=h|clock=fast video=h|clock=fast video=herc_"
  "export VOXTANE_MACHINE=keys=1.5:Pg|Pg|PgDn PgUp"
  "export VOXTANE_MACHINE='keys=1:Esc,2:F1|F1|F1 F10"
  "export VOXTANE_MACHINE=keys=1:Cl|Cl|Click1 Click2 Click3"
  "env VOXTANE_MACHINE=drive.a=mu|mu|music/"
  "env VOXTANE_MACHINE=cl|cl|clock="
  "export VOXTANE_MACHINE=graphics=terminal:s|s|sixel symbols"
  "export PATH|PATH|from-the-earlier-completion"
)
for case in "${cases[@]}"; do
  IFS='|' read -r line word want <<<"$case"
  got=$(complete_line "$line" "$word" | sed 's/ $/_/' | tr '\n' ' ')
  got=${got% }
  want=${want# }
  if [ "$got" != "$want" ]; then
    echo "FAIL: '$line' (word '$word'): offered '$got', expected '$want'"
    failures=$((failures + 1))
  fi
done

# The earlier completion of export keeps its options.
spec=$(bash --norc --noprofile -c '_p() { :; }; complete -o nospace -F _p export; source "$1"; complete -p export' _ "$src/completion/voxtane.bash")
case $spec in *"-o nospace"*) ;; *) echo "FAIL: export lost its completion options: $spec"; failures=$((failures + 1)) ;; esac

[ $failures -eq 0 ] && echo "bash completion: ${#cases[@]} cases passed"
exit $((failures > 0))
