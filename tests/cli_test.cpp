/*
 * Checks the command-line vocoder twice over: its parser, presets and progress hooks are called in
 * this process, and then the built executable is run as a child in a temporary directory. Tables
 * of argument lines drive most of it, and good_lines serves both levels, first for the settings a
 * line gives and then for the samples and the summary a run of it writes. The expected sizes come
 * from run_samples and summary_line, which work them out from N and V apart from the program. The
 * hooks keep their state in globals, so progress_prepare has to come before each drive of them.
 * Tests that need an outside tool skip themselves when it is not installed.
 */
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <ostream>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "options.h"
#include "progress.h"
#include "test_support.h"
#include "wave.h"

namespace {

// cli_parse_arguments on argv = {"sorvenda-cli", args...}, with both output streams captured.
struct Parsed {
    // -1 means that the line was accepted and the program should go on to run. Other values are
    // the exit status to end with, for help and version as well as for a refused line.
    int status;
    CliSettings settings;
    std::string out;
    std::string err;
};

Parsed parse(const std::vector<std::string> &args) {
    // The words are copied because argv holds pointers to writable characters, which the const
    // strings of the caller can't give.
    std::vector<std::string> words{"sorvenda-cli"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &word : words) {
        // These pointers lead into the strings of words, so words must not grow or change until
        // the parser has returned.
        argv.push_back(word.data());
    }
    // As in main, argv[argc] is a null pointer. It is not counted in the size passed below.
    argv.push_back(nullptr);
    Parsed parsed{};
    // Both captures are closed again below before the result is used. GoogleTest allows one
    // capture per stream at a time, so one left open would break the next call of parse.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    parsed.status =
        cli_parse_arguments(static_cast<int>(words.size()), argv.data(), parsed.settings);
    parsed.out = testing::internal::GetCapturedStdout();
    parsed.err = testing::internal::GetCapturedStderr();
    return parsed;
}

// The words of a line as a shell would show them, for test listings.
std::string joined(const std::vector<std::string> &args) {
    std::string line;
    for (const std::string &arg : args) {
        // An empty argument is shown as '' so that it stays visible. Other words are not quoted,
        // so the blank in "--window-ms= 5" appears as it is.
        line += (line.empty() ? "" : " ") + (arg.empty() ? std::string("''") : arg);
    }
    return line;
}

// The settings a line asks for.
struct Asked {
    std::uint32_t window_ms;
    std::uint32_t overlap;
    std::int32_t bands;
    std::uint32_t volume;
    bool normalize;
    bool quiet;
};

// N, V and the bands used when the example modulator (22050 Hz) is run with those settings.
struct Sizes {
    // In the rows here N is the largest power of two that fits in the window: 67 ms at 22050 Hz is
    // 1477 samples, which gives 1024, and 20 ms is 441 samples, which gives 256.
    std::uint32_t n;
    // The overlap in samples, N times the percentage, rounded down: 131072 * 99 / 100 = 129761.28
    // gives 129761.
    std::uint32_t v;
    // The count after lowering to at most N / 2. No row of good_lines exceeds that, so here it
    // equals the number asked for.
    std::int32_t bands;
};

// A line that is accepted with the operands m.wav c.wav o.wav.
struct GoodLine {
    // Becomes part of the test's name, so it must be unique in its table and made of letters and
    // digits.
    const char *name;
    std::vector<std::string> args;
    Asked asked;
    Sizes sizes;
};

// Each row is used by ParseGoodLine and again by CliGoodLine, so a new row needs both its settings
// and the sizes it gives for the example modulator. LastValueWins shows that -w and --window-ms
// set the same value and the later one counts: 10, then 30, leaves 30 ms, which is 661 samples and
// N = 512. LeadingZeros reads 007 as 7 percent: 1024 * 7 / 100 = 71.68 gives V = 71.
const GoodLine good_lines[] = {
    {"Defaults", {"m.wav", "c.wav", "o.wav"}, {67, 50, 16, 100, true, false}, {1024, 512, 16}},
    {"LongOptionsWithEquals",
     {"--window-ms=20", "--overlap=25", "--bands=8", "--volume=150", "m.wav", "c.wav", "o.wav"},
     {20, 25, 8, 150, true, false},
     {256, 64, 8}},
    {"LongOptionsWithSeparateValues",
     {"--window-ms", "20", "--overlap", "0", "--bands", "8", "--volume", "0", "m.wav", "c.wav",
      "o.wav"},
     {20, 0, 8, 0, true, false},
     {256, 0, 8}},
    {"ShortOptions",
     {"-w", "5", "-b4", "-q", "m.wav", "c.wav", "o.wav"},
     {5, 50, 4, 100, true, true},
     {64, 32, 4}},
    {"LowestValues",
     {"--window-ms=1", "--overlap=0", "--bands=1", "--volume=0", "m.wav", "c.wav", "o.wav"},
     {1, 0, 1, 0, true, false},
     {16, 0, 1}},
    {"HighestValues",
     {"--window-ms=10000", "--overlap=99", "--bands=4096", "--volume=1000", "m.wav", "c.wav",
      "o.wav"},
     {10000, 99, 4096, 1000, true, false},
     {131072, 129761, 4096}},
    {"OptionsAfterOperands",
     {"m.wav", "c.wav", "o.wav", "--no-normalize", "--quiet"},
     {67, 50, 16, 100, false, true},
     {1024, 512, 16}},
    {"LastValueWins",
     {"-w", "10", "--window-ms=30", "m.wav", "c.wav", "o.wav"},
     {30, 50, 16, 100, true, false},
     {512, 256, 16}},
    {"UnambiguousAbbreviation",
     {"--bands=12", "--vol=120", "--no-norm", "m.wav", "c.wav", "o.wav"},
     {67, 50, 12, 120, false, false},
     {1024, 512, 12}},
    {"LeadingZeros",
     {"--overlap=007", "m.wav", "c.wav", "o.wav"},
     {67, 7, 16, 100, true, false},
     {1024, 71, 16}},
    {"EndOfOptions",
     {"-q", "--", "m.wav", "c.wav", "o.wav"},
     {67, 50, 16, 100, true, true},
     {1024, 512, 16}},
};

// GoogleTest finds this by the type of its argument, so it must stand in the same namespace as
// GoodLine. Without it a failing row would be printed as raw bytes.
void PrintTo(const GoodLine &line, std::ostream *out) {
    *out << joined(line.args);
}

class ParseGoodLine : public testing::TestWithParam<GoodLine> {};

TEST_P(ParseGoodLine, FillsTheSettings) {
    const GoodLine &line = GetParam();
    Parsed parsed = parse(line.args);
    // Neither stream may have received anything, so an accepted line gives no notice while it is
    // parsed.
    EXPECT_EQ(parsed.status, -1);
    EXPECT_EQ(parsed.out, "");
    EXPECT_EQ(parsed.err, "");
    EXPECT_EQ(parsed.settings.modulator, "m.wav");
    EXPECT_EQ(parsed.settings.carrier, "c.wav");
    EXPECT_EQ(parsed.settings.output, "o.wav");
    EXPECT_EQ(parsed.settings.window_ms, line.asked.window_ms);
    EXPECT_EQ(parsed.settings.overlap_percent, line.asked.overlap);
    EXPECT_EQ(parsed.settings.band_count, line.asked.bands);
    EXPECT_EQ(parsed.settings.volume_percent, line.asked.volume);
    EXPECT_EQ(parsed.settings.normalize, line.asked.normalize);
    EXPECT_EQ(parsed.settings.quiet, line.asked.quiet);
}

INSTANTIATE_TEST_SUITE_P(Lines, ParseGoodLine, testing::ValuesIn(good_lines),
                         [](const auto &info) { return std::string(info.param.name); });

// A line that is refused, and the one line that says why.
struct BadLine {
    const char *name;
    std::vector<std::string> args;
    // Holds the reason alone. The program's name in front and the pointer to --help behind it are
    // added in the comparison.
    const char *message;
};

// Numeric limits are tried one step outside, such as 0 and 10001 for a window of 1 to 10000.
// WindowHuge doesn't fit in 64 bits and must be refused, not wrapped into the range.
// WindowTakesTheModulator shows that an option without = takes the next word as its value,
// whatever it looks like. When operands are missing, the first missing one is named: none given
// names MODULATOR, two given name OUTPUT. In LowHzNotBelowHighHz equal limits are refused, since
// the lower one must be strictly smaller.
const BadLine bad_lines[] = {
    {"NoOperands",
     {},
     "missing operand MODULATOR (usage: sorvenda-cli [options] MODULATOR "
     "CARRIER OUTPUT)"},
    {"TwoOperands",
     {"m.wav", "c.wav"},
     "missing operand OUTPUT (usage: sorvenda-cli [options] "
     "MODULATOR CARRIER OUTPUT)"},
    {"FourOperands", {"m.wav", "c.wav", "o.wav", "x"}, "unexpected operand 'x' after OUTPUT"},
    {"EmptyCarrier", {"m.wav", "", "o.wav"}, "the CARRIER path is empty"},
    {"WindowZero",
     {"-w", "0", "m.wav", "c.wav", "o.wav"},
     "--window-ms takes a whole number from 1 to 10000, not '0'"},
    {"WindowTooLong",
     {"--window-ms=10001", "m.wav", "c.wav", "o.wav"},
     "--window-ms takes a whole number from 1 to 10000, not '10001'"},
    {"WindowNotANumber",
     {"--window-ms=abc", "m.wav", "c.wav", "o.wav"},
     "--window-ms takes a whole number from 1 to 10000, not 'abc'"},
    {"WindowFraction",
     {"--window-ms=5.5", "m.wav", "c.wav", "o.wav"},
     "--window-ms takes a whole number from 1 to 10000, not '5.5'"},
    {"WindowHex",
     {"--window-ms=0x10", "m.wav", "c.wav", "o.wav"},
     "--window-ms takes a whole number from 1 to 10000, not '0x10'"},
    {"WindowBlank",
     {"--window-ms= 5", "m.wav", "c.wav", "o.wav"},
     "--window-ms takes a whole number from 1 to 10000, not ' 5'"},
    {"WindowEmpty",
     {"--window-ms=", "m.wav", "c.wav", "o.wav"},
     "--window-ms takes a whole number from 1 to 10000, not ''"},
    {"WindowHuge",
     {"--window-ms=99999999999999999999999", "m.wav", "c.wav", "o.wav"},
     "--window-ms takes a whole number from 1 to 10000, not '99999999999999999999999'"},
    {"WindowValueMissing",
     {"m.wav", "c.wav", "o.wav", "--window-ms"},
     "--window-ms takes a whole number from 1 to 10000, none given"},
    {"WindowTakesTheModulator",
     {"--window-ms", "m.wav", "c.wav", "o.wav"},
     "--window-ms takes a whole number from 1 to 10000, not 'm.wav'"},
    {"OverlapHundred",
     {"--overlap=100", "m.wav", "c.wav", "o.wav"},
     "--overlap takes a whole number from 0 to 99, not '100'"},
    {"OverlapNegative",
     {"--overlap=-1", "m.wav", "c.wav", "o.wav"},
     "--overlap takes a whole number from 0 to 99, not '-1'"},
    {"BandsZero",
     {"--bands=0", "m.wav", "c.wav", "o.wav"},
     "--bands takes a whole number from 1 to 4096, not '0'"},
    {"BandsTooMany",
     {"-b", "4097", "m.wav", "c.wav", "o.wav"},
     "--bands takes a whole number from 1 to 4096, not '4097'"},
    {"BandsValueMissing",
     {"m.wav", "c.wav", "o.wav", "-b"},
     "--bands takes a whole number from 1 to 4096, none given"},
    {"VolumeTooLoud",
     {"--volume=1001", "m.wav", "c.wav", "o.wav"},
     "--volume takes a whole number from 0 to 1000, not '1001'"},
    {"VolumeNegative",
     {"--volume=-5", "m.wav", "c.wav", "o.wav"},
     "--volume takes a whole number from 0 to 1000, not '-5'"},
    {"ThreadsZero",
     {"--threads=0", "m.wav", "c.wav", "o.wav"},
     "--threads takes a whole number from 1 to 64, not '0'"},
    {"ThreadsTooMany",
     {"--threads=65", "m.wav", "c.wav", "o.wav"},
     "--threads takes a whole number from 1 to 64, not '65'"},
    {"ThreadsValueMissing",
     {"m.wav", "c.wav", "o.wav", "--threads"},
     "--threads takes a whole number from 1 to 64, none given"},
    {"DashOIsNoOption", {"-o", "50", "m.wav", "c.wav", "o.wav"}, "unknown option '-o'"},
    {"UnknownShortInCluster", {"--quiet", "-xq", "m.wav", "c.wav", "o.wav"}, "unknown option '-x'"},
    {"UnknownLong", {"--bogus", "m.wav", "c.wav", "o.wav"}, "unknown option '--bogus'"},
    {"FlagWithValue", {"--quiet=yes", "m.wav", "c.wav", "o.wav"}, "--quiet takes no value"},
    {"AmbiguousAbbreviation",
     {"--v=5", "m.wav", "c.wav", "o.wav"},
     "option '--v' is ambiguous (--volume, --version)"},
    {"BandSpacingUnknown",
     {"--band-spacing=mel", "m.wav", "c.wav", "o.wav"},
     "--band-spacing takes linear or log, not 'mel'"},
    {"AnalysisWindowUnknown",
     {"--analysis-window=hamming", "m.wav", "c.wav", "o.wav"},
     "--analysis-window takes rectangular or hann, not 'hamming'"},
    {"LowHzTooHigh",
     {"--low-hz=100001", "m.wav", "c.wav", "o.wav"},
     "--low-hz takes a whole number from 0 to 100000, not '100001'"},
    {"HighHzNegative",
     {"--high-hz=-1", "m.wav", "c.wav", "o.wav"},
     "--high-hz takes a whole number from 0 to 100000, not '-1'"},
    {"HighHzFraction",
     {"--high-hz=4000.5", "m.wav", "c.wav", "o.wav"},
     "--high-hz takes a whole number from 0 to 100000, not '4000.5'"},
    {"LowHzNotBelowHighHz",
     {"--low-hz=5000", "--high-hz=5000", "m.wav", "c.wav", "o.wav"},
     "--low-hz takes a frequency below --high-hz (5000), not 5000"},
    {"NoiseTooMuch",
     {"--noise=101", "m.wav", "c.wav", "o.wav"},
     "--noise takes a whole number from 0 to 100, not '101'"},
    {"GateAboveZero",
     {"--gate=1", "m.wav", "c.wav", "o.wav"},
     "--gate takes off or a whole number of dB from -120 to 0, not '1'"},
    {"GateBelowRange",
     {"--gate=-121", "m.wav", "c.wav", "o.wav"},
     "--gate takes off or a whole number of dB from -120 to 0, not '-121'"},
    {"GateFraction",
     {"--gate=-6.5", "m.wav", "c.wav", "o.wav"},
     "--gate takes off or a whole number of dB from -120 to 0, not '-6.5'"},
    {"GateMinusAlone",
     {"--gate=-", "m.wav", "c.wav", "o.wav"},
     "--gate takes off or a whole number of dB from -120 to 0, not '-'"},
    {"SynthUnknownWave",
     {"--carrier-synth=sine:100", "m.wav", "c.wav", "o.wav"},
     "--carrier-synth takes off, noise or WAVE:HZ[,HZ...] with WAVE saw, square, triangle or pulse "
     "and 1 to 16 frequencies from 20 to 20000 Hz, not 'sine:100'"},
    {"SynthWithoutFrequency",
     {"--carrier-synth=saw", "m.wav", "c.wav", "o.wav"},
     "--carrier-synth takes off, noise or WAVE:HZ[,HZ...] with WAVE saw, square, triangle or pulse "
     "and 1 to 16 frequencies from 20 to 20000 Hz, not 'saw'"},
    {"SynthBelowRange",
     {"--carrier-synth=saw:19.99", "m.wav", "c.wav", "o.wav"},
     "--carrier-synth takes off, noise or WAVE:HZ[,HZ...] with WAVE saw, square, triangle or pulse "
     "and 1 to 16 frequencies from 20 to 20000 Hz, not 'saw:19.99'"},
    {"SynthAboveRange",
     {"--carrier-synth=square:20000.5", "m.wav", "c.wav", "o.wav"},
     "--carrier-synth takes off, noise or WAVE:HZ[,HZ...] with WAVE saw, square, triangle or pulse "
     "and 1 to 16 frequencies from 20 to 20000 Hz, not 'square:20000.5'"},
    {"SynthEmptyFrequency",
     {"--carrier-synth=saw:100,,200", "m.wav", "c.wav", "o.wav"},
     "--carrier-synth takes off, noise or WAVE:HZ[,HZ...] with WAVE saw, square, triangle or pulse "
     "and 1 to 16 frequencies from 20 to 20000 Hz, not 'saw:100,,200'"},
    {"SynthTrailingPoint",
     {"--carrier-synth=saw:100.", "m.wav", "c.wav", "o.wav"},
     "--carrier-synth takes off, noise or WAVE:HZ[,HZ...] with WAVE saw, square, triangle or pulse "
     "and 1 to 16 frequencies from 20 to 20000 Hz, not 'saw:100.'"},
    {"SynthNoiseWithFrequency",
     {"--carrier-synth=noise:100", "m.wav", "c.wav", "o.wav"},
     "--carrier-synth takes off, noise or WAVE:HZ[,HZ...] with WAVE saw, square, triangle or pulse "
     "and 1 to 16 frequencies from 20 to 20000 Hz, not 'noise:100'"},
    {"SynthSeventeenVoices",
     {"--carrier-synth=saw:100,101,102,103,104,105,106,107,108,109,110,111,112,113,114,115,116",
      "m.wav", "c.wav", "o.wav"},
     "--carrier-synth takes off, noise or WAVE:HZ[,HZ...] with WAVE saw, square, triangle or pulse "
     "and 1 to 16 frequencies from 20 to 20000 Hz, not "
     "'saw:100,101,102,103,104,105,106,107,108,109,110,111,112,113,114,115,116'"},
    {"PresetUnknown",
     {"--preset=loud", "m.wav", "c.wav", "o.wav"},
     "--preset takes one of classic, clear, robot, whisper, choir, sing, not 'loud'"},
    {"GateValueMissing",
     {"m.wav", "c.wav", "o.wav", "--gate"},
     "--gate takes off or a whole number of dB from -120 to 0, none given"},
    {"SynthValueMissing",
     {"m.wav", "o.wav", "--carrier-synth"},
     "--carrier-synth takes off, noise or WAVE:HZ[,HZ...] with WAVE saw, square, triangle or pulse "
     "and 1 to 16 frequencies from 20 to 20000 Hz, none given"},
    {"PresetValueMissing",
     {"m.wav", "c.wav", "o.wav", "--preset"},
     "--preset takes one of classic, clear, robot, whisper, choir, sing, none given"},
    {"SynthLeavesNoRoomForACarrier",
     {"--carrier-synth=saw:100", "m.wav", "c.wav", "o.wav"},
     "unexpected operand 'o.wav' after OUTPUT (the carrier is synthesised)"},
    {"SynthStillNeedsTheOutput",
     {"--carrier-synth=saw:100", "m.wav"},
     "missing operand OUTPUT (usage: sorvenda-cli [options] --carrier-synth=WAVE:HZ[,HZ...] "
     "MODULATOR OUTPUT)"},
    {"PresetSynthTakesAtMostACarrier",
     {"--preset=robot", "m.wav", "c.wav", "o.wav", "x.wav"},
     "unexpected operand 'x.wav' after OUTPUT"},
    {"TypeUnknown",
     {"-t", "mp4", "m.wav", "c.wav", "o"},
     "--type takes one of wav, aiff, aifc, flac, ogg, opus, mp3, not 'mp4'"},
    {"TypeNotASuffix",
     {"--type=.flac", "m.wav", "c.wav", "o"},
     "--type takes one of wav, aiff, aifc, flac, ogg, opus, mp3, not '.flac'"},
    {"TypeValueMissing",
     {"m.wav", "c.wav", "o", "-t"},
     "--type takes one of wav, aiff, aifc, flac, ogg, opus, mp3, none given"},
    {"OverIsAmbiguous",
     {"--over=10", "m.wav", "c.wav", "o.wav"},
     "option '--over' is ambiguous (--overlap, --overwrite)"},
    // The suffix of a sound format that is not written, in any case, is refused by its name.
    {"SuffixM4a",
     {"m.wav", "c.wav", "o.m4a"},
     "o.m4a: sorvenda-cli does not write MPEG-4 audio (.m4a); it writes .wav, .aif or .aiff, "
     ".aifc, .flac, .ogg, .opus and .mp3, or what -t names"},
    {"SuffixAac",
     {"m.wav", "c.wav", "dir.wav/o.AAC"},
     "dir.wav/o.AAC: sorvenda-cli does not write AAC (.aac); it writes .wav, .aif or .aiff, "
     ".aifc, .flac, .ogg, .opus and .mp3, or what -t names"},
    {"SuffixAu",
     {"m.wav", "c.wav", "o.au"},
     "o.au: sorvenda-cli does not write Sun AU (.au); it writes .wav, .aif or .aiff, .aifc, "
     ".flac, .ogg, .opus and .mp3, or what -t names"},
    {"SuffixCaf",
     {"--carrier-synth=noise", "m.wav", "o.caf"},
     "o.caf: sorvenda-cli does not write CAF (.caf); it writes .wav, .aif or .aiff, .aifc, "
     ".flac, .ogg, .opus and .mp3, or what -t names"},
    {"SuffixWma",
     {"m.wav", "c.wav", "o.Wma"},
     "o.Wma: sorvenda-cli does not write Windows Media Audio (.wma); it writes .wav, .aif or "
     ".aiff, .aifc, .flac, .ogg, .opus and .mp3, or what -t names"},
};

void PrintTo(const BadLine &line, std::ostream *out) {
    *out << joined(line.args);
}

class ParseBadLine : public testing::TestWithParam<BadLine> {};

TEST_P(ParseBadLine, SaysWhyInOneLine) {
    const BadLine &line = GetParam();
    Parsed parsed = parse(line.args);
    EXPECT_EQ(parsed.status, CLI_EXIT_USAGE);
    EXPECT_EQ(parsed.out, "");
    // The whole text is compared, so a second message or a usage text after the first line would
    // fail.
    EXPECT_EQ(parsed.err,
              std::string("sorvenda-cli: ") + line.message + "; see 'sorvenda-cli --help'\n");
}

INSTANTIATE_TEST_SUITE_P(Lines, ParseBadLine, testing::ValuesIn(bad_lines),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ParseArguments, HelpListsEveryOptionWithItsDefault) {
    for (const char *flag : {"-h", "--help"}) {
        // There are no operands on this line, which would be an error by itself, so help has to be
        // answered before the operands are counted.
        Parsed parsed = parse({flag});
        EXPECT_EQ(parsed.status, CLI_EXIT_OK);
        EXPECT_EQ(parsed.err, "");
        const std::string &help = parsed.out;
        // rfind with position 0 can match at the start alone, so this is a test for a prefix that
        // doesn't search the rest of the text.
        EXPECT_EQ(help.rfind("Usage: sorvenda-cli [options] MODULATOR CARRIER OUTPUT\n", 0), 0u);
        // Fragments are looked for, not whole lines, so the layout may change freely. The defaults
        // are spelled out, however: changing one means changing it here and in the tables that
        // start from the defaults.
        for (const char *text :
             {"-w, --window-ms=MS",
              "(default 67)",
              "--overlap=PERCENT",
              "(default 50)",
              "-b, --bands=N",
              "(default 16)",
              "--volume=PERCENT",
              "(default 100)",
              "--no-normalize",
              "normalize is on by default",
              "--threads=N",
              "-q, --quiet",
              "-h, --help",
              "-V, --version",
              "Example:\n  sorvenda-cli ",
              "--band-spacing=linear|log",
              "--analysis-window=rectangular|hann",
              "--low-hz=HZ",
              "--high-hz=HZ",
              "--noise=PERCENT",
              "--gate=DB",
              "--carrier-synth=WAVE:HZ[,HZ...]",
              "--preset=NAME",
              "--list-presets",
              "   or: sorvenda-cli [options] --carrier-synth=WAVE:HZ[,HZ...] MODULATOR OUTPUT\n"}) {
            EXPECT_NE(help.find(text), std::string::npos) << text;
        }
    }
}

// An 80-column terminal shows every line whole, with the cursor still on it.
TEST(ParseArguments, HelpFitsEightyColumns) {
    const std::string help = parse({"--help"}).out;
    std::size_t from = 0;
    while (from < help.size()) {
        const std::size_t end = help.find('\n', from);
        // Without this stop a missing last line feed would loop forever, because npos + 1 wraps to
        // 0 and the search would start again at the top.
        ASSERT_NE(end, std::string::npos) << "the help ends without a line feed";
        // A line of 79 bytes passes and one of 80 fails. The line feed at end is not counted.
        EXPECT_LT(end - from, 80u) << help.substr(from, end - from);
        from = end + 1;
    }
}

TEST(ParseArguments, ThreadsDefaultToTheEnginesChoice) {
    // 0 stands for an option that was not given. It can't be asked for on the line, where the
    // range starts at 1.
    EXPECT_EQ(parse({"m.wav", "c.wav", "o.wav"}).settings.threads, 0u);
    for (const char *value : {"1", "3", "64"}) {
        const Parsed parsed = parse({std::string("--threads=") + value, "m.wav", "c.wav", "o.wav"});
        EXPECT_EQ(parsed.status, -1) << value;
        EXPECT_EQ(parsed.settings.threads, static_cast<std::uint32_t>(std::stoul(value)));
    }
}

TEST(ParseArguments, HelpComesBeforeMissingOperands) {
    // m.wav alone lacks two operands, so this line would be refused if the operand count were
    // checked before --help.
    Parsed parsed = parse({"-q", "--help", "m.wav"});
    EXPECT_EQ(parsed.status, CLI_EXIT_OK);
    EXPECT_EQ(parsed.err, "");
}

// The version, then the copyright and licence lines, as GNU tools print them.
const std::string VERSION_TEXT =
    std::string("sorvenda-cli ") + SORVENDA_VERSION +
    "\nCopyright (c) 2026 the Sorvenda developers\n"
    "License MIT: free to use, change and pass on, with no warranty.\n";

TEST(ParseArguments, VersionNamesTheProgramAndItsLicence) {
    for (const char *flag : {"-V", "--version"}) {
        Parsed parsed = parse({flag});
        EXPECT_EQ(parsed.status, CLI_EXIT_OK);
        // The text is compared whole. The test of the real executable uses the same constant, so
        // both must print exactly this.
        EXPECT_EQ(parsed.out, VERSION_TEXT);
        EXPECT_EQ(parsed.err, "");
    }
}

// The format -t names, whatever OUTPUT's name; without it (null) the name decides.
struct FormatLine {
    const char *name;
    std::vector<std::string> args;
    const char *format; // the summary's name of it, or null
};

// TypeOverridesARefusedSuffix also covers a value joined to its short option, -tmp3. Its o.m4a is
// refused in bad_lines, where no type is given, so -t has to be looked at before the suffix is
// judged. LastTypeCounts gives -t twice and expects the second.
const FormatLine format_lines[] = {
    {"NoType", {"m.wav", "c.wav", "o.flac"}, nullptr},
    {"TypeOverridesTheSuffix", {"-t", "flac", "m.wav", "c.wav", "o.wav"}, "FLAC"},
    {"TypeForANameWithout", {"--type=aifc", "m.wav", "c.wav", "output"}, "AIFF-C"},
    {"TypeOverridesARefusedSuffix", {"-tmp3", "m.wav", "c.wav", "o.m4a"}, "MP3"},
    {"LastTypeCounts", {"-t", "ogg", "-t", "opus", "m.wav", "c.wav", "o"}, "Ogg Opus"},
    {"TypeWav", {"-t", "wav", "m.wav", "c.wav", "o.flac"}, "RIFF WAVE"},
    {"TypeAiff", {"-t", "aiff", "m.wav", "c.wav", "o"}, "AIFF"},
};

void PrintTo(const FormatLine &line, std::ostream *out) {
    *out << joined(line.args);
}

class ParseFormatLine : public testing::TestWithParam<FormatLine> {};

TEST_P(ParseFormatLine, ChoosesTheOutputsFormat) {
    const FormatLine &line = GetParam();
    Parsed parsed = parse(line.args);
    ASSERT_EQ(parsed.status, -1) << parsed.err;
    if (line.format == nullptr) {
        EXPECT_EQ(parsed.settings.output_type, nullptr);
    } else {
        // ASSERT leaves the test here on a null pointer, before the next line reads through it.
        ASSERT_NE(parsed.settings.output_type, nullptr);
        EXPECT_STREQ(parsed.settings.output_type->name, line.format);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, ParseFormatLine, testing::ValuesIn(format_lines),
                         [](const auto &info) { return std::string(info.param.name); });

struct TotalCase {
    std::uint32_t length;
    std::uint32_t n;
    std::uint32_t v;
    std::uint32_t total;
};

void PrintTo(const TotalCase &c, std::ostream *out) {
    *out << "L = " << c.length << ", N = " << c.n << ", V = " << c.v;
}

class ProgressWindowTotal : public testing::TestWithParam<TotalCase> {};

TEST_P(ProgressWindowTotal, CountsTheWindowsOfARun) {
    const TotalCase &c = GetParam();
    // The expected count is 1 when L is at most N, and otherwise 1 plus (L - N) / (N - V) rounded
    // up.
    EXPECT_EQ(progress_window_total(c.length, c.n, c.v), c.total);
}

// For L = 13, N = 8 and V = 4 the first window covers 8 samples and each further one adds 4, so
// the remaining 5 need two more: 3 in all. For the example, (102847 - 1024) / 512 = 198.87 is
// rounded up to 199, and the first window makes it 200.
const TotalCase total_cases[] = {
    {0, 8, 4, 1},             // an empty modulator still gives one window
    {3, 8, 4, 1},             // fewer samples than the overlap
    {8, 8, 4, 1},             // L = N
    {11, 8, 4, 2},            // 8 + 1 * 4 covers 11
    {12, 8, 4, 2},            // exactly covered
    {13, 8, 4, 3},            //
    {16, 8, 0, 2},            // no overlap
    {17, 8, 0, 3},            //
    {102847, 1024, 512, 200}, // the example modulator at the default settings
};

INSTANTIATE_TEST_SUITE_P(Cases, ProgressWindowTotal, testing::ValuesIn(total_cases),
                         [](const auto &info) {
                             // The rows have no names, so one is built from the three inputs, such
                             // as L13_N8_V4. Two rows with equal inputs would clash.
                             std::string name = "L";
                             name += std::to_string(info.param.length);
                             name += "_N";
                             name += std::to_string(info.param.n);
                             name += "_V";
                             name += std::to_string(info.param.v);
                             return name;
                         });

struct ClockCase {
    long seconds;
    const char *text;
};

void PrintTo(const ClockCase &c, std::ostream *out) {
    *out << c.seconds << " s";
}

class ProgressClock : public testing::TestWithParam<ClockCase> {};

TEST_P(ProgressClock, ShowsHoursFromTheFirstHourOn) {
    // Below one hour the minutes have no leading zero, as in 1:01. From 3600 s on they are padded
    // to two digits behind the hours, as in 1:01:01.
    EXPECT_EQ(progress_elapsed_text(GetParam().seconds), GetParam().text);
}

// 3599 and 3600 stand on either side of the change of form. 360000 s shows that hours run on past
// 99 and are not turned into days.
const ClockCase clock_cases[] = {
    {0, "0:00"},       {9, "0:09"},         {61, "1:01"},
    {3599, "59:59"},   {3600, "1:00:00"},   {3661, "1:01:01"},
    {7199, "1:59:59"}, {36000, "10:00:00"}, {360000, "100:00:00"},
};

// No name function is given, so these cases are numbered by their place in the table.
INSTANTIATE_TEST_SUITE_P(Cases, ProgressClock, testing::ValuesIn(clock_cases));

// Calls the hooks as a run does whose loop processes loop_windows windows and then finds the
// modulator exhausted, or is stopped before window stop_before when that is not negative.
void drive_hooks(std::int32_t loop_windows, std::int32_t stop_before = -1) {
    ProgressHooks hooks = progress_hooks();
    // begin receives the number of loop windows without the closing one, while progress_prepare is
    // given a total that includes it.
    hooks.begin(static_cast<std::uint32_t>(loop_windows));
    std::int32_t i = 0;
    for (; i < loop_windows; ++i) {
        if (i == stop_before) {
            // raise doesn't return until the handler has run, so the very next step already sees
            // the request.
            std::raise(SIGINT);
        }
        // A step is asked before its window is processed. A nonzero answer ends the loop with
        // window i not done.
        if (hooks.step(i) != 0) {
            break;
        }
    }
    // The closing call repeats the number of the last window done: 4 after five windows, 2 after a
    // stop before window 3, and -1 when the loop did none. The tests below expect the loop count
    // to stay 5, 3 and 0, so this call must not add to it.
    hooks.step(i - 1);
    hooks.end();
}

TEST(ProgressHooks, CountTheWindowsOfTheLoop) {
    for (std::int32_t windows : {0, 1, 5}) {
        // The total is one more than the loop's windows because the closing window counts too.
        // false asks for no bar.
        progress_prepare(static_cast<std::uint32_t>(windows) + 1, false);
        drive_hooks(windows);
        EXPECT_EQ(progress_loop_windows(), static_cast<std::uint32_t>(windows));
        EXPECT_FALSE(progress_stopped());
    }
}

TEST(ProgressHooks, StepStopsTheRunAfterAnInterrupt) {
    // Stopping before window 0 covers a run with no window done. The second round expects a count
    // of 3, so the request left over from the first round must be cleared before its hooks are
    // driven.
    for (std::int32_t stop_before : {0, 3}) {
        progress_prepare(11, false);
        // This must come before the signal is raised, since the default action of SIGINT would end
        // the test program itself.
        interrupt_install();
        drive_hooks(10, stop_before);
        // The handler is taken away before the checks, so a failing check doesn't leave it in
        // place for later tests. The request has to survive this, as interrupt_requested is read
        // afterwards.
        interrupt_restore();
        EXPECT_TRUE(progress_stopped());
        EXPECT_TRUE(interrupt_requested());
        EXPECT_EQ(progress_loop_windows(), static_cast<std::uint32_t>(stop_before));
    }
}

TEST(ProgressHooks, DrawNothingWithoutABar) {
    progress_prepare(6, false);
    testing::internal::CaptureStderr();
    // The hooks are driven just as in the test with a bar, so the flag given to progress_prepare
    // is the one difference between the two.
    drive_hooks(5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ProgressHooks, DrawABarThatEndsItsLine) {
    progress_prepare(6, true);
    testing::internal::CaptureStderr();
    drive_hooks(5);
    std::string bar = testing::internal::GetCapturedStderr();
    // The bar starts with a carriage return, which takes the cursor back to the start of the line
    // so that each drawing covers the one before.
    EXPECT_EQ(bar.rfind("\r[", 0), 0u) << bar;
    // Percentages are rounded down: 1 of 6 is 16.67 and shows as 16. The time stays 0:00 because
    // five empty steps take far less than a second.
    EXPECT_NE(bar.find("] 1/6 windows  16% 0:00"), std::string::npos) << bar;
    // The closing step fills all 30 places and brings the count from 5 to 6 of 6. The line feed
    // follows directly, so that later messages start on a line of their own.
    EXPECT_NE(bar.find("[" + std::string(30, '#') + "] 6/6 windows 100% 0:00 \n"),
              std::string::npos)
        << bar;
    EXPECT_EQ(bar.back(), '\n');
}

// ---- Sound shaping options and presets ----------------------------------------------------------

// Every field of the shaping, compared one by one so that a failure names it.
void expect_shaping(const VocoderShaping &got, const VocoderShaping &want) {
    // The numbers are compared exactly, without a tolerance, so the parser must arrive at the very
    // double that the table writes down.
    EXPECT_EQ(got.band_spacing, want.band_spacing);
    EXPECT_EQ(got.low_hz, want.low_hz);
    EXPECT_EQ(got.high_hz, want.high_hz);
    EXPECT_EQ(got.analysis_window, want.analysis_window);
    EXPECT_EQ(got.noise, want.noise);
    EXPECT_EQ(got.gate, want.gate);
    EXPECT_EQ(got.gate_db, want.gate_db);
    EXPECT_EQ(got.synth_wave, want.synth_wave);
    EXPECT_EQ(got.synth_voices, want.synth_voices);
    // All the slots are compared, also those past synth_voices, so a frequency left behind by an
    // earlier option counts as a difference unless the row expects it.
    for (std::uint32_t v = 0; v < VOCODE_SYNTH_VOICES_MAX; ++v) {
        EXPECT_EQ(got.synth_hz[v], want.synth_hz[v]) << "voice " << v;
    }
    EXPECT_EQ(got.notes, want.notes);
    EXPECT_EQ(got.notes_wave, want.notes_wave);
    EXPECT_EQ(got.notes_track, want.notes_track);
    EXPECT_EQ(got.notes_channels, want.notes_channels);
}

// Every field of two settings alike.
bool same_settings(const VocoderSettings &a, const VocoderSettings &b) {
    // A new settings field has to be added here as well. Otherwise two presets that differ in that
    // field alone would be reported as the same.
    const VocoderShaping &x = a.shaping;
    const VocoderShaping &y = b.shaping;
    return a.window_ms == b.window_ms && a.overlap_percent == b.overlap_percent &&
           a.band_count == b.band_count && a.volume == b.volume && a.normalize == b.normalize &&
           x.band_spacing == y.band_spacing && x.low_hz == y.low_hz && x.high_hz == y.high_hz &&
           x.analysis_window == y.analysis_window && x.noise == y.noise && x.gate == y.gate &&
           x.gate_db == y.gate_db && x.synth_wave == y.synth_wave &&
           x.synth_voices == y.synth_voices &&
           std::equal(x.synth_hz, x.synth_hz + VOCODE_SYNTH_VOICES_MAX, y.synth_hz) &&
           x.notes == y.notes && x.notes_wave == y.notes_wave && x.notes_track == y.notes_track &&
           x.notes_channels == y.notes_channels;
}

// A line with shaping options, the settings it must give: the defaults (or a preset's values)
// changed by change.
struct ShapingLine {
    const char *name;
    std::vector<std::string> args; // the operands included
    const char *preset;            // whose values the line starts from
    // Applied to the expected settings after the preset, so it states only where the line departs
    // from the preset.
    std::function<void(CliSettings &)> change;
};

// The expectation starts with all three operands, so a row without a carrier file has to empty
// carrier itself. In RangeLowestEdges both limits are 0 and accepted although they are equal: a
// high limit of 0 is not compared with the low one, which also lets LowHzAloneMayExceedAnyRate
// pass. Switching a thing off keeps its other values: GateOff still expects -40 dB, and
// SynthPulseThenOff still expects 55 Hz in the first slot.
const ShapingLine shaping_lines[] = {
    {"Defaults", {"m.wav", "c.wav", "o.wav"}, "classic", [](CliSettings &) {}},
    {"LogSpacing",
     {"--band-spacing=log", "m.wav", "c.wav", "o.wav"},
     "classic",
     [](CliSettings &s) { s.shaping.band_spacing = VOCODE_SPACING_LOG; }},
    {"HannAnalysis",
     {"--analysis-window", "hann", "m.wav", "c.wav", "o.wav"},
     "classic",
     [](CliSettings &s) { s.shaping.analysis_window = VOCODE_ANALYSIS_HANN; }},
    {"RangeLowestEdges",
     {"--low-hz=0", "--high-hz=0", "m.wav", "c.wav", "o.wav"},
     "classic",
     [](CliSettings &) {}},
    {"RangeHighestEdges",
     {"--low-hz=99999", "--high-hz=100000", "m.wav", "c.wav", "o.wav"},
     "classic",
     [](CliSettings &s) {
         // The low limit has to lie below the high one, so the largest low limit beside a high one
         // of 100000 is 99999.
         s.shaping.low_hz = 99999.0;
         s.shaping.high_hz = 100000.0;
     }},
    {"LowHzAloneMayExceedAnyRate",
     {"--low-hz=100000", "m.wav", "c.wav", "o.wav"},
     "classic",
     [](CliSettings &s) { s.shaping.low_hz = 100000.0; }},
    {"NoiseEdges",
     {"--noise=100", "m.wav", "c.wav", "o.wav", "--noise=0"},
     "classic",
     [](CliSettings &) {}},
    {"NoiseFull",
     {"--noise=100", "m.wav", "c.wav", "o.wav"},
     "classic",
     [](CliSettings &s) { s.shaping.noise = 1.0; }},
    {"GateLowest",
     {"--gate=-120", "m.wav", "c.wav", "o.wav"},
     "classic",
     [](CliSettings &s) {
         s.shaping.gate = true;
         s.shaping.gate_db = -120.0;
     }},
    {"GateHighest",
     {"--gate", "0", "m.wav", "c.wav", "o.wav"},
     "classic",
     [](CliSettings &s) {
         // 0 dB is a level like the others here, so whether there is a gate is told by the flag
         // and not by the number.
         s.shaping.gate = true;
         s.shaping.gate_db = 0.0;
     }},
    {"GateSeparateNegativeValue",
     {"--gate", "-45", "m.wav", "c.wav", "o.wav"},
     "classic",
     [](CliSettings &s) {
         // The value starts with a dash and is a word of its own, yet it is read as the value of
         // --gate and not as a short option.
         s.shaping.gate = true;
         s.shaping.gate_db = -45.0;
     }},
    {"GateOff",
     {"--gate=-40", "--gate=off", "m.wav", "c.wav", "o.wav"},
     "classic",
     [](CliSettings &s) { s.shaping.gate_db = -40.0; }},
    {"SynthSaw",
     {"--carrier-synth=saw:110", "m.wav", "o.wav"},
     "classic",
     [](CliSettings &s) {
         // Two operands are enough here: the second one is the output, and no carrier path
         // remains.
         s.carrier = "";
         s.shaping.synth_wave = VOCODE_SYNTH_SAW;
         // The number of slots in use. The slots after it keep their defaults, which the
         // comparison also checks.
         s.shaping.synth_voices = 1;
         s.shaping.synth_hz[0] = 110.0;
     }},
    {"SynthRangeEdgesAndFractions",
     {"--carrier-synth=triangle:20,20000,146.83", "m.wav", "o.wav"},
     "classic",
     [](CliSettings &s) {
         s.carrier = "";
         s.shaping.synth_wave = VOCODE_SYNTH_TRIANGLE;
         s.shaping.synth_voices = 3;
         // The voices keep the order in which they were written and are not sorted: 20, 20000,
         // 146.83. The first two are the ends of the allowed range, both included.
         s.shaping.synth_hz[0] = 20.0;
         s.shaping.synth_hz[1] = 20000.0;
         s.shaping.synth_hz[2] = 146.83;
     }},
    {"SynthSixteenVoices",
     {"--carrier-synth=square:100,101,102,103,104,105,106,107,108,109,110,111,112,113,114,115",
      "m.wav", "o.wav"},
     "classic",
     [](CliSettings &s) {
         s.carrier = "";
         s.shaping.synth_wave = VOCODE_SYNTH_SQUARE;
         s.shaping.synth_voices = 16;
         // Fills the slots with 100 to 115, the most voices a line may name. bad_lines holds the
         // same list with a seventeenth one and expects it to be refused.
         for (std::uint32_t v = 0; v < 16; ++v) {
             s.shaping.synth_hz[v] = 100.0 + v;
         }
     }},
    {"SynthNoise",
     {"--carrier-synth=noise", "m.wav", "o.wav"},
     "classic",
     [](CliSettings &s) {
         s.carrier = "";
         // Noise has no pitch, so the voice count and the frequencies stay at their defaults.
         s.shaping.synth_wave = VOCODE_SYNTH_NOISE;
     }},
    {"SynthPulseThenOff",
     {"--carrier-synth=pulse:55", "--carrier-synth=off", "m.wav", "c.wav", "o.wav"},
     "classic",
     [](CliSettings &s) { s.shaping.synth_hz[0] = 55.0; }},
    // The preset rules: a preset sets everything it holds; options given beside it win,
    // before it or after it; the last preset given is the one.
    {"PresetClassicIsTheDefaults",
     {"--preset=classic", "m.wav", "c.wav", "o.wav"},
     "classic",
     [](CliSettings &) {}},
    {"PresetClear", {"--preset=clear", "m.wav", "c.wav", "o.wav"}, "clear", [](CliSettings &) {}},
    {"OptionBeforeThePresetWins",
     {"--bands=20", "--noise=0", "--gate=off", "--preset=clear", "m.wav", "c.wav", "o.wav"},
     "clear",
     [](CliSettings &s) {
         // These options stand before the preset on the line, so settings can't simply be filled
         // in from left to right: the preset has to go in first, wherever it stands.
         s.band_count = 20;
         s.shaping.noise = 0.0;
         // Only the flag changes. The level that the clear preset holds stays in gate_db and is
         // expected there.
         s.shaping.gate = false;
     }},
    {"OptionAfterThePresetWins",
     {"--preset=clear", "--band-spacing=linear", "-w", "67", "m.wav", "c.wav", "o.wav"},
     "clear",
     [](CliSettings &s) {
         // Both values equal the program's defaults. An option must therefore be remembered as
         // given, since comparing its value with the default would let the preset win.
         s.shaping.band_spacing = VOCODE_SPACING_LINEAR;
         s.window_ms = 67;
     }},
    {"OptionsAmongTheOperands",
     {"m.wav", "--preset=whisper", "--overlap=10", "o.wav"},
     "whisper",
     [](CliSettings &s) {
         // The whisper preset brings its own carrier, so the two operands left after taking out
         // the options are the modulator and the output.
         s.carrier = "";
         s.overlap_percent = 10;
     }},
    {"LastPresetIsTheOne",
     {"--preset=robot", "--preset=choir", "m.wav", "o.wav"},
     "choir",
     [](CliSettings &s) { s.carrier = ""; }},
    // A carrier file named between the operands takes the place of a preset's carrier.
    {"PresetCarrierGivesWayToACarrierFile",
     {"--preset=robot", "m.wav", "c.wav", "o.wav"},
     "robot",
     [](CliSettings &s) {
         // A third operand switches the preset's carrier off. The frequencies of the preset stay
         // in their slots, so only the wave and the voice count are reset.
         s.shaping.synth_wave = VOCODE_SYNTH_NONE;
         s.shaping.synth_voices = 0;
     }},
    {"PresetCarrierReplacedByAFile",
     {"--carrier-synth=off", "--preset=robot", "m.wav", "c.wav", "o.wav"},
     "robot",
     [](CliSettings &s) {
         // Giving --carrier-synth=off outright must end in the same settings as naming a carrier
         // file alone, so this row equals the one before it.
         s.shaping.synth_wave = VOCODE_SYNTH_NONE;
         s.shaping.synth_voices = 0;
     }},
    {"QuietIsNoPresetsBusiness",
     {"-q", "--preset=clear", "m.wav", "c.wav", "o.wav"},
     "clear",
     [](CliSettings &s) { s.quiet = true; }},
};

void PrintTo(const ShapingLine &line, std::ostream *out) {
    *out << joined(line.args);
}

class ParseShapingLine : public testing::TestWithParam<ShapingLine> {};

TEST_P(ParseShapingLine, FillsTheSettings) {
    const ShapingLine &line = GetParam();
    Parsed parsed = parse(line.args);
    ASSERT_EQ(parsed.status, -1) << parsed.err;
    EXPECT_EQ(parsed.out, "");
    EXPECT_EQ(parsed.err, "");
    // The expectation is built in the order defaults, operands, preset, change. The change has to
    // come last, because it is written as a difference from the preset's values.
    CliSettings want;
    want.modulator = "m.wav";
    want.carrier = "c.wav";
    want.output = "o.wav";
    const CliPreset *preset = cli_find_preset(line.preset);
    // Catches a misspelt preset name in the table before it is used through the pointer.
    ASSERT_NE(preset, nullptr);
    cli_apply_preset(*preset, want);
    line.change(want);
    EXPECT_EQ(parsed.settings.modulator, want.modulator);
    EXPECT_EQ(parsed.settings.carrier, want.carrier);
    EXPECT_EQ(parsed.settings.output, want.output);
    EXPECT_EQ(parsed.settings.window_ms, want.window_ms);
    EXPECT_EQ(parsed.settings.overlap_percent, want.overlap_percent);
    EXPECT_EQ(parsed.settings.band_count, want.band_count);
    EXPECT_EQ(parsed.settings.volume_percent, want.volume_percent);
    EXPECT_EQ(parsed.settings.normalize, want.normalize);
    EXPECT_EQ(parsed.settings.quiet, want.quiet);
    expect_shaping(parsed.settings.shaping, want.shaping);
}

INSTANTIATE_TEST_SUITE_P(Lines, ParseShapingLine, testing::ValuesIn(shaping_lines),
                         [](const auto &info) { return std::string(info.param.name); });

// classic is the defaults exactly; the others differ from them and from each other, and the
// presets that bring a carrier take no carrier file.
TEST(Presets, ClassicIsTheDefaultsAndEachOtherDiffers) {
    const CliSettings defaults;
    CliSettings classic;
    cli_apply_preset(*cli_find_preset("classic"), classic);
    EXPECT_EQ(classic.window_ms, defaults.window_ms);
    EXPECT_EQ(classic.overlap_percent, defaults.overlap_percent);
    EXPECT_EQ(classic.band_count, defaults.band_count);
    EXPECT_EQ(classic.volume_percent, defaults.volume_percent);
    EXPECT_EQ(classic.normalize, defaults.normalize);
    // A default-constructed shaping is the reference, so a changed default in VocoderShaping has
    // to be matched by the classic preset.
    expect_shaping(classic.shaping, VocoderShaping{});
    const std::span<const VocoderPreset> presets = vocode_presets();
    // The first element is read right after this, so an empty list must end the test here.
    ASSERT_FALSE(presets.empty());
    EXPECT_STREQ(presets[0].name, "classic");
    EXPECT_TRUE(same_settings(presets[0].settings, VocoderSettings{}));
    for (std::size_t i = 0; i < presets.size(); ++i) {
        EXPECT_NE(presets[i].summary[0], '\0') << presets[i].name;
        // The list comes from the engine and the lookup from the command line, so a preset known
        // to one must be found by the other.
        EXPECT_EQ(cli_find_preset(presets[i].name) != nullptr, true) << presets[i].name;
        // Starting at i + 1 compares each pair once and no preset with itself.
        for (std::size_t j = i + 1; j < presets.size(); ++j) {
            EXPECT_FALSE(same_settings(presets[i].settings, presets[j].settings))
                << presets[i].name << " and " << presets[j].name << " are the same";
        }
    }
    EXPECT_EQ(cli_find_preset("whisper")->shaping.synth_wave, VOCODE_SYNTH_NOISE);
    EXPECT_EQ(cli_find_preset("clear")->shaping.synth_wave, VOCODE_SYNTH_NONE);
    EXPECT_NE(cli_find_preset("robot")->shaping.synth_wave, VOCODE_SYNTH_NONE);
    EXPECT_GT(cli_find_preset("choir")->shaping.synth_voices, 1u);
    // Names are matched with their case, so a capital letter makes a preset unknown.
    EXPECT_EQ(cli_find_preset("Clear"), nullptr);
}

TEST(Presets, ListNamesEachWithOneLine) {
    // --bands=0 would be refused on its own. It comes after --list-presets here, and the list must
    // still be printed without an error.
    Parsed parsed = parse({"--list-presets", "--bands=0"});
    EXPECT_EQ(parsed.status, CLI_EXIT_OK);
    EXPECT_EQ(parsed.err, "");
    std::string want;
    for (const CliPreset &preset : CLI_PRESETS) {
        char line[256];
        // Names are padded to eight columns so that the summaries line up. A longer name would
        // push its own summary to the right, not be cut.
        std::snprintf(line, sizeof line, "%-8s %s\n", preset.name, preset.summary);
        want += line;
    }
    EXPECT_EQ(parsed.out, want);
    for (const char *name : {"classic ", "clear ", "robot ", "whisper ", "choir ", "sing "}) {
        // The blank after each name keeps a longer name from matching. The line feed put in front
        // lets the first line be found by the same search as the others.
        EXPECT_NE(("\n" + parsed.out).find(std::string("\n") + name), std::string::npos) << name;
    }
}

// The real executable, run in a fresh directory that holds copies of the examples as m.wav and
// c.wav, so that no run can touch the originals.
const std::string CLI_PATH = SORVENDA_CLI;
const std::string EXAMPLES = std::string(SORVENDA_SOURCE_DIR) + "/examples/";
constexpr std::uint32_t EXAMPLE_RATE = 22050;
// These two describe modulator.wav. A different example sound would also change the sizes in
// good_lines and the total of 200 windows checked for the progress bar.
constexpr std::uint32_t EXAMPLE_LENGTH = 102847;

// Samples a run writes: N for a modulator of at most N samples, otherwise N plus whole steps of
// N - V until the modulator is covered.
std::uint64_t run_samples(std::uint64_t length, std::uint64_t n, std::uint64_t v) {
    // A short modulator still fills one whole window. Returning here also keeps length - n below
    // from wrapping, since both are unsigned.
    if (length <= n) {
        return n;
    }
    // V must be smaller than N, or the division below has a zero divisor. An overlap of at most 99
    // percent, rounded down, ensures that.
    std::uint64_t step = n - v;
    // Adding step - 1 makes the integer division round up. For the example with N = 1024 and V =
    // 512, 101823 samples remain after the first window, which take 199 steps of 512, so 1024 +
    // 101888 = 102912 are written.
    return n + (length - n + step - 1) / step * step;
}

std::string seconds(std::uint64_t samples, std::uint32_t rate) {
    char text[32];
    // The 102912 samples of a default run at 22050 Hz give 4.67.
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(samples) / rate);
    return text;
}

std::string summary_line(const std::string &output, std::uint64_t samples, const char *format,
                         std::uint32_t rate, int bits, const Sizes &sizes) {
    // This is the one place where the wording of the summary is spelled out for the tests that
    // compare it whole. The LowestValues row, with one band, reaches the singular form.
    return "sorvenda-cli: wrote " + output + ": " + std::to_string(samples) + " samples (" +
           seconds(samples, rate) + " s), " + format + ", " + std::to_string(rate) + " Hz, " +
           std::to_string(bits) + "-bit; N = " + std::to_string(sizes.n) +
           ", V = " + std::to_string(sizes.v) + ", " + std::to_string(sizes.bands) +
           (sizes.bands == 1 ? " band\n" : " bands\n");
}

class CliRun : public testing::Test {
protected:
    void SetUp() override {
        // sox makes the inputs and soxi reads the results. Skipping in SetUp keeps the bodies of
        // derived tests from running as well.
        if (!have_program("sox") || !have_program("soxi")) {
            GTEST_SKIP() << "sox is not installed";
        }
        write_bytes(path("m.wav"), read_bytes(EXAMPLES + "modulator.wav"));
        write_bytes(path("c.wav"), read_bytes(EXAMPLES + "carrier.wav"));
        inputs_.add(path("m.wav"));
        inputs_.add(path("c.wav"));
    }

    std::string path(const std::string &name) const { return dir_.file(name); }
    bool exists(const std::string &name) const {
        return std::filesystem::exists(dir_.path() / name);
    }

    ProcessResult cli(std::vector<std::string> args) const {
        // Taken by value, so the program's path can be put in front without touching the caller's
        // list. The run starts in the temporary directory, which is why tests can name files
        // without a path.
        args.insert(args.begin(), CLI_PATH);
        return run_process(args, dir_.path().string());
    }

    // A shell command run in the directory; its standard output, trailing line feed removed.
    std::string shell(const std::string &command) const {
        std::string out;
        // The single quotes keep a directory name with blanks in one piece. The && stops the
        // command from running elsewhere if the directory can't be entered.
        run_command("cd '" + dir_.path().string() + "' && " + command, &out);
        // All line feeds at the end go, not just one, as in a shell's own command substitution. A
        // command that prints nothing but line feeds therefore gives an empty string.
        while (!out.empty() && out.back() == '\n') {
            out.pop_back();
        }
        return out;
    }

    std::string soxi(const char *flag, const std::string &name) const {
        // Complaints are thrown away, so a file that can't be read gives an empty string. That
        // fails a comparison, and std::stoull throws on it.
        return shell(std::string("soxi ") + flag + " '" + name + "' 2>/dev/null");
    }

private:
    // Members are destroyed in reverse order, so inputs_ goes first, while the directory and its
    // files still exist. Keep this one declared before it.
    TempDir dir_;
    UnchangedFiles inputs_;
};

// CliRun brings the directory and the helpers, and WithParamInterface adds GetParam without a
// second test base class.
class CliGoodLine : public CliRun, public testing::WithParamInterface<GoodLine> {};

// A standard error that is not a terminal gets no progress bar: the summary is all there is, and
// with --quiet nothing.
TEST_P(CliGoodLine, WritesTheOutputAndOneSummaryLine) {
    const GoodLine &line = GetParam();
    ProcessResult run = cli(line.args);
    // ASSERT prints the program's own message and stops, since the checks below would say nothing
    // useful about a failed run.
    ASSERT_EQ(run.status, CLI_EXIT_OK) << run.err;
    EXPECT_EQ(run.out, "");
    // In the HighestValues row N = 131072 is longer than the example's 102847 samples, so the
    // output is one window of 131072 samples.
    std::uint64_t samples = run_samples(EXAMPLE_LENGTH, line.sizes.n, line.sizes.v);
    EXPECT_EQ(run.err, line.asked.quiet ? ""
                                        : summary_line("o.wav", samples, "RIFF WAVE", EXAMPLE_RATE,
                                                       16, line.sizes));
    // The summary could repeat a wrong count, so the written file is asked for its own.
    EXPECT_EQ(soxi("-s", "o.wav"), std::to_string(samples));
}

INSTANTIATE_TEST_SUITE_P(Lines, CliGoodLine, testing::ValuesIn(good_lines),
                         [](const auto &info) { return std::string(info.param.name); });

// The parser's table above holds every refused line; this one shows the program wired to it.
TEST_F(CliRun, BadLineOpensNothing) {
    ProcessResult run = cli({"-w", "0", "m.wav", "c.wav", "o.wav"});
    EXPECT_EQ(run.status, CLI_EXIT_USAGE);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "sorvenda-cli: --window-ms takes a whole number from 1 to 10000, not '0'; "
                       "see 'sorvenda-cli --help'\n");
    // The directory must still hold just m.wav and c.wav. Counting the entries also catches a
    // temporary output file, which would not be called o.wav.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path("")),
                            std::filesystem::directory_iterator()),
              2);
}

