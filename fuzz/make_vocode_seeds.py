#!/usr/bin/env python3
"""Writes the seeds of fuzz_vocode into fuzz/corpus/vocode/: pairs of the test fixtures, each
behind the seven setting bytes that fuzz_vocode reads (window, overlap, bands, volume,
normalize, the modulator's size in 16 bits little-endian)."""
import pathlib
import struct

root = pathlib.Path(__file__).resolve().parent.parent
fixtures = root / "tests" / "fixtures"
out = root / "fuzz" / "corpus" / "vocode"

# name: (modulator, carrier, window ms, overlap %, bands, volume %, normalize)
pairs = {
    "wav16_aiff8": ("sox_16_mono.wav", "sox_8_mono.aiff", 20, 50, 16, 100, 1),
    "wav8_aif16": ("python_8_mono.wav", "sndfile_16_mono.aif", 9, 25, 4, 150, 0),
    "aifc16_wav8": ("sox_16_mono.aifc", "ffmpeg_8_mono.wav", 5, 0, 64, 200, 1),
    "aiff8_data_first": ("ffmpeg_8_mono.aiff", "hand_data_first.wav", 50, 50, 1, 0, 1),
    "odd_chunks": ("hand_fact_odd.wav", "hand_anno_odd.aiff", 3, 10, 2, 100, 0),
    "ssnd_offset": ("hand_ssnd_offset4.aiff", "hand_fmt40.wav", 2, 50, 8, 100, 1),
    "riff_too_large": ("hand_riff_too_large.wav", "hand_form_too_large.aiff", 1, 50, 16, 100, 1),
    "stereo_modulator": ("ffmpeg_16_stereo.wav", "sox_8_mono.wav", 20, 50, 16, 100, 1),
    "wide_modulator": ("python_24_mono.wav", "sox_16_mono.wav", 20, 50, 16, 100, 1),
    "compressed_carrier": ("sox_16_mono.wav", "sndfile_ulaw.aif", 20, 50, 16, 100, 1),
}

out.mkdir(parents=True, exist_ok=True)
for name, (modulator, carrier, window, overlap, bands, volume, normalize) in pairs.items():
    m = (fixtures / modulator).read_bytes()
    c = (fixtures / carrier).read_bytes()
    settings = bytes([window - 1, overlap, bands - 1, volume, normalize]) + struct.pack("<H", len(m))
    (out / name).write_bytes(settings + m + c)
