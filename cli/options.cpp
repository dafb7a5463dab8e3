/*
 * Turns the words of the command line into a CliSettings, or into a message and an exit status.
 * One table of rows drives the work: getopt_long's tables, the range checks, the error messages
 * and the help text are derived from it, and each row's function stores its value.
 * cli_parse_arguments scans the words twice, first for the rows marked early, then for the rest,
 * and after that settles the operands, whose number depends on the carrier the options chose. The
 * steps return -1 to go on and the exit status otherwise. getopt_long's globals optind, optarg and
 * optopt carry state between them.
 */
#include "options.h"

#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "files.h"
#include "pipe.h"
#include "vocoder.h"

namespace {

// What taking one option came to.
enum class Taken {
    on,       // go on with the next word
    refused,  // the value is not one the option takes
    finished, // the option did its work (--help and the like): exit 0
};

// The value given to an option: its text (null for an option that takes none) and, for an
// option that takes a whole number, that number, already checked against its range.
struct Given {
    // Points into the command line's own words, so it is not owned here.
    const char *text = nullptr;
    std::uint32_t number = 0;
};

using Take = Taken (*)(const Given &given, CliSettings &settings);

// One option. The parser's tables, the range messages and --help are all made from these rows,
// so that an option is added by adding its row.
struct Option {
    // The rows name these fields in designated initialisers, which C++ requires in declaration
    // order: a field moved here has to move in every row that uses it.
    const char *name;            // the long name, without the dashes
    char letter = 0;             // the short name, or 0
    const char *value = nullptr; // the value's name in --help; null for an option that takes none
    // A row that names only max starts its range at 0, as overlap and volume do.
    std::uint32_t min = 0;       // the range of a whole-number value (when takes is empty)
    std::uint32_t max = 0;
    // Being empty is what marks a value as a whole number, so a row whose value is anything else
    // has to fill this in, or its text is checked against min and max instead.
    std::string takes{};           // what any other value may be, as the messages say it
    std::string shown_default{};   // the default that --help shows; empty for none
    const char *help = "";         // what it does, for --help: the range and default are added
    const char *heading = nullptr; // a row that starts a section of --help names it ("" for none)
    bool early = false;            // taken before every other option, so that those override it
    // A plain function pointer: the rows' lambdas convert to it because they capture nothing, and
    // they reach the settings through their argument.
    Take take = nullptr;
};

// Decides both how take_option checks a value and whether the help text adds a range. A row
// without a value is neither checked nor given a range.
bool takes_whole_number(const Option &option) {
    return option.value != nullptr && option.takes.empty();
}

// What the option's value may be, for the messages: "a whole number from 1 to 10000".
std::string range_text(const Option &option) {
    if (!takes_whole_number(option)) {
        return option.takes;
    }
    return "a whole number from " + std::to_string(option.min) + " to " +
           std::to_string(option.max);
}

// "linear or log", "one of classic, clear, robot".
std::string choice_text(const std::vector<std::string> &names) {
    // Two names read as "linear or log"; any other count takes the list form below.
    if (names.size() == 2) {
        return names[0] + " or " + names[1];
    }
    std::string text = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? "" : ", ") + names[i];
    }
    return text;
}

// Decimal digits only: no sign, blank, base prefix or fraction, so that nothing is read in a way
// the user did not mean.
bool parse_whole(const char *text, std::uint32_t min, std::uint32_t max, std::uint32_t &value) {
    // Without this test an empty value would pass as 0 wherever min is 0, since the loop would not
    // run at all.
    if (*text == '\0') {
        return false;
    }
    std::uint64_t number = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        number = number * 10 + static_cast<std::uint64_t>(*p - '0');
        // Testing after each digit also rules out overflow: number is at most max, below 2^32,
        // before the next digit, so ten times it plus 9 fits in 64 bits however long the text is.
        // With max 10000, "10001" is refused at its fifth digit. Leading zeros are accepted, "007"
        // being 7.
        if (number > max) {
            return false;
        }
    }
    if (number < min) {
        return false;
    }
    // Written on success alone, so a refused text leaves the caller's value as it was.
    value = static_cast<std::uint32_t>(number);
    return true;
}

// off, or an optional minus sign and decimal digits within the gate's range.
bool parse_gate(const std::string &text, VocoderShaping &shaping) {
    // Turning the gate off leaves gate_db as it was; the level is set again whenever the gate is
    // turned on.
    if (text == "off") {
        shaping.gate = false;
        return true;
    }
    // The sign is taken off first because parse_whole knows digits alone. "-60" gives the digits
    // "60" and a level of -60.0, while "--60" leaves "-60", which is refused, as is a lone "-".
    const bool negative = !text.empty() && text[0] == '-';
    const std::string digits = negative ? text.substr(1) : text;
    std::uint32_t value = 0;
    // CLI_GATE_DB_MIN is negative, so its negation is the largest magnitude allowed. Without a
    // minus sign 0 is the one number that passes: "0" is accepted, "20" refused.
    if (!parse_whole(digits.c_str(), 0, static_cast<std::uint32_t>(-CLI_GATE_DB_MIN), value) ||
        (!negative && value != 0)) {
        return false;
    }
    shaping.gate = true;
    shaping.gate_db = negative ? -static_cast<double>(value) : 0.0;
    return true;
}

// Digits with at most one decimal point between digits, within the synthesiser's range.
bool parse_hz(const std::string &text, double &hz) {
    // The three flags record the shape of the text: "110" and "55.5" pass, ".5" has no digit
    // before the point, "110." none after it. A second point falls through to the refusal, as do
    // signs and exponents.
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
    // With a digit present and at most 12 characters, std::stod can neither fail to find a number
    // nor go out of range, so it throws nothing here.
    if (!digit_before || (point && !digit_after) || text.size() > 12) {
        return false;
    }
    hz = std::stod(text);
    // hz is already set when the range check fails, so a caller must not use it after a false
    // result; parse_synth discards its whole copy then.
    return hz >= CLI_SYNTH_HZ_MIN && hz <= CLI_SYNTH_HZ_MAX;
}