TEST_F(CliRun, HelpAndVersionGoToStandardOutput) {
    ProcessResult help = cli({"--help"});
    EXPECT_EQ(help.status, CLI_EXIT_OK);
    EXPECT_EQ(help.out.rfind("Usage: sorvenda-cli ", 0), 0u);
    EXPECT_EQ(help.err, "");
    ProcessResult version = cli({"-V"});
    EXPECT_EQ(version.status, CLI_EXIT_OK);
    EXPECT_EQ(version.out, VERSION_TEXT);
    EXPECT_EQ(version.err, "");
}

TEST_F(CliRun, ExamplesGiveAWaveFileSoxReads) {
    // soxi is asked below for the type, the rate, the bits per sample, the channels and the sample
    // count, one flag each.
    ProcessResult run = cli({"m.wav", "c.wav", "o.wav"});
    ASSERT_EQ(run.status, CLI_EXIT_OK) << run.err;
    EXPECT_EQ(soxi("-t", "o.wav"), "wav");
    EXPECT_EQ(soxi("-r", "o.wav"), "22050");
    EXPECT_EQ(soxi("-b", "o.wav"), "16");
    EXPECT_EQ(soxi("-c", "o.wav"), "1");
    // 102912 samples for the example: the last window reaches past its end.
    EXPECT_EQ(soxi("-s", "o.wav"), std::to_string(run_samples(EXAMPLE_LENGTH, 1024, 512)));
    // sox decodes every sample: a header whose sizes disagree with the data would make it warn.
    EXPECT_EQ(shell("sox o.wav -n 2>&1"), "");
}

