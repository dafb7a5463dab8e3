#!/bin/bash
# Usage: pipes_test.sh SORVENDA_CLI SOURCE_DIR
# sorvenda-cli with pipes, as sox and ffmpeg are used with them: "-" (and /dev/stdin,
# /dev/stdout, a shell's <(...) and >(...)) as MODULATOR, CARRIER or OUTPUT.
# - An input from a pipe, in every format the tool reads and in the headers that sox and ffmpeg
#   write to a pipe, gives the very bytes of the same run on the file, at one thread and eight.
# - An output to a pipe, in every format the tool writes, is read back by sox and ffmpeg without
#   a word: WAV and AIFF with the sizes of a stream (the samples are the file run's bytes), FLAC
#   with no bytes of a header rewrite after its last frame, the lossy ones decoded whole.
# - The refusals: both inputs from one stream, AIFF-C to a stream, a carrier from a pipe too long
#   to hold in memory.
set -uo pipefail
cli=$(realpath "$1")
examples=$(realpath "$2")/examples

for tool in sox ffmpeg; do
    if ! command -v "$tool" >/dev/null; then
        echo "pipes_test.sh: $tool is not installed; scripts/deps.sh test installs it" >&2
        case "${CI:-}" in "" | false) exit 77 ;; *) exit 1 ;; esac
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
cp "$examples/modulator.wav" m.wav
cp "$examples/carrier.wav" c.wav

# ffmpeg's decoding of a file or of standard input ("-") to raw 16-bit samples, errors shown.
decoded() { ffmpeg -v error -i "$1" -f s16le -ac 1 -; }

# ---- Inputs from a pipe ----
# The modulator in each format: the file run's bytes, whatever came through the pipe.
sox m.wav -b 8 m8.aiff
sox m.wav -t aifc m.aifc
sox m.wav -c 2 -b 24 m24.wav
for format in flac ogg opus mp3 w64 caf au; do
    ffmpeg -v error -i m.wav "m.$format" || fail "ffmpeg cannot make m.$format"
done
# What sox and ffmpeg write to a pipe: headers whose sizes are those of an unknown length.
sox m.wav -t wav - | cat >sox-stream.wav
sox m.wav -t aiff - | cat >sox-stream.aiff
ffmpeg -v error -i m.wav -f wav - | cat >ffmpeg-stream.wav
ffmpeg -v error -i m.wav -f flac - | cat >ffmpeg-stream.flac
for input in m.wav m8.aiff m.aifc m24.wav m.flac m.ogg m.opus m.mp3 m.w64 m.caf m.au \
    sox-stream.wav sox-stream.aiff ffmpeg-stream.wav ffmpeg-stream.flac; do
    "$cli" -q "$input" c.wav file.wav || fail "$input: the file run failed"
    cat "$input" | "$cli" -q - c.wav piped.wav || fail "$input: the run from a pipe failed"
    cmp -s file.wav piped.wav || fail "$input: the run from a pipe wrote other bytes"
done
for threads in 1 8; do
    "$cli" -q --threads=$threads m8.aiff c.wav file.aiff
    cat m8.aiff | "$cli" -q --threads=$threads - c.wav piped.aiff
    cmp -s file.aiff piped.aiff || fail "--threads=$threads: a piped modulator wrote other bytes"
done

# The carrier, held in memory for its repeats: the same bytes too.
sox c.wav -b 8 c8.wav
ffmpeg -v error -i c.wav c.flac
ffmpeg -v error -i c.wav c.mp3
for carrier in c.wav c8.wav c.flac c.mp3; do
    "$cli" -q m.wav "$carrier" file.wav
    cat "$carrier" | "$cli" -q m.wav - piped.wav || fail "carrier $carrier: the run failed"
    cmp -s file.wav piped.wav || fail "carrier $carrier from a pipe: other bytes"
done
"$cli" -q --match-rate m.opus c.wav file.wav
cat c.wav | "$cli" -q --match-rate m.opus - piped.wav
cmp -s file.wav piped.wav || fail "--match-rate with a piped carrier: other bytes"

# The other names of a pipe.
"$cli" -q m.wav c.wav file.wav
cat c.wav | "$cli" -q m.wav /dev/stdin piped.wav && cmp -s file.wav piped.wav ||
    fail "/dev/stdin as the carrier"
"$cli" -q <(cat m.wav) <(cat c.flac) piped.wav && "$cli" -q m.wav c.flac file.wav &&
    cmp -s file.wav piped.wav || fail "<(...) as both inputs"

