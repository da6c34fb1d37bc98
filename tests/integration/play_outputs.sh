#!/usr/bin/env bash
# Outputs that cannot be written are never a success: a setting that cannot be honoured at the
# start is a bad VOXTANE_MACHINE (one line, exit code 2, nothing played); a write that fails
# later ends the program with one line and exit code 74, and a WAV file written so far stays
# valid. A value with control characters in it is echoed escaped, on one line.
source "$(dirname "$0")/wav_tools.sh"
wav_tools_init "$1"

mkdir "$WORK/folder"
head -c 100 "$DEMO_VOC" >"$WORK/short.bin"

# run NAME "SETTINGS" [REDIRECTION] [SAMPLE]: voxta on the demo (or SAMPLE), fast clock, Esc at 1 s
run() {
  local name=$1 settings=$2 redirect=${3:-} sample=${4:-$DEMO_VOC}
  local code=0
  (cd "$WORK" && trap '' XFSZ && ulimit -f 300 &&
   eval "VOXTANE_MACHINE=\"clock=fast keys=1:Esc \$settings\" timeout 30 \"\$VOXTA\" \"\$sample\" /R0 $redirect" \
     </dev/null 2>"$WORK/$name.err") || code=$?
  echo "$code" >"$WORK/$name.code"
}

expect_end() {  # NAME CODE LAST_LINE: the exit code and the last line on standard error
  local name=$1 code=$2 line=$3
  CHECKS=$((CHECKS + 1))
  local got_code got_line
  got_code=$(cat "$WORK/$name.code")
  got_line=$(tail -n 1 "$WORK/$name.err")
  if [ "$got_code" = "$code" ] && [ "$got_line" = "$line" ]; then
    printf 'ok   %-16s exit %s, "%s"\n' "$name" "$got_code" "$got_line"
  else
    printf 'FAIL %-16s exit %s (want %s), last line "%s" (want "%s")\n' "$name" "$got_code" "$code" "$got_line" "$line"
    FAILURES=$((FAILURES + 1))
  fi
}

run wav_no_folder "audio=wav:$WORK/none/x.wav"
expect_end wav_no_folder 2 "VOXTANE_MACHINE: audio=wav:$WORK/none/x.wav: cannot open $WORK/none/x.wav: No such file or directory"
run wav_full "audio=wav:/dev/full"
expect_end wav_full 2 "VOXTANE_MACHINE: audio=wav:/dev/full: cannot write /dev/full: No space left on device"
run snapshot_no_folder "audio=null snapshot=$WORK/none/s.txt"
expect_end snapshot_no_folder 2 "VOXTANE_MACHINE: snapshot=$WORK/none/s.txt: no folder $WORK/none"
run snapshot_folder "audio=null snapshot=$WORK/folder"
expect_end snapshot_folder 2 "VOXTANE_MACHINE: snapshot=$WORK/folder: is a folder"
run screen_folder "audio=null screen=$WORK/folder"
expect_end screen_folder 2 "VOXTANE_MACHINE: screen=$WORK/folder: not a file"
run screen_short "audio=null screen=$WORK/short.bin"
expect_end screen_short 2 "VOXTANE_MACHINE: screen=$WORK/short.bin: 100 bytes, a screen needs 4000"
run drive_no_folder "audio=null drive.a=$WORK/none"
expect_end drive_no_folder 2 "VOXTANE_MACHINE: drive.a=$WORK/none: no folder $WORK/none"
run drive_is_file "audio=null drive.b=$WORK/short.bin"
expect_end drive_is_file 2 "VOXTANE_MACHINE: drive.b=$WORK/short.bin: no folder $WORK/short.bin"
run escaped $'audio=wa\e[2Jv\nx'
expect_end escaped 2 'VOXTANE_MACHINE: audio=wa\x1b[2Jv\nx: expected auto, pulse, sdl, null or wav:PATH'