// The output follows the modulator's format, rate and width, and the summary says so.
struct FormatCase {
    const char *name;
    // It is run in the directory before the program, so a row can change width, rate or container
    // without a sound file being kept for it.
    const char *make_modulator; // a sox command in the directory that makes it from m.wav
    const char *modulator;
    const char *output;
    const char *soxi_type;
    const char *format;
    std::uint32_t rate;
    int bits;
    // They depend on the rate of this row's modulator, not on the example's.
    Sizes sizes;
};

// LowRate shows the sizes following the rate: 67 ms at 8000 Hz is 536 samples, so N is 512 and V
// is 256. The AiffC row expects plain AIFF for an output named .aiff, although its modulator is
// AIFF-C.
const FormatCase format_cases[] = {
    {"Aiff", "sox m.wav m.aiff", "m.aiff", "o.aiff", "aiff", "AIFF", 22050, 16, {1024, 512, 16}},
    {"AiffC",
     "sox m.wav -t aifc m.aifc",
     "m.aifc",
     "o.aiff",
     "aiff",
     "AIFF",
     22050,
     16,
     {1024, 512, 16}},
    {"EightBitWave",
     "sox m.wav -b 8 m8.wav",
     "m8.wav",
     "o.wav",
     "wav",
     "RIFF WAVE",
     22050,
     8,
     {1024, 512, 16}},
    {"LowRate",
     "sox m.wav -r 8000 m8k.wav",
     "m8k.wav",
     "o.wav",
     "wav",
     "RIFF WAVE",
     8000,
     16,
     {512, 256, 16}},
};

