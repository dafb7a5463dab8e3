#include "options.h"

#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <string>

#include "vocoder.h"

namespace {

// Values of the long options without a short form, beyond every character.
enum : int { OPT_OVERLAP = 256, OPT_VOLUME, OPT_NO_NORMALIZE, OPT_THREADS };

// The leading ':' makes getopt_long return ':' for a missing value and print nothing itself.
constexpr char SHORT_OPTIONS[] = ":w:b:qhV";

const option LONG_OPTIONS[] = {
    {"window-ms", required_argument, nullptr, 'w'},
    {"overlap", required_argument, nullptr, OPT_OVERLAP},
    {"bands", required_argument, nullptr, 'b'},
    {"volume", required_argument, nullptr, OPT_VOLUME},
    {"no-normalize", no_argument, nullptr, OPT_NO_NORMALIZE},
    {"threads", required_argument, nullptr, OPT_THREADS},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

constexpr char SYNOPSIS[] = "[options] MODULATOR CARRIER OUTPUT";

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

void print_help() {
    const CliSettings defaults;
    std::printf(
        "Usage: %s %s\n"
        "Vocodes MODULATOR (typically speech) with CARRIER (a rich, sustained sound) into\n"
        "OUTPUT, which takes the modulator's format, sample rate and sample width, and its\n"
        "length rounded up to whole windows (at most one window longer). OUTPUT is replaced\n"
        "only once the new output is complete.\n"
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
        "  -q, --quiet              print no progress bar, notice or summary\n"
        "  -h, --help               print this help and exit\n"
        "  -V, --version            print the version and exit\n"
        "\n"
        "Inputs are mono AIFF, uncompressed AIFF-C or PCM RIFF WAVE files of 8 or 16 bits\n"
        "per sample. While it runs, a progress bar shows on standard error if that is a\n"
        "terminal; a summary line follows. Ctrl-C stops the run early and leaves a complete,\n"
        "shorter output; before the first window, and SIGTERM or SIGHUP at any time, it ends\n"
        "the run and leaves an existing OUTPUT as it was.\n"
        "\n"
        "Exit status: 0 done, 1 engine error, 2 usage error, 130 interrupted.\n"
        "\n"
        "Example:\n"
        "  %s --window-ms=40 --bands=24 speech.wav chord.wav robot.wav\n",
        CLI_NAME, SYNOPSIS, CLI_WINDOW_MS_MIN, CLI_WINDOW_MS_MAX, defaults.window_ms,
        CLI_OVERLAP_MAX, defaults.overlap_percent, CLI_BANDS_MIN, CLI_BANDS_MAX,
        defaults.band_count, CLI_VOLUME_MAX, defaults.volume_percent, CLI_THREADS_MAX,
        vocode_default_threads(), CLI_NAME);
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
            return usage_error(option != nullptr ? range_text(*option) + ", none given"
                                                 : "an option lacks its value");
        }
        default:
            return bad_option(argv[optind - 1], optopt);
        }
        if (status != -1) {
            return status;
        }
    }

    const char *names[] = {"MODULATOR", "CARRIER", "OUTPUT"};
    std::string *operands[] = {&settings.modulator, &settings.carrier, &settings.output};
    int given = argc - optind;
    if (given > 3) {
        return usage_error(std::string("unexpected operand '") + argv[optind + 3] +
                           "' after OUTPUT");
    }
    for (int i = 0; i < 3; ++i) {
        if (i >= given) {
            return usage_error(std::string("missing operand ") + names[i] + " (usage: " + CLI_NAME +
                               " " + SYNOPSIS + ")");
        }
        if (argv[optind + i][0] == '\0') {
            return usage_error(std::string("the ") + names[i] + " path is empty");
        }
        *operands[i] = argv[optind + i];
    }
    return -1;
}
