/*
 * Checks that running the vocoder through vocode_command gives the same bytes as driving the
 * engine by hand, and that bad input is refused with the right message. The fixture writes two
 * synthetic waves into a temporary directory, a test calls vocode_command on them, and direct_run
 * repeats the job with the engine's own calls for comparison. The command and the engine share the
 * globals error_hook and file_names, so tests that depend on their contents set them first.
 * Smaller tests cover the default settings, the percent conversion and the error exception.
 */
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands.h"
#include "test_support.h"
#include "vocoder.h"

namespace {

// A second of speech-like modulator (a gliding tone with a swelling level) and a rich carrier
// (a sawtooth), both 16-bit mono at rate.
std::vector<std::int32_t> modulator_samples(std::uint32_t rate, std::size_t count) {
    std::vector<std::int32_t> samples(count);
    double phase = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        double t = static_cast<double>(i) / rate;
        // Phase is accumulated because the frequency changes with each sample: it climbs from 200
        // Hz at the start to about 800 Hz after one second.
        phase += 2.0 * std::numbers::pi * (200.0 + 600.0 * t) / rate;
        // The level starts at zero, peaks near 0.52 s, where 3t reaches pi/2, and stays within
        // 12000, well inside the 16-bit range.
        samples[i] = static_cast<std::int32_t>(12000.0 * std::sin(3.0 * t) * std::sin(phase));
    }
    return samples;
}

std::vector<std::int32_t> carrier_samples(std::uint32_t rate, std::size_t count) {
    std::vector<std::int32_t> samples(count);
    // Integer division makes this 72 samples at 8000 Hz. A rate below 110 would give 0 and break
    // the modulo below.
    const std::size_t period = rate / 110;
    for (std::size_t i = 0; i < count; ++i) {
        // The cast comes before the subtraction because the left side is unsigned and would wrap
        // below zero. With a period of 72 the values run from -10000 to 9722.
        samples[i] = static_cast<std::int32_t>(20000 * (i % period) / period) - 10000;
    }
    return samples;
}

class VocodeCommand : public testing::Test {
protected:
    void SetUp() override {
        write_pcm_wave(modulator, 8000, 16, 1, modulator_samples(8000, 8000));
        // At 3000 samples the carrier is shorter than the 8000-sample modulator, so successful
        // runs also cover a carrier that ends first.
        write_pcm_wave(carrier, 8000, 16, 1, carrier_samples(8000, 3000));
        inputs.add(modulator);
        inputs.add(carrier);
    }

    // The hook is a global, so clearing it keeps one test's value from reaching the next.
    void TearDown() override { error_hook = nullptr; }

    // The output of the same run made directly through the engine.
    std::vector<std::uint8_t> direct_run(const GuiSettings &settings) {
        std::string path = dir.file("direct.wav");
        HookGuard guard;
        VocoderJob job;
        // The job gets plain pointers, so the strings behind them must outlive it; path is
        // therefore a named local and not a temporary.
        job.modulator_name = modulator.c_str();
        job.carrier_name = carrier.c_str();
        job.output_name = path.c_str();
        job.band_count = static_cast<std::int32_t>(settings.band_count);
        job.volume = settings.volume;
        job.normalize = settings.normalize;
        job.hooks = GUI_HOOKS;
        // Sizes are derived after the files are opened because a window in milliseconds becomes a
        // sample count only once the rate is known: 1 ms at 8000 Hz is 8 samples.
        vocode_open_files(job);
        vocode_derive_sizes(job, settings.window_ms, settings.overlap_percent);
        vocode_run(job);
        vocode_release(job);
        return read_bytes(path);
    }

    // Members are initialised in declaration order, so dir must stay ahead of the paths built from
    // it. Destruction runs in reverse, so inputs goes while dir still exists.
    TempDir dir;
    std::string modulator = dir.file("modulator.wav");
    std::string carrier = dir.file("carrier.wav");
    std::string output = dir.file("output.wav");
    UnchangedFiles inputs;
};

TEST(GuiSettings, DefaultsAreThoseOfTheWindow) {
    GuiSettings settings;
    EXPECT_EQ(settings.window_ms, 67u);
    EXPECT_EQ(settings.overlap_percent, 50u);
    EXPECT_EQ(settings.band_count, 16u);
    EXPECT_EQ(settings.volume, 1.0);
    EXPECT_EQ(settings.normalize, 1);
}