void PrintTo(const FormatCase &c, std::ostream *out) {
    *out << c.make_modulator;
}

class CliFormat : public CliRun, public testing::WithParamInterface<FormatCase> {};

// What an AIFF file's COMM chunk says it holds (sample frames) and what its SSND chunk holds,
// read from the bytes: sox and libsndfile accept a frame count that disagrees with the data, and
// the sound layer stops at the data, so none of them would tell.
struct AiffCounts {
    std::uint64_t frames = 0;
    std::uint64_t held = 0;
};

AiffCounts aiff_counts(const std::vector<std::uint8_t> &bytes) {
    // Reads a big-endian number of count bytes, as AIFF stores them: 01 02 gives 258. It stops at
    // the end of the data, so a file cut short gives a smaller number instead of a read past the
    // end.
    auto be = [&bytes](std::size_t at, int count) {
        std::uint64_t value = 0;
        for (int i = 0; i < count && at + static_cast<std::size_t>(i) < bytes.size(); ++i) {
            value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
        }
        return value;
    };
    AiffCounts counts;
    // Bytes per sample. The channel count is left out of it, so the result holds for mono files,
    // which is what these tests write.
    std::uint64_t width = 0;
    std::uint64_t sound_bytes = 0;
    // The first 12 bytes are FORM, the size and the form type, and chunks follow. A chunk needs 8
    // bytes for its name and size, so a shorter rest ends the walk.
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id(bytes.begin() + static_cast<long>(at),
                             bytes.begin() + static_cast<long>(at) + 4);
        const std::uint64_t size = be(at + 4, 4);
        if (id == "COMM") {
            // Behind the 8 bytes of the chunk header COMM has a 2-byte channel count, a 4-byte
            // frame count at offset 10 and the bits per sample at offset 14.
            counts.frames = be(at + 10, 4);
            // Bits are rounded up to whole bytes: 16 gives 23 / 8 = 2, and a width of 12 would
            // also take 2.
            width = (be(at + 14, 2) + 7) / 8;
        } else if (id == "SSND" && size >= 8) {
            // The samples of SSND follow two 4-byte fields, an offset and a block size. The test
            // for size >= 8 keeps this subtraction from wrapping.
            sound_bytes = size - 8;
        }
        // A chunk of odd size is followed by a padding byte that its size doesn't count: 5 bytes
        // of data move on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    // Without a COMM chunk the width stays 0, and 0 is returned instead of dividing by it. The
    // division comes after the walk, so the two chunks may stand in either order.
    counts.held = width == 0 ? 0 : sound_bytes / width;
    return counts;
}

