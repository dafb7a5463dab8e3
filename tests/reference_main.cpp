// sv_reference_vocoder: the literal reference vocoder as a program, for the end-to-end
// benchmark's byte-identity check on long inputs.
//
// Usage: sv_reference_vocoder [--window-ms=MS] [--overlap=PERCENT] [--bands=N]
//                             [--volume=PERCENT] [--no-normalize] MODULATOR CARRIER OUTPUT
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "reference_vocoder.h"

namespace {

// Turns the command line into a ReferenceSettings and three file names, then runs reference_vocode
// once. Options and file names may come in any order, a repeated option takes its last value, and
// a setting not given keeps its default. An unknown option, a malformed number or a wrong count of
// files ends the program with the usage text and status 2 before any vocoding starts.
[[noreturn]] void usage() {
    std::fputs("usage: sv_reference_vocoder [--window-ms=MS] [--overlap=PERCENT] [--bands=N] "
               "[--volume=PERCENT] [--no-normalize] MODULATOR CARRIER OUTPUT\n",
               stderr);
    std::exit(2);
}

unsigned long number(const char *text) {
    char *end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    // "5x" leaves end at the x. Empty text, as from "--bands=", leaves end on the terminator, so
    // it needs the first test.
    if (*text == '\0' || *end != '\0') {
        usage();
    }
    return value;
}

} // namespace

int main(int argc, char **argv) {
    ReferenceSettings settings;
    std::vector<const char *> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Returns the text after the prefix, or null if the prefix does not match. It points into
        // argv, not into arg, which lasts for one pass only.
        const auto value = [&](const char *prefix) -> const char * {
            const std::size_t length = std::strlen(prefix);
            return arg.compare(0, length, prefix) == 0 ? argv[i] + length : nullptr;
        };
        if (const char *v = value("--window-ms=")) {
            settings.window_ms = static_cast<std::uint32_t>(number(v));
        } else if (const char *v = value("--overlap=")) {
            settings.overlap_percent = static_cast<std::uint32_t>(number(v));
        } else if (const char *v = value("--bands=")) {
            settings.band_count = static_cast<std::int32_t>(number(v));
        } else if (const char *v = value("--volume=")) {
            // 50 percent becomes a factor of 0.5.
            settings.volume = static_cast<double>(number(v)) / 100.0;
        } else if (arg == "--no-normalize") {
            settings.normalize = false;
        } else if (arg == "-q" || arg == "--quiet") {
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone "-" has size 1 and so counts as a file name.
            usage();
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.size() != 3 || settings.band_count < 1 || settings.overlap_percent > 99) {
        usage();
    }
    reference_vocode(files[0], files[1], files[2], settings);
    return 0;
}
