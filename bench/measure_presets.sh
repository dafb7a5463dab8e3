#!/usr/bin/env bash
# How intelligible each preset is: every preset of sorvenda-cli on espeak-ng speech with a sox
# sawtooth chord as the carrier (the presets that bring their own carrier use it instead), scored
# by build/bench/sv_envelope_measure (band-envelope correlation with the modulator, linear and
# log bands, the samples' own correlation with it, and how clearly the output keeps a pitch).
# Then every preset again with a carrier of notes: examples/make_melody.py's melody (mido),
# repeated over the speech, through --carrier-midi. Prints two Markdown tables.
#
# Usage: bench/measure_presets.sh [-b BUILD] [-p PICTURE] [-- EXTRA OPTIONS...]
#   -b BUILD    the build directory (default build)
#   -p PICTURE  also draw the spectrograms of modulator, carrier and the clear output (sox) into
#               PICTURE, a PNG file
#   EXTRA       options given to every run after the preset, e.g. -- --bands=40
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
picture=
while getopts "b:p:h" flag; do
    case $flag in
    b) build=$(cd "$OPTARG" && pwd) ;;
    p) picture=$OPTARG ;;
    h)
        sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'
        exit 0
        ;;
    *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
[[ ${1:-} == -- ]] && shift
extra=("$@")

for tool in sox espeak-ng python3; do
    command -v "$tool" >/dev/null || {
        echo "measure_presets.sh: $tool is needed (scripts/deps.sh test)" >&2
        exit 1
    }
done
cli=$build/cli/sorvenda-cli
measure=$build/bench/sv_envelope_measure
for program in "$cli" "$measure"; do
    [[ -x $program ]] || {
        echo "measure_presets.sh: $program is missing; build first" >&2
        exit 1
    }
done

data=$build/measure-data
mkdir -p "$data"
rate=22050
speech=$data/speech.wav
carrier=$data/carrier.wav
if [[ ! -s $speech ]]; then
    espeak-ng -v en -s 150 -w "$data/speech.raw.wav" \
        "The quick brown fox jumps over the lazy dog. She sells sea shells by the sea shore. \
Peter Piper picked a peck of pickled peppers. How much wood would a woodchuck chuck? \
Six thick thistle sticks, fresh French fish, and a shiny ship."
    sox -R -D "$data/speech.raw.wav" -b 16 -c 1 -r "$rate" "$speech" gain -n -1
    rm -f "$data/speech.raw.wav"
fi
if [[ ! -s $carrier ]]; then
    # An A major chord of sawtooth waves, as the examples' carrier, 4 s long.
    sox -R -D -r "$rate" -c 4 -n -b 16 -c 1 "$carrier" \
        synth 4 sawtooth 110 sawtooth 138.59 sawtooth 164.81 sawtooth 220 remix 1-4 gain -n -1
fi

melody=$data/melody.mid
if [[ ! -s $melody ]]; then
    # Debian's python3, which python3-mido serves.
    python=$(command -v /usr/bin/python3 || command -v python3)
    "$python" "$root/examples/make_melody.py" "$melody" 3
fi

echo "| preset | carrier | linear 0-8 kHz | log 100-8000 Hz | sample correlation | pitch clarity |"
echo "|---|---|---:|---:|---:|---:|"
for preset in $("$cli" --list-presets | cut -d' ' -f1); do
    out=$data/$preset.wav
    # A preset with its own carrier takes two operands (-y: the last run's output is replaced);
    # the others the chord file.
    if "$cli" -q -y --preset="$preset" "${extra[@]}" "$speech" "$out" 2>/dev/null; then
        source="synthesised"
    else
        "$cli" -q -y --preset="$preset" "${extra[@]}" "$speech" "$carrier" "$out"
        source="sawtooth chord"
    fi
    read -r linear log samples pitch < <("$measure" "$speech" "$out")
    echo "| $preset | $source | $linear | $log | $samples | $pitch |"
done

echo
echo "| preset | carrier | linear 0-8 kHz | log 100-8000 Hz | sample correlation | pitch clarity |"
echo "|---|---|---:|---:|---:|---:|"
for preset in $("$cli" --list-presets | cut -d' ' -f1); do
    out=$data/$preset-notes.wav
    "$cli" -q -y --preset="$preset" "${extra[@]}" --carrier-midi="$melody" "$speech" "$out"
    read -r linear log samples pitch < <("$measure" "$speech" "$out")
    echo "| $preset | notes (--carrier-midi) | $linear | $log | $samples | $pitch |"
done

if [[ -n $picture ]]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    draw() { # file title
        sox "$1" -n trim 0 4 spectrogram -x 800 -y 257 -z 90 -t "$2" -o "$work/$(basename "$1").png"
    }
    draw "$speech" "modulator: espeak-ng speech"
    draw "$carrier" "carrier: sawtooth chord (A2 C#3 E3 A3)"
    draw "$data/clear.wav" "output: sorvenda-cli --preset=clear"
    convert "$work/speech.wav.png" "$work/carrier.wav.png" "$work/clear.wav.png" -append "$picture"
fi
