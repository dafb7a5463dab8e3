#!/usr/bin/python3
"""Writes examples/melody.mid (or the path given) with mido: a short melody in C major for the
spoken example to sing, 100 beats a minute, eight beats (4.8 s, a little longer than the
speech) in one track on channel 1. A second argument repeats it that many times, for longer
speech. With the same mido the file comes out byte for byte the same.
Usage: examples/make_melody.py [OUTPUT.mid [REPEATS]]"""
import pathlib
import sys

import mido

out = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent / "melody.mid")
TPQ = 480

# (note, beats): E3 G3 A3 G3, E3 D3 C3, D3 E3, around the pitch of the speech.
tune = [(52, 1), (55, 1), (57, 1), (55, 1), (52, 0.5), (50, 0.5), (48, 1), (50, 1), (52, 1)]

track = mido.MidiTrack()
track.append(mido.MetaMessage("track_name", name="melody", time=0))
track.append(mido.MetaMessage("set_tempo", tempo=mido.bpm2tempo(100), time=0))
repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 1
for note, beats in tune * repeats:
    track.append(mido.Message("note_on", note=note, velocity=96, time=0))
    track.append(mido.Message("note_off", note=note, velocity=0, time=round(beats * TPQ)))
midi = mido.MidiFile(type=0, ticks_per_beat=TPQ)
midi.tracks.append(track)
midi.save(out)
