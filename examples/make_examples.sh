#!/usr/bin/env bash
# Regenerates the example sounds: a short spoken modulator and a sawtooth-chord carrier, both
# 16-bit mono RIFF WAVE at 22050 Hz. With the same espeak-ng and sox versions the files come out
# byte for byte the same (sox runs in repeatable mode and without dither).
# Usage: examples/make_examples.sh [output-directory]   (default: the examples folder)
set -euo pipefail

out=${1:-$(dirname "$0")}
rate=22050
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Speech: espeak-ng writes 16-bit mono at 22050 Hz; sox peaks it at -1 dBFS.
espeak-ng -v en -s 150 -w "$work/speech.wav" \
    "Sorvenda turns speech into music. Listen to the robot sing."
sox -R -D "$work/speech.wav" -b 16 -c 1 -r "$rate" "$out/modulator.wav" gain -n -1

# Carrier: an A major chord of sawtooth waves (A2, C#3, E3, A3), summed to one channel, 2.5 s,
# shorter than the speech so that a run also repeats the carrier.
sox -R -D -r "$rate" -c 4 -n -b 16 -c 1 "$out/carrier.wav" \
    synth 2.5 sawtooth 110 sawtooth 138.59 sawtooth 164.81 sawtooth 220 remix 1-4 gain -n -1
