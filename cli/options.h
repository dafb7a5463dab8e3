// The command line of sorvenda-cli: its settings with their defaults, and the parser.
#pragma once

#include <cstdint>
#include <string>

#include "convert.h"
#include "vocoder.h"

// What one invocation asks for. The defaults are the window's.
struct CliSettings {
    std::string modulator;
    std::string carrier;
    std::string output;
    std::uint32_t window_ms = 67;
    std::uint32_t overlap_percent = 50;
    std::int32_t band_count = 16;
    std::uint32_t volume_percent = 100; // volume = percent / 100.0
    bool normalize = true;
    // The options beyond the five classic ones; the defaults are the classic run.
    VocoderShaping shaping;
    bool quiet = false;
    std::uint32_t threads = 0; // 0: vocode_default_threads()
    std::uint32_t channel = 0; // 1-based channel of converted inputs; 0 averages the channels
    bool match_rate = false;   // resample the carrier to the modulator's rate
    bool convert = true;       // read what the classic reader refuses through libsndfile
    bool carrier_synth_named = false; // --carrier-synth given, beside or instead of a preset's
    // -t: the output's format; null: the suffix of the file written chooses (ConvertFiles).
    const ConvertOutputFormat *output_type = nullptr;
    bool overwrite = false; // -y: a synthesised carrier's run may replace a sound file
};

// A named set of settings for --preset: every field of CliSettings but the files and quiet.
struct CliPreset {
    const char *name;
    const char *summary; // one line for --list-presets
    std::uint32_t window_ms;
    std::uint32_t overlap_percent;
    std::int32_t band_count;
    std::uint32_t volume_percent;
    bool normalize;
    VocoderShaping shaping;
};

// The engine's presets (vocode_presets), in its order: classic, the defaults exactly, first.
extern const CliPreset CLI_PRESETS[VOCODE_PRESET_COUNT];

// The preset of that name, or null.
const CliPreset *cli_find_preset(const std::string &name);

// Sets every field that a preset holds.
void cli_apply_preset(const CliPreset &preset, CliSettings &settings);

// The ranges the command line accepts: what the engine can run.
constexpr std::uint32_t CLI_WINDOW_MS_MIN = 1;
constexpr std::uint32_t CLI_WINDOW_MS_MAX = 10000;
constexpr std::uint32_t CLI_OVERLAP_MAX = 99;
constexpr std::uint32_t CLI_BANDS_MIN = 1;
constexpr std::uint32_t CLI_BANDS_MAX = 4096;
constexpr std::uint32_t CLI_VOLUME_MAX = 1000;
constexpr std::uint32_t CLI_THREADS_MAX = 64;
constexpr std::uint32_t CLI_HZ_MAX = 100000;   // --low-hz, --high-hz
constexpr std::int32_t CLI_GATE_DB_MIN = -120; // --gate
constexpr double CLI_SYNTH_HZ_MIN = 20.0;      // each --carrier-synth frequency
constexpr double CLI_SYNTH_HZ_MAX = 20000.0;
constexpr std::uint32_t CLI_CHANNEL_MAX = 1024;     // libsndfile's most channels
constexpr std::uint32_t CLI_MIDI_TRACK_MAX = 65535; // the most tracks a MIDI file holds

constexpr char CLI_NAME[] = "sorvenda-cli";

// Exit statuses of the tool.
constexpr int CLI_EXIT_OK = 0;
constexpr int CLI_EXIT_ENGINE = 1;
constexpr int CLI_EXIT_USAGE = 2;
constexpr int CLI_EXIT_INTERRUPTED = 130;

// text as it may be shown on a terminal: control characters as escapes (\n, \t, \033 and the
// like, C1 controls too), backslashes doubled, everything else as it is.
std::string cli_printable(const std::string &text);

// Parses the arguments into settings. Returns -1 when a run should follow; otherwise the exit
// status, after printing the help or the version on standard output (0) or one line naming the
// fault on standard error (CLI_EXIT_USAGE). Writes no file: it only follows OUTPUT's symbolic
// links and, when the carrier is synthesised, reads an existing OUTPUT's first bytes.
int cli_parse_arguments(int argc, char **argv, CliSettings &settings);
