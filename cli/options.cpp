#include "options.h"

#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <string>
#include <vector>

#include "vocoder.h"

namespace {

// Values of the long options without a short form, beyond every character.
enum : int {
    OPT_OVERLAP = 256,
    OPT_VOLUME,
    OPT_NO_NORMALIZE,
    OPT_BAND_SPACING,
    OPT_ANALYSIS_WINDOW,
    OPT_LOW_HZ,
    OPT_HIGH_HZ,
    OPT_NOISE,
    OPT_GATE,
    OPT_CARRIER_SYNTH,
    OPT_PRESET,
    OPT_LIST_PRESETS,
    OPT_THREADS,
    OPT_CHANNEL,
    OPT_MATCH_RATE,
    OPT_NO_CONVERT,
};

// The leading ':' makes getopt_long return ':' for a missing value and print nothing itself.
constexpr char SHORT_OPTIONS[] = ":w:b:qhV";

const option LONG_OPTIONS[] = {
    {"window-ms", required_argument, nullptr, 'w'},
    {"overlap", required_argument, nullptr, OPT_OVERLAP},
    {"bands", required_argument, nullptr, 'b'},
    {"volume", required_argument, nullptr, OPT_VOLUME},
    {"no-normalize", no_argument, nullptr, OPT_NO_NORMALIZE},
    {"threads", required_argument, nullptr, OPT_THREADS},
    {"band-spacing", required_argument, nullptr, OPT_BAND_SPACING},
    {"analysis-window", required_argument, nullptr, OPT_ANALYSIS_WINDOW},
    {"low-hz", required_argument, nullptr, OPT_LOW_HZ},
    {"high-hz", required_argument, nullptr, OPT_HIGH_HZ},
    {"noise", required_argument, nullptr, OPT_NOISE},
    {"gate", required_argument, nullptr, OPT_GATE},
    {"carrier-synth", required_argument, nullptr, OPT_CARRIER_SYNTH},
    {"preset", required_argument, nullptr, OPT_PRESET},
    {"list-presets", no_argument, nullptr, OPT_LIST_PRESETS},
    {"channel", required_argument, nullptr, OPT_CHANNEL},
    {"match-rate", no_argument, nullptr, OPT_MATCH_RATE},
    {"no-convert", no_argument, nullptr, OPT_NO_CONVERT},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

constexpr char SYNOPSIS[] = "[options] MODULATOR CARRIER OUTPUT";
constexpr char SYNTH_SYNOPSIS[] = "[options] --carrier-synth=WAVE:HZ[,HZ...] MODULATOR OUTPUT";

// One line on standard error, then the usage status.
int usage_error(const std::string &text) {
    std::string line =
        std::string(CLI_NAME) + ": " + cli_printable(text) + "; see '" + CLI_NAME + " --help'\n";
    std::fputs(line.c_str(), stderr);
    return CLI_EXIT_USAGE;
}

// A value option's long name, its value name and its range.
struct NumberOption {
    const char *name;
    std::uint32_t min;
    std::uint32_t max;
};

constexpr NumberOption WINDOW_OPTION{"--window-ms", CLI_WINDOW_MS_MIN, CLI_WINDOW_MS_MAX};
constexpr NumberOption OVERLAP_OPTION{"--overlap", 0, CLI_OVERLAP_MAX};
constexpr NumberOption BANDS_OPTION{"--bands", CLI_BANDS_MIN, CLI_BANDS_MAX};
constexpr NumberOption VOLUME_OPTION{"--volume", 0, CLI_VOLUME_MAX};
constexpr NumberOption THREADS_OPTION{"--threads", 1, CLI_THREADS_MAX};
constexpr NumberOption LOW_HZ_OPTION{"--low-hz", 0, CLI_HZ_MAX};
constexpr NumberOption HIGH_HZ_OPTION{"--high-hz", 0, CLI_HZ_MAX};
constexpr NumberOption NOISE_OPTION{"--noise", 0, 100};
constexpr NumberOption CHANNEL_OPTION{"--channel", 1, CLI_CHANNEL_MAX};

// Decimal digits only: no sign, blank, base prefix or fraction, so that nothing is read in a way
// the user did not mean.
bool parse_number(const char *text, const NumberOption &option, std::uint32_t &value) {
    if (*text == '\0') {
        return false;
    }
    std::uint64_t number = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        number = number * 10 + static_cast<std::uint64_t>(*p - '0');
        if (number > option.max) {
            return false;
        }
    }
    if (number < option.min) {
        return false;
    }
    value = static_cast<std::uint32_t>(number);
    return true;
}

std::string range_text(const NumberOption &option) {
    return std::string(option.name) + " takes a whole number from " + std::to_string(option.min) +
           " to " + std::to_string(option.max);
}

// Returns -1 with value set, or the usage status after saying what is wrong.
int take_number(const char *text, const NumberOption &option, std::uint32_t &value) {
    if (!parse_number(text, option, value)) {
        return usage_error(range_text(option) + ", not '" + text + "'");
    }
    return -1;
}

// The option that a value-less report of getopt_long refers to, for the message.
const NumberOption *number_option_of(int code) {
    switch (code) {
    case 'w':
        return &WINDOW_OPTION;
    case OPT_OVERLAP:
        return &OVERLAP_OPTION;
    case 'b':
        return &BANDS_OPTION;
    case OPT_VOLUME:
        return &VOLUME_OPTION;
    case OPT_THREADS:
        return &THREADS_OPTION;
    case OPT_LOW_HZ:
        return &LOW_HZ_OPTION;
    case OPT_HIGH_HZ:
        return &HIGH_HZ_OPTION;
    case OPT_NOISE:
        return &NOISE_OPTION;
    case OPT_CHANNEL:
        return &CHANNEL_OPTION;
    default:
        return nullptr;
    }
}

bool is_option_code(int code) {
    for (const option *o = LONG_OPTIONS; o->name != nullptr; ++o) {
        if (o->val == code) {
            return true;
        }
    }
    return false;
}

// What getopt_long refused: an unknown short option (optopt holds it), an unknown or ambiguous
// long option (optopt 0), or a value given to a long option that takes none (optopt holds that
// option's code). After a long option, argument is the word getopt_long just passed.
int bad_option(const char *argument, int code) {
    if (code != 0 && !is_option_code(code)) {
        return usage_error(std::string("unknown option '-") + static_cast<char>(code) + "'");
    }
    std::string given(argument + 2);
    std::string name = given.substr(0, given.find('='));
    if (code != 0) {
        return usage_error("--" + name + " takes no value");
    }
    std::string candidates;
    int matches = 0;
    for (const option *o = LONG_OPTIONS; o->name != nullptr; ++o) {
        if (!name.empty() && std::strncmp(o->name, name.c_str(), name.size()) == 0) {
            candidates += std::string(matches == 0 ? "" : ", ") + "--" + o->name;
            ++matches;
        }
    }
    if (matches > 1) {
        return usage_error("option '--" + name + "' is ambiguous (" + candidates + ")");
    }
    return usage_error("unknown option '--" + name + "'");
}

constexpr char SPACING_RANGE[] = "--band-spacing takes linear or log";
constexpr char ANALYSIS_RANGE[] = "--analysis-window takes rectangular or hann";
constexpr char GATE_RANGE[] = "--gate takes off or a whole number of dB from -120 to 0";
constexpr char SYNTH_RANGE[] = "--carrier-synth takes off, noise or WAVE:HZ[,HZ...] with WAVE saw, "
                               "square, triangle or pulse and 1 to 16 frequencies from 20 to "
                               "20000 Hz";

std::string preset_range() {
    std::string names;
    for (const CliPreset &preset : CLI_PRESETS) {
        names += std::string(names.empty() ? "" : ", ") + preset.name;
    }
    return std::string("--preset takes one of ") + names;
}

// The range line of a value option without a NumberOption, for a missing value.
const char *other_range_of(int code) {
    switch (code) {
    case OPT_BAND_SPACING:
        return SPACING_RANGE;
    case OPT_ANALYSIS_WINDOW:
        return ANALYSIS_RANGE;
    case OPT_GATE:
        return GATE_RANGE;
    case OPT_CARRIER_SYNTH:
        return SYNTH_RANGE;
    default:
        return nullptr;
    }
}

bool parse_spacing(const std::string &text, VocoderShaping &shaping) {
    if (text == "linear") {
        shaping.band_spacing = VOCODE_SPACING_LINEAR;
    } else if (text == "log") {
        shaping.band_spacing = VOCODE_SPACING_LOG;
    } else {
        return false;
    }
    return true;
}

bool parse_analysis(const std::string &text, VocoderShaping &shaping) {
    if (text == "rectangular") {
        shaping.analysis_window = VOCODE_ANALYSIS_RECTANGULAR;
    } else if (text == "hann") {
        shaping.analysis_window = VOCODE_ANALYSIS_HANN;
    } else {
        return false;
    }
    return true;
}

// off, or an optional minus sign and decimal digits within the gate's range.
bool parse_gate(const std::string &text, VocoderShaping &shaping) {
    if (text == "off") {
        shaping.gate = false;
        return true;
    }
    const bool negative = !text.empty() && text[0] == '-';
    const std::string digits = negative ? text.substr(1) : text;
    const NumberOption magnitude{"--gate", 0, static_cast<std::uint32_t>(-CLI_GATE_DB_MIN)};
    std::uint32_t value = 0;
    if (!parse_number(digits.c_str(), magnitude, value) || (!negative && value != 0)) {
        return false;
    }
    shaping.gate = true;
    shaping.gate_db = negative ? -static_cast<double>(value) : 0.0;
    return true;
}

// Digits with at most one decimal point between digits, within min .. max.
bool parse_hz(const std::string &text, double &hz) {
    bool point = false;
    bool digit_before = false;
    bool digit_after = false;
    for (char c : text) {
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            (point ? digit_after : digit_before) = true;
        } else {
            return false;
        }
    }
    if (!digit_before || (point && !digit_after) || text.size() > 12) {
        return false;
    }
    hz = std::stod(text);
    return hz >= CLI_SYNTH_HZ_MIN && hz <= CLI_SYNTH_HZ_MAX;
}