# ---- Outputs to a pipe ----
"$cli" -q m.wav c.wav file.wav
length=$(soxi -s file.wav)
# WAV and AIFF: the classic writer's samples, the header's sizes those sox writes to a pipe,
# read back by sox (which says nothing) and ffmpeg.
for type in wav aiff; do
    header=$([ $type = wav ] && echo 44 || echo 54)
    "$cli" -q -t $type m.wav c.wav "file.$type"
    "$cli" -q -t $type m.wav c.wav - | cat >"piped.$type" || fail "-t $type to a pipe failed"
    cmp -s <(tail -c +$((header + 1)) "file.$type") <(tail -c +$((header + 1)) "piped.$type") ||
        fail "-t $type: the samples written to a pipe differ from the file's"
    said=$("$cli" -q -t $type m.wav c.wav - | sox -t $type - -n stat 2>&1)
    grep -q "^Samples read: *$length$" <<<"$said" || fail "-t $type: sox read other samples: $said"
    grep -E 'WARN|FAIL' <<<"$said" && fail "-t $type: sox complained"
    cmp -s <("$cli" -q -t $type m.wav c.wav - | decoded -) <(decoded "file.$type") ||
        fail "-t $type: ffmpeg reads other samples from the pipe"
done
case "$(xxd -p -s 4 -l 4 piped.wav)$(xxd -p -s 40 -l 4 piped.wav)" in
24f0ff7f00f0ff7f) ;;
*) fail "the WAV header on a pipe lacks sox's sizes of an unknown length" ;;
esac
# FLAC: the file's samples, and nothing after the last frame (an encoder's rewrite of its
# header, which a pipe cannot take, would make sox report lost sync).
"$cli" -q -t flac m.wav c.wav file.flac
"$cli" -q m.wav c.wav - -t flac | cat >piped.flac
said=$(sox piped.flac -n stat 2>&1)
grep -q "^Samples read: *$length$" <<<"$said" || fail "FLAC to a pipe: sox read: $said"
grep -E 'WARN|FAIL' <<<"$said" && fail "FLAC to a pipe: sox complained"
cmp -s <(decoded piped.flac) <(decoded file.flac) || fail "FLAC to a pipe: other samples"
# Ogg Vorbis, Opus, MP3: decoded whole by ffmpeg from the pipe, as many samples as the file's.
# An MP3 on a pipe has no Xing header to tell the encoder's padding, which a decoder then keeps:
# up to two frames of 1152 samples more.
for type in ogg opus mp3; do
    "$cli" -q -t $type m.wav c.wav "file.$type"
    errors=$("$cli" -q -t $type m.wav c.wav - | decoded - 2>&1 >piped.raw)
    [ -z "$errors" ] || fail "-t $type: ffmpeg said: $errors"
    extra=$(($(stat -c %s piped.raw) - $(decoded "file.$type" | wc -c)))
    padding=$([ $type = mp3 ] && echo $((2 * 2 * 1152)) || echo 0)
    [ "$extra" -ge 0 ] && [ "$extra" -le "$padding" ] ||
        fail "-t $type: ffmpeg decodes $extra bytes more from the pipe than from the file"
done
# /dev/stdout and >(...) are pipes too; a chain of runs reads its own stream.
"$cli" -q m.wav c.wav /dev/stdout | cat >stdout.wav
cmp -s stdout.wav piped.wav || fail "/dev/stdout to a pipe: other bytes than -"
"$cli" -q m.wav c.wav >(cat >substituted.wav)
sleep 1
cmp -s substituted.wav piped.wav || fail ">(...): other bytes than -"
"$cli" -q m.wav c.wav - | "$cli" -q - c.wav chained.wav || fail "a chain of two runs failed"
"$cli" -q piped.wav c.wav again.wav
cmp -s chained.wav again.wav || fail "the chain's second run differs from the run on the file"
# A regular file as standard output is written as a file: its header complete.
"$cli" -q m.wav c.wav - >redirected.wav
cmp -s redirected.wav file.wav || fail "- redirected to a file: other bytes than the file run"

# ---- Refusals ----
expect() { # STATUS MESSAGE COMMAND...
    local status=$1 message=$2
    shift 2
    local err got
    err=$("$@" 2>&1 >/dev/null)
    got=$?
    [ "$got" = "$status" ] || fail "$* exited with $got, not $status: $err"
    [[ "$err" == *"$message"* ]] || fail "$* said '$err', not '$message'"
}
expect 2 "MODULATOR and CARRIER are the same stream (/dev/stdin), which can be read only once" \
    bash -c "cat m.wav | '$cli' - - o.wav"
expect 2 "MODULATOR and CARRIER are the same stream (/dev/stdin), which can be read only once" \
    "$cli" - - o.wav
expect 1 "sorvenda-cli: convert_create /dev/stdout: AIFF-C cannot be written to a stream" \
    bash -c "set -o pipefail; '$cli' -t aifc m.wav c.wav - | cat >/dev/null"
# 700 s at 48 kHz: 33.6 million samples, beyond the 2^25 a piped carrier may hold.
expect 1 "sorvenda-cli: carrier /dev/stdin: a carrier from a stream is held in memory for its repeats, and this one holds more than 33554432 samples; give it as a file" \
    bash -c "sox -n -r 48000 -b 16 -c 1 -t wav - synth 700 sine 440 | '$cli' m.wav - o.wav"
[ -e o.wav ] && fail "a refused run left o.wav"

if [ "$failures" -ne 0 ]; then
    echo "pipes_test.sh: $failures failures" >&2
    exit 1
fi
echo "pipes_test.sh: every pipe read and written as sox and ffmpeg would have it"