struct VolumeCase {
    std::int32_t percent;
    double volume;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// VolumeCase.
void PrintTo(const VolumeCase &c, std::ostream *os) {
    *os << c.percent << " %";
}

class VolumeFromPercent : public testing::TestWithParam<VolumeCase> {};

TEST_P(VolumeFromPercent, DividesByOneHundred) {
    // The comparison is exact in both directions. Integer division would fail here, turning 150
    // into 1 and 33 into 0.
    EXPECT_EQ(volume_from_percent(GetParam().percent), GetParam().volume);
    EXPECT_EQ(percent_from_volume(GetParam().volume), GetParam().percent);
}

const VolumeCase volume_cases[] = {{0, 0.0}, {100, 1.0}, {150, 1.5}, {200, 2.0}, {33, 0.33}};

INSTANTIATE_TEST_SUITE_P(Percent, VolumeFromPercent, testing::ValuesIn(volume_cases));

struct EmptyPathCase {
    const char *name;
    bool modulator;
    bool carrier;
    bool output;
    const char *message;
};

void PrintTo(const EmptyPathCase &c, std::ostream *os) {
    *os << c.name;
}

// VocodeCommand already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class VocodeRefusal : public VocodeCommand, public testing::WithParamInterface<EmptyPathCase> {};

TEST_P(VocodeRefusal, NamesTheFirstEmptyPathAndRunsNothing) {
    const EmptyPathCase &c = GetParam();
    error_hook = nullptr;
    VocodeOutcome outcome = vocode_command(GuiSettings{}, c.modulator ? modulator : "",
                                           c.carrier ? carrier : "", c.output ? output : "");
    EXPECT_FALSE(outcome.done);
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_EQ(error_hook, nullptr) << "the engine's hook is installed only for a run";
}

// The flags tell which paths are given. With both carrier and output empty the carrier message is
// expected, which fixes the checking order as modulator, carrier, output.
const EmptyPathCase empty_path_cases[] = {
    {"AllEmpty", false, false, false, "Modulator file not specified!"},
    {"ModulatorEmpty", false, true, true, "Modulator file not specified!"},
    {"CarrierEmpty", true, false, true, "Carrier file not specified!"},
    {"CarrierAndOutputEmpty", true, false, false, "Carrier file not specified!"},
    {"OutputEmpty", true, true, false, "Output file not specified!"},
};

// The case names become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Paths, VocodeRefusal, testing::ValuesIn(empty_path_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(VocodeCommand, CopiesThePathsIntoZeroFilledBuffers) {
    // Stale bytes are planted first, so a copy that wrote only the path and one terminator would
    // fail the loop below.
    file_names[2].fill('x');
    vocode_command(GuiSettings{}, modulator, carrier, output);
    EXPECT_EQ(std::string(file_names[0].data()), modulator);
    EXPECT_EQ(std::string(file_names[1].data()), carrier);
    EXPECT_EQ(std::string(file_names[2].data()), output);
    for (std::size_t i = output.size(); i < FILE_NAME_SIZE; ++i) {
        ASSERT_EQ(file_names[2][i], '\0') << "at byte " << i;
    }
}

TEST_F(VocodeCommand, KeepsAnOverlongPathTerminated) {
    // The length must be at least FILE_NAME_SIZE - 1, or the expected run of letters could not
    // fill the buffer up to its terminator.
    std::string long_path(1500, 'a');
    VocodeOutcome outcome = vocode_command(GuiSettings{}, long_path, carrier, output);
    EXPECT_FALSE(outcome.done);
    EXPECT_EQ(file_names[0][FILE_NAME_SIZE - 1], '\0');
    EXPECT_EQ(std::string(file_names[0].data()), std::string(FILE_NAME_SIZE - 1, 'a'));
}

TEST_F(VocodeCommand, PassesABlankPathToTheEngine) {
    VocodeOutcome outcome = vocode_command(GuiSettings{}, " ", carrier, output);
    EXPECT_FALSE(outcome.done);
    // A single space is not empty, so the failure comes from opening the file; the second space in
    // the message is the path itself.
    EXPECT_EQ(outcome.message, "fopen  : No such file or directory");
}