bool parse_synth(const std::string &text, VocoderShaping &shaping) {
    if (text == "off") {
        shaping.synth_wave = VOCODE_SYNTH_NONE;
        shaping.synth_voices = 0;
        return true;
    }
    if (text == "noise") {
        shaping.synth_wave = VOCODE_SYNTH_NOISE;
        shaping.synth_voices = 0;
        return true;
    }
    static const struct {
        const char *name;
        std::int32_t wave;
    } waves[] = {{"saw", VOCODE_SYNTH_SAW},
                 {"square", VOCODE_SYNTH_SQUARE},
                 {"triangle", VOCODE_SYNTH_TRIANGLE},
                 {"pulse", VOCODE_SYNTH_PULSE}};
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    const std::string name = text.substr(0, colon);
    VocoderShaping parsed = shaping;
    parsed.synth_wave = VOCODE_SYNTH_NONE;
    for (const auto &wave : waves) {
        if (name == wave.name) {
            parsed.synth_wave = wave.wave;
        }
    }
    if (parsed.synth_wave == VOCODE_SYNTH_NONE) {
        return false;
    }
    parsed.synth_voices = 0;
    std::size_t from = colon + 1;
    for (;;) {
        const std::size_t comma = text.find(',', from);
        const std::string item =
            text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (parsed.synth_voices == VOCODE_SYNTH_VOICES_MAX ||
            !parse_hz(item, parsed.synth_hz[parsed.synth_voices])) {
            return false;
        }
        ++parsed.synth_voices;
        if (comma == std::string::npos) {
            break;
        }
        from = comma + 1;
    }
    shaping = parsed;
    return true;
}