# An output that is a file the program reads would destroy it: the sample (also through a
# link), or the screen= file. The files stay as they were.
cp "$DEMO_VOC" "$WORK/own.voc"
ln -s own.voc "$WORK/link.voc"
cp "$WORK/short.bin" "$WORK/screen.bin"
head -c 4000 /dev/zero >>"$WORK/screen.bin"
run wav_is_sample "audio=wav:$WORK/own.voc" "" "$WORK/own.voc"
expect_end wav_is_sample 2 "VOXTANE_MACHINE: audio=wav:$WORK/own.voc: would overwrite $WORK/own.voc, which the program reads"
run wav_is_link "audio=wav:$WORK/own.voc" "" "$WORK/link.voc"
expect_end wav_is_link 2 "VOXTANE_MACHINE: audio=wav:$WORK/own.voc: would overwrite $WORK/link.voc, which the program reads"
run snapshot_is_sample "audio=null snapshot=own.voc" "" "$WORK/own.voc"
expect_end snapshot_is_sample 2 "VOXTANE_MACHINE: snapshot=own.voc: would overwrite $WORK/own.voc, which the program reads"
run snapshot_is_screen "audio=null screen=$WORK/screen.bin snapshot=$WORK/screen.bin"
expect_end snapshot_is_screen 2 "VOXTANE_MACHINE: snapshot=$WORK/screen.bin: would overwrite $WORK/screen.bin, which the program reads"
# The sample as the PC finds it, however it was typed: a pattern, another case, drive A:.
run wav_is_pattern "audio=wav:$WORK/own.voc" "" "$WORK/ow*.voc"
expect_end wav_is_pattern 2 "VOXTANE_MACHINE: audio=wav:$WORK/own.voc: would overwrite $WORK/own.voc, which the program reads"
run wav_is_other_case "audio=wav:$WORK/own.voc" "" "$WORK/OWN.VOC"
expect_end wav_is_other_case 2 "VOXTANE_MACHINE: audio=wav:$WORK/own.voc: would overwrite $WORK/own.voc, which the program reads"
# An output not there yet that the sample's pattern would find once it is: refused, not left.
run wav_becomes_sample "audio=wav:$WORK/OWN.VOC" "" "$WORK/O*.VOC"
expect_end wav_becomes_sample 2 "VOXTANE_MACHINE: audio=wav:$WORK/OWN.VOC: the program would read it as the sample file"
expect_true "the refused output is not left behind" "$([ -e "$WORK/OWN.VOC" ] && echo 1 || echo 0) == 0"
run snapshot_on_drive_a "audio=null drive.a=$WORK snapshot=$WORK/own.voc" "" "a:Own.voc"
expect_end snapshot_on_drive_a 2 "VOXTANE_MACHINE: snapshot=$WORK/own.voc: would overwrite $WORK/own.voc, which the program reads"
expect_true "the sample is unchanged" "$(cmp -s "$DEMO_VOC" "$WORK/own.voc" && echo 1 || echo 0) == 1"
expect_true "the screen file is unchanged" "$(stat -c %s "$WORK/screen.bin") == 4100"

# Later: the snapshot on a full disk, the VOC report to a full or closed standard output, and
# a WAV file that outgrows the size a file may have (a full disk answers the same way).
run snapshot_full "audio=null snapshot=/dev/full"
expect_end snapshot_full 74 "snapshot=/dev/full: No space left on device"
run report_full "audio=null" "/h >/dev/full"
expect_end report_full 74 "cannot write standard output: No space left on device"
run report_closed "audio=null" "/h >&-"
expect_end report_closed 74 "cannot write standard output: Bad file descriptor"
run wav_grows "audio=wav:$WORK/grows.wav keys=20:Esc"
expect_end wav_grows 74 "audio: cannot write $WORK/grows.wav: File too large"
seconds=$(measure length "$WORK/grows.wav")
expect_true "wav_grows: what was written is a valid WAV" "1.0 < $seconds < 3.2"

# A VOC file's text block goes to standard output, which may be a terminal: its control codes
# come out as their glyphs, never as the escape sequences a file can hide there.
python3 - "$WORK/escape.voc" <<'PY'
import struct, sys
text = b"\x1b]0;title\x07\x1b[2Jx\x00"
header = b"Creative Voice File\x1a" + struct.pack("<HHH", 26, 0x010A, 0x1129)
open(sys.argv[1], "wb").write(header + bytes([5]) + struct.pack("<I", len(text))[:3] + text + b"\x00")
PY
(cd "$WORK" && VOXTANE_MACHINE="clock=fast audio=null" timeout 30 "$VOXTA" escape.voc /h </dev/null 2>/dev/null) >"$WORK/escape.out"
expect_true "report: no escape or bell byte" "$(tr -cd '\033\007' <"$WORK/escape.out" | wc -c) == 0"
expect_true "report: the text as glyphs" "$(grep -c '←\]0;title•←\[2Jx' "$WORK/escape.out") == 1"

check_done
