#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "options.h"
#include "progress.h"
#include "test_support.h"

namespace {

// cli_parse_arguments on argv = {"sorvenda-cli", args...}, with both output streams captured.
struct Parsed {
    int status;
    CliSettings settings;
    std::string out;
    std::string err;
};

Parsed parse(const std::vector<std::string> &args) {
    std::vector<std::string> words{"sorvenda-cli"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    Parsed parsed{};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    parsed.status =
        cli_parse_arguments(static_cast<int>(words.size()), argv.data(), parsed.settings);
    parsed.out = testing::internal::GetCapturedStdout();
    parsed.err = testing::internal::GetCapturedStderr();
    return parsed;
}

// A line that is accepted, and the settings it gives beside the three operands m, c and o.
struct GoodLine {
    const char *name;
    std::vector<std::string> args;
    std::uint32_t window_ms;
    std::uint32_t overlap;
    std::int32_t bands;
    std::uint32_t volume;
    bool normalize;
    bool quiet;
};

const GoodLine good_lines[] = {
    {"Defaults", {"m", "c", "o"}, 67, 50, 16, 100, true, false},
    {"LongOptionsWithEquals",
     {"--window-ms=20", "--overlap=25", "--bands=8", "--volume=150", "m", "c", "o"},
     20,
     25,
     8,
     150,
     true,
     false},
    {"LongOptionsWithSeparateValues",
     {"--window-ms", "20", "--overlap", "0", "--bands", "8", "--volume", "0", "m", "c", "o"},
     20,
     0,
     8,
     0,
     true,
     false},
    {"ShortOptions", {"-w", "5", "-b4", "-q", "m", "c", "o"}, 5, 50, 4, 100, true, true},
    {"LowestValues",
     {"--window-ms=1", "--overlap=0", "--bands=1", "--volume=0", "m", "c", "o"},
     1,
     0,
     1,
     0,
     true,
     false},
    {"HighestValues",
     {"--window-ms=10000", "--overlap=99", "--bands=4096", "--volume=1000", "m", "c", "o"},
     10000,
     99,
     4096,
     1000,
     true,
     false},
    {"OptionsAfterOperands",
     {"m", "c", "o", "--no-normalize", "--quiet"},
     67,
     50,
     16,
     100,
     false,
     true},
    {"LastValueWins", {"-w", "10", "--window-ms=30", "m", "c", "o"}, 30, 50, 16, 100, true, false},
    {"UnambiguousAbbreviation", {"--ban=12", "--no", "m", "c", "o"}, 67, 50, 12, 100, false, false},
    {"LeadingZeros", {"--overlap=007", "m", "c", "o"}, 67, 7, 16, 100, true, false},
};

class ParseGoodLine : public testing::TestWithParam<GoodLine> {};

TEST_P(ParseGoodLine, FillsTheSettings) {
    const GoodLine &line = GetParam();
    Parsed parsed = parse(line.args);
    EXPECT_EQ(parsed.status, -1);
    EXPECT_EQ(parsed.out, "");
    EXPECT_EQ(parsed.err, "");
    EXPECT_EQ(parsed.settings.modulator, "m");
    EXPECT_EQ(parsed.settings.carrier, "c");
    EXPECT_EQ(parsed.settings.output, "o");
    EXPECT_EQ(parsed.settings.window_ms, line.window_ms);
    EXPECT_EQ(parsed.settings.overlap_percent, line.overlap);
    EXPECT_EQ(parsed.settings.band_count, line.bands);
    EXPECT_EQ(parsed.settings.volume_percent, line.volume);
    EXPECT_EQ(parsed.settings.normalize, line.normalize);
    EXPECT_EQ(parsed.settings.quiet, line.quiet);
}

INSTANTIATE_TEST_SUITE_P(Lines, ParseGoodLine, testing::ValuesIn(good_lines),
                         [](const auto &info) { return std::string(info.param.name); });

// A line that is refused, and the one line that says why.
struct BadLine {
    const char *name;
    std::vector<std::string> args;
    const char *message;
};

const BadLine bad_lines[] = {
    {"NoOperands",
     {},
     "missing operand MODULATOR (usage: sorvenda-cli [options] MODULATOR "
     "CARRIER OUTPUT)"},
    {"TwoOperands",
     {"m", "c"},
     "missing operand OUTPUT (usage: sorvenda-cli [options] "
     "MODULATOR CARRIER OUTPUT)"},
    {"FourOperands", {"m", "c", "o", "x"}, "unexpected operand 'x' after OUTPUT"},
    {"EmptyCarrier", {"m", "", "o"}, "the CARRIER path is empty"},
    {"WindowZero",
     {"-w", "0", "m", "c", "o"},
     "--window-ms takes a whole number from 1 to 10000, not '0'"},
    {"WindowTooLong",
     {"--window-ms=10001", "m", "c", "o"},
     "--window-ms takes a whole number from 1 to 10000, not '10001'"},
    {"WindowNotANumber",
     {"--window-ms=abc", "m", "c", "o"},
     "--window-ms takes a whole number from 1 to 10000, not 'abc'"},
    {"WindowFraction",
     {"--window-ms=5.5", "m", "c", "o"},
     "--window-ms takes a whole number from 1 to 10000, not '5.5'"},
    {"WindowHex",
     {"--window-ms=0x10", "m", "c", "o"},
     "--window-ms takes a whole number from 1 to 10000, not '0x10'"},
    {"WindowBlank",
     {"--window-ms= 5", "m", "c", "o"},
     "--window-ms takes a whole number from 1 to 10000, not ' 5'"},
    {"WindowEmpty",
     {"--window-ms=", "m", "c", "o"},
     "--window-ms takes a whole number from 1 to 10000, not ''"},
    {"WindowHuge",
     {"--window-ms=99999999999999999999999", "m", "c", "o"},
     "--window-ms takes a whole number from 1 to 10000, not '99999999999999999999999'"},
    {"WindowValueMissing",
     {"m", "c", "o", "--window-ms"},
     "--window-ms takes a whole number from 1 to 10000, none given"},
    {"WindowTakesTheModulator",
     {"--window-ms", "m", "c", "o"},
     "--window-ms takes a whole number from 1 to 10000, not 'm'"},
    {"OverlapHundred",
     {"--overlap=100", "m", "c", "o"},
     "--overlap takes a whole number from 0 to 99, not '100'"},
    {"OverlapNegative",
     {"--overlap=-1", "m", "c", "o"},
     "--overlap takes a whole number from 0 to 99, not '-1'"},
    {"BandsZero",
     {"--bands=0", "m", "c", "o"},
     "--bands takes a whole number from 1 to 4096, not '0'"},
    {"BandsTooMany",
     {"-b", "4097", "m", "c", "o"},
     "--bands takes a whole number from 1 to 4096, not '4097'"},
    {"BandsValueMissing",
     {"m", "c", "o", "-b"},
     "--bands takes a whole number from 1 to 4096, none given"},
    {"VolumeTooLoud",
     {"--volume=1001", "m", "c", "o"},
     "--volume takes a whole number from 0 to 1000, not '1001'"},
    {"VolumeNegative",
     {"--volume=-5", "m", "c", "o"},
     "--volume takes a whole number from 0 to 1000, not '-5'"},
    {"DashOIsNoOption", {"-o", "50", "m", "c", "o"}, "unknown option '-o'"},
    {"UnknownShortInCluster", {"--quiet", "-xq", "m", "c", "o"}, "unknown option '-x'"},
    {"UnknownLong", {"--bogus", "m", "c", "o"}, "unknown option '--bogus'"},
    {"FlagWithValue", {"--quiet=yes", "m", "c", "o"}, "--quiet takes no value"},
    {"AmbiguousAbbreviation",
     {"--v=5", "m", "c", "o"},
     "option '--v' is ambiguous (--volume, --version)"},
};

class ParseBadLine : public testing::TestWithParam<BadLine> {};

TEST_P(ParseBadLine, SaysWhyInOneLine) {
    const BadLine &line = GetParam();
    Parsed parsed = parse(line.args);
    EXPECT_EQ(parsed.status, CLI_EXIT_USAGE);
    EXPECT_EQ(parsed.out, "");
    EXPECT_EQ(parsed.err,
              std::string("sorvenda-cli: ") + line.message + "; see 'sorvenda-cli --help'\n");
}

INSTANTIATE_TEST_SUITE_P(Lines, ParseBadLine, testing::ValuesIn(bad_lines),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ParseArguments, HelpListsEveryOptionWithItsDefault) {
    for (const char *flag : {"-h", "--help"}) {
        Parsed parsed = parse({flag});
        EXPECT_EQ(parsed.status, CLI_EXIT_OK);
        EXPECT_EQ(parsed.err, "");
        const std::string &help = parsed.out;
        EXPECT_EQ(help.rfind("Usage: sorvenda-cli [options] MODULATOR CARRIER OUTPUT\n", 0), 0u);
        for (const char *text :
             {"-w, --window-ms=MS", "(default 67)", "--overlap=PERCENT", "(default 50)",
              "-b, --bands=N", "(default 16)", "--volume=PERCENT", "(default 100)",
              "--no-normalize", "normalize is on by default", "-q, --quiet", "-h, --help",
              "-V, --version", "Example:\n  sorvenda-cli "}) {
            EXPECT_NE(help.find(text), std::string::npos) << text;
        }
    }
}

TEST(ParseArguments, HelpComesBeforeMissingOperands) {
    Parsed parsed = parse({"-q", "--help", "m"});
    EXPECT_EQ(parsed.status, CLI_EXIT_OK);
    EXPECT_EQ(parsed.err, "");
}

TEST(ParseArguments, VersionNamesTheProgram) {
    for (const char *flag : {"-V", "--version"}) {
        Parsed parsed = parse({flag});
        EXPECT_EQ(parsed.status, CLI_EXIT_OK);
        EXPECT_EQ(parsed.out, std::string("sorvenda-cli ") + SORVENDA_VERSION + "\n");
        EXPECT_EQ(parsed.err, "");
    }
}

struct TotalCase {
    std::uint32_t length;
    std::uint32_t n;
    std::uint32_t v;
    std::uint32_t total;
};

class ProgressWindowTotal : public testing::TestWithParam<TotalCase> {};

TEST_P(ProgressWindowTotal, CountsTheWindowsOfARun) {
    const TotalCase &c = GetParam();
    EXPECT_EQ(progress_window_total(c.length, c.n, c.v), c.total);
}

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
                             std::string name = "L";
                             name += std::to_string(info.param.length);
                             name += "_N";
                             name += std::to_string(info.param.n);
                             name += "_V";
                             name += std::to_string(info.param.v);
                             return name;
                         });

