#!/usr/bin/env bash
# Conversion benchmark of sorvenda-cli: what reading a modulator through libsndfile costs for
# each format, beside the same speech as a classic 16-bit mono RIFF WAVE file; the classic path
# beside an earlier build (optional); and the peak memory of a long FLAC against a short one.
#
# Usage: bench/run_convert.sh [-b BUILD_DIR] [-r RUNS] [-m MINUTES] [-o OLD_CLI] [-l HOURS]
#   -b  build tree with cli/sorvenda-cli (default: build)
#   -r  timed runs per case, interleaved (default: 5)
#   -m  length of the inputs in minutes (default: 10)
#   -o  an earlier sorvenda-cli to time on the classic input beside this one (default: none)
#   -l  length in hours of the long FLAC for the memory check (default: 3; 0 skips it)
#
# Each case runs sorvenda-cli -q --threads=1 at the defaults, the modulator in that format and
# a classic carrier, output to RIFF WAVE. The inputs are made once in BUILD_DIR/bench-data/convert
# from espeak-ng speech (sox, ffmpeg); compare timings only as ratios within one run.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build runs=5 minutes=10 old= hours=3
while [ $# -gt 0 ]; do
    case "$1" in
    -b) build=$2; shift 2 ;;
    -r) runs=$2; shift 2 ;;
    -m) minutes=$2; shift 2 ;;
    -o) old=$2; shift 2 ;;
    -l) hours=$2; shift 2 ;;
    -h | --help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run_convert.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
cli=$build/cli/sorvenda-cli
data=$build/bench-data/convert
for tool in "$cli" /usr/bin/time; do
    [ -x "$tool" ] || { echo "run_convert.sh: $tool not found" >&2; exit 1; }
done
for tool in sox ffmpeg espeak-ng; do
    command -v "$tool" >/dev/null || { echo "run_convert.sh: $tool not found" >&2; exit 1; }
done
mkdir -p "$data"
seconds=$((minutes * 60))

# --- inputs ------------------------------------------------------------------------------------

make() { # OUT COMMAND...: runs the command (which writes $part) unless OUT exists
    local out=$1
    shift
    [ -f "$out" ] && return
    echo "making $out" >&2
    part=$out.part
    "$@"
    mv "$part" "$out"
}
speech=$data/speech-$seconds.wav
if [ ! -f "$speech" ]; then
    espeak-ng -s 160 -w "$data/one.wav" "When the sunlight strikes raindrops in the air, they act \
as a prism and form a rainbow. The rainbow is a division of white light into many colours."
    repeats=$(awk -v l="$seconds" -v o="$(soxi -D "$data/one.wav")" 'BEGIN { print int(l / o) + 1 }')
    sox -R -D "$data/one.wav" -r 44100 -b 16 -t wav "$speech.part" repeat "$repeats" trim 0 "$seconds"
    mv "$speech.part" "$speech"
fi
carrier=$data/chord-$seconds.wav
make "$carrier" sox -R -D -n -r 44100 -b 16 -t wav "$carrier.part" synth "$seconds" sawtooth 110 \
    sawtooth 164.81 remix 1-2 gain -6
stereo() { sox -R -D "$speech" -t wav - remix 1 1v-0.5; }
names=(classic stereo16 stereo24 float flac vorbis opus mp3)
files=("$speech" "$data/stereo16.wav" "$data/stereo24.wav" "$data/float.wav" "$data/stereo.flac"
       "$data/mono.ogg" "$data/mono.opus" "$data/stereo.mp3")