// Reads "off", "noise" or WAVE:HZ[,HZ...] into the synthesiser's fields. A refused text leaves
// shaping unchanged, because the frequencies are gathered in a copy that is stored at the end.
bool parse_synth(const std::string &text, VocoderShaping &shaping) {
    if (text == "off") {
        // The voice count is cleared along with the wave, so that no frequencies of an earlier
        // option or a preset stay in force. Noise does the same.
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
    // NONE serves as the "not found" mark for the search below. Starting from the copied wave
    // instead would let an unknown name pass with the wave set earlier.
    parsed.synth_wave = VOCODE_SYNTH_NONE;
    for (const auto &wave : waves) {
        if (name == wave.name) {
            parsed.synth_wave = wave.wave;
        }
    }
    if (parsed.synth_wave == VOCODE_SYNTH_NONE) {
        return false;
    }
    // Counting starts over, so a later --carrier-synth replaces the frequencies of an earlier one
    // and does not add to them.
    parsed.synth_voices = 0;
    std::size_t from = colon + 1;
    for (;;) {
        // For "saw:110,165" the first turn finds the comma at 7 and takes "110", the second starts
        // at 8, finds no comma, takes "165" and ends with two voices. After a trailing comma, or
        // in "saw:", the item is empty and parse_hz refuses it.
        const std::size_t comma = text.find(',', from);
        const std::string item =
            text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        // The count is tested first, which keeps the index below VOCODE_SYNTH_VOICES_MAX: one
        // frequency too many is refused before anything is written for it.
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

// FILE or FILE:TRACK: the notes of a MIDI file as the carrier, in place of a synthesised one.
bool parse_midi(const std::string &text, CliSettings &settings) {
    std::string name = text;
    std::uint32_t track = 0;
    // The last colon counts, and then only with nothing but digits after it: "song.mid:2" is track
    // 2 of song.mid, while "a:b.mid" and "song.mid:" are taken whole as file names.
    const std::size_t colon = name.rfind(':');
    if (colon != std::string::npos && colon + 1 < name.size() &&
        name.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
        // Once the ending looks like a track, a number above CLI_MIDI_TRACK_MAX refuses the
        // option; it does not fall back to being part of the file name.
        if (!parse_whole(name.c_str() + colon + 1, 0, CLI_MIDI_TRACK_MAX, track)) {
            return false;
        }
        name.resize(colon);
    }
    // Reached with an empty value, or with one such as ":3" that has a track and no file.
    if (name.empty()) {
        return false;
    }
    // The MIDI file travels in the carrier's field, with notes telling what kind of file it is.
    // Everything is stored after the last check, so a refused text changes nothing, and clearing
    // the synthesiser lets this option win over an earlier --carrier-synth or a preset's wave.
    settings.carrier = name;
    settings.shaping.notes = true;
    settings.shaping.notes_track = track;
    settings.shaping.synth_wave = VOCODE_SYNTH_NONE;
    settings.shaping.synth_voices = 0;
    return true;
}

// N (1 to 16) or all.
bool parse_midi_channel(const std::string &text, VocoderShaping &shaping) {
    std::uint32_t channel = 0;
    if (text == "all") {
        shaping.notes_channels = VOCODE_NOTES_EVERY_CHANNEL;
        return true;
    }
    if (!parse_whole(text.c_str(), 1, 16, channel)) {
        return false;
    }
    // One bit per channel, channel 1 in bit 0: channel 10 gives 1 << 9 = 512, and channel 16 gives
    // 32768, which still fits the 16 bits.
    shaping.notes_channels = static_cast<std::uint16_t>(1u << (channel - 1));
    return true;
}

// Sets field to the value of the choice named text; false when no choice has that name.
template <typename Field, std::size_t count>
bool take_choice(const char *text, const char *const (&names)[count], const Field (&values)[count],
                 Field &field) {
    // Names and values are matched by index. Both arrays share the template's count, so lists of
    // different lengths do not compile; their order is for whoever edits them to keep. The
    // comparison is exact, case included, and field stays as it was when nothing matches.
    for (std::size_t i = 0; i < count; ++i) {
        if (std::strcmp(text, names[i]) == 0) {
            field = values[i];
            return true;
        }
    }
    return false;
}

// Lets a row's function return the result of a parser directly; a refusal then becomes a usage
// error in take_option.
Taken taken_if(bool accepted) {
    return accepted ? Taken::on : Taken::refused;
}

constexpr const char *WAVE_NAMES[] = {"saw", "square", "triangle", "pulse"};
// Runs parallel to WAVE_NAMES, entry by entry.
constexpr std::int32_t WAVES[] = {VOCODE_SYNTH_SAW, VOCODE_SYNTH_SQUARE, VOCODE_SYNTH_TRIANGLE,
                                  VOCODE_SYNTH_PULSE};
constexpr const char *SPACING_NAMES[] = {"linear", "log"};
constexpr std::int32_t SPACINGS[] = {VOCODE_SPACING_LINEAR, VOCODE_SPACING_LOG};
constexpr const char *ANALYSIS_NAMES[] = {"rectangular", "hann"};
// The output formats of -t, each a suffix of convert_output_format without its dot.
constexpr const char *TYPE_NAMES[] = {"wav", "aiff", "aifc", "flac", "ogg", "opus", "mp3"};
constexpr std::int32_t ANALYSES[] = {VOCODE_ANALYSIS_RECTANGULAR, VOCODE_ANALYSIS_HANN};

// Copies a name array into the vector that choice_text takes, so that the messages list exactly
// the names the option accepts.
template <std::size_t count> std::vector<std::string> names_of(const char *const (&names)[count]) {
    return {std::begin(names), std::end(names)};
}

std::vector<std::string> preset_names() {
    std::vector<std::string> names;
    for (const CliPreset &preset : CLI_PRESETS) {
        names.emplace_back(preset.name);
    }
    return names;
}

// Declared ahead because the help row calls it, while its definition walks the table that holds
// that row.
void print_help();

void print_presets() {
    for (const CliPreset &preset : CLI_PRESETS) {
        std::printf("%-8s %s\n", preset.name, preset.summary);
    }
}

// Every option, in the order --help shows them.
const std::vector<Option> &options() {
    // Built once, on the first call, and not changed afterwards, so pointers to its rows, as
    // option_of hands out, stay valid. The rows' functions run after it is built, which is why
    // print_help may call options() from within one of them.
    static const std::vector<Option> table = [] {
        // The defaults shown in the help text are read from a fresh CliSettings, so a changed
        // default there shows up here by itself.
        const CliSettings defaults;
        return std::vector<Option>{
            {.name = "window-ms",
             .letter = 'w',
             .value = "MS",
             .min = CLI_WINDOW_MS_MIN,
             .max = CLI_WINDOW_MS_MAX,
             .shown_default = std::to_string(defaults.window_ms),
             .help = "window length in milliseconds",
             .heading = "Options:",
             .take =
                 [](const Given &given, CliSettings &settings) {
                     // The number has passed the row's range check by the time a function like
                     // this runs, so it is stored as it is.
                     settings.window_ms = given.number;
                     return Taken::on;
                 }},
            {.name = "overlap",
             .value = "PERCENT",
             .max = CLI_OVERLAP_MAX,
             .shown_default = std::to_string(defaults.overlap_percent),
             .help = "window overlap in percent",
             .take =
                 [](const Given &given, CliSettings &settings) {
                     settings.overlap_percent = given.number;
                     return Taken::on;
                 }},
            {.name = "bands",
             .letter = 'b',
             .value = "N",
             .min = CLI_BANDS_MIN,
             .max = CLI_BANDS_MAX,
             .shown_default = std::to_string(defaults.band_count),
             .help = "number of frequency bands, at most half the window length in samples",
             .take =
                 [](const Given &given, CliSettings &settings) {
                     settings.band_count = static_cast<std::int32_t>(given.number);
                     return Taken::on;
                 }},
            {.name = "volume",
             .value = "PERCENT",
             .max = CLI_VOLUME_MAX,
             .shown_default = std::to_string(defaults.volume_percent),
             .help = "output volume in percent",
             .take =
                 [](const Given &given, CliSettings &settings) {
                     settings.volume_percent = given.number;
                     return Taken::on;
                 }},
            {.name = "no-normalize",
             .help = "do not divide each carrier band by the carrier's own level in it "
                     "(normalize is on by default)",
             .take =
                 [](const Given &, CliSettings &settings) {
                     settings.normalize = false;
                     return Taken::on;
                 }},
            {.name = "threads",
             .value = "N",
             .min = 1,
             .max = CLI_THREADS_MAX,
             .shown_default = std::to_string(vocode_default_threads()) +
                              " here: the processors this process may use, at most 8",
             .help = "threads that compute windows, each count giving the same output",
             .take =
                 [](const Given &given, CliSettings &settings) {
                     settings.threads = given.number;
                     return Taken::on;
                 }},
            {.name = "channel",
             .value = "N",
             .min = 1,
             .max = CLI_CHANNEL_MAX,
             .help = "take channel N of an input with several channels instead of their "
                     "average",
             .take =
                 [](const Given &given, CliSettings &settings) {
                     // No default is shown for this row: without the option the channels are
                     // averaged.
                     settings.channel = given.number;
                     return Taken::on;
                 }},
            {.name = "match-rate",
             .help = "resample the carrier to the modulator's sample rate (otherwise its "
                     "samples play at that rate, changing its pitch)",
             .take =
                 [](const Given &, CliSettings &settings) {
                     settings.match_rate = true;
                     return Taken::on;
                 }},
            {.name = "no-convert",
             .help = "read only what the window reads: mono AIFF, AIFF-C and PCM RIFF WAVE "
                     "files of 8 or 16 bits",
             .take =
                 [](const Given &, CliSettings &settings) {
                     settings.convert = false;
                     return Taken::on;
                 }},
            {.name = "type",
             .letter = 't',
             .value = "wav|aiff|aifc|flac|ogg|opus|mp3",
             .takes = choice_text(names_of(TYPE_NAMES)),
             .help = "the output's format, whatever OUTPUT's name",
             .take =
                 [](const Given &given, CliSettings &settings) {
                     const char *type = nullptr;
                     // The names serve as their own values here, so type ends up pointing at the
                     // matching entry, or stays null when there is none.
                     if (take_choice(given.text, TYPE_NAMES, TYPE_NAMES, type)) {
                         // A type set here also makes check_output_name accept any suffix.
                         settings.output_type = convert_output_format_of_type(type);
                     }
                     return taken_if(type != nullptr);
                 }},
            {.name = "overwrite",
             .letter = 'y',
             .help = "with a synthesised carrier, replace an existing sound file as OUTPUT "
                     "(refused otherwise, since it may be meant as the carrier)",
             .take =
                 [](const Given &, CliSettings &settings) {
                     settings.overwrite = true;
                     return Taken::on;
                 }},
            {.name = "band-spacing",
             .value = "linear|log",
             .takes = choice_text(names_of(SPACING_NAMES)),
             .shown_default = "linear",
             .help = "equal band widths, or edges in geometric progression",
             .heading = "Sound shaping (the defaults are the classic run):",
             .take =
                 [](const Given &given, CliSettings &settings) {
                     return taken_if(take_choice(given.text, SPACING_NAMES, SPACINGS,
                                                 settings.shaping.band_spacing));
                 }},
            {.name = "analysis-window",
             .value = "rectangular|hann",
             .takes = choice_text(names_of(ANALYSIS_NAMES)),
             .shown_default = "rectangular",
             .help = "how the modulator's window is weighed before its band levels are "
                     "measured; hann keeps the bands apart",
             .take =
                 [](const Given &given, CliSettings &settings) {
                     return taken_if(take_choice(given.text, ANALYSIS_NAMES, ANALYSES,
                                                 settings.shaping.analysis_window));
                 }},
            {.name = "low-hz",
             .value = "HZ",
             .max = CLI_HZ_MAX,
             .shown_default = "0",
             .help = "lowest frequency of the bands",
             .take =
                 [](const Given &given, CliSettings &settings) {
                     // Low and high are compared in cli_parse_arguments once all options are in,
                     // since either may come first.
                     settings.shaping.low_hz = given.number;
                     return Taken::on;
                 }},
            {.name = "high-hz",
             .value = "HZ",
             .max = CLI_HZ_MAX,
             .shown_default = "0",
             .help = "highest frequency of the bands, where 0 or anything above half the "
                     "sample rate means half the rate",
             .take =
                 [](const Given &given, CliSettings &settings) {
                     settings.shaping.high_hz = given.number;
                     return Taken::on;
                 }},
            {.name = "noise",
             .value = "PERCENT",
             .max = 100,
             .shown_default = "0",
             .help = "white noise mixed into the carrier, so that consonants come through",
             .take =
                 [](const Given &given, CliSettings &settings) {
                     // Percent to a fraction: 25 becomes 0.25. Dividing by 100.0 keeps it from
                     // being an integer division, which would give 0 for all values below 100.
                     settings.shaping.noise = given.number / 100.0;
                     return Taken::on;
                 }},
            {.name = "gate",
             .value = "DB",
             .takes = "off or a whole number of dB from -120 to 0",
             .shown_default = "off",
             .help = "silence windows whose modulator level is below DB dB full scale, -120 "
                     "to 0, or off",
             .take =
                 [](const Given &given, CliSettings &settings) {
                     return taken_if(parse_gate(given.text, settings.shaping));
                 }},
            {.name = "carrier-synth",
             .value = "WAVE:HZ[,HZ...]",
             .takes = "off, noise or WAVE:HZ[,HZ...] with WAVE saw, square, triangle or pulse "
                      "and 1 to 16 frequencies from 20 to 20000 Hz",
             .shown_default = "off",
             .help = "synthesise the carrier at the modulator's rate instead of reading "
                     "CARRIER: WAVE saw, square, triangle or pulse, one band-limited "
                     "oscillator per frequency (1 to 16, 20 to 20000 Hz); or noise; or off",
             .take =
                 [](const Given &given, CliSettings &settings) {
                     // The last of --carrier-synth and --carrier-midi gives the carrier.
                     settings.carrier_synth_named = true;
                     // The flag above is set for "off" as well, and it keeps cli_parse_arguments
                     // from treating the synthesiser's setting as a preset's.
                     const bool parsed = parse_synth(given.text, settings.shaping);
                     // A value that parsed, "off" included, ends an earlier --carrier-midi;
                     // parse_midi clears the synthesiser in return, so the later option holds.
                     settings.shaping.notes = settings.shaping.notes && !parsed;
                     return taken_if(parsed);
                 }},
            {.name = "carrier-midi",
             .value = "FILE[:TRACK]",
             .takes = "FILE or FILE:TRACK with TRACK from 0 (every track) to 65535",
             .help = "play the carrier from the notes of a Standard MIDI File (format 0 or 1) "
                     "at the modulator's rate instead of reading CARRIER: one band-limited "
                     "voice per sounding note, up to 16, silent where no note sounds; TRACK "
                     "counts from 1, 0 (the default) takes every track",
             .take =
                 [](const Given &given, CliSettings &settings) {
                     return taken_if(parse_midi(given.text, settings));
                 }},
            {.name = "midi-channel",
             .value = "N|all",
             .takes = "a whole number from 1 to 16, or all",
             .shown_default = "every channel but 10",
             .help = "play the notes of MIDI channel N alone, or of every channel, 10 (the "
                     "drums) included",
             .take =
                 [](const Given &given, CliSettings &settings) {
                     return taken_if(parse_midi_channel(given.text, settings.shaping));
                 }},
            {.name = "midi-wave",
             .value = "saw|square|triangle|pulse",
             .takes = choice_text(names_of(WAVE_NAMES)),
             .shown_default = "saw",
             .help = "the wave of each note's voice, as for --carrier-synth",
             .take =
                 [](const Given &given, CliSettings &settings) {
                     return taken_if(
                         take_choice(given.text, WAVE_NAMES, WAVES, settings.shaping.notes_wave));
                 }},
            {.name = "preset",
             .value = "NAME",
             .takes = choice_text(preset_names()),
             .shown_default = CLI_PRESETS[0].name,
             .help = "start from a named set of settings; options given beside it override "
                     "it, in any order",
             .early = true,
             .take =
                 [](const Given &given, CliSettings &settings) {
                     // Applied during the first scan, before any other option is stored. In
                     // "--bands=24 --preset=clear" the 24 therefore still holds, though it stands
                     // first.
                     const CliPreset *preset = cli_find_preset(given.text);
                     if (preset != nullptr) {
                         cli_apply_preset(*preset, settings);
                     }
                     return taken_if(preset != nullptr);
                 }},
            {.name = "list-presets",
             .help = "list the presets and exit",
             .take =
                 [](const Given &, CliSettings &) {
                     print_presets();
                     return Taken::finished;
                 }},
            {.name = "quiet",
             .letter = 'q',
             .help = "print no progress bar, notice or summary",
             .heading = "",
             .take =
                 [](const Given &, CliSettings &settings) {
                     settings.quiet = true;
                     return Taken::on;
                 }},
            {.name = "help",
             .letter = 'h',
             .help = "print this help and exit",
             .take =
                 [](const Given &, CliSettings &) {
                     print_help();
                     return Taken::finished;
                 }},
            {.name = "version",
             .letter = 'V',
             .help = "print the version and exit",
             .take =
                 [](const Given &, CliSettings &) {
                     // SORVENDA_NOTICE is joined to the format string itself, so a percent sign in
                     // it would be read as a conversion.
                     std::printf("%s %s\n" SORVENDA_NOTICE, CLI_NAME, SORVENDA_VERSION);
                     return Taken::finished;
                 }},
        };
    }();
    return table;
}

// The code getopt_long returns for a row: its letter, or a value beyond every character.
int code_of(std::size_t row) {
    const Option &option = options()[row];
    // Row 1, overlap, has no letter and gets 257. Starting at 256 keeps these codes apart from the
    // letters and from the ':' and '?' that getopt_long returns for faults.
    return option.letter != 0 ? option.letter : 256 + static_cast<int>(row);
}

// The reverse of code_of. It gives null for ':' and '?', which is how scan tells a fault from an
// option, so no row may use either as its letter. The first match wins, so letters must also be
// unique.
const Option *option_of(int code) {
    for (std::size_t row = 0; row < options().size(); ++row) {
        if (code_of(row) == code) {
            return &options()[row];
        }
    }
    return nullptr;
}

// getopt_long's tables. The leading ':' makes it return ':' for a missing value and print
// nothing itself.
struct GetoptTables {
    std::string short_options = ":";
    // The lower-case option is the struct of getopt.h, not the Option of this table.
    std::vector<option> long_options;
};

const GetoptTables &getopt_tables() {
    static const GetoptTables tables = [] {
        GetoptTables made;
        for (std::size_t row = 0; row < options().size(); ++row) {
            const Option &o = options()[row];
            const int has_value = o.value != nullptr ? required_argument : no_argument;
            if (o.letter != 0) {
                made.short_options += o.letter;
                // A colon after a letter says that it takes a value. With the present rows the
                // string comes to ":w:b:t:yqhV".
                made.short_options += o.value != nullptr ? ":" : "";
            }
            // The null flag pointer makes getopt_long return the code itself, so a long option and
            // its letter arrive in scan as the same value.
            made.long_options.push_back({o.name, has_value, nullptr, code_of(row)});
        }
        // getopt_long finds the end of the table by this row of zeros.
        made.long_options.push_back({nullptr, 0, nullptr, 0});
        return made;
    }();
    return tables;
}

constexpr char SYNOPSIS[] = "[options] MODULATOR CARRIER OUTPUT";
constexpr char SYNTH_SYNOPSIS[] = "[options] --carrier-synth=WAVE:HZ[,HZ...] MODULATOR OUTPUT";
constexpr char MIDI_SYNOPSIS[] = "[options] --carrier-midi=FILE.mid[:TRACK] MODULATOR OUTPUT";

// One line on standard error, then the usage status.
int usage_error(const std::string &text) {
    // Escaping the text keeps the message on one line even when a quoted argument holds line feeds
    // or other control characters.
    std::string line =
        std::string(CLI_NAME) + ": " + cli_printable(text) + "; see '" + CLI_NAME + " --help'\n";
    std::fputs(line.c_str(), stderr);
    return CLI_EXIT_USAGE;
}

// What getopt_long refused: an unknown short option (optopt holds it), an unknown or ambiguous
// long option (optopt 0), or a value given to a long option that takes none (optopt holds that
// option's code). After a long option, argument is the word getopt_long just passed.
int bad_option(const char *argument, int code) {
    // For "-x" the code is 'x', which no row has. For "--help=1" it is 'h', which a row does have,
    // so the word is known to be a long option and the code below may skip its two dashes.
    if (code != 0 && option_of(code) == nullptr) {
        return usage_error(std::string("unknown option '-") + static_cast<char>(code) + "'");
    }
    std::string given(argument + 2);
    std::string name = given.substr(0, given.find('='));
    // A code that belongs to a row reaches this point for one reason: the option was given a value
    // and takes none.
    if (code != 0) {
        return usage_error("--" + name + " takes no value");
    }
    // getopt_long accepts a unique beginning of a long name but does not say which names compete,
    // so the matches are gathered again here. "--ba" fits --bands and --band-spacing and is
    // reported as ambiguous with both listed.
    std::string candidates;
    int matches = 0;
    for (const Option &o : options()) {
        if (!name.empty() && std::strncmp(o.name, name.c_str(), name.size()) == 0) {
            candidates += std::string(matches == 0 ? "" : ", ") + "--" + o.name;
            ++matches;
        }
    }
    if (matches > 1) {
        return usage_error("option '--" + name + "' is ambiguous (" + candidates + ")");
    }
    return usage_error("unknown option '--" + name + "'");
}

// Takes one option that getopt_long returned with its value (optarg). Returns -1 to go on, or
// the exit status.
int take_option(const Option &option, const char *text, CliSettings &settings) {
    Given given{text, 0};
    // Refused unless the row's function says otherwise, so a number that fails its range check
    // reaches the same message without the function being called.
    Taken taken = Taken::refused;
    // An option without a value has a null text; takes_whole_number is false for it, which keeps
    // parse_whole from reading it.
    if (!takes_whole_number(option) || parse_whole(text, option.min, option.max, given.number)) {
        taken = option.take(given, settings);
    }
    switch (taken) {
    case Taken::on:
        return -1;
    case Taken::finished:
        return CLI_EXIT_OK;
    case Taken::refused:
        break;
    }
    // The text is quoted here, so it must not be null: the function of a row that takes no value
    // may not return refused.
    return usage_error("--" + std::string(option.name) + " takes " + range_text(option) +
                       ", not '" + text + "'");
}

// One pass of getopt_long over argv, taking the early options (early) or all the others. The
// pass over the early options leaves every other word's fault to the later pass.
int scan(int argc, char **argv, bool early, CliSettings &settings) {
    const GetoptTables &tables = getopt_tables();
    // Silences getopt_long's own messages; the wording comes from usage_error.
    opterr = 0;
    optind = 0; // a full restart of getopt_long's scan
    int code;
    while ((code = getopt_long(argc, argv, tables.short_options.c_str(), tables.long_options.data(),
                               nullptr)) != -1) {
        const Option *option = option_of(code);
        if (option != nullptr) {
            // Each option is stored in exactly one of the two passes. Since --help belongs to the
            // later one, "--help --preset=nope" reports the unknown preset and prints no help.
            if (option->early != early) {
                continue;
            }
            if (int status = take_option(*option, optarg, settings); status != -1) {
                return status;
            }
        } else if (early) {
            continue;
        } else if (code == ':') {
            // After ':' optopt holds the code of the option whose value is missing. That code came
            // from a row, so the lookup finds it.
            const Option *missing = option_of(optopt);
            return usage_error("--" + std::string(missing->name) + " takes " +
                               range_text(*missing) + ", none given");
        } else {
            // For a long option getopt_long has already moved past the word, which makes it the
            // one before optind. For a short one bad_option needs the code alone.
            return bad_option(argv[optind - 1], optopt);
        }
    }
    return -1;
}

// Where the text of an option's line starts in --help, and the width it keeps within.
constexpr std::size_t HELP_COLUMN = 27;
constexpr std::size_t HELP_WIDTH = 79;

// Joins two words that a line must not part; shown as a space.
constexpr char NO_BREAK = '\x1f';

// text as lines of at most width columns, each after indent; the first after first, which may
// be shorter or longer than indent (longer: the text starts on the next line).
std::string wrapped(const std::string &first, std::size_t indent, const std::string &text,
                    std::size_t width = HELP_WIDTH) {
    std::string out = first;
    std::size_t column = first.size();
    // A label needs at least one space before the text. At an indent of 27 a label of 26
    // characters still shares the line, and one of 27 moves the text to the next.
    if (column + 1 > indent && !first.empty()) {
        out += "\n";
        column = 0;
    }
    bool line_empty = true;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t space = text.find(' ', from);
        if (space == std::string::npos) {
            space = text.size();
        }
        const std::string word = text.substr(from, space - from);
        // After the last word this is one past the end of the text, which the loop's condition
        // also takes as finished.
        from = space + 1;
        // Runs of spaces collapse, as an empty word is skipped.
        if (word.empty()) {
            continue;
        }
        // The 1 is the space before the word. A word wider than the whole line is not split; it
        // stands on a line of its own and runs over.
        if (!line_empty && column + 1 + word.size() > width) {
            out += "\n";
            column = 0;
            line_empty = true;
        }
        if (line_empty) {
            // The difference cannot fall below zero: column is 0 here, or the length of a label
            // that the test at the top found shorter than indent.
            out += std::string(indent - column, ' ');
            column = indent;
        } else {
            out += ' ';
            ++column;
        }
        for (char c : word) {
            // The joining character turns into a space after the text has been split into words,
            // so it can no longer cause a break.
            out += c == NO_BREAK ? ' ' : c;
        }
        column += word.size();
        line_empty = false;
    }
    return out + "\n";
}

std::string option_line(const Option &option) {
    // Six blanks stand in for "  -x, ", so that the long names line up whether or not there is a
    // letter.
    std::string label = option.letter != 0 ? std::string("  -") + option.letter + ", " : "      ";
    label += std::string("--") + option.name;
    if (option.value != nullptr) {
        label += std::string("=") + option.value;
    }
    std::string text = option.help;
    if (takes_whole_number(option)) {
        text += ", " + std::to_string(option.min) + " to " + std::to_string(option.max);
    }
    if (!option.shown_default.empty()) {
        // The joining character ties "(default" to the first word of the value. A default of
        // several words, such as that of --threads, may still break further on.
        text += " (default" + std::string(1, NO_BREAK) + option.shown_default + ")";
    }
    return wrapped(label, HELP_COLUMN, text);
}

void print_help() {
    std::string help = std::string("Usage: ") + CLI_NAME + " " + SYNOPSIS + "\n" +
                       "   or: " + CLI_NAME + " " + SYNTH_SYNOPSIS + "\n" + "   or: " + CLI_NAME +
                       " " + MIDI_SYNOPSIS + "\n";
    // With no label and no indent, wrapped just breaks the paragraph at HELP_WIDTH.
    auto paragraph = [&help](const std::string &text) { help += wrapped("", 0, text); };
    paragraph("Vocodes MODULATOR (typically speech) with CARRIER (a rich, sustained sound) into "
              "OUTPUT, which takes the modulator's sample rate and its length rounded up to "
              "whole windows (at most one window longer). OUTPUT is replaced only once the new "
              "output is complete.");
    for (const Option &option : options()) {
        // An empty heading gives a blank line alone, which sets the general options (--quiet
        // onwards) apart without a title.
        if (option.heading != nullptr) {
            help += "\n";
            help += *option.heading != '\0' ? std::string(option.heading) + "\n" : "";
        }
        help += option_line(option);
    }
    help += "\n";
    paragraph("Inputs: mono AIFF, uncompressed AIFF-C and PCM RIFF WAVE files of 8 or 16 bits "
              "are read as they are; any other file that libsndfile reads (WAV of any width or "
              "channel count, float, AIFF-C, FLAC, Ogg Vorbis, Opus, MP3, W64, RF64, CAF, AU) "
              "is converted to 16-bit mono at its own rate.");
    help += "\n";
    paragraph("OUTPUT's suffix chooses its format, unless -t names one: .wav RIFF WAVE, .aif "
              "or .aiff AIFF, .aifc AIFF-C, .flac FLAC, .ogg Ogg Vorbis, .opus Opus, .mp3 MP3. "
              "When OUTPUT is a symbolic link, the suffix of the file it leads to counts. The "
              "suffix of another sound format (.m4a, .aac, .au, .caf, .wma and the like) is "
              "refused; any other name takes the modulator's format (16-bit RIFF WAVE when the "
              "modulator was converted). RIFF WAVE and AIFF keep the modulator's sample width, "
              "the others are 16-bit.");
    help += "\n";
    paragraph("'-' as MODULATOR or CARRIER is standard input, as OUTPUT standard output, as for "
              "sox and ffmpeg; /dev/stdin, /dev/stdout and a shell's <(...) and >(...) work the "
              "same way. A pipe is read or written as it goes; a carrier from one is held in "
              "memory, up to 33554432 samples. Without -t, OUTPUT '-' takes the modulator's "
              "format.");
    help += "\n";
    paragraph("With a synthesised carrier (--carrier-synth, or a preset such as robot) the "
              "operands are MODULATOR OUTPUT, and an existing sound file as OUTPUT is replaced "
              "only with -y; a CARRIER named between them replaces a preset's carrier.");
    help += "\n";
    paragraph("While it runs, a progress bar shows on standard error if that is a terminal; a "
              "summary line follows. Ctrl-C stops the run early and leaves a complete, shorter "
              "output; before the first window, and SIGTERM, SIGHUP or another ending signal "
              "at any time, end the run and leave an existing OUTPUT as it was.");
    help += "\n";
    paragraph("Exit status: 0 done, 1 engine error, 2 usage error, 130 interrupted.");
    help += "\nExample:\n";
    for (const char *example : {"--window-ms=40 --bands=24 speech.wav chord.wav robot.wav",
                                "--preset=clear speech.wav chord.wav clear.wav",
                                "--carrier-synth=saw:110,165 --bands=24 speech.wav robot.wav",
                                "--preset=sing --carrier-midi=melody.mid speech.wav sung.wav"}) {
        help += std::string("  ") + CLI_NAME + " " + example + "\n";
    }
    // Written to standard output, since the text was asked for; usage errors go to standard error.
    std::fputs(help.c_str(), stdout);
}

// Refuses a name whose suffix (that of the file written, through links) is that of a sound
// format that is not written, unless -t names the format. Returns -1, or the usage status.
int check_output_name(const CliSettings &settings) {
    // The suffix is judged on the name behind any links, so a link called out.wav that leads to
    // out.m4a is refused. The message then names both.
    const std::string final_path = convert_final_name(settings.output.c_str());
    const ConvertUnwrittenFormat *unwritten = convert_unwritten_format(final_path);
    if (settings.output_type != nullptr || unwritten == nullptr) {
        return -1;
    }
    const std::string link = final_path == settings.output ? "" : " (a link to " + final_path + ")";
    return usage_error(settings.output + link + ": " + CLI_NAME + " does not write " +
                       unwritten->name + " (" + unwritten->suffix +
                       "); it writes .wav, .aif or .aiff, .aifc, .flac, .ogg, .opus and .mp3, or "
                       "what -t names");
}

// An existing regular file that libsndfile takes for sound; a FIFO or a device is not read.
bool is_sound_file(const std::string &path) {
    struct stat status {};
    // The order matters: the probe runs after stat has shown a regular file, so that a FIFO is not
    // opened and its data not consumed. A path that does not exist is simply not a sound file.
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           convert_probe_rate(path.c_str()) > 0;
}

// The octal escape of one byte, three digits.
std::string octal_escape(unsigned char byte) {
    char text[8];
    // A byte gives at most "\377", four characters and the terminator. ESC, 0x1B, gives "\033".
    std::snprintf(text, sizeof text, "\\%03o", byte);
    return text;
}

} // namespace

// Makes text fit for one line on a terminal: control characters become escapes, while other bytes,
// UTF-8 sequences included, pass through. A backslash is doubled, so that a file name holding a
// backslash and an n can be told from one holding a line feed.
std::string cli_printable(const std::string &text) {
    std::string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20 in
        // the test further down.
        const auto byte = static_cast<unsigned char>(text[i]);
        switch (byte) {
        case '\\':
            shown += "\\\\";
            // Goes on with the next byte of the loop; a break would leave just the switch and add
            // the byte a second time.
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
            // The second byte has been written with the first. U+009B, stored as C2 9B, comes out
            // as "\302\233".
            ++i;
        } else {
            shown += static_cast<char>(byte);
        }
    }
    return shown;
}