void print_presets() {
    for (const CliPreset &preset : CLI_PRESETS) {
        std::printf("%-8s %s\n", preset.name, preset.summary);
    }
}

// The first pass: only --preset, the last one given, so that every other option, wherever it
// stands, overrides the preset's values. Anything else is left to the second pass.
// It scans a copy of argv, since getopt_long reorders the words it scans.
int take_preset(int argc, char **argv, CliSettings &settings) {
    std::vector<char *> words(argv, argv + argc);
    words.push_back(nullptr);
    opterr = 0;
    optind = 0;
    const CliPreset *chosen = nullptr;
    int code;
    while ((code = getopt_long(argc, words.data(), SHORT_OPTIONS, LONG_OPTIONS, nullptr)) != -1) {
        if (code == OPT_PRESET) {
            chosen = cli_find_preset(optarg);
            if (chosen == nullptr) {
                return usage_error(preset_range() + ", not '" + optarg + "'");
            }
        }
    }
    if (chosen != nullptr) {
        cli_apply_preset(*chosen, settings);
    }
    return -1;
}

void print_help() {
    const CliSettings defaults;
    std::printf(
        "Usage: %s %s\n"
        "   or: %s %s\n"
        "Vocodes MODULATOR (typically speech) with CARRIER (a rich, sustained sound) into\n"
        "OUTPUT, which takes the modulator's sample rate and its length rounded up to whole\n"
        "windows (at most one window longer). OUTPUT is replaced only once the new output\n"
        "is complete.\n"
        "\n"
        "Options:\n"
        "  -w, --window-ms=MS       window length in milliseconds, %u to %u (default %u)\n"
        "      --overlap=PERCENT    window overlap in percent, 0 to %u (default %u)\n"
        "  -b, --bands=N            number of frequency bands, %u to %u (default %d);\n"
        "                           at most half the window length in samples\n"
        "      --volume=PERCENT     output volume in percent, 0 to %u (default %u)\n"
        "      --no-normalize       do not divide each carrier band by the carrier's own\n"
        "                           level in it (normalize is on by default)\n"
        "      --threads=N          threads that compute windows, 1 to %u (default: the\n"
        "                           processors this process may use, at most 8; here %u);\n"
        "                           the output is the same for every N\n"
        "      --channel=N          take channel N (1 to %u) of an input with several\n"
        "                           channels instead of their average\n"
        "      --match-rate         resample the carrier to the modulator's sample rate\n"
        "                           (otherwise its samples play at that rate, changing\n"
        "                           its pitch)\n"
        "      --no-convert         read only what the window reads: mono AIFF, AIFF-C\n"
        "                           and PCM RIFF WAVE files of 8 or 16 bits\n"
        "\n"
        "Sound shaping (the defaults are the classic run):\n"
        "      --band-spacing=linear|log  equal band widths or edges in geometric\n"
        "                           progression (default linear)\n"
        "      --analysis-window=rectangular|hann  how the modulator's window is weighed\n"
        "                           before its band levels are measured; hann keeps\n"
        "                           the bands apart (default rectangular)\n"
        "      --low-hz=HZ          lowest frequency of the bands, 0 to %u (default 0)\n"
        "      --high-hz=HZ         highest frequency of the bands, 0 to %u; 0 or above\n"
        "                           half the sample rate: half the rate (default 0)\n"
        "      --noise=PERCENT      white noise mixed into the carrier, 0 to 100\n"
        "                           (default 0), so that consonants come through\n"
        "      --gate=DB            silence windows whose modulator level is below DB dB\n"
        "                           full scale, -120 to 0, or off (default off)\n"
        "      --carrier-synth=WAVE:HZ[,HZ...]  synthesise the carrier at the modulator's\n"
        "                           rate instead of reading CARRIER: WAVE saw, square,\n"
        "                           triangle or pulse, one band-limited oscillator per\n"
        "                           frequency (1 to 16, 20 to 20000 Hz); or noise; or off\n"
        "      --preset=NAME        start from a named set of settings; options given\n"
        "                           beside it override it, in any order (default classic)\n"
        "      --list-presets       list the presets and exit\n"
        "\n"
        "  -q, --quiet              print no progress bar, notice or summary\n"
        "  -h, --help               print this help and exit\n"
        "  -V, --version            print the version and exit\n"
        "\n"
        "Inputs: mono AIFF, uncompressed AIFF-C and PCM RIFF WAVE files of 8 or 16 bits\n"
        "are read as they are; any other file that libsndfile reads (WAV of any width or\n"
        "channel count, float, AIFF-C, FLAC, Ogg Vorbis, Opus, MP3, W64, RF64, CAF, AU)\n"
        "is converted to 16-bit mono at its own rate.\n"
        "\n"
        "OUTPUT's suffix chooses its format: .wav RIFF WAVE, .aif or .aiff AIFF, .aifc\n"
        "AIFF-C, .flac FLAC, .ogg Ogg Vorbis, .opus Opus, .mp3 MP3; any other name takes\n"
        "the modulator's format (16-bit RIFF WAVE when the modulator was converted).\n"
        "RIFF WAVE and AIFF keep the modulator's sample width, the others are 16-bit.\n"
        "\n"
        "While it runs, a progress bar shows on standard error if that is a terminal; a\n"
        "summary line follows. Ctrl-C stops the run early and leaves a complete, shorter\n"
        "output; before the first window, and SIGTERM, SIGHUP or another ending signal at\n"
        "any time, end the run and leave an existing OUTPUT as it was.\n"
        "\n"
        "Exit status: 0 done, 1 engine error, 2 usage error, 130 interrupted.\n"
        "\n"
        "Example:\n"
        "  %s --window-ms=40 --bands=24 speech.wav chord.wav robot.wav\n"
        "  %s --preset=clear speech.wav chord.wav clear.wav\n"
        "  %s --carrier-synth=saw:110,165 --bands=24 speech.wav robot.wav\n",
        CLI_NAME, SYNOPSIS, CLI_NAME, SYNTH_SYNOPSIS, CLI_WINDOW_MS_MIN, CLI_WINDOW_MS_MAX,
        defaults.window_ms, CLI_OVERLAP_MAX, defaults.overlap_percent, CLI_BANDS_MIN, CLI_BANDS_MAX,
        defaults.band_count, CLI_VOLUME_MAX, defaults.volume_percent, CLI_THREADS_MAX,
        vocode_default_threads(), CLI_CHANNEL_MAX, CLI_HZ_MAX, CLI_HZ_MAX, CLI_NAME, CLI_NAME,
        CLI_NAME);
}