make "${files[1]}" bash -c "$(declare -f stereo); speech='$speech'; stereo | sox -t wav - -b 16 -t wav '${files[1]}.part'"
make "${files[2]}" bash -c "$(declare -f stereo); speech='$speech'; stereo | sox -t wav - -b 24 -t wav '${files[2]}.part'"
make "${files[3]}" sox -R -D "$speech" -e floating-point -b 32 -t wav "${files[3]}.part"
make "${files[4]}" bash -c "$(declare -f stereo); speech='$speech'; stereo | sox -t wav - -t flac '${files[4]}.part'"
make "${files[5]}" sox -R -D "$speech" -t ogg -C 5 "${files[5]}.part"
make "${files[6]}" ffmpeg -v error -y -i "$speech" -c:a libopus -b:a 64k -f ogg "${files[6]}.part"
make "${files[7]}" bash -c "ffmpeg -v error -y -i '$speech' -af 'pan=stereo|c0=c0|c1=-0.5*c0' -c:a libmp3lame -b:a 128k -f mp3 '${files[7]}.part'"

# --- timing ------------------------------------------------------------------------------------

timed() { # NAME EXE MODULATOR [OPTION]: one run, "seconds rss_kb" appended to $data/times-NAME
    local start end
    start=$EPOCHREALTIME
    /usr/bin/time -f %M -o "$data/rss.txt" "$2" -q --threads=1 ${4:-} "$3" "$carrier" "$data/out.wav" ||
        { echo "run_convert.sh: $2 failed on $3" >&2; exit 1; }
    end=$EPOCHREALTIME
    echo "$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f", e - s }') $(tail -n 1 "$data/rss.txt")" \
        >>"$data/times-$1"
}
timed_old() {
    local start end
    start=$EPOCHREALTIME
    /usr/bin/time -f %M -o "$data/rss.txt" "$old" -q "$speech" "$carrier" "$data/out.wav"
    end=$EPOCHREALTIME
    echo "$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f", e - s }') $(tail -n 1 "$data/rss.txt")" \
        >>"$data/times-old"
}
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

rm -f "$data"/times-*
for round in $(seq 1 "$runs"); do
    echo "round $round of $runs" >&2
    [ -n "$old" ] && timed_old
    timed no-convert "$cli" "$speech" --no-convert
    for i in "${!names[@]}"; do
        timed "${names[i]}" "$cli" "${files[i]}"
    done
done
base=$(cut -d' ' -f1 "$data/times-classic" | median)
printf '| %-10s | %8s | %7s | %8s | %6s |\n' input "wall s" ratio "extra s" MB
printf '| %-10s | %8s | %7s | %8s | %6s |\n' ---------- -------: ------: -------: -----:
row() {
    local t rss
    t=$(cut -d' ' -f1 "$data/times-$1" | median)
    rss=$(cut -d' ' -f2 "$data/times-$1" | median)
    printf '| %-10s | %8.3f | %7.2f | %8.3f | %6.1f |\n' "$1" "$t" \
        "$(awk -v a="$t" -v b="$base" 'BEGIN { print a / b }')" \
        "$(awk -v a="$t" -v b="$base" 'BEGIN { print a - b }')" "$(awk -v r="$rss" 'BEGIN { print r / 1024 }')"
}
[ -n "$old" ] && row old
row no-convert
for name in "${names[@]}"; do row "$name"; done

# --- memory of a long FLAC ---------------------------------------------------------------------

if [ "$hours" != 0 ]; then
    long=$data/long-$hours.flac short=$data/short.flac
    make "$short" sox -R -D "$speech" -r 48000 -c 2 -b 24 -t flac "$short.part" trim 0 60
    if [ ! -f "$long" ]; then
        echo "making $long" >&2
        reps=$(awk -v h="$hours" -v l="$seconds" 'BEGIN { print int(h * 3600 / l) + 1 }')
        sox -R -D "$speech" -r 48000 -c 2 -b 24 -t flac "$long.part" repeat "$reps" trim 0 "$((hours * 3600))"
        mv "$long.part" "$long"
    fi
    for f in "$short" "$long"; do
        /usr/bin/time -f '%M %e' -o "$data/rss.txt" "$cli" -q "$f" "$carrier" "$data/out.wav"
        read -r kb wall <"$data/rss.txt"
        echo "$(basename "$f") ($(soxi -d "$f")): peak RSS $(awk -v r="$kb" 'BEGIN { printf "%.1f", r / 1024 }') MB, $wall s"
    done
    rm -f "$data/out.wav"
fi
