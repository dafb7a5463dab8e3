// How sorvenda-cli opens its files: the classic reader first, libsndfile for what it refuses,
// the carrier resampled on request, and the output's format chosen by its name.
#pragma once

#include <cstdint>
#include <string>

#include "options.h"
#include "vocoder.h"

// What the error hook throws: the engine's message, line feed included.
struct EngineFailure {
    std::string message;
};

// The error hook of sorvenda-cli: throws EngineFailure.
[[noreturn]] void cli_error(const char *message);

// The hooks' context, and what they found for the summary.
struct CliFiles {
    const CliSettings *settings = nullptr;
    std::string modulator_note; // what was converted, empty for a classic input
    std::string carrier_note;
    std::int32_t carrier_rate = 0;   // as the carrier file has it
    std::int32_t modulator_rate = 0; // known before the carrier opens under --match-rate
    std::string output_format;       // "RIFF WAVE", "FLAC", ...
    int output_bits = 0;             // as stored, 0 for a lossy format
};

// The engine's opening hooks over files. The inputs go through the classic reader alone under
// --no-convert.
VocoderIo cli_files_io(CliFiles &files);
