#!/usr/bin/env bash
# Sound files the programs cannot play as they are reach them as 8-bit mono WAVE: a 16-bit
# stereo WAV, a FLAC, an MP3 and an Ogg Vorbis file of a 1 kHz sine play at the pitch and level
# of the 8-bit mono WAV of the same sine, on every device. The files the programs play as they
# are (8-bit mono WAVE, VOC, raw) render byte for byte the same with convert=auto and
# convert=off. A damaged file plays the part that decodes; a file that decodes to nothing
# plays as its bytes; each says so in one line. The cache: a second start plays the same, a
# damaged or cut entry is made anew, a cache that cannot be written costs nothing.
source "$(dirname "$0")/wav_tools.sh"
wav_tools_init "$1"
command -v sndfile-convert >/dev/null || { echo "SKIP: sndfile-convert is needed (scripts/setup installs it)"; exit 77; }
export XDG_CACHE_HOME=$WORK/cache

cd "$WORK"
sox -D -n -r 22050 -b 8 -e unsigned-integer -c 1 ref8.wav synth 3 sine 1000 vol 0.5
sox -D -n -r 22050 -b 16 -c 2 st16.wav synth 3 sine 1000 vol 0.5
sndfile-convert st16.wav song.flac
# libsndfile's lossy encoders take integer input at twice its level: they get floats.
sox -D st16.wav -e floating-point -b 32 float.wav
sndfile-convert float.wav song.mp3
sndfile-convert float.wav song.ogg

# device  switch  low-pass (the speaker's carrier aside)
devices="
covox    /1  0
card     /3  0
speaker  /0  4000
blaster  /5  0
"
while read -r device switch lowpass; do
  [ -n "$device" ] || continue
  render "ref_$device" "keys=2:Esc" ref8.wav "$switch"
  args=(0.3 1.3)
  [ "$lowpass" -eq 0 ] || args+=("$lowpass")
  want_hz=$(measure freq "ref_$device.wav" "${args[@]}")
  want_rms=$(measure rms "ref_$device.wav" 0.3 1.3)
  for file in st16.wav song.flac song.mp3 song.ogg; do
    name="${file%.*}_${file#*.}_$device"
    render "$name" "keys=2:Esc" "$file" "$switch"
    expect_near "$device: $file Hz as the 8-bit WAV's" "$(measure freq "$name.wav" "${args[@]}")" "$want_hz" "$want_hz * 0.002"
    expect_near "$device: $file level as the 8-bit WAV's" "$(measure rms "$name.wav" 0.3 1.3)" "$want_rms" "$want_rms * 0.05"
  done
done <<<"$devices"

# One line after the end says what was converted.
expect_true "the FLAC's line" "'$(tail -n 1 song_flac_covox.err)' == 'song.flac: FLAC, 22050 Hz, 16-bit stereo, shown to the program as 8-bit mono at 22050 Hz'"
expect_true "FileLen is the converted file's" "'FileLen:  66194' in open('song_flac_covox.err').read()"

# As they are, byte for byte: the 8-bit mono WAVE, the VOC, raw bytes, and the same sine's
# 16-bit stereo WAV under convert=off.
head -c 30000 st16.wav | tail -c 20000 >raw.bin
for file in ref8.wav "$DEMO_VOC" raw.bin; do
  base=$(basename "$file")
  render "auto_$base" "keys=2:Esc convert=auto" "$file" /1
  render "off_$base" "keys=2:Esc convert=off" "$file" /1
  expect_true "$base: convert=auto renders as convert=off" "$(cmp -s "auto_$base.wav" "off_$base.wav" && echo True || echo False)"
  expect_true "$base: no conversion said" "'shown to the program' not in open('auto_$base.err').read()"
done
render off_st16 "keys=2:Esc convert=off" st16.wav /1
expect_true "convert=off plays the 16-bit file's bytes" "$(cmp -s off_st16.wav st16_wav_covox.wav && echo False || echo True)"
expect_true "convert=off says nothing" "'shown to the program' not in open('off_st16.err').read()"