// Calls the hooks as a run does whose loop processes loop_windows windows and then finds the
// modulator exhausted, or is stopped before window stop_before when that is not negative.
void drive_hooks(std::int32_t loop_windows, std::int32_t stop_before = -1) {
    ProgressHooks hooks = progress_hooks();
    hooks.begin(static_cast<std::uint32_t>(loop_windows));
    std::int32_t i = 0;
    for (; i < loop_windows; ++i) {
        if (i == stop_before) {
            std::raise(SIGINT);
        }
        if (hooks.step(i) != 0) {
            break;
        }
    }
    hooks.step(i - 1);
    hooks.end();
}

TEST(ProgressHooks, CountTheWindowsOfTheLoop) {
    for (std::int32_t windows : {0, 1, 5}) {
        progress_prepare(static_cast<std::uint32_t>(windows) + 1, false);
        drive_hooks(windows);
        EXPECT_EQ(progress_loop_windows(), static_cast<std::uint32_t>(windows));
        EXPECT_FALSE(progress_stopped());
    }
}

TEST(ProgressHooks, StepStopsTheRunAfterAnInterrupt) {
    for (std::int32_t stop_before : {0, 3}) {
        progress_prepare(11, false);
        interrupt_install();
        drive_hooks(10, stop_before);
        interrupt_restore();
        EXPECT_TRUE(progress_stopped());
        EXPECT_TRUE(interrupt_requested());
        EXPECT_EQ(progress_loop_windows(), static_cast<std::uint32_t>(stop_before));
    }
}

TEST(ProgressHooks, DrawNothingWithoutABar) {
    progress_prepare(6, false);
    testing::internal::CaptureStderr();
    drive_hooks(5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ProgressHooks, DrawABarThatEndsItsLine) {
    progress_prepare(6, true);
    testing::internal::CaptureStderr();
    drive_hooks(5);
    std::string bar = testing::internal::GetCapturedStderr();
    EXPECT_EQ(bar.rfind("\r[", 0), 0u) << bar;
    EXPECT_NE(bar.find("] 1/6 windows  16% 0:00"), std::string::npos) << bar;
    EXPECT_NE(bar.find("[" + std::string(30, '#') + "] 6/6 windows 100% 0:00 \n"),
              std::string::npos)
        << bar;
    EXPECT_EQ(bar.back(), '\n');
}

} // namespace