// Fills settings from the command line and returns -1, or returns the exit status when the run
// should not start. The order is fixed: options first, then the checks between options, then the
// operands, whose meaning the options decide, and last the checks on the names they gave.
int cli_parse_arguments(int argc, char **argv, CliSettings &settings) {
    // The early options first, from a copy of argv, since getopt_long reorders the words it
    // scans; every other option, wherever it stands, then overrides what they set.
    std::vector<char *> words(argv, argv + argc);
    // Keeps the null pointer that ends argv. The copy holds pointers to the same strings, so what
    // the first scan reads is not tied to its lifetime.
    words.push_back(nullptr);
    if (int status = scan(argc, words.data(), true, settings); status != -1) {
        return status;
    }
    // This pass works on argv itself: getopt_long moves the operands behind the options and leaves
    // optind at the first of them, which the operand code below relies on.
    if (int status = scan(argc, argv, false, settings); status != -1) {
        return status;
    }

    // A reference and not a copy: the synthesiser may be switched off through settings.shaping
    // below, and the reads after that have to see it.
    const VocoderShaping &shaping = settings.shaping;
    // A zero on either side means no limit was named, so the two are compared when both are set.
    // Equal values are refused too, as they would leave no width for the bands.
    if (shaping.low_hz > 0.0 && shaping.high_hz > 0.0 && shaping.low_hz >= shaping.high_hz) {
        char text[128];
        std::snprintf(text, sizeof text,
                      "--low-hz takes a frequency below --high-hz (%.0f), not %.0f",
                      shaping.high_hz, shaping.low_hz);
        return usage_error(text);
    }

    // Compares values and does not track whether the options were given, so "--midi-wave=saw"
    // without --carrier-midi passes, being the default.
    if (!shaping.notes && (shaping.notes_channels != VOCODE_NOTES_MELODIC_CHANNELS ||
                           shaping.notes_wave != VOCODE_SYNTH_SAW)) {
        return usage_error("--midi-channel and --midi-wave choose the notes of --carrier-midi, "
                           "which is not given");
    }

    // A synthesised carrier, or one played from notes, leaves only the modulator and the output
    // to name; a preset's synthesised carrier gives way to a carrier file named between them.
    const int given = argc - optind;
    // With "--preset=robot a.wav b.wav c.wav" the third operand shows that b.wav is meant as the
    // carrier. A synthesiser named with --carrier-synth stays, and the same three operands are
    // then reported as one too many.
    if (shaping.synth_wave != VOCODE_SYNTH_NONE && !settings.carrier_synth_named && given >= 3) {
        settings.shaping.synth_wave = VOCODE_SYNTH_NONE;
        settings.shaping.synth_voices = 0;
    }
    const bool notes = shaping.notes;
    const bool synth = shaping.synth_wave != VOCODE_SYNTH_NONE && !notes;
    const char *names[] = {"MODULATOR", "CARRIER", "OUTPUT"};
    std::string *operands[] = {&settings.modulator, &settings.carrier, &settings.output};
    if (synth || notes) {
        // Moves OUTPUT into the second place, so the loop below can fill two or three operands in
        // the same way.
        names[1] = names[2];
        operands[1] = operands[2];
    }
    if (synth) {
        // vocode_command takes an empty carrier as synthesised and opens no file for it. This also
        // drops a MIDI file left by an earlier --carrier-midi; when notes are played, the field
        // keeps that file's name.
        settings.carrier.clear();
    }
    const int wanted = synth || notes ? 2 : 3;
    const char *synopsis = synth ? SYNTH_SYNOPSIS : notes ? MIDI_SYNOPSIS : SYNOPSIS;
    if (given > wanted) {
        // Names the first operand too many, at optind + wanted.
        return usage_error(std::string("unexpected operand '") + argv[optind + wanted] +
                           "' after OUTPUT" +
                           (synth   ? " (the carrier is synthesised)"
                            : notes ? " (the carrier is played from --carrier-midi)"
                                    : ""));
    }
    for (int i = 0; i < wanted; ++i) {
        // Tested inside the loop, so that the message names the first operand missing: with one of
        // three given it is CARRIER.
        if (i >= given) {
            return usage_error(std::string("missing operand ") + names[i] + " (usage: " + CLI_NAME +
                               " " + synopsis + ")");
        }
        // An empty carrier path would otherwise pass for a synthesised carrier later on.
        if (argv[optind + i][0] == '\0') {
            return usage_error(std::string("the ") + names[i] + " path is empty");
        }
        *operands[i] = argv[optind + i];
    }

    // "-" is standard input as an input and standard output as the output, as for sox and
    // ffmpeg; a stream is read once, so that two inputs cannot both come from it.
    const bool both_standard_input = settings.modulator == "-" && settings.carrier == "-";
    // Whether both inputs were "-" was noted before this loop rewrites them. The carrier may also
    // be "-" through --carrier-midi.
    for (std::string *input : {&settings.modulator, &settings.carrier}) {
        if (*input == "-") {
            *input = "/dev/stdin";
        }
    }
    if (settings.output == "-") {
        settings.output = "/dev/stdout";
    }
    // Catches the same stream under different names, such as "-" beside /dev/stdin. Requiring a
    // descriptor of 0 or more first keeps two names that are no streams, both giving a negative
    // number, from counting as equal.
    const int modulator_stream = convert_stream_descriptor(settings.modulator.c_str());
    if (both_standard_input ||
        (modulator_stream >= 0 && !settings.carrier.empty() &&
         convert_stream_descriptor(settings.carrier.c_str()) == modulator_stream)) {
        return usage_error("MODULATOR and CARRIER are the same stream (" + settings.carrier +
                           "), which can be read only once");
    }
    if (int status = check_output_name(settings); status != -1) {
        return status;
    }
    // Named second, the file may well be meant as the carrier.
    if ((synth || notes) && !settings.overwrite && is_sound_file(settings.output)) {
        // In "--carrier-synth=saw:110 speech.wav chord.wav" the second file would be replaced,
        // though the user may have meant to vocode with it. The closing hint appears when the
        // synthesiser came from a preset, as a carrier file named between the operands would then
        // be used.
        return usage_error(settings.output + " is an existing sound file, and with a " +
                           (notes ? "carrier played from --carrier-midi" : "synthesised carrier") +
                           " the operands are MODULATOR OUTPUT: -y replaces it" +
                           (settings.carrier_synth_named || notes
                                ? ""
                                : "; MODULATOR CARRIER OUTPUT takes it as the carrier"));
    }
    return -1;
}
