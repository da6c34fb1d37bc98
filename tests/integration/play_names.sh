#!/usr/bin/env bash
# Names as a Linux user gives them: a sample in a deep folder (a current folder, or a path,
# longer than any DOS name) plays with its sound and exit code 0; a name that cannot be reached
# ends with the missing-file error, never with silence; a lone "/" or "//1" is a switch, not
# the root folder.
source "$(dirname "$0")/wav_tools.sh"
wav_tools_init "$1"

deep="$WORK/Music/Some Artist With A Long Name/Some Album (2003 remaster) Disc One/CD 1"
very_deep="$WORK/$(printf 'x%.0s' {1..100})/$(printf 'y%.0s' {1..100})/$(printf 'z%.0s' {1..60})"
mkdir -p "$deep" "$very_deep"
cp "$DEMO_VOC" "$deep/a.voc"
cp "$DEMO_VOC" "$very_deep/song.voc"
unreachable=$(printf 'n%.0s' {1..200}).voc
cp "$DEMO_VOC" "$very_deep/$unreachable"

# run NAME FOLDER ARGS...: voxta in FOLDER on the fast clock, Esc after 1 s; code, lines, WAV
run() {
  local name=$1 folder=$2
  shift 2
  local code=0
  (cd "$folder" && ulimit -f 40000 &&
   VOXTANE_MACHINE="clock=fast audio=wav:$WORK/$name.wav keys=1:Esc" \
     exec timeout 30 "$VOXTA" "$@" </dev/null >"$WORK/$name.out" 2>"$WORK/$name.err") || code=$?
  echo "$code" >"$WORK/$name.code"
}

expect_run() {  # NAME CODE LINE PEAK: exit code, a line on the screen, the WAV's peak at least PEAK
  local name=$1 code=$2 line=$3 peak=$4
  CHECKS=$((CHECKS + 1))
  local got_code got_peak=0
  got_code=$(cat "$WORK/$name.code")
  [ ! -s "$WORK/$name.wav" ] || got_peak=$(sox "$WORK/$name.wav" -n stat 2>&1 | awk '/Maximum amplitude/ {print $3}')
  if [ "$got_code" = "$code" ] && grep -qxF -- "$line" "$WORK/$name.err" &&
     python3 -c "import sys; sys.exit(0 if $got_peak >= $peak else 1)"; then
    printf 'ok   %-14s exit %s, "%s", peak %s\n' "$name" "$got_code" "$line" "$got_peak"
  else
    printf 'FAIL %-14s exit %s (want %s), peak %s (want >= %s), want the line "%s" in:\n' \
      "$name" "$got_code" "$code" "$got_peak" "$peak" "$line"
    sed 's/^/  | /' "$WORK/$name.err" | tail -8
    FAILURES=$((FAILURES + 1))
  fi
}

run deep_cwd "$deep" a.voc
expect_run deep_cwd 0 "Playing: A.VOC" 0.3
run deep_pattern "$deep" "*.voc"
expect_run deep_pattern 0 "Playing: A.VOC" 0.3
run deep_path "$WORK" "$deep/a.voc" /S11025
expect_run deep_path 0 "Playing: D:\\A.VOC" 0.3
run very_deep "$WORK" "$very_deep/song.voc"
expect_run very_deep 0 "Playing: D:\\SONG.VOC" 0.3
run very_deep_cwd "$very_deep" song.voc
expect_run very_deep_cwd 0 "Playing: SONG.VOC" 0.3
# A short relative path through folders with blanks in their names, as a file manager passes it.
mkdir -p "$WORK/My Music/Old Tunes"
cp "$DEMO_VOC" "$WORK/My Music/Old Tunes/song one.voc"
run blank_folders "$WORK" "My Music/Old Tunes/song one.voc"
expect_run blank_folders 0 "Playing: D:\\SONG ONE.VOC" 0.3
# Colons, as rippers write them: DOS takes a colon for a drive's end wherever it splits a
# path, so the program sees the code page's division sign in its place, and the file plays.
mkdir -p "$WORK/Rips"
cp "$DEMO_VOC" "$WORK/Rips/Track 1: Intro.voc"
cp "$DEMO_VOC" "$WORK/Rips/x:y.voc"
run colon_in_folder "$WORK" "Rips/Track 1: Intro.voc"
expect_run colon_in_folder 0 "Playing: RIPS\\TRACK 1÷ INTRO.VOC" 0.3
run colon_second "$WORK/Rips" "x:y.voc"
expect_run colon_second 0 "Playing: .\\X÷Y.VOC" 0.3
# A name too long even for a drive of its own cannot reach the program whole.
run unreachable "$WORK" "$very_deep/$unreachable"
expect_run unreachable 1 "Halting!" 0
run lone_slash "$WORK" /
expect_run lone_slash 0 "Switches can be specified both at command line and in VOXTA.INI file" 0
run slash_switch "$WORK" //1
expect_run slash_switch 0 "Switches can be specified both at command line and in VOXTA.INI file" 0

# The report of a file in a deep folder names it, cut to the length of a DOS name at its end.
(cd "$deep" && VOXTANE_MACHINE="clock=fast audio=null" "$VOXTA" a.voc /h </dev/null 2>/dev/null) | tr -d "\r" >"$WORK/report.out"
CHECKS=$((CHECKS + 1))
if grep -qxF "File Exist: A.VOC" "$WORK/report.out" && grep -q '^-> Block Type: 01H' "$WORK/report.out"; then
  echo "ok   report         the blocks of a file in a deep folder"
else
  echo "FAIL report         no report of a file in a deep folder:"
  sed 's/^/  | /' "$WORK/report.out" | head -12
  FAILURES=$((FAILURES + 1))
fi

check_done