# Damaged: a FLAC cut short plays what is there, and says where it stopped; bytes that only
# begin like a FLAC play as they are.
sox -D -n -r 22050 -b 16 -c 1 long.wav synth 8 sine 1000 vol 0.5
sndfile-convert long.wav long.flac
head -c "$(($(stat -c %s long.flac) / 2))" long.flac >half.flac
render half "keys=9:Esc" half.flac /1 /R1
expect_true "the cut FLAC says where decoding stopped" "'half.flac: FLAC, 22050 Hz, 16-bit mono, shown to the program as 8-bit mono at 22050 Hz; decoding stopped at 0:0' in open('half.err').read()"
expect_true "and plays about half of its 8 s" "2.5 < $(measure played half.wav) < 5.5"
{ printf 'fLaC'; head -c 3000 /dev/urandom; } >junk.flac
render junk_auto "keys=1:Esc" junk.flac /1
render junk_off "keys=1:Esc convert=off" junk.flac /1
expect_true "bytes that do not decode say so" "'junk.flac: shown as its bytes: ' in open('junk_auto.err').read()"
expect_true "and play as with convert=off" "$(cmp -s junk_auto.wav junk_off.wav && echo True || echo False)"

# The cache: one entry for the FLAC, the same sound from it; a damaged entry and a cut one are
# made anew; a cache folder that cannot be made costs nothing.
render flac_again "keys=2:Esc" song.flac /1
expect_true "the second start plays the same" "$(cmp -s flac_again.wav song_flac_covox.wav && echo True || echo False)"
flac_entry=$(grep -l "$WORK/song.flac" "$XDG_CACHE_HOME"/voxtane/*.snd8)
cp "$flac_entry" entry.orig
python3 -c "
import sys; p = sys.argv[1]; d = bytearray(open(p, 'rb').read()); d[len(d) // 2] ^= 0x55; open(p, 'wb').write(d)" "$flac_entry"
render flac_damaged "keys=2:Esc" song.flac /1
expect_true "a damaged entry: the right sound" "$(cmp -s flac_damaged.wav song_flac_covox.wav && echo True || echo False)"
expect_true "and the entry is made anew" "$(cmp -s "$flac_entry" entry.orig && echo True || echo False)"
truncate -s 1000 "$flac_entry"
render flac_cut "keys=2:Esc" song.flac /1
expect_true "a cut entry: the right sound" "$(cmp -s flac_cut.wav song_flac_covox.wav && echo True || echo False)"
expect_true "and the entry is made anew" "$(cmp -s "$flac_entry" entry.orig && echo True || echo False)"
# Two players converting the same file at once, into a cache of their own: both play it, and
# one whole entry is left, no temporary file.
export XDG_CACHE_HOME=$WORK/cache2
render both_1 "keys=2:Esc" song.flac /1 &
first=$!
render both_2 "keys=2:Esc" song.flac /1
wait "$first"
expect_true "two at once: the first plays it" "$(cmp -s both_1.wav song_flac_covox.wav && echo True || echo False)"
expect_true "two at once: the second plays it" "$(cmp -s both_2.wav song_flac_covox.wav && echo True || echo False)"
expect_true "and leave one whole entry" "$(ls "$XDG_CACHE_HOME"/voxtane | wc -l) == 1 and \
  $(cmp -s "$XDG_CACHE_HOME"/voxtane/*.snd8 entry.orig && echo True || echo False)"
export XDG_CACHE_HOME=$WORK/cache
XDG_CACHE_HOME=/dev/null/cache render flac_no_cache "keys=2:Esc" song.flac /1
expect_true "no cache: the same sound" "$(cmp -s flac_no_cache.wav song_flac_covox.wav && echo True || echo False)"

check_done