TEST_F(VocodeCommand, WritesWhatTheEngineWritesWithTheDefaults) {
    VocodeOutcome outcome = vocode_command(GuiSettings{}, modulator, carrier, output);
    ASSERT_TRUE(outcome.done) << outcome.message;
    EXPECT_EQ(outcome.message, "");
    std::vector<std::uint8_t> written = read_bytes(output);
    // At least 16044 bytes: a 44-byte header and 8000 two-byte samples, the modulator's full
    // length.
    EXPECT_GT(written.size(), 44u + 2u * 8000u - 1u);
    EXPECT_EQ(written, direct_run(GuiSettings{}));
}

TEST_F(VocodeCommand, HandsEverySettingToTheEngine) {
    // Every value differs from its default, so a setting that is dropped on the way can show up in
    // the output.
    GuiSettings settings;
    settings.window_ms = 20;
    settings.overlap_percent = 25;
    settings.band_count = 5;
    settings.volume = 1.5;
    settings.normalize = 0;
    ASSERT_TRUE(vocode_command(settings, modulator, carrier, output).done);
    std::vector<std::uint8_t> written = read_bytes(output);
    EXPECT_EQ(written, direct_run(settings));
    // Without this, the equality above would also hold if the settings had no effect at all.
    EXPECT_NE(written, direct_run(GuiSettings{}));
}

TEST_F(VocodeCommand, LowersTheBandCountOnlyForTheRun) {
    // 8000 Hz and 1 ms give N = 8: the run has 4 bands whatever the user asked for.
    GuiSettings settings;
    settings.window_ms = 1;
    settings.band_count = 64;
    ASSERT_TRUE(vocode_command(settings, modulator, carrier, output).done);
    EXPECT_EQ(settings.band_count, 64u);
    // Copied after the window is set, so both runs use 1 ms and differ only in the requested
    // bands, 64 against 4.
    GuiSettings four = settings;
    four.band_count = 4;
    EXPECT_EQ(read_bytes(output), direct_run(four));
}

TEST_F(VocodeCommand, ReportsAMissingInputWithoutCreatingTheOutput) {
    std::string missing = dir.file("missing.wav");
    VocodeOutcome outcome = vocode_command(GuiSettings{}, missing, carrier, output);
    EXPECT_FALSE(outcome.done);
    EXPECT_EQ(outcome.message, "fopen " + missing + ": No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(output));
}

TEST_F(VocodeCommand, KeepsTheOldOutputOfAFailedRun) {
    // 24-bit samples are refused when the modulator is opened, before any output exists.
    write_pcm_wave(modulator, 8000, 24, 1, std::vector<std::int32_t>(4000, 1000));
    // The modulator has been rewritten since SetUp added it, so it is added again with its new
    // contents.
    inputs.add(modulator);
    write_bytes(output, {1, 2, 3});
    VocodeOutcome outcome = vocode_command(GuiSettings{}, modulator, carrier, output);
    EXPECT_FALSE(outcome.done);
    EXPECT_EQ(outcome.message, "wave_read: only 8-bit and 16-bit audio supported");
    EXPECT_EQ(read_bytes(output), (std::vector<std::uint8_t>{1, 2, 3}));
    // Three entries are the modulator, the carrier and the old output, so the failed run left no
    // extra file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              3);
    EXPECT_TRUE(std::filesystem::exists(modulator));
    EXPECT_TRUE(std::filesystem::exists(carrier));
}

TEST_F(VocodeCommand, RunsAgainAfterAFailure) {
    // This run is meant to fail; the next one shows that no state left by it changes a later
    // result.
    vocode_command(GuiSettings{}, dir.file("missing.wav"), carrier, output);
    VocodeOutcome outcome = vocode_command(GuiSettings{}, modulator, carrier, output);
    EXPECT_TRUE(outcome.done) << outcome.message;
    EXPECT_EQ(read_bytes(output), direct_run(GuiSettings{}));
}

TEST(GuiError, ThrowsTheMessageWithoutItsLineFeed) {
    try {
        gui_error("wave_open x: unknown format\n");
        // Reached only if gui_error returns, which would otherwise let the test pass without
        // checking anything.
        FAIL() << "gui_error returned";
    } catch (const GuiError &error) {
        EXPECT_EQ(error.message, "wave_open x: unknown format");
    }
}

} // namespace
