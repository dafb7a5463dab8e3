#!/usr/bin/python3
"""Writes the seeds of fuzz_midi_open into fuzz/corpus/midi_open/: the MIDI files of the tests
(written by mido) and hand-made files of the layouts a reader must survive: running status
across meta and system exclusive events, SMPTE divisions, chunks of other kinds, delta times
of the largest size, a zero tempo, tracks cut short, many tracks, a header that promises more."""
import pathlib
import shutil
import struct

root = pathlib.Path(__file__).resolve().parent.parent
out = root / "fuzz" / "corpus" / "midi_open"
out.mkdir(parents=True, exist_ok=True)

for fixture in sorted((root / "tests" / "fixtures" / "midi").glob("*.mid")):
    shutil.copy(fixture, out / ("mido_" + fixture.name))

END = bytes([0x00, 0xFF, 0x2F, 0x00])


def header(file_type, tracks, division, length=6):
    return b"MThd" + struct.pack(">IHHH", length, file_type, tracks, division) + bytes(length - 6)


def chunk(name, data, length=None):
    return name + struct.pack(">I", len(data) if length is None else length) + data


def smf(file_type, division, *tracks):
    return header(file_type, len(tracks), division) + b"".join(chunk(b"MTrk", t) for t in tracks)


seeds = {
    "running_status": smf(0, 96, bytes([
        0x00, 0x90, 60, 100, 0x10, 62, 100,
        0x00, 0xFF, 0x01, 0x02, ord("h"), ord("i"), 0x00, 64, 100,
        0x00, 0xF0, 0x02, 0x7E, 0xF7, 0x00, 0xB0, 64, 127, 0x00, 0xE0, 0x00, 0x40,
        0x60, 0x80, 60, 0, 0x00, 62, 0, 0x00, 64, 0]) + END),
    "smpte_25": smf(0, 0xE728, bytes([0x00, 0x90, 69, 90, 0x83, 0x60, 0x80, 69, 0]) + END),
    "smpte_2997": smf(1, 0xE364, bytes([0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20]) + END,
                      bytes([0x00, 0x91, 48, 90, 0x81, 0x00, 0x91, 48, 0]) + END),
    "other_chunks": header(0, 1, 96, 8) + chunk(b"XFIH", b"abc")
    + chunk(b"MTrk", bytes([0x00, 0x90, 60, 100]) + END) + chunk(b"XFKM", b"", 100),
    "huge_deltas": smf(0, 1, bytes([0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF, 0x00, 0x90, 60, 1])
                      + bytes([0xFF, 0xFF, 0xFF, 0x7F, 0x90, 61, 100]) * 20 + END),
    "zero_tempo": smf(0, 96, bytes([0x00, 0xFF, 0x51, 0x03, 0, 0, 0, 0x00, 0x90, 60, 100]) + END),
    "track_cut": header(0, 1, 96) + chunk(b"MTrk", bytes([0x00, 0x90, 60, 100]), 1000),
    "event_cut": smf(0, 96, bytes([0x00, 0x90, 60])),
    "many_tracks": smf(1, 96, *[bytes([0x00, 0x90 | (i % 16), i % 128, 100, 0x10, 0x80 | (i % 16), i % 128, 0]) + END
                                for i in range(300)]),
    "tracks_missing": header(1, 5, 96) + chunk(b"MTrk", bytes([0x00, 0x90, 60, 100]) + END),
    "chords_and_bends": smf(0, 480, bytes(
        sum(([0x00, 0x90, 40 + i, 100] for i in range(20)), [])
        + [0x10, 0xB0, 101, 0, 0x00, 100, 0, 0x00, 6, 24, 0x00, 0xE0, 0x7F, 0x7F,
           0x10, 0xB0, 64, 127, 0x00, 123, 0, 0x00, 121, 0]) + END),
}
for name, data in seeds.items():
    (out / ("hand_" + name)).write_bytes(data)
