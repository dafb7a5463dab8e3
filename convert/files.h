// How the front ends open their files: the classic reader first, libsndfile for what it
// refuses, the carrier resampled on request, and the output's format chosen by the name of the
// file written.
#pragma once

#include <cstdint>
#include <string>

#include "convert.h"
#include "vocoder.h"

// The opening hooks' settings and what they found, for a summary.
struct ConvertFiles {
    bool convert = true;       // read what the classic reader refuses through libsndfile
    std::uint32_t channel = 0; // 1-based channel of converted inputs; 0 averages the channels
    bool match_rate = false;   // resample the carrier to the modulator's rate
    // The output's format; null: the one the suffix of the file written chooses (the output's
    // name with its symbolic links followed), or the modulator's when that chooses none.
    const ConvertOutputFormat *output_type = nullptr;

    std::string modulator_note; // what was converted, empty for a classic input
    std::string carrier_note;
    std::int32_t carrier_rate = 0;   // as the carrier file has it
    std::int32_t modulator_rate = 0; // known before the carrier opens under match_rate
    std::string output_format;       // "RIFF WAVE", "FLAC", ...
    int output_bits = 0;             // as stored, 0 for a lossy format
};

// The file that writing to path reaches: path with the symbolic links of its last component
// followed, as the engine follows them (a dangling link: the path its target would have).
std::string convert_final_name(const char *path);

// A carrier read from a stream that cannot seek (convert_stream_descriptor) is held in memory,
// since it is played over and over and a stream is read once: up to this many samples (64 MiB,
// 12 minutes at 44.1 kHz). A longer one is refused.
constexpr std::uint32_t CONVERT_STREAM_CARRIER_SAMPLES = 1u << 25;

// The engine's opening hooks over files. The inputs go through the classic reader alone when
// convert is off. Under match_rate the engine opens the modulator first.
VocoderIo convert_files_io(ConvertFiles &files);
