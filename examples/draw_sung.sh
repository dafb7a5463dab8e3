#!/usr/bin/env bash
# Sings examples/melody.mid with the spoken example, as the README shows, and draws the
# spectrograms (sox) of the speech and of the sung result, 0 to 3 kHz, one above the other.
# Usage: examples/draw_sung.sh [PICTURE.png [BUILD]]   (default docs/sung-spectrograms.png, build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
picture=${1:-$root/docs/sung-spectrograms.png}
build=${2:-$root/build}
for tool in sox convert; do
    command -v "$tool" >/dev/null || {
        echo "draw_sung.sh: $tool is needed (scripts/deps.sh bench)" >&2
        exit 1
    }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/cli/sorvenda-cli" -q --preset=sing --carrier-midi="$root/examples/melody.mid" \
    "$root/examples/modulator.wav" "$work/sung.wav"
draw() { # file title picture
    sox "$1" -n rate 6k spectrogram -x 800 -y 257 -z 80 -t "$2" -o "$3"
}
draw "$root/examples/modulator.wav" "modulator: examples/modulator.wav (espeak-ng)" "$work/a.png"
draw "$work/sung.wav" "sorvenda-cli --preset=sing --carrier-midi=examples/melody.mid" "$work/b.png"
convert "$work/a.png" "$work/b.png" -append "$picture"
