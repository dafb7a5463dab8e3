// The engine against the literal reference vocoder: every output byte must be equal, at the
// settings the benchmarks time and at the edges of the others.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reference_vocoder.h"
#include "test_support.h"
#include "vocoder.h"

namespace {

constexpr double TWO_PI = 2.0 * std::numbers::pi;

void ignore_begin(std::uint32_t) {}
void ignore_end() {}

// How a run spreads its windows over threads: the output must not depend on it.
struct Threading {
    std::uint32_t threads;
    std::uint32_t windows_per_task; // 0: the engine's choice
};

// One thread, then several, with tasks of the engine's size and of a few windows, so that short
// inputs are spread too and tasks end at many different windows.
const Threading threadings[] = {{1, 0}, {2, 0}, {3, 0}, {8, 0}, {2, 1}, {3, 5}, {8, 2}};

// Threads of this process, counted at the first step of each run: more than one shows that
// the run really was spread.
std::size_t most_threads = 0;
int counting_step(std::int32_t index) {
    if (index == 0) {
        most_threads = std::max(most_threads, process_thread_count());
    }
    return 0;
}

void engine_vocode(const std::string &modulator, const std::string &carrier,
                   const std::string &output, const ReferenceSettings &settings,
                   const Threading &threading = threadings[0],
                   const VocoderShaping &shaping = VocoderShaping{}) {
    HookGuard guard;
    VocoderJob job;
    job.shaping = shaping;
    job.thread_count = threading.threads;
    job.windows_per_task = threading.windows_per_task;
    job.modulator_name = modulator.c_str();
    job.carrier_name = carrier.c_str();
    job.output_name = output.c_str();
    job.band_count = settings.band_count;
    job.volume = settings.volume;
    job.normalize = settings.normalize ? 1 : 0;
    job.hooks = {ignore_begin, counting_step, ignore_end};
    vocode_open_files(job);
    vocode_derive_sizes(job, settings.window_ms, settings.overlap_percent);
    vocode_run(job);
    vocode_release(job);
}

// Speech-like: a buzz of drifting pitch through moving formants, in syllables with pauses, and a
// little noise so that no two windows are alike.
std::vector<std::int16_t> speech_like(std::size_t count, double rate, int bits) {
    const double full = static_cast<double>((1 << (bits - 1)) - 1);
    std::vector<std::int16_t> out(count);
    double phase = 0.0;
    std::uint32_t noise = 12345u;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double pitch = 110.0 + 40.0 * std::sin(TWO_PI * 0.9 * t);
        phase += pitch / rate;
        phase -= std::floor(phase);
        const double syllable = std::fabs(std::sin(TWO_PI * 3.0 * t));
        const double gate = std::fmod(t, 1.1) < 0.9 ? 1.0 : 0.0;
        double x = 0.0;
        for (int h = 1; h <= 10; ++h) {
            const double formant =
                1.0 / (1.0 + std::fabs(h * pitch - 500.0 - 900.0 * syllable) / 120.0);
            x += formant * std::sin(TWO_PI * h * phase) / h;
        }
        noise = noise * 1664525u + 1013904223u;
        x = 0.7 * syllable * gate * x + 0.02 * (static_cast<double>(noise >> 8) / 8388608.0 - 1.0);
        out[i] = static_cast<std::int16_t>(std::lround(std::fmax(-1.0, std::fmin(1.0, x)) * full));
    }
    return out;
}

// Three sawtooth voices at full scale, so that loud windows clip at higher volumes.
std::vector<std::int16_t> sawtooth_chord(std::size_t count, double rate, int bits) {
    const double full = static_cast<double>((1 << (bits - 1)) - 1);
    std::vector<std::int16_t> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / rate;
        double x = 0.0;
        for (double f : {98.0, 147.0, 196.5}) {
            const double p = f * t;
            x += (2.0 * (p - std::floor(p)) - 1.0) / 3.0;
        }
        out[i] = static_cast<std::int16_t>(std::lround(x * full));
    }
    return out;
}

void write_sound(const std::string &path, const std::vector<std::int16_t> &samples, int rate,
                 int bits, std::int32_t format) {
    HookGuard guard;
    WaveInfo info{rate, static_cast<std::int8_t>(bits), 1, 0, format};
    WavePtr handle(wave_create(path.c_str(), info));
    wave_write(handle.get(), samples.data(), static_cast<std::uint32_t>(samples.size()));
}