TEST_P(CliFormat, OutputTakesTheModulatorsFormat) {
    const FormatCase &c = GetParam();
    shell(c.make_modulator);
    // The length is measured because a row may have resampled the modulator, so the example's own
    // length doesn't hold for it.
    std::uint64_t length = std::stoull(soxi("-s", c.modulator));
    ProcessResult run = cli({c.modulator, "c.wav", c.output});
    ASSERT_EQ(run.status, CLI_EXIT_OK) << run.err;
    std::uint64_t samples = run_samples(length, c.sizes.n, c.sizes.v);
    // A carrier at another rate than the modulator's is told with its change of pitch.
    const std::string pitch = c.rate == EXAMPLE_RATE
                                  ? ""
                                  : "sorvenda-cli: carrier: 22050 Hz played at " +
                                        std::to_string(c.rate) +
                                        " Hz, 17.55 semitones lower (--match-rate resamples it)\n";
    EXPECT_EQ(run.err, pitch + summary_line(c.output, samples, c.format, c.rate, c.bits, c.sizes));
    EXPECT_EQ(soxi("-t", c.output), c.soxi_type);
    EXPECT_EQ(soxi("-r", c.output), std::to_string(c.rate));
    EXPECT_EQ(soxi("-b", c.output), std::to_string(c.bits));
    EXPECT_EQ(soxi("-s", c.output), std::to_string(samples));

    // Our own reader agrees, and an AIFF file's frame count is exactly what it holds.
    WaveInfo info{};
    {
        HookGuard guard;
        // The handle and the guard end with this block, while info outlives it and is checked
        // below.
        WavePtr handle(wave_open(path(c.output).c_str(), info));
    }
    EXPECT_EQ(info.length, static_cast<std::int32_t>(samples));
    EXPECT_EQ(info.rate, static_cast<std::int32_t>(c.rate));
    EXPECT_EQ(info.bits, c.bits);
    if (std::string(c.soxi_type) == "aiff") {
        const AiffCounts counts = aiff_counts(read_bytes(path(c.output)));
        // The first count is what the header claims and the second is what the data holds.
        // Comparing each with samples tells which of the two is wrong.
        EXPECT_EQ(counts.frames, samples);
        EXPECT_EQ(counts.held, samples);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, CliFormat, testing::ValuesIn(format_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(CliRun, VolumeAndNormalizeReachTheEngine) {
    ASSERT_EQ(cli({"-q", "m.wav", "c.wav", "default.wav"}).status, CLI_EXIT_OK);
    ASSERT_EQ(cli({"-q", "--volume=0", "m.wav", "c.wav", "silent.wav"}).status, CLI_EXIT_OK);
    ASSERT_EQ(cli({"-q", "--volume=50", "m.wav", "c.wav", "half.wav"}).status, CLI_EXIT_OK);
    ASSERT_EQ(cli({"-q", "--no-normalize", "m.wav", "c.wav", "raw.wav"}).status, CLI_EXIT_OK);
    auto peak = [this](const char *name) {
        // sox prints its statistics on standard error, so the streams are joined and sed keeps the
        // number behind "Maximum amplitude:". If nothing matches, std::stod throws and the test
        // fails.
        return std::stod(shell(std::string("sox ") + name +
                               " -n stat 2>&1 | sed -n 's/^Maximum amplitude: *//p'"));
    };
    EXPECT_EQ(peak("silent.wav"), 0.0);
    EXPECT_GT(peak("default.wav"), 0.0);
    // Only a lower peak is asked for, not exactly half of it.
    EXPECT_LT(peak("half.wav"), peak("default.wav"));
    // It is enough that the bytes differ: if the option were dropped on its way to the engine,
    // both files would be the same.
    EXPECT_NE(read_bytes(path("raw.wav")), read_bytes(path("default.wav")));
}

TEST_F(CliRun, EveryThreadCountWritesTheSameBytes) {
    // The two lengths give N = 1024 and N = 64, so the work is shared out in a few long windows
    // and in many short ones.
    for (const char *window : {"--window-ms=67", "--window-ms=5"}) {
        ASSERT_EQ(cli({"-q", window, "--threads=1", "m.wav", "c.wav", "one.wav"}).status,
                  CLI_EXIT_OK);
        const std::vector<std::uint8_t> one = read_bytes(path("one.wav"));
        // The last entry gives no thread count at all, which leaves the choice to the engine. -q
        // is on the line already, so repeating it changes nothing.
        for (const char *threads : {"--threads=2", "--threads=8", "--threads=64", "-q"}) {
            ASSERT_EQ(cli({"-q", window, threads, "m.wav", "c.wav", "more.wav"}).status,
                      CLI_EXIT_OK);
            // Comparing inside EXPECT_TRUE keeps a failure from printing both files byte by byte.
            EXPECT_TRUE(read_bytes(path("more.wav")) == one) << window << " " << threads;
        }
    }
}

// classic gives the bytes of no option at all; the shaping options and presets reach the engine,
// a synthesised carrier without a carrier file.
TEST_F(CliRun, PresetsAndShapingReachTheEngine) {
    ASSERT_EQ(cli({"-q", "m.wav", "c.wav", "default.wav"}).status, CLI_EXIT_OK);
    ASSERT_EQ(cli({"-q", "--preset=classic", "m.wav", "c.wav", "classic.wav"}).status, CLI_EXIT_OK);
    EXPECT_EQ(read_bytes(path("classic.wav")), read_bytes(path("default.wav")));
    // Each option is tried alone, so one that doesn't arrive can't hide behind another. The same
    // output file is replaced in each round.
    for (const char *option : {"--band-spacing=log", "--low-hz=300", "--high-hz=3000",
                               "--analysis-window=hann", "--noise=30", "--gate=-30"}) {
        ASSERT_EQ(cli({"-q", option, "m.wav", "c.wav", "shaped.wav"}).status, CLI_EXIT_OK);
        EXPECT_NE(read_bytes(path("shaped.wav")), read_bytes(path("default.wav"))) << option;
    }

    ProcessResult clear = cli({"--preset=clear", "m.wav", "c.wav", "clear.wav"});
    ASSERT_EQ(clear.status, CLI_EXIT_OK) << clear.err;
    // 15 ms is 330 samples, so N is 256, and 75 percent of that is V = 192. The 48 bands stay
    // below half the window and are not lowered.
    const Sizes clear_sizes{256, 192, 48}; // 15 ms at 22050 Hz, 75 %
    // The steps are 64 samples long: the 102591 samples after the first window take 1603 of them,
    // so 256 + 102592 = 102848 are written.
    EXPECT_EQ(clear.err, summary_line("clear.wav", run_samples(EXAMPLE_LENGTH, 256, 192),
                                      "RIFF WAVE", EXAMPLE_RATE, 16, clear_sizes));

    ProcessResult synth = cli({"--carrier-synth=saw:110,165", "m.wav", "synth.wav"});
    ASSERT_EQ(synth.status, CLI_EXIT_OK) << synth.err;
    // The length depends on the modulator and the window alone, so a synthesised carrier gives as
    // many samples as a carrier file does.
    EXPECT_EQ(soxi("-s", "synth.wav"), std::to_string(run_samples(EXAMPLE_LENGTH, 1024, 512)));
    EXPECT_EQ(soxi("-r", "synth.wav"), std::to_string(EXAMPLE_RATE));
    EXPECT_EQ(shell("sox synth.wav -n 2>&1"), "");
    for (const std::string preset : {"robot", "whisper", "choir"}) {
        ProcessResult run = cli({"-q", "--preset=" + preset, "m.wav", preset + ".wav"});
        EXPECT_EQ(run.status, CLI_EXIT_OK) << preset << ": " << run.err;
    }
}

// With a synthesised carrier the second operand is the output: a sound file there is kept
// unless -y is given, since it may be meant as the carrier; a preset's carrier gives way to a
// carrier file named before the output.
TEST_F(CliRun, ASynthesisedCarrierKeepsASoundFileNamedAsTheOutput) {
    const std::vector<std::uint8_t> carrier = read_bytes(path("c.wav"));
    for (const char *synth : {"--preset=robot", "--carrier-synth=saw:110"}) {
        // c.wav is the second and last operand here, so it stands in the output's place, just as
        // if the output had been forgotten.
        ProcessResult kept = cli({"-q", synth, "m.wav", "c.wav"});
        EXPECT_EQ(kept.status, CLI_EXIT_USAGE) << synth;
        EXPECT_EQ(kept.err.rfind("sorvenda-cli: c.wav is an existing sound file, and with a "
                                 "synthesised carrier the operands are MODULATOR OUTPUT: -y "
                                 "replaces it",
                                 0),
                  0u)
            << kept.err;
        // The exit status alone would not show a file that was emptied before the refusal.
        EXPECT_EQ(read_bytes(path("c.wav")), carrier);
    }

    // A file that is no sound is replaced as any output is; -y replaces a sound file.
    write_bytes(path("notes.txt"), {'h', 'i', '\n'});
    // notes.txt holds three bytes of text, so it is replaced without -y. Its suffix names no sound
    // format, and the comparison below shows that it gets the same bytes as an output called .wav.
    ASSERT_EQ(cli({"-q", "--preset=robot", "m.wav", "notes.txt"}).status, CLI_EXIT_OK);
    ASSERT_EQ(cli({"-q", "--preset=robot", "m.wav", "robot.wav"}).status, CLI_EXIT_OK);
    EXPECT_EQ(read_bytes(path("notes.txt")), read_bytes(path("robot.wav")));
    // By now notes.txt holds the sound written by the run above, so the same command needs -y. The
    // next run does this with the long name of the option.
    ASSERT_EQ(cli({"-q", "-y", "--preset=robot", "m.wav", "notes.txt"}).status, CLI_EXIT_OK);
    ASSERT_EQ(cli({"-q", "--overwrite", "--preset=robot", "m.wav", "robot.wav"}).status,
              CLI_EXIT_OK);
    EXPECT_EQ(read_bytes(path("notes.txt")), read_bytes(path("robot.wav")));

    // Three operands: the preset's settings with the carrier file.
    ASSERT_EQ(cli({"-q", "--preset=robot", "m.wav", "c.wav", "file.wav"}).status, CLI_EXIT_OK);
    ASSERT_EQ(
        cli({"-q", "--preset=robot", "--carrier-synth=off", "m.wav", "c.wav", "off.wav"}).status,
        CLI_EXIT_OK);
    // Naming a carrier file and switching the synthesiser off by hand must come to the same sound.
    EXPECT_EQ(read_bytes(path("file.wav")), read_bytes(path("off.wav")));
    // The file differs from the synthesised run, so the preset's own carrier was really set aside.
    EXPECT_NE(read_bytes(path("file.wav")), read_bytes(path("robot.wav")));
    EXPECT_EQ(read_bytes(path("c.wav")), carrier);
}

// The format follows the file finally written: OUTPUT's link is followed to it, for the format
// chosen and for the one refused alike; -t decides whatever the name.
TEST_F(CliRun, TheFormatFollowsTheFileWritten) {
    // None of the three targets exists yet, and ln -s doesn't mind. Each link has a suffix other
    // than its target's, so the format found afterwards tells which of the two names was used.
    shell("ln -s t.wav o.flac && ln -s t.m4a l.wav && ln -s sub/deep.flac d.wav && mkdir sub");
    ProcessResult linked = cli({"m.wav", "c.wav", "o.flac"});
    ASSERT_EQ(linked.status, CLI_EXIT_OK) << linked.err;
    EXPECT_EQ(soxi("-t", "t.wav"), "wav");
    // The link must still be a link: an output moved onto the name o.flac would have replaced it
    // with a plain file.
    EXPECT_EQ(shell("readlink o.flac"), "t.wav");
    EXPECT_NE(linked.err.find(", RIFF WAVE, "), std::string::npos) << linked.err;

    ProcessResult refused = cli({"m.wav", "c.wav", "l.wav"});
    EXPECT_EQ(refused.status, CLI_EXIT_USAGE);
    EXPECT_EQ(refused.err.rfind("sorvenda-cli: l.wav (a link to t.m4a): sorvenda-cli does not "
                                "write MPEG-4 audio (.m4a); ",
                                0),
              0u)
        << refused.err;
    // The refusal comes before anything is created, so the link's target must not have appeared.
    EXPECT_FALSE(exists("t.m4a"));

    // A dangling link: the file it will make.
    ASSERT_EQ(cli({"-q", "m.wav", "c.wav", "d.wav"}).status, CLI_EXIT_OK);
    EXPECT_EQ(soxi("-t", "sub/deep.flac"), "flac");

    // The checks above have already been made at this point. Only the look at the encoded files is
    // left out without ffprobe.
    if (!have_program("ffprobe")) {
        GTEST_SKIP() << "ffprobe (ffmpeg) is not installed";
    }
    // ffprobe's codec and container for each type; it reads the bytes, never the name.
    const std::vector<std::pair<std::string, std::string>> types = {
        {"flac", "flac flac"},    {"ogg", "vorbis ogg"},      {"opus", "opus ogg"},
        {"mp3", "mp3 mp3"},       {"aifc", "pcm_s16le aiff"}, {"aiff", "pcm_s16be aiff"},
        {"wav", "pcm_s16le wav"},
    };
    for (const auto &[type, probed] : types) {
        // The name ends in .m4a, which is refused without -t, so each of these runs also shows
        // that the type outweighs the name. The file is replaced in each round.
        ASSERT_EQ(cli({"-q", "-t", type, "m.wav", "c.wav", "typed.m4a"}).status, CLI_EXIT_OK);
        // ffprobe prints the codec on one line and the container on the next. tr joins the lines
        // with blanks and sed removes the last blank, which gives text such as "vorbis ogg".
        EXPECT_EQ(shell("ffprobe -v error -show_entries format=format_name:stream=codec_name -of "
                        "default=nw=1:nk=1 typed.m4a | tr '\\n' ' ' | sed 's/ $//'"),
                  probed)
            << type;
    }
}

// A range that holds no bin at the modulator's rate is only known once it is open: an engine
// error, and no output.
TEST_F(CliRun, ARangeAboveTheModulatorsRateIsAnEngineError) {
    // At 22050 Hz the highest frequency is 11025 Hz, so no bin reaches 20000 Hz. The parser
    // accepts the line because the rate is not known before the file is read.
    ProcessResult run = cli({"--low-hz=20000", "m.wav", "c.wav", "o.wav"});
    EXPECT_EQ(run.status, CLI_EXIT_ENGINE);
    // The message carries no pointer to --help, unlike that of a refused line. The upper limit was
    // not given and shows as 0.
    EXPECT_EQ(run.err,
              "sorvenda-cli: vocode_run: no frequency bin lies in the band range 20000 to 0 Hz\n");
    EXPECT_FALSE(exists("o.wav"));
}

TEST_F(CliRun, LoweredBandsGiveANoticeUnlessQuiet) {
    // 1 ms at 22050 Hz is 22 samples, so N is 16, and half of that allows 8 bands. With the
    // default overlap V is 8.
    ProcessResult run = cli({"-w", "1", "-b", "64", "m.wav", "c.wav", "o.wav"});
    ASSERT_EQ(run.status, CLI_EXIT_OK) << run.err;
    std::string notice = "sorvenda-cli: 64 bands lowered to 8, half the window of 16 samples\n";
    // The notice must be the first thing on standard error, ahead of the summary, which gives the
    // lowered number of bands.
    EXPECT_EQ(run.err.rfind(notice, 0), 0u) << run.err;
    EXPECT_NE(run.err.find("N = 16, V = 8, 8 bands\n"), std::string::npos) << run.err;

    ProcessResult quiet = cli({"-q", "-w", "1", "-b", "64", "m.wav", "c.wav", "o.wav"});
    EXPECT_EQ(quiet.status, CLI_EXIT_OK);
    EXPECT_EQ(quiet.err, "");
}

TEST_F(CliRun, ProgressBarOnlyOnATerminal) {
    if (!have_program("script")) {
        GTEST_SKIP() << "script (bsdutils) is not installed";
    }
    // script gives the tool a terminal as standard error and copies what it shows.
    std::string command = "script -qec \"'" + CLI_PATH + "' m.wav c.wav o.wav\" /dev/null";
    std::string shown = shell(command);
    // The summary names o.wav, so if that name is missing the tool was not run under a terminal,
    // and the reason that script printed is shown with the skip.
    if (shown.find("o.wav") == std::string::npos) {
        GTEST_SKIP() << "no terminal could be opened: " << shown;
    }
    // The last digit of the time is left open, so a run of up to 9 seconds passes on a slow
    // machine.
    EXPECT_NE(shown.find("\r[" + std::string(30, '#') + "] 200/200 windows 100% 0:0"),
              std::string::npos)
        << shown;
    // 1 of 200 is half a percent, which rounds down to 0.
    EXPECT_NE(shown.find("] 1/200 windows   0% 0:00 "), std::string::npos) << shown;
    EXPECT_NE(shown.find("sorvenda-cli: wrote o.wav: "), std::string::npos) << shown;

    std::string quiet = shell("script -qec \"'" + CLI_PATH + "' -q m.wav c.wav q.wav\" /dev/null");
    EXPECT_EQ(quiet, "");
    // Shows that the quiet run did its work: empty output alone could also come from a command
    // that never started.
    EXPECT_TRUE(exists("q.wav"));
}

// An engine failure: the engine's message after the prefix, status 1, no output left behind and
// the inputs as they were.
struct EngineCase {
    const char *name;
    // Builds the faulty input from what is there, so the directory starts out the same for each
    // case.
    const char *setup; // a shell command in the directory, or ""
    std::vector<std::string> args;
    const char *message;
};

// The rows with --no-convert keep to the classic reader and so show its own message. NotASoundFile
// and NeitherReaderKnowsIt give the same file with and without that option, and the second names
// both readers. The carrier is opened before the modulator, so a row with two bad inputs reports
// the carrier. The last row names m.wav as ./m.wav, so comparing the names as text would not find
// that they are one file.
const EngineCase engine_cases[] = {
    {"MissingModulator",
     "",
     {"missing.wav", "c.wav", "o.wav"},
     "fopen missing.wav: No such file or directory"},
    {"MissingCarrier",
     "",
     {"m.wav", "missing.wav", "o.wav"},
     "fopen missing.wav: No such file or directory"},
    {"StereoModulator",
     "sox -r 8000 -n -b 16 -c 2 stereo.wav synth 0.5 sine 440",
     {"--no-convert", "stereo.wav", "c.wav", "o.wav"},
     "modulator stereo.wav: modulator must be mono (1 channel)"},
    {"StereoCarrier",
     "sox -r 8000 -n -b 16 -c 2 stereo.wav synth 0.5 sine 440",
     {"--no-convert", "m.wav", "stereo.wav", "o.wav"},
     "carrier stereo.wav: carrier must be mono (1 channel)"},
    {"EmptyCarrier",
     "sox c.wav empty.wav trim 0 0",
     {"m.wav", "empty.wav", "o.wav"},
     "carrier empty.wav: carrier must not be empty (0 samples)"},
    {"NotASoundFile",
     "echo 'not a sound' > text.wav",
     {"--no-convert", "text.wav", "c.wav", "o.wav"},
     "wave_open text.wav: unknown format"},
    {"NeitherReaderKnowsIt",
     "echo 'not a sound' > text.wav",
     {"text.wav", "c.wav", "o.wav"},
     "cannot read modulator text.wav: not a sound file that the classic reader or libsndfile "
     "knows (Format not recognised.)"},
    // Refused when the file is opened, before any output exists.
    {"TwentyFourBitModulator",
     "sox -r 8000 -n -b 24 -c 1 deep.aiff synth 0.5 sine 440",
     {"--no-convert", "deep.aiff", "c.wav", "o.wav"},
     "modulator deep.aiff: wave_read: only 8-bit and 16-bit audio supported"},
    // Two bad inputs: the carrier is opened first, so it is the one reported.
    {"BothInputsMissing",
     "",
     {"nothing.wav", "missing.wav", "o.wav"},
     "fopen missing.wav: No such file or directory"},
    // A header that says 0 Hz (bytes 24-27 of the example's) is refused before any summary.
    {"ModulatorRateZero",
     "cp m.wav zero.wav && printf '\\0\\0\\0\\0' | dd of=zero.wav bs=1 seek=24 conv=notrunc "
     "2>/dev/null",
     {"zero.wav", "c.wav", "o.wav"},
     // Refused before libsndfile is tried, which would take the rate for 1 Hz.
     "modulator zero.wav: riff_open: bad format: sample rate out of range"},
    {"OutputDirectoryMissing",
     "",
     {"m.wav", "c.wav", "nowhere/o.wav"},
     "fopen nowhere/o.wav: No such file or directory"},
    // The engine's table holds the other ways of naming an input.
    {"OutputIsTheModulatorByAnotherName",
     "",
     {"m.wav", "c.wav", "./m.wav"},
     "vocode_open_files ./m.wav: output file is one of the input files"},
};

void PrintTo(const EngineCase &c, std::ostream *out) {
    *out << joined(c.args);
}

class CliEngineError : public CliRun, public testing::WithParamInterface<EngineCase> {};

TEST_P(CliEngineError, ReportsAndLeavesNoOutput) {
    const EngineCase &c = GetParam();
    if (*c.setup != '\0') {
        shell(c.setup);
    }
    // Read after the setup and before the run, so that a change in the comparison below can come
    // from the program alone.
    std::vector<std::uint8_t> modulator = read_bytes(path("m.wav"));
    std::vector<std::uint8_t> carrier = read_bytes(path("c.wav"));

    ProcessResult run = cli(c.args);
    EXPECT_EQ(run.status, CLI_EXIT_ENGINE);
    EXPECT_EQ(run.out, "");
    // The whole text is compared, so neither a summary nor a second message may follow the error.
    EXPECT_EQ(run.err, std::string("sorvenda-cli: ") + c.message + "\n");
    // Some rows name another output, but for those that name o.wav this shows that a failure
    // leaves no partial file under that name.
    EXPECT_FALSE(exists("o.wav"));
    EXPECT_EQ(read_bytes(path("m.wav")), modulator);
    EXPECT_EQ(read_bytes(path("c.wav")), carrier);
}

INSTANTIATE_TEST_SUITE_P(Cases, CliEngineError, testing::ValuesIn(engine_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(CliRun, FailureBeforeTheOutputIsCreatedKeepsAnExistingFile) {
    // The contents are not a sound file, so the bytes can still be the same afterwards only if the
    // program didn't write there.
    write_bytes(path("o.wav"), {'k', 'e', 'e', 'p'});
    ProcessResult run = cli({"missing.wav", "c.wav", "o.wav"});
    EXPECT_EQ(run.status, CLI_EXIT_ENGINE);
    EXPECT_EQ(read_bytes(path("o.wav")), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
}

// A child process with both output streams in files of the directory.
pid_t spawn(const std::vector<std::string> &argv, const std::string &directory) {
    std::vector<char *> args;
    for (const std::string &arg : argv) {
        // execv takes pointers to non-const characters but doesn't write through them, hence the
        // cast. argv must stay alive until the fork below has copied the process.
        args.push_back(const_cast<char *>(arg.c_str()));
    }
    args.push_back(nullptr);
    // The list was built before this point because after a fork the child should keep to simple
    // system calls: memory allocation can hang there if another thread held its lock.
    pid_t child = fork();
    if (child == 0) {
        if (chdir(directory.c_str()) != 0) {
            // _exit leaves at once. A plain exit would run the test program's cleanup in the child
            // and write out its buffered text a second time.
            _exit(127);
        }
        int input = open("/dev/null", O_RDONLY);
        int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(input, 0);
        dup2(out, 1);
        dup2(err, 2);
        // An alarm outlives execv, and its default action ends the program, so a run that hangs is
        // stopped after PROCESS_SECONDS and the waiting test fails instead of hanging too.
        alarm(PROCESS_SECONDS); // a run that the signal fails to stop
        execv(args[0], args.data());
        // Reached only if execv failed, since on success it doesn't return.
        _exit(127);
    }
    // Negative if the fork failed, which callers check. Otherwise the caller has to wait for the
    // child, or it stays behind as a zombie.
    return child;
}

// The bytes in the run's temporary output file (".o.wav.XXXXXX" beside o.wav) so far.
std::uintmax_t written_bytes(const std::string &directory) {
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(directory)) {
        if (entry.path().filename().string().starts_with(".o.wav.")) {
            // The file may be renamed between being listed and being measured. With the error code
            // passed in, that doesn't throw.
            return entry.file_size(error);
        }
    }
    // No temporary file yet counts the same as an empty one: the run has not written anything so
    // far.
    return 0;
}

// A long modulator and one-sample steps (N = 32, V = 31 at 44100 Hz) make millions of windows,
// far more than run before the signal: it is sent once the first output bytes reach the disk,
// so the run is under way, and no timing decides the result. A converted modulator on several
// threads is read ahead on a thread of its own, which the interrupted run stops and joins before
// it finishes the output.
struct InterruptCase {
    const char *name;
    const char *modulator;
    const char *threads;
};

// The first two rows read a 16-bit WAVE file on one thread and on four. The third gives the same
// sound as FLAC, which has to be converted.
const InterruptCase INTERRUPT_CASES[] = {
    {"classic", "long.wav", "--threads=1"},
    {"classic_threads", "long.wav", "--threads=4"},
    {"flac_read_ahead", "long.flac", "--threads=4"},
};

class CliInterrupt : public CliRun, public testing::WithParamInterface<InterruptCase> {};

TEST_P(CliInterrupt, LeavesACompleteShorterFile) {
    const InterruptCase &row = GetParam();
    // -R makes sox produce the same noise each time. 180 s at 44100 Hz are 7938000 samples, and
    // with steps of one sample that means nearly as many windows.
    shell(std::string("sox -R -r 44100 -n -b 16 -c 1 ") + row.modulator +
          " synth 180 whitenoise gain -3");
    std::uint64_t length = std::stoull(soxi("-s", row.modulator));
    // Confirms the size on which the length of the run depends. A much shorter file could be
    // finished before the signal arrives.
    ASSERT_EQ(length, 180u * 44100u);

    pid_t child = spawn(
        {CLI_PATH, row.threads, "--window-ms=1", "--overlap=99", row.modulator, "c.wav", "o.wav"},
        path(""));
    ASSERT_GT(child, 0);
    auto started = std::chrono::steady_clock::now();
    // Asks every 2 ms whether the first bytes are there, and gives up after PROCESS_SECONDS, so a
    // child that never writes doesn't hold up the test.
    while (written_bytes(path("")) == 0) {
        ASSERT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(PROCESS_SECONDS))
            << "the run wrote nothing";
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Until the run ends, its samples stay under the temporary name, so o.wav is never seen half
    // written.
    EXPECT_FALSE(std::filesystem::exists(path("o.wav"))) << "the output appeared before the end";
    kill(child, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit status means something only if the process ended by itself. A run killed by SIGINT,
    // or by the alarm set in spawn, fails here.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), CLI_EXIT_INTERRUPTED);

    std::string err = shell("cat stderr.txt");
    // Only the beginning is compared, because the number of samples that follows depends on when
    // the signal came.
    EXPECT_EQ(
        err.rfind("sorvenda-cli: interrupted: o.wav is complete but holds only the first ", 0), 0u)
        << err;
    EXPECT_EQ(shell("cat stdout.txt"), "");

    // Complete: the header's sizes match the data, and sox reads every sample without a word.
    std::uint64_t samples = std::stoull(soxi("-s", "o.wav"));
    // At least one whole window of N = 32 samples was written, and less than the full modulator,
    // so the run really was cut short.
    EXPECT_GE(samples, 32u);
    EXPECT_LT(samples, length);
    // A 44-byte header and 2 bytes for each mono 16-bit sample. An output cut off in the middle of
    // writing would not add up to this.
    EXPECT_EQ(std::filesystem::file_size(path("o.wav")), 44 + 2 * samples);
    EXPECT_EQ(shell("sox o.wav -n 2>&1"), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, CliInterrupt, testing::ValuesIn(INTERRUPT_CASES),
                         [](const testing::TestParamInfo<InterruptCase> &info) {
                             return std::string(info.param.name);
                         });

// A run of one window (a modulator no longer than N) asks step about no window of the loop, so
// a SIGINT once the window's first N - V samples are written is noticed only after the run. The
// output is a terminal that the test reads slowly: the signal is sent once more than the header
// and those samples (44 + 2 * 2622 bytes) have come, while the run, writing the remaining
// 500 KiB of the window, cannot end before the test reads them.
TEST_F(CliRun, InterruptDuringTheOnlyWindowIsReportedAfterTheRun) {
    // One second is 44100 samples, well below N = 262144 for a window of 10000 ms at this rate, so
    // the run has a single window.
    shell("sox -R -r 44100 -n -b 16 -c 1 short.wav synth 1 sine 300");
    // Opens the controlling side of a new pseudo-terminal. O_NOCTTY keeps it from becoming the
    // test program's own terminal.
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    // The other side can't be opened until access has been granted and the lock removed, so both
    // calls come before its name is used.
    ASSERT_EQ(unlockpt(terminal), 0);
    // ptsname returns a buffer that the next call may overwrite, so the name is copied into a
    // string.
    const std::string name = ptsname(terminal);
    // Held open, so that reads wait for data instead of failing before the tool opens it.
    const int held = open(name.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(held, 0);
    termios raw{};
    ASSERT_EQ(tcgetattr(held, &raw), 0);
    // Raw mode passes the bytes through unchanged. Otherwise the terminal would turn each byte 10
    // in the samples into two bytes, and the counts below would be off.
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(held, TCSANOW, &raw), 0);

    // The overlap of 99 percent gives V = 259522, so the first N - V = 2622 samples are written
    // ahead of the rest of the window.
    pid_t child = spawn({CLI_PATH, "--window-ms=10000", "--overlap=99", "short.wav", "c.wav", name},
                        path(""));
    ASSERT_GT(child, 0);
    std::vector<char> chunk(65536);
    pollfd ready{terminal, POLLIN, 0};
    std::size_t received = 0;
    // The loop ends once more than 44 + 5244 + 1024 = 6312 bytes have come. The extra 1024 show
    // that the run has gone on past the first samples.
    while (received <= 44 + 2 * 2622 + 1024) {
        // A result other than 1 means that nothing came within the time limit or that poll failed,
        // so a stalled run ends the test here.
        ASSERT_EQ(poll(&ready, 1, static_cast<int>(PROCESS_SECONDS) * 1000), 1)
            << "the run stopped writing after " << received << " bytes";
        // Small reads leave the terminal's buffer nearly full, which holds the program up in its
        // writing. A failed read gives -1, and max turns that into 0 before it could become a huge
        // unsigned number.
        received +=
            static_cast<std::size_t>(std::max<ssize_t>(read(terminal, chunk.data(), 512), 0));
    }
    kill(child, SIGINT);
    // Read all the run writes; it ends once it has written everything.
    int status = -2;
    // -2 means that the child is still running, -1 that a signal ended it, and other values are
    // its exit status.
    while (status == -2) {
        // The short wait lets the loop look at the child again even when no data comes, as after
        // its last write.
        if (poll(&ready, 1, 100) == 1) {
            // The reading has to go on while waiting for the end: with the buffer full, the child
            // would stay blocked in its write and never exit.
            received += static_cast<std::size_t>(
                std::max<ssize_t>(read(terminal, chunk.data(), chunk.size()), 0));
        }
        int raw_status = 0;
        // WNOHANG returns at once while the child is still running, so the loop gets back to
        // reading.
        if (waitpid(child, &raw_status, WNOHANG) == child) {
            status = WIFEXITED(raw_status) ? WEXITSTATUS(raw_status) : -1;
        }
    }
    // What the run wrote just before it ended may still wait in the terminal.
    for (ssize_t got = 1; got > 0 && poll(&ready, 1, 100) == 1;) {
        // Ends when nothing comes for 100 ms or a read gives no more bytes, so it can't wait
        // forever.
        got = read(terminal, chunk.data(), chunk.size());
        received += static_cast<std::size_t>(std::max<ssize_t>(got, 0));
    }
    // Closed only after the last read, because on Linux a read from the controlling side can fail
    // once the other side is not open anywhere.
    close(held);
    close(terminal);
    EXPECT_EQ(status, CLI_EXIT_INTERRUPTED);
    EXPECT_EQ(shell("cat stderr.txt"),
              "sorvenda-cli: interrupted after the run: " + name + " is complete");
    // 524288 bytes of samples. The header comes on top, so the count may be larger but not
    // smaller.
    EXPECT_GE(received, 2u * 262144u); // N = 262144 samples
}

TEST(CliManualPage, DocumentsEveryOption) {
    // The page is read from the build directory, so it is the finished one, with the version
    // filled in, that is checked.
    std::vector<std::uint8_t> bytes =
        read_bytes(std::string(SORVENDA_BINARY_DIR) + "/cli/sorvenda-cli.1");
    std::string page(bytes.begin(), bytes.end());
    ASSERT_FALSE(page.empty());
    // roff spells a plain hyphen \-.
    std::string plain;
    for (std::size_t i = 0; i < page.size(); ++i) {
        // The two characters \- become one hyphen, and the extra ++i steps over the second:
        // \-\-bands turns into --bands, which the search below can find.
        if (page.compare(i, 2, "\\-") == 0) {
            plain += '-';
            ++i;
        } else {
            plain += page[i];
        }
    }
    // The names are looked for as plain text. A new option is not noticed by itself: it has to be
    // added to this list for the page to be checked for it.
    const std::vector<std::string> texts = {"--window-ms",
                                            "--overlap",
                                            "--help",
                                            "--no-normalize",
                                            "--bands",
                                            "--volume",
                                            "--quiet",
                                            "--version",
                                            "--channel",
                                            "--match-rate",
                                            "--no-convert",
                                            ".flac",
                                            "--band-spacing",
                                            "--analysis-window",
                                            "--low-hz",
                                            "--high-hz",
                                            "--noise",
                                            "--gate",
                                            "--carrier-synth",
                                            "--preset",
                                            "--list-presets",
                                            "--type",
                                            "--overwrite",
                                            ".m4a",
                                            ".B 0",
                                            ".B 1",
                                            ".B 2",
                                            ".B 130",
                                            std::string("Sorvenda ") + SORVENDA_VERSION};
    for (const std::string &text : texts) {
        EXPECT_NE(plain.find(text), std::string::npos) << text;
    }
    // groff is optional: without it the texts above are still checked, and only the look at the
    // page's markup is left out.
    if (have_program("groff")) {
        std::string warnings;
        // -ww turns on all warnings and -z suppresses the formatted page, so what 2>&1 collects is
        // the warnings alone.
        run_command("groff -man -ww -z -Tutf8 '" + std::string(SORVENDA_BINARY_DIR) +
                        "/cli/sorvenda-cli.1' 2>&1",
                    &warnings);
        EXPECT_EQ(warnings, "");
    }
}

} // namespace