// The octal escape of one byte, three digits.
std::string octal_escape(unsigned char byte) {
    char text[8];
    std::snprintf(text, sizeof text, "\\%03o", byte);
    return text;
}

} // namespace

std::string cli_printable(const std::string &text) {
    std::string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        switch (byte) {
        case '\\':
            shown += "\\\\";
            continue;
        case '\n':
            shown += "\\n";
            continue;
        case '\t':
            shown += "\\t";
            continue;
        case '\r':
            shown += "\\r";
            continue;
        default:
            break;
        }
        if (byte < 0x20 || byte == 0x7F) {
            shown += octal_escape(byte);
        } else if (byte == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // A C1 control in UTF-8 (such as U+009B, which some terminals take for ESC [).
            shown += octal_escape(byte) + octal_escape(static_cast<unsigned char>(text[i + 1]));
            ++i;
        } else {
            shown += static_cast<char>(byte);
        }
    }
    return shown;
}

int cli_parse_arguments(int argc, char **argv, CliSettings &settings) {
    if (int status = take_preset(argc, argv, settings); status != -1) {
        return status;
    }
    opterr = 0;
    optind = 0; // a full restart of getopt_long's scan
    int code;
    while ((code = getopt_long(argc, argv, SHORT_OPTIONS, LONG_OPTIONS, nullptr)) != -1) {
        int status = -1;
        std::uint32_t value = 0;
        switch (code) {
        case 'w':
            status = take_number(optarg, WINDOW_OPTION, settings.window_ms);
            break;
        case OPT_OVERLAP:
            status = take_number(optarg, OVERLAP_OPTION, settings.overlap_percent);
            break;
        case 'b':
            status = take_number(optarg, BANDS_OPTION, value);
            settings.band_count = static_cast<std::int32_t>(value);
            break;
        case OPT_VOLUME:
            status = take_number(optarg, VOLUME_OPTION, settings.volume_percent);
            break;
        case OPT_NO_NORMALIZE:
            settings.normalize = false;
            break;
        case OPT_THREADS:
            status = take_number(optarg, THREADS_OPTION, settings.threads);
            break;
        case OPT_BAND_SPACING:
            if (!parse_spacing(optarg, settings.shaping)) {
                return usage_error(std::string(SPACING_RANGE) + ", not '" + optarg + "'");
            }
            break;
        case OPT_ANALYSIS_WINDOW:
            if (!parse_analysis(optarg, settings.shaping)) {
                return usage_error(std::string(ANALYSIS_RANGE) + ", not '" + optarg + "'");
            }
            break;
        case OPT_LOW_HZ:
            status = take_number(optarg, LOW_HZ_OPTION, value);
            settings.shaping.low_hz = value;
            break;
        case OPT_HIGH_HZ:
            status = take_number(optarg, HIGH_HZ_OPTION, value);
            settings.shaping.high_hz = value;
            break;
        case OPT_NOISE:
            status = take_number(optarg, NOISE_OPTION, value);
            settings.shaping.noise = value / 100.0;
            break;
        case OPT_GATE:
            if (!parse_gate(optarg, settings.shaping)) {
                return usage_error(std::string(GATE_RANGE) + ", not '" + optarg + "'");
            }
            break;
        case OPT_CARRIER_SYNTH:
            if (!parse_synth(optarg, settings.shaping)) {
                return usage_error(std::string(SYNTH_RANGE) + ", not '" + optarg + "'");
            }
            break;
        case OPT_PRESET:
            break; // taken by the first pass
        case OPT_LIST_PRESETS:
            print_presets();
            return CLI_EXIT_OK;
        case OPT_CHANNEL:
            status = take_number(optarg, CHANNEL_OPTION, settings.channel);
            break;
        case OPT_MATCH_RATE:
            settings.match_rate = true;
            break;
        case OPT_NO_CONVERT:
            settings.convert = false;
            break;
        case 'q':
            settings.quiet = true;
            break;
        case 'h':
            print_help();
            return CLI_EXIT_OK;
        case 'V':
            std::printf("%s %s\n", CLI_NAME, SORVENDA_VERSION);
            return CLI_EXIT_OK;
        case ':': {
            const NumberOption *option = number_option_of(optopt);
            if (option != nullptr) {
                return usage_error(range_text(*option) + ", none given");
            }
            if (optopt == OPT_PRESET) {
                return usage_error(preset_range() + ", none given");
            }
            const char *range = other_range_of(optopt);
            return usage_error(range != nullptr ? std::string(range) + ", none given"
                                                : "an option lacks its value");
        }
        default:
            return bad_option(argv[optind - 1], optopt);
        }
        if (status != -1) {
            return status;
        }
    }

    const VocoderShaping &shaping = settings.shaping;
    if (shaping.low_hz > 0.0 && shaping.high_hz > 0.0 && shaping.low_hz >= shaping.high_hz) {
        char text[128];
        std::snprintf(text, sizeof text,
                      "--low-hz takes a frequency below --high-hz (%.0f), not %.0f",
                      shaping.high_hz, shaping.low_hz);
        return usage_error(text);
    }

    // A synthesised carrier leaves only the modulator and the output to name.
    const bool synth = shaping.synth_wave != VOCODE_SYNTH_NONE;
    const char *names[] = {"MODULATOR", "CARRIER", "OUTPUT"};
    std::string *operands[] = {&settings.modulator, &settings.carrier, &settings.output};
    if (synth) {
        names[1] = names[2];
        operands[1] = operands[2];
        settings.carrier.clear();
    }
    const int wanted = synth ? 2 : 3;
    int given = argc - optind;
    if (given > wanted) {
        return usage_error(std::string("unexpected operand '") + argv[optind + wanted] +
                           "' after OUTPUT" + (synth ? " (the carrier is synthesised)" : ""));
    }
    for (int i = 0; i < wanted; ++i) {
        if (i >= given) {
            return usage_error(std::string("missing operand ") + names[i] + " (usage: " + CLI_NAME +
                               " " + (synth ? SYNTH_SYNOPSIS : SYNOPSIS) + ")");
        }
        if (argv[optind + i][0] == '\0') {
            return usage_error(std::string("the ") + names[i] + " path is empty");
        }
        *operands[i] = argv[optind + i];
    }
    return -1;
}