// ---- One window, compared as doubles -----------------------------------------------------------

struct WindowCase {
    std::uint32_t n;
    std::int32_t bands;
    bool normalize;
};

const WindowCase window_cases[] = {
    {2, 1, true},     {4, 2, false},     {16, 3, true},      {512, 16, true},
    {512, 64, false}, {2048, 16, true},  {2048, 16, false},  {2048, 1, true},
    {2048, 7, true},  {16384, 16, true}, {16384, 64, false},
};

class WindowIdentity : public testing::TestWithParam<WindowCase> {};

// The arrays and tables of one window of n, as a run makes them.
struct WindowArrays {
    explicit WindowArrays(std::uint32_t n)
        : modulator_window(n), carrier_spectrum(n), output_spectrum(n),
          tables(fft_make_tables(static_cast<int>(n))) {
        fft_derive_tables(tables, static_cast<int>(n));
    }
    std::vector<double> modulator_window;
    std::vector<Complex> carrier_spectrum;
    std::vector<Complex> output_spectrum;
    FftTables tables;
};

TEST_P(WindowIdentity, SpectraEqualTheReferenceBitForBit) {
    const WindowCase &c = GetParam();
    VocoderJob job;
    job.window_length = c.n;
    job.band_count = c.bands;
    job.normalize = c.normalize ? 1 : 0;
    WindowArrays arrays(c.n);

    std::mt19937_64 random(c.n * 131u + static_cast<unsigned>(c.bands));
    std::uniform_int_distribution<int> sample(-32767, 32767);
    std::vector<double> modulator(c.n);
    std::vector<Complex> carrier(c.n);
    // Several windows through the same job: nothing of one may leak into the next. The third
    // carrier is silent, which the normalized levels must survive.
    for (int window = 0; window < 3; ++window) {
        for (std::uint32_t i = 0; i < c.n; ++i) {
            modulator[i] = static_cast<double>(sample(random)) / 32767.0;
            carrier[i] = {window == 2 ? 0.0 : static_cast<double>(sample(random)) / 32767.0, 0.0};
        }
        std::vector<double> expected_modulator = modulator;
        std::vector<Complex> expected_carrier = carrier;
        std::vector<Complex> expected(c.n);
        reference_vocode_window(c.n, c.bands, c.normalize, expected_modulator.data(),
                                expected_carrier.data(), expected.data());
        std::copy(modulator.begin(), modulator.end(), arrays.modulator_window.data());
        std::copy(carrier.begin(), carrier.end(), arrays.carrier_spectrum.data());
        vocode_window(job, arrays.modulator_window.data(), arrays.carrier_spectrum.data(),
                      arrays.output_spectrum.data(), &arrays.tables);
        ASSERT_EQ(
            std::memcmp(arrays.output_spectrum.data(), expected.data(), c.n * sizeof(Complex)), 0)
            << "window " << window;
        // Only entries 0 .. n/2 - 1 of the magnitude spectrum are read; all n/2 + 1 are written.
        ASSERT_EQ(std::memcmp(arrays.modulator_window.data(), expected_modulator.data(),
                              (c.n / 2 + 1) * sizeof(double)),
                  0);
        ASSERT_EQ(std::memcmp(arrays.carrier_spectrum.data(), expected_carrier.data(),
                              c.n * sizeof(Complex)),
                  0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowIdentity, testing::ValuesIn(window_cases),
                         [](const testing::TestParamInfo<WindowCase> &info) {
                             std::string name = "N";
                             name += std::to_string(info.param.n);
                             name += "Bands";
                             name += std::to_string(info.param.bands);
                             name += info.param.normalize ? "Normalized" : "Plain";
                             return name;
                         });

// ---- Whole runs, compared byte for byte, on one thread and on several ------------------------

struct IdentityCase {
    const char *name;
    int rate;       // of both synthetic inputs
    double seconds; // modulator length; the carrier is shorter, so that it loops
    int bits;       // modulator and output width; the carrier is 16-bit
    std::int32_t format;
    ReferenceSettings settings;
};

// The four settings of the end-to-end benchmark, then widths, formats and the other settings.
const IdentityCase identity_cases[] = {
    {"Defaults", 44100, 6.0, 16, WAVE_FORMAT_RIFF, {}},
    {"EightKilohertz", 8000, 6.0, 16, WAVE_FORMAT_RIFF, {}},
    {"FortyEightKilohertzLongWindow", 48000, 6.0, 16, WAVE_FORMAT_RIFF, {500, 50, 16, 1.0, true}},
    {"OverlapZero", 44100, 6.0, 16, WAVE_FORMAT_RIFF, {67, 0, 16, 1.0, true}},
    {"EightBitWave", 44100, 4.0, 8, WAVE_FORMAT_RIFF, {}},
    {"EightBitAiff", 22050, 4.0, 8, WAVE_FORMAT_AIFF, {}},
    {"SixteenBitAiff", 22050, 4.0, 16, WAVE_FORMAT_AIFF, {}},
    {"LoudWithoutNormalize", 44100, 3.0, 16, WAVE_FORMAT_RIFF, {67, 50, 16, 2.0, false}},
    {"ClippedAtTenTimes", 44100, 3.0, 16, WAVE_FORMAT_RIFF, {67, 50, 64, 10.0, true}},
    {"OneBand", 22050, 3.0, 16, WAVE_FORMAT_RIFF, {67, 50, 1, 1.0, true}},
    {"OneMillisecond", 8000, 1.0, 16, WAVE_FORMAT_RIFF, {1, 50, 16, 1.0, true}},
    {"ThirdOverlapOddBands", 44100, 3.0, 16, WAVE_FORMAT_RIFF, {40, 33, 7, 0.5, true}},
    // Longer than half: each window's fade reaches into the part the next one fades from.
    {"ThreeQuarterOverlap", 44100, 3.0, 16, WAVE_FORMAT_RIFF, {67, 75, 16, 1.0, true}},
    {"ShorterThanOneWindow", 48000, 0.2, 16, WAVE_FORMAT_RIFF, {500, 50, 16, 1.0, true}},
};

class EngineIdentity : public testing::TestWithParam<IdentityCase> {
protected:
    TempDir dir;
};

TEST_P(EngineIdentity, OutputEqualsTheReferenceByteForByte) {
    const IdentityCase &c = GetParam();
    const std::string modulator = dir.file("modulator");
    const std::string carrier = dir.file("carrier");
    const auto length = static_cast<std::size_t>(c.seconds * c.rate);
    write_sound(modulator, speech_like(length, c.rate, c.bits), c.rate, c.bits, c.format);
    write_sound(carrier, sawtooth_chord(static_cast<std::size_t>(1.7 * c.rate), c.rate, 16), c.rate,
                16, WAVE_FORMAT_RIFF);
    UnchangedFiles inputs;
    inputs.add(modulator);
    inputs.add(carrier);

    const std::string expected = dir.file("expected");
    const std::string actual = dir.file("actual");
    {
        HookGuard guard;
        reference_vocode(modulator.c_str(), carrier.c_str(), expected.c_str(), c.settings);
    }
    const std::vector<std::uint8_t> want = read_bytes(expected);
    ASSERT_GT(want.size(), 54u);
    most_threads = 0;
    for (const Threading &threading : threadings) {
        SCOPED_TRACE(testing::Message() << threading.threads << " threads, "
                                        << threading.windows_per_task << " windows a task");
        engine_vocode(modulator, carrier, actual, c.settings, threading);
        const std::vector<std::uint8_t> got = read_bytes(actual);
        ASSERT_EQ(got.size(), want.size());
        std::size_t differing = 0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            differing += got[i] != want[i] ? 1 : 0;
        }
        EXPECT_EQ(differing, 0u) << "of " << got.size() << " bytes";
    }
    // Every case but the one-window run has windows enough for tasks of one window each.
    if (std::string(c.name) != "ShorterThanOneWindow") {
        EXPECT_GT(most_threads, 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineIdentity, testing::ValuesIn(identity_cases),
                         [](const testing::TestParamInfo<IdentityCase> &info) {
                             return std::string(info.param.name);
                         });

// The bundled examples, as they are and as sox resamples and narrows them, at the four
// benchmark settings.
struct ExampleCase {
    const char *name;
    const char *sox_effects; // applied to both examples; empty: used as they are
    ReferenceSettings settings;
};

const ExampleCase example_cases[] = {
    {"AsTheyAre", "", {}},
    {"AsTheyAreOverlapZero", "", {67, 0, 16, 1.0, true}},
    {"At44100", "rate 44100", {}},
    {"At8000", "rate 8000", {}},
    {"At48000LongWindow", "rate 48000", {500, 50, 16, 1.0, true}},
    {"EightBit", "-b 8", {}},
};

class ExampleIdentity : public testing::TestWithParam<ExampleCase> {
protected:
    TempDir dir;
};

TEST_P(ExampleIdentity, OutputEqualsTheReferenceByteForByte) {
    const ExampleCase &c = GetParam();
    std::string modulator = std::string(SORVENDA_SOURCE_DIR) + "/examples/modulator.wav";
    std::string carrier = std::string(SORVENDA_SOURCE_DIR) + "/examples/carrier.wav";
    if (*c.sox_effects != '\0') {
        if (!have_program("sox")) {
            GTEST_SKIP() << "sox is not installed";
        }
        std::string effects = c.sox_effects;
        // Output options go before the output file, effects after it.
        const bool option = effects[0] == '-';
        for (std::string *path : {&modulator, &carrier}) {
            const std::string converted =
                dir.file(std::filesystem::path(*path).filename().string());
            const std::string command =
                "sox -R -D '" + *path + "' " +
                (option ? effects + " '" + converted + "'" : "'" + converted + "' " + effects);
            ASSERT_EQ(run_command(command), 0) << command;
            *path = converted;
        }
    }
    UnchangedFiles inputs;
    inputs.add(modulator);
    inputs.add(carrier);
    const std::string expected = dir.file("expected.wav");
    const std::string actual = dir.file("actual.wav");
    {
        HookGuard guard;
        reference_vocode(modulator.c_str(), carrier.c_str(), expected.c_str(), c.settings);
    }
    const std::vector<std::uint8_t> want = read_bytes(expected);
    ASSERT_GT(want.size(), 44u);
    for (const Threading &threading : threadings) {
        engine_vocode(modulator, carrier, actual, c.settings, threading);
        EXPECT_TRUE(read_bytes(actual) == want)
            << threading.threads << " threads, " << threading.windows_per_task << " windows a task";
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleIdentity, testing::ValuesIn(example_cases),
                         [](const testing::TestParamInfo<ExampleCase> &info) {
                             return std::string(info.param.name);
                         });

// ---- The sound shaping options on several threads ----------------------------------------------

// The shaping options have no literal reference: each run on several threads must give the bytes
// of the same run on one.
struct ShapedCase {
    const char *name;
    ReferenceSettings settings;
    VocoderShaping shaping;
};

VocoderShaping log_bands(double low, double high) {
    VocoderShaping s;
    s.band_spacing = VOCODE_SPACING_LOG;
    s.low_hz = low;
    s.high_hz = high;
    return s;
}

VocoderShaping hann() {
    VocoderShaping s;
    s.analysis_window = VOCODE_ANALYSIS_HANN;
    return s;
}

VocoderShaping noise(double share) {
    VocoderShaping s;
    s.noise = share;
    return s;
}

VocoderShaping gate(double db) {
    VocoderShaping s;
    s.gate = true;
    s.gate_db = db;
    return s;
}

VocoderShaping synth(std::int32_t wave, std::uint32_t voices) {
    VocoderShaping s;
    s.synth_wave = wave;
    s.synth_voices = voices;
    const double hz[] = {110.0, 164.8, 220.0};
    for (std::uint32_t v = 0; v < voices; ++v) {
        s.synth_hz[v] = hz[v];
    }
    return s;
}

VocoderShaping everything() {
    VocoderShaping s = log_bands(80.0, 8000.0);
    s.analysis_window = VOCODE_ANALYSIS_HANN;
    s.noise = 0.3;
    s.gate = true;
    s.gate_db = -30.0;
    return s;
}

const ShapedCase shaped_cases[] = {
    {"LogBands", {}, log_bands(100.0, 6000.0)},
    {"LogBandsWholeRange", {40, 33, 24, 1.0, true}, log_bands(0.0, 0.0)},
    {"LinearBandsNarrowRange",
     {67, 50, 7, 1.0, false},
     [] {
         VocoderShaping s;
         s.low_hz = 300.0;
         s.high_hz = 3400.0;
         return s;
     }()},
    {"Hann", {}, hann()},
    {"Noise", {}, noise(0.5)},
    {"NoiseOnly", {67, 0, 16, 1.0, true}, noise(1.0)},
    {"Gate", {}, gate(-35.0)},
    {"SynthSaw", {}, synth(VOCODE_SYNTH_SAW, 3)},
    {"SynthPulseLongWindow", {500, 50, 16, 1.0, true}, synth(VOCODE_SYNTH_PULSE, 1)},
    {"SynthNoise", {}, synth(VOCODE_SYNTH_NOISE, 0)},
    {"Everything", {}, everything()},
    {"EverythingOnASynthSquare",
     {20, 50, 32, 2.0, true},
     [] {
         VocoderShaping s = everything();
         s.synth_wave = VOCODE_SYNTH_SQUARE;
         s.synth_voices = 2;
         s.synth_hz[0] = 98.0;
         s.synth_hz[1] = 147.0;
         return s;
     }()},
};

class ShapedIdentity : public testing::TestWithParam<ShapedCase> {
protected:
    TempDir dir;
};

TEST_P(ShapedIdentity, OutputOnSeveralThreadsEqualsTheOneThreadsByteForByte) {
    const ShapedCase &c = GetParam();
    constexpr int RATE = 44100;
    const std::string modulator = dir.file("modulator");
    const std::string carrier = dir.file("carrier");
    write_sound(modulator, speech_like(4 * RATE, RATE, 16), RATE, 16, WAVE_FORMAT_RIFF);
    write_sound(carrier, sawtooth_chord(static_cast<std::size_t>(1.7 * RATE), RATE, 16), RATE, 16,
                WAVE_FORMAT_RIFF);
    const std::string expected = dir.file("expected");
    const std::string actual = dir.file("actual");
    engine_vocode(modulator, carrier, expected, c.settings, threadings[0], c.shaping);
    const std::vector<std::uint8_t> want = read_bytes(expected);
    ASSERT_GT(want.size(), 44u);
    most_threads = 0;
    for (const Threading &threading : threadings) {
        engine_vocode(modulator, carrier, actual, c.settings, threading, c.shaping);
        EXPECT_TRUE(read_bytes(actual) == want)
            << threading.threads << " threads, " << threading.windows_per_task << " windows a task";
    }
    EXPECT_GT(most_threads, 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShapedIdentity, testing::ValuesIn(shaped_cases),
                         [](const testing::TestParamInfo<ShapedCase> &info) {
                             return std::string(info.param.name);
                         });

// ---- No fused multiply-add anywhere in the arithmetic ------------------------------------------

// A fused multiply-add rounds once where the plain code rounds twice, so a single one changes
// results. The build forbids contraction; this checks what the compiler really emitted, on every
// path the libraries carry.
class NoFusedMultiplyAdd : public testing::TestWithParam<const char *> {};

TEST_P(NoFusedMultiplyAdd, InTheLibrary) {
    if (!have_program("objdump")) {
        GTEST_SKIP() << "objdump is not installed";
    }
    std::string listing;
    ASSERT_EQ(
        run_command(std::string("objdump -d --no-show-raw-insn '") + GetParam() + "'", &listing),
        0);
    ASSERT_GT(listing.size(), 1000u);
    std::size_t found = 0;
    for (const char *mnemonic : {"vfmadd", "vfmsub", "vfnmadd", "vfnmsub"}) {
        for (std::size_t at = listing.find(mnemonic); at != std::string::npos;
             at = listing.find(mnemonic, at + 1)) {
            ++found;
        }
    }
    EXPECT_EQ(found, 0u);
}

INSTANTIATE_TEST_SUITE_P(Libraries, NoFusedMultiplyAdd,
                         testing::Values(SORVENDA_FFT_LIBRARY, SORVENDA_ENGINE_LIBRARY),
                         [](const testing::TestParamInfo<const char *> &info) {
                             return std::string(info.index == 0 ? "Fft" : "Engine");
                         });

} // namespace
