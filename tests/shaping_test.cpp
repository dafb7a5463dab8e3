// The shaping options of the engine: band layout, analysis window, noise, gate and synthesised
// carriers. Each is checked at its range's edges, for its effect, and at its default for the
// classic run's bytes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core.h"
#include "plan.h"
#include "test_support.h"
#include "vocoder.h"

namespace {

constexpr double TWO_PI = 2.0 * std::numbers::pi;

void ignore_begin(std::uint32_t) {}
int ignore_step(std::int32_t) {
    return 0;
}
void ignore_end() {}

void write_sound(const std::string &path, const std::vector<std::int16_t> &samples,
                 std::int32_t rate, std::int8_t bits = 16) {
    HookGuard guard;
    WaveInfo info{rate, bits, 1, 0, WAVE_FORMAT_RIFF};
    WavePtr handle(wave_create(path.c_str(), info));
    wave_write(handle.get(), samples.data(), static_cast<std::uint32_t>(samples.size()));
}

std::vector<std::int16_t> read_sound(const std::string &path) {
    HookGuard guard;
    WaveInfo info{};
    WavePtr handle(wave_open(path.c_str(), info));
    std::vector<std::int16_t> samples(static_cast<std::size_t>(info.length));
    samples.resize(
        wave_read(handle.get(), samples.data(), static_cast<std::uint32_t>(samples.size())));
    return samples;
}

// Speech-like: a buzz through a moving formant in syllables, with a little noise.
std::vector<std::int16_t> speech_like(std::size_t count, double rate) {
    std::vector<std::int16_t> out(count);
    std::uint32_t state = 12345u;
    double phase = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / rate;
        phase += (120.0 + 30.0 * std::sin(TWO_PI * 0.7 * t)) / rate;
        const double syllable = std::fabs(std::sin(TWO_PI * 2.5 * t));
        double x = 0.0;
        for (int h = 1; h <= 12; ++h) {
            x += std::sin(TWO_PI * h * phase) / (1.0 + std::fabs(h * 120.0 - 700.0) / 200.0) / h;
        }
        state = state * 1664525u + 1013904223u;
        x = 0.8 * syllable * x + 0.02 * (static_cast<double>(state >> 8) / 8388608.0 - 1.0);
        out[i] = static_cast<std::int16_t>(std::lround(std::clamp(x, -1.0, 1.0) * 32767.0));
    }
    return out;
}

std::vector<std::int16_t> saw_chord(std::size_t count, double rate) {
    std::vector<std::int16_t> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        double x = 0.0;
        for (double f : {110.0, 138.6, 164.8}) {
            const double p = f * static_cast<double>(i) / rate;
            x += (2.0 * (p - std::floor(p)) - 1.0) / 3.0;
        }
        out[i] = static_cast<std::int16_t>(std::lround(x * 30000.0));
    }
    return out;
}

std::vector<std::int16_t> sine(std::size_t count, double hz, double rate, double amplitude) {
    std::vector<std::int16_t> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = static_cast<std::int16_t>(std::lround(
            amplitude * 32767.0 * std::sin(TWO_PI * hz * static_cast<double>(i) / rate)));
    }
    return out;
}

// A directory with a modulator (m.wav) and a carrier (c.wav), and runs of the engine on them.
class ShapedRun : public testing::Test {
protected:
    static constexpr std::int32_t RATE = 16000;

    void SetUp() override {
        write_sound(dir_.file("m.wav"), speech_like(24000, RATE), RATE);
        write_sound(dir_.file("c.wav"), saw_chord(7000, RATE), RATE);
    }

    // The output's samples of a run at 32 ms windows (N = 512), overlap 50 %, 16 bands, after
    // change has set the job's fields.
    std::vector<std::int16_t> run(const std::function<void(VocoderJob &)> &change,
                                  std::uint32_t window_ms = 32) {
        const std::string modulator = dir_.file("m.wav");
        const std::string carrier = dir_.file("c.wav");
        const std::string output = dir_.file("o.wav");
        {
            HookGuard guard;
            VocoderJob job;
            job.modulator_name = modulator.c_str();
            job.carrier_name = carrier.c_str();
            job.output_name = output.c_str();
            job.hooks = {ignore_begin, ignore_step, ignore_end};
            change(job);
            vocode_open_files(job);
            vocode_derive_sizes(job, window_ms, 50);
            vocode_run(job);
            vocode_release(job);
        }
        return read_sound(output);
    }

    std::string file(const std::string &name) const { return dir_.file(name); }

private:
    TempDir dir_;
};

// ---- Defaults: every option at its default, or at a value that means it, is the classic run ---

struct ClassicCase {
    const char *name;
    std::function<void(VocoderShaping &)> set;
};

const ClassicCase classic_cases[] = {
    {"DefaultRecord", [](VocoderShaping &) {}},
    {"LinearSpacingSaidOutright",
     [](VocoderShaping &s) { s.band_spacing = VOCODE_SPACING_LINEAR; }},
    {"HighHzAtHalfTheRate", [](VocoderShaping &s) { s.high_hz = 8000.0; }},
    {"HighHzAboveHalfTheRate", [](VocoderShaping &s) { s.high_hz = 50000.0; }},
    {"NoNoise", [](VocoderShaping &s) { s.noise = 0.0; }},
    {"GateOffWithALevel", [](VocoderShaping &s) { s.gate_db = 0.0; }},
    {"RectangularAnalysis",
     [](VocoderShaping &s) { s.analysis_window = VOCODE_ANALYSIS_RECTANGULAR; }},
    {"SynthFrequenciesWithoutAWave",
     [](VocoderShaping &s) {
         s.synth_voices = 2;
         s.synth_hz[0] = 100.0;
         s.synth_hz[1] = 150.0;
     }},
};

class ShapingDefaults : public ShapedRun, public testing::WithParamInterface<ClassicCase> {};

TEST_P(ShapingDefaults, GiveTheClassicBytes) {
    const std::vector<std::int16_t> classic = run([](VocoderJob &) {});
    const std::vector<std::int16_t> shaped =
        run([](VocoderJob &job) { GetParam().set(job.shaping); });
    EXPECT_EQ(shaped, classic);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShapingDefaults, testing::ValuesIn(classic_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Band layout --------------------------------------------------------------------------------

struct LayoutCase {
    const char *name;
    std::int32_t spacing;
    double low_hz;
    double high_hz;
    std::uint32_t rate;
    std::uint32_t n;
    std::int32_t bands;      // asked
    std::int32_t bands_used; // after vocode_derive_sizes
    std::vector<std::uint32_t> edges;
};

const LayoutCase layout_cases[] = {
    // 16 bins of 500 Hz at 16 kHz and N = 32.
    {"LinearWholeRangeIsClassic", VOCODE_SPACING_LINEAR, 0, 0, 16000, 32, 3, 3, {0, 5, 10, 16}},
    {"LinearRange", VOCODE_SPACING_LINEAR, 1000, 5000, 16000, 32, 3, 3, {2, 4, 6, 10}},
    {"LowEdgeBetweenBins", VOCODE_SPACING_LINEAR, 1001, 0, 16000, 32, 2, 2, {3, 9, 16}},
    {"HighEdgeOnABinIsExcluded", VOCODE_SPACING_LINEAR, 0, 1500, 16000, 32, 3, 3, {0, 1, 2, 3}},
    {"FewerBinsThanBands", VOCODE_SPACING_LINEAR, 1000, 2500, 16000, 32, 8, 3, {2, 3, 4, 5}},
    // Octaves from 500 Hz: edges at 1, 2, 4, 8 kHz are bins 2, 4, 8, 16.
    {"LogOctaves", VOCODE_SPACING_LOG, 500, 8000, 16000, 32, 4, 4, {1, 2, 4, 8, 16}},
    {"LogFromZeroStartsAtBinOne", VOCODE_SPACING_LOG, 0, 0, 16000, 32, 4, 4, {0, 2, 4, 8, 16}},
    // The lowest bands would be narrower than a bin: one bin each, the rest geometric.
    {"LogNarrowBandsTakeOneBinEach",
     VOCODE_SPACING_LOG,
     500,
     8000,
     16000,
     32,
     8,
     8,
     {1, 2, 3, 4, 5, 6, 8, 12, 16}},
    {"LogEveryBinABand", VOCODE_SPACING_LOG, 0, 0, 16000, 16, 8, 8, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
};

// The plan, with a throwing hook installed so that a report fails the test with its text.
VocoderPlan reported_plan(const VocoderSettings &settings, std::uint32_t rate) {
    HookGuard guard;
    return vocode_plan(settings, rate);
}

TEST(BandLayout, EdgesOfEachCase) {
    for (const LayoutCase &c : layout_cases) {
        SCOPED_TRACE(c.name);
        VocoderSettings settings;
        settings.band_count = c.bands;
        settings.shaping.band_spacing = c.spacing;
        settings.shaping.low_hz = c.low_hz;
        settings.shaping.high_hz = c.high_hz;
        // A window length in ms that gives exactly c.n at c.rate.
        settings.window_ms = (c.n * 1000u + c.rate - 1u) / c.rate;
        const VocoderPlan plan = reported_plan(settings, c.rate);
        ASSERT_EQ(plan.window_length, c.n);
        EXPECT_EQ(plan.band_count, static_cast<std::uint32_t>(c.bands_used));
        std::vector<std::uint32_t> edges(static_cast<std::size_t>(plan.band_count) + 1u);
        vocode_plan_band_edges(plan, settings.shaping, edges.data());
        EXPECT_EQ(edges, c.edges);
    }
}

TEST(BandLayout, ClassicOnlyForLinearOverTheWholeHalf) {
    VocoderShaping shaping;
    EXPECT_TRUE(vocode_classic_layout(shaping, 44100));
    shaping.high_hz = 22050.0;
    EXPECT_TRUE(vocode_classic_layout(shaping, 44100));
    shaping.high_hz = 22049.0;
    EXPECT_FALSE(vocode_classic_layout(shaping, 44100));
    shaping.high_hz = 0.0;
    shaping.low_hz = 0.5;
    EXPECT_FALSE(vocode_classic_layout(shaping, 44100));
    shaping.low_hz = 0.0;
    shaping.band_spacing = VOCODE_SPACING_LOG;
    EXPECT_FALSE(vocode_classic_layout(shaping, 44100));
}

// Every log layout holds each bin of its range in exactly one band, each band at least one bin.
TEST(BandLayout, LogBandsCoverTheRangeInOrder) {
    for (std::int32_t bands : {1, 2, 7, 16, 48, 100, 256}) {
        for (double low : {0.0, 20.0, 100.0, 3000.0}) {
            VocoderSettings settings;
            settings.window_ms = 24; // N = 512 at 22050 Hz
            settings.band_count = bands;
            settings.shaping.band_spacing = VOCODE_SPACING_LOG;
            settings.shaping.low_hz = low;
            settings.shaping.high_hz = 8000.0;
            const VocoderPlan plan = reported_plan(settings, 22050);
            std::uint32_t first = 0;
            std::uint32_t end = 0;
            vocode_band_range(settings.shaping, 22050, plan.window_length, first, end);
            EXPECT_EQ(plan.band_first, first);
            EXPECT_EQ(plan.band_end, end);
            std::vector<std::uint32_t> edges(static_cast<std::size_t>(plan.band_count) + 1u);
            vocode_plan_band_edges(plan, settings.shaping, edges.data());
            EXPECT_EQ(edges.front(), first);
            EXPECT_EQ(edges.back(), end);
            for (std::size_t b = 1; b < edges.size(); ++b) {
                EXPECT_LT(edges[b - 1], edges[b]) << bands << " bands from " << low << " Hz";
            }
            EXPECT_EQ(plan.band_count,
                      std::min<std::uint32_t>(static_cast<std::uint32_t>(bands), end - first));
        }
    }
}

// The output's power at each frequency of a run, from a long transform of its middle.
std::vector<double> power_spectrum(const std::vector<std::int16_t> &samples, int size) {
    std::vector<Complex> data(static_cast<std::size_t>(size));
    const std::size_t start = (samples.size() - static_cast<std::size_t>(size)) / 2;
    for (int i = 0; i < size; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(TWO_PI * (i + 0.5) / size);
        data[static_cast<std::size_t>(i)] = Complex{samples[start + i] * hann, 0.0};
    }
    fft_forward(data.data(), size, nullptr);
    std::vector<double> power(static_cast<std::size_t>(size / 2));
    for (int k = 0; k < size / 2; ++k) {
        power[static_cast<std::size_t>(k)] = data[k].re * data[k].re + data[k].im * data[k].im;
    }
    return power;
}

// Fraction of the power between low and high Hz at rate.
double share_between(const std::vector<double> &power, double low, double high, double rate) {
    const double bin_hz = rate / (2.0 * static_cast<double>(power.size()));
    double inside = 0.0;
    double all = 0.0;
    for (std::size_t k = 0; k < power.size(); ++k) {
        const double hz = static_cast<double>(k) * bin_hz;
        all += power[k];
        if (hz >= low && hz < high) {
            inside += power[k];
        }
    }
    return all > 0.0 ? inside / all : 0.0;
}

TEST_F(ShapedRun, BinsOutsideTheRangePassNothing) {
    for (std::int32_t spacing : {VOCODE_SPACING_LINEAR, VOCODE_SPACING_LOG}) {
        const std::vector<std::int16_t> out = run([spacing](VocoderJob &job) {
            job.shaping.band_spacing = spacing;
            job.shaping.low_hz = 1000.0;
            job.shaping.high_hz = 3000.0;
        });
        const std::vector<double> power = power_spectrum(out, 8192);
        // The crossfade between windows spreads a little; nearly all stays in the range.
        EXPECT_GT(share_between(power, 900.0, 3100.0, RATE), 0.99) << spacing;
        const std::vector<double> classic = power_spectrum(run([](VocoderJob &) {}), 8192);
        EXPECT_LT(share_between(classic, 900.0, 3100.0, RATE), 0.9);
    }
}

TEST_F(ShapedRun, AnEmptyRangeIsReported) {
    const std::string message = reported_message([&] {
        run([](VocoderJob &job) {
            job.shaping.low_hz = 7999.0;
            job.shaping.high_hz = 8000.0;
        });
    });
    EXPECT_EQ(message, "vocode_run: no frequency bin lies in the band range 7999 to 8000 Hz\n");
}

// ---- Analysis window ------------------------------------------------------------------------

// A loud sine between two bins of band 0 and nothing else: with the rectangular window its
// leakage gives the far bands a level, with Hann almost none.
TEST(AnalysisWindow, HannKeepsALoudBandOutOfTheFarOnes) {
    constexpr std::uint32_t n = 512;
    double far_level[2] = {};
    for (std::int32_t analysis : {VOCODE_ANALYSIS_RECTANGULAR, VOCODE_ANALYSIS_HANN}) {
        HookGuard guard;
        VocoderJob job;
        job.window_length = n;
        job.band_count = 16; // 16 bins each
        job.normalize = 0;
        job.shaping.analysis_window = analysis;
        std::vector<double> modulator(n);
        std::vector<Complex> carrier(n);
        std::vector<Complex> output(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            modulator[i] = 0.9 * std::sin(TWO_PI * 5.5 * i / n);
            carrier[i] = Complex{i == 0 ? 1.0 : 0.0, 0.0}; // flat spectrum: the gains show
        }
        FftTables tables = fft_make_tables(static_cast<int>(n));
        vocode_window(job, modulator.data(), carrier.data(), output.data(), &tables);
        fft_forward(output.data(), static_cast<int>(n), &tables);
        // Band 0 against band 10, 160 bins away.
        far_level[analysis] =
            std::hypot(output[165].re, output[165].im) / std::hypot(output[5].re, output[5].im);
    }
    EXPECT_GT(far_level[VOCODE_ANALYSIS_RECTANGULAR], 1e-3);
    EXPECT_LT(far_level[VOCODE_ANALYSIS_HANN], 1e-4);
}

// The Hann weights lie at the middle of each sample: symmetric about the window's centre, so that
// no end of the window counts more than the other, none of them 0, their mean 1.
TEST(AnalysisWindow, HannWeightsAreCentredOnTheSamples) {
    for (std::uint32_t n : {2u, 8u, 512u, 4096u}) {
        VocoderPlan plan;
        plan.window_length = n;
        std::vector<double> weights(n);
        vocode_plan_hann_weights(plan, weights.data());
        double sum = 0.0;
        for (std::uint32_t i = 0; i < n; ++i) {
            EXPECT_NEAR(weights[i], weights[n - 1 - i], 1e-12) << n << " " << i;
            EXPECT_GT(weights[i], 0.0) << n << " " << i;
            EXPECT_LT(weights[i], 2.0) << n << " " << i;
            sum += weights[i];
        }
        EXPECT_NEAR(sum / n, 1.0, 1e-12) << n;
        // The two middle samples weigh most, alike.
        EXPECT_EQ(*std::max_element(weights.begin(), weights.end()), weights[n / 2]) << n;
        EXPECT_NEAR(weights[n / 2 - 1], weights[n / 2], 1e-12) << n;
    }
}

// The same through a window: a click at one end of the modulator's window moves the bands as
// much as one at the other end.
TEST(AnalysisWindow, HannWeighsBothEndsOfTheWindowAlike) {
    constexpr std::uint32_t n = 256;
    auto vocoded = [](std::uint32_t at) {
        HookGuard guard;
        VocoderJob job;
        job.window_length = n;
        job.band_count = 8;
        job.normalize = 0;
        job.shaping.analysis_window = VOCODE_ANALYSIS_HANN;
        std::vector<double> modulator(n, 0.0);
        modulator[at] = 0.5;
        std::vector<Complex> carrier(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            carrier[i] = Complex{
                std::sin(TWO_PI * 9.0 * i / n) + 0.3 * std::cos(TWO_PI * 50.0 * i / n), 0.0};
        }
        std::vector<Complex> output(n);
        FftTables tables = fft_make_tables(static_cast<int>(n));
        vocode_window(job, modulator.data(), carrier.data(), output.data(), &tables);
        double energy = 0.0;
        for (const Complex &c : output) {
            energy += c.re * c.re + c.im * c.im;
        }
        return energy;
    };
    for (std::uint32_t at : {0u, 1u, 37u, 127u}) {
        const double near = vocoded(at);
        const double far = vocoded(n - 1 - at);
        EXPECT_GT(near, 0.0) << at;
        EXPECT_NEAR(near / far, 1.0, 1e-9) << at;
    }
}

// ---- Noise ----------------------------------------------------------------------------------

// The carrier's samples as the run reads them: through vocode_mix_noise over the file.
std::vector<std::int16_t> mixed(const std::string &path, double share, std::uint32_t count) {
    HookGuard guard;
    WaveInfo info{};
    WavePtr handle(vocode_mix_noise(wave_open(path.c_str(), info), share));
    std::vector<std::int16_t> samples(count);
    vocode_read_carrier(handle.get(), samples.data(), count);
    return samples;
}

double rms(const std::vector<std::int16_t> &samples) {
    double sum = 0.0;
    for (std::int16_t s : samples) {
        sum += static_cast<double>(s) * s;
    }
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

TEST_F(ShapedRun, NoiseMixesAtItsShare) {
    write_sound(file("silent.wav"), std::vector<std::int16_t>(1000, 0), RATE);
    write_sound(file("sine8.wav"), std::vector<std::int16_t>(1000, 100), RATE, 8);
    struct Case {
        double share;
        double rms; // of full-scale uniform noise: 32767 / sqrt(3) times the share
    } cases[] = {{0.0, 0.0}, {0.01, 189.2}, {0.25, 4729.5}, {1.0, 18918.0}};
    for (const Case &c : cases) {
        const std::vector<std::int16_t> samples = mixed(file("silent.wav"), c.share, 30000);
        EXPECT_NEAR(rms(samples), c.rms, c.rms * 0.02 + 0.5) << c.share;
    }
    // Share 1 leaves nothing of the carrier; an 8-bit carrier keeps its own scale.
    const std::vector<std::int16_t> none = mixed(file("sine8.wav"), 1.0, 30000);
    EXPECT_NEAR(rms(none), 127.0 / std::sqrt(3.0), 2.0);
    // Shares outside 0 .. 1 are taken as their nearest edge.
    EXPECT_EQ(mixed(file("sine8.wav"), 3.0, 3000), mixed(file("sine8.wav"), 1.0, 3000));
    EXPECT_EQ(mixed(file("sine8.wav"), -1.0, 3000), mixed(file("sine8.wav"), 0.0, 3000));
    const std::vector<std::int16_t> half = mixed(file("sine8.wav"), 0.5, 30000);
    double mean = 0.0;
    for (std::int16_t s : half) {
        mean += s;
        EXPECT_LE(std::abs(s), 127);
    }
    EXPECT_NEAR(mean / 30000.0, 50.0, 1.0);
}

// The noise runs on across the carrier's rewinds: the repeated carrier gets fresh noise.
TEST_F(ShapedRun, NoiseDoesNotRepeatWithTheCarrier) {
    const std::vector<std::int16_t> samples = mixed(file("c.wav"), 0.5, 14000);
    EXPECT_FALSE(std::equal(samples.begin(), samples.begin() + 7000, samples.begin() + 7000));
}

// A carrier that is one sine fills one band; noise gives the others something to shape.
// Without normalizing, so that a band's output is the carrier's level there times the
// modulator's; the modulator is white noise, the sine loops seamlessly, whole periods in every
// window.
TEST_F(ShapedRun, NoiseFillsBandsTheCarrierLacks) {
    std::vector<std::int16_t> hiss(24000);
    std::uint32_t state = 99u;
    for (std::int16_t &v : hiss) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<std::int16_t>(static_cast<std::int32_t>(state >> 16) - 32768);
    }
    write_sound(file("m.wav"), hiss, RATE);
    write_sound(file("c.wav"), sine(6400, 250.0, RATE, 0.8), RATE);
    double high_share[2] = {};
    for (int with_noise : {0, 1}) {
        const std::vector<std::int16_t> out = run([with_noise](VocoderJob &job) {
            job.normalize = 0;
            job.shaping.noise = with_noise ? 0.3 : 0.0;
        });
        high_share[with_noise] = share_between(power_spectrum(out, 8192), 2000.0, 8000.0, RATE);
    }
    EXPECT_LT(high_share[0], 1e-3);
    EXPECT_GT(high_share[1], 0.05);
}

// The noise changes the output, and the same run gives the same samples again, on any number of
// threads and in tasks of any size: it is a function of the sample's position, not of the time
// or of the order the windows are computed in. (The reference checksums of sorvenda-cli pin the
// samples themselves.)
TEST_F(ShapedRun, NoiseRunsAreRepeatable) {
    const std::vector<std::int16_t> noisy = run([](VocoderJob &job) { job.shaping.noise = 0.2; });
    EXPECT_NE(noisy, run([](VocoderJob &) {}));
    for (std::uint32_t threads : {1u, 3u, 8u}) {
        EXPECT_EQ(run([threads](VocoderJob &job) {
                      job.shaping.noise = 0.2;
                      job.thread_count = threads;
                      job.windows_per_task = 2;
                  }),
                  noisy)
            << threads;
    }
}

// ---- Gate -----------------------------------------------------------------------------------

// One second of speech, one of a quiet hiss near -77 dBFS, one of speech again.
std::vector<std::int16_t> speech_pause_speech(double rate) {
    std::vector<std::int16_t> out = speech_like(16000, rate);
    std::uint32_t state = 7u;
    for (std::size_t i = 0; i < 16000; ++i) {
        state = state * 1664525u + 1013904223u;
        out.push_back(static_cast<std::int16_t>(static_cast<std::int32_t>(state >> 28) - 8));
    }
    const std::vector<std::int16_t> again = speech_like(16000, rate);
    out.insert(out.end(), again.begin(), again.end());
    return out;
}

TEST_F(ShapedRun, GateSilencesQuietWindowsAndFadesAtItsEdges) {
    write_sound(file("m.wav"), speech_pause_speech(RATE), RATE);
    const std::vector<std::int16_t> open = run([](VocoderJob &) {});
    const std::vector<std::int16_t> gated = run([](VocoderJob &job) {
        job.shaping.gate = true;
        job.shaping.gate_db = -60.0;
    });
    ASSERT_EQ(gated.size(), open.size());
    // Ungated, the hiss drives the carrier; gated, the windows within the pause are silent.
    const std::vector<std::int16_t> pause_open(open.begin() + 17000, open.begin() + 31000);
    const std::vector<std::int16_t> pause_gated(gated.begin() + 17000, gated.begin() + 31000);
    EXPECT_GT(rms(pause_open), 1.0);
    EXPECT_EQ(rms(pause_gated), 0.0);
    // Speech windows pass as they were, before the pause and after it.
    EXPECT_TRUE(std::equal(gated.begin(), gated.begin() + 15000, open.begin()));
    EXPECT_TRUE(std::equal(gated.begin() + 33000, gated.begin() + 47000, open.begin() + 33000));
    EXPECT_GT(rms(std::vector<std::int16_t>(gated.begin() + 33000, gated.end())), 1000.0);

    // Into and out of the pause the output fades over the overlap of 256 samples: no step
    // between samples is larger than the speech makes, plus one fade step of full scale.
    int largest_speech_step = 0;
    for (std::size_t i = 1; i < 15000; ++i) {
        largest_speech_step = std::max(largest_speech_step, std::abs(gated[i] - gated[i - 1]));
    }
    for (std::size_t i = 15000; i < 34000; ++i) {
        EXPECT_LE(std::abs(gated[i] - gated[i - 1]), largest_speech_step + 32767 / 256) << i;
    }
    // Where the last sounding window meets the first silent one, the crossfade takes the
    // previous window down linearly: its last quarter is quieter than its first.
    std::size_t silent = 15000;
    while (silent < 32000 && !std::all_of(gated.begin() + silent, gated.begin() + silent + 256,
                                          [](std::int16_t v) { return v == 0; })) {
        ++silent;
    }
    ASSERT_LT(silent, 32000u);
    double first_quarter = 0.0;
    for (std::size_t i = 0; i < 64; ++i) {
        first_quarter += std::abs(gated[silent - 256 + i]);
    }
    double faded = 0.0;
    for (std::size_t i = silent - 64; i < silent; ++i) {
        faded += std::abs(gated[i]);
    }
    EXPECT_LT(faded, first_quarter);
}

// The threshold at its range's edges, on one window: at -120 dB only digital silence is below;
// at 0 dB everything but a constant full-scale level. A window that is not gated gives what the
// ungated window gives.
TEST(Gate, RangeEdgesOnOneWindow) {
    constexpr std::uint32_t n = 64;
    struct Case {
        double db;
        double level; // every modulator sample; a sine of this amplitude when sine is set
        bool sine;
        bool silent;
    } cases[] = {
        {-120.0, 1.0 / 32767.0, false, false},
        {-120.0, 0.0, false, true},
        {-60.0, 0.0011, false, false},
        {-60.0, 0.0009, false, true},
        {0.0, 1.0, true, true},
        {0.0, 1.0, false, false},
    };
    for (const Case &c : cases) {
        std::vector<Complex> out[2];
        for (bool gate : {false, true}) {
            HookGuard guard;
            VocoderJob job;
            job.window_length = n;
            job.band_count = 4;
            job.shaping.gate = gate;
            job.shaping.gate_db = c.db;
            std::vector<double> modulator(n);
            std::vector<Complex> carrier(n);
            out[gate].resize(n);
            for (std::uint32_t i = 0; i < n; ++i) {
                modulator[i] = c.sine ? c.level * std::sin(TWO_PI * 4.0 * i / n) : c.level;
                carrier[i] = Complex{std::sin(0.9 * i) * 0.5, 0.0};
            }
            FftTables tables = fft_make_tables(static_cast<int>(n));
            vocode_window(job, modulator.data(), carrier.data(), out[gate].data(), &tables);
        }
        bool all_zero = true;
        bool same = true;
        for (std::uint32_t k = 0; k < n; ++k) {
            all_zero = all_zero && out[1][k].re == 0.0 && out[1][k].im == 0.0;
            same = same && out[1][k].re == out[0][k].re && out[1][k].im == out[0][k].im;
        }
        EXPECT_EQ(all_zero, c.silent) << c.db << " dB, level " << c.level;
        if (!c.silent) {
            EXPECT_TRUE(same) << c.db << " dB, level " << c.level;
        }
    }
}

// ---- Synthesised carrier ----------------------------------------------------------------------

std::vector<std::int16_t> synthesised(std::int32_t wave, std::vector<double> hz, std::uint32_t rate,
                                      std::uint32_t count) {
    HookGuard guard;
    VocoderShaping shaping;
    shaping.synth_wave = wave;
    shaping.synth_voices = static_cast<std::uint32_t>(hz.size());
    std::copy(hz.begin(), hz.end(), shaping.synth_hz);
    WaveInfo info{};
    WavePtr handle(vocode_synth_carrier(shaping, rate, info));
    EXPECT_EQ(info.rate, static_cast<std::int32_t>(rate));
    EXPECT_EQ(info.bits, 16);
    EXPECT_EQ(info.channels, 1);
    EXPECT_GT(info.length, 0);
    std::vector<std::int16_t> samples(count);
    vocode_read_carrier(handle.get(), samples.data(), count);
    return samples;
}

// Power at each bin of a long transform with a Blackman-Harris window, whose sidelobes lie below
// -92 dB, so that what is left between the harmonics is the wave's own.
std::vector<double> clean_spectrum(const std::vector<std::int16_t> &samples) {
    const int size = static_cast<int>(samples.size());
    std::vector<Complex> data(samples.size());
    for (int i = 0; i < size; ++i) {
        const double x = TWO_PI * i / size;
        const double w =
            0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
        data[static_cast<std::size_t>(i)] = Complex{samples[static_cast<std::size_t>(i)] * w, 0.0};
    }
    fft_forward(data.data(), size, nullptr);
    std::vector<double> power(static_cast<std::size_t>(size / 2));
    for (int k = 0; k < size / 2; ++k) {
        power[static_cast<std::size_t>(k)] = data[k].re * data[k].re + data[k].im * data[k].im;
    }
    return power;
}

struct SynthCase {
    const char *name;
    std::int32_t wave;
    double hz;
    std::uint32_t rate;
    bool even_harmonics; // square and triangle hold only odd ones
};

const SynthCase synth_cases[] = {
    {"Saw", VOCODE_SYNTH_SAW, 1234.5, 8000, true},
    {"Square", VOCODE_SYNTH_SQUARE, 700.0, 8000, false},
    {"Triangle", VOCODE_SYNTH_TRIANGLE, 1500.0, 16000, false},
    {"Pulse", VOCODE_SYNTH_PULSE, 1900.0, 11025, true},
    {"LowSaw", VOCODE_SYNTH_SAW, 20.0, 44100, true},
};

class SynthCarrier : public testing::TestWithParam<SynthCase> {};

// The strongest bin is the fundamental; every bin more than a few bins from a harmonic below
// half the rate holds nothing above -80 dB of it: no harmonic folded back from above half the
// rate, which a naive wave at these pitches would show at -20 dB and more.
TEST_P(SynthCarrier, HasItsPitchAndNoAliasing) {
    const SynthCase &c = GetParam();
    constexpr int size = 65536;
    const std::vector<double> power =
        clean_spectrum(synthesised(c.wave, {c.hz}, c.rate, static_cast<std::uint32_t>(size)));
    const double bin_hz = static_cast<double>(c.rate) / size;
    const auto peak = std::max_element(power.begin(), power.end()) - power.begin();
    EXPECT_NEAR(static_cast<double>(peak) * bin_hz, c.hz, 2.0 * bin_hz);

    double worst = 0.0;
    double worst_hz = 0.0;
    for (std::size_t k = 1; k < power.size(); ++k) {
        const double hz = static_cast<double>(k) * bin_hz;
        const double harmonic = std::round(hz / c.hz);
        if (harmonic >= 1.0 && std::fabs(hz - harmonic * c.hz) < 8.0 * bin_hz) {
            continue;
        }
        if (hz < 8.0 * bin_hz) {
            continue;
        }
        if (power[k] > worst) {
            worst = power[k];
            worst_hz = hz;
        }
    }
    EXPECT_LT(10.0 * std::log10(worst / power[static_cast<std::size_t>(peak)]), -80.0)
        << "at " << worst_hz << " Hz";

    // The odd waves have nothing at twice the pitch.
    const auto second = static_cast<std::size_t>(std::lround(2.0 * c.hz / bin_hz));
    if (2.0 * c.hz < c.rate / 2.0) {
        const double level =
            10.0 * std::log10(power[second] / power[static_cast<std::size_t>(peak)]);
        if (c.even_harmonics) {
            EXPECT_GT(level, -20.0);
        } else {
            EXPECT_LT(level, -80.0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Waves, SynthCarrier, testing::ValuesIn(synth_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Voices start spread over the cycle: a chord in near unison does not begin with every voice's
// peak at once (a click at full scale), it stays as low as the spread voices' sum for as long as
// they keep apart.
TEST(SynthCarrierVoices, StartApartInPhase) {
    for (std::int32_t wave : {VOCODE_SYNTH_SAW, VOCODE_SYNTH_SQUARE, VOCODE_SYNTH_PULSE}) {
        const std::vector<std::int16_t> one = synthesised(wave, {110.0}, 22050, 2205);
        const std::vector<std::int16_t> unison =
            synthesised(wave, {110.0, 110.1, 110.2, 110.3}, 22050, 2205);
        auto peak = [](const std::vector<std::int16_t> &samples) {
            int most = 0;
            for (std::int16_t sample : samples) {
                most = std::max(most, std::abs(static_cast<int>(sample)));
            }
            return most;
        };
        // Four voices a quarter of a cycle apart: a quarter of the size, one voice all alone.
        EXPECT_LT(peak(unison), peak(one) / 2) << wave;
        EXPECT_GT(rms(unison), 0.0) << wave;
    }
}

TEST(SynthCarrierVoices, MixWithinFullScaleAndAboveHalfTheRateStaySilent) {
    const std::vector<std::int16_t> chord = synthesised(
        VOCODE_SYNTH_SQUARE, {100.0, 125.0, 150.0, 200.0, 300.0, 400.0, 500.0, 600.0}, 8000, 40000);
    EXPECT_GT(rms(chord), 3000.0);
    EXPECT_EQ(rms(synthesised(VOCODE_SYNTH_SAW, {5000.0}, 8000, 4000)), 0.0);
    // Frequencies no caller of the command line can give stay silent too.
    for (double hz : {0.0, -110.0, std::nan(""), HUGE_VAL}) {
        EXPECT_EQ(rms(synthesised(VOCODE_SYNTH_PULSE, {hz}, 8000, 4000)), 0.0) << hz;
    }
    // Noise: about a flat spectrum, its halves of the band within 1 dB of each other.
    const std::vector<double> noise =
        clean_spectrum(synthesised(VOCODE_SYNTH_NOISE, {}, 8000, 65536));
    double low = 0.0;
    double high = 0.0;
    for (std::size_t k = 0; k < noise.size(); ++k) {
        (k < noise.size() / 2 ? low : high) += noise[k];
    }
    EXPECT_NEAR(10.0 * std::log10(low / high), 0.0, 1.0);
}

TEST(SynthCarrierVoices, RewindStartsOver) {
    HookGuard guard;
    VocoderShaping shaping;
    shaping.synth_wave = VOCODE_SYNTH_TRIANGLE;
    shaping.synth_voices = 2;
    shaping.synth_hz[0] = 110.0;
    shaping.synth_hz[1] = 333.3;
    WaveInfo info{};
    WavePtr handle(vocode_synth_carrier(shaping, 22050, info));
    std::vector<std::int16_t> first(5000);
    std::vector<std::int16_t> again(5000);
    wave_read(handle.get(), first.data(), 5000);
    wave_seek(handle.get(), 0);
    wave_read(handle.get(), again.data(), 5000);
    EXPECT_EQ(first, again);
}

// Windows vocoded one after another on one thread take the synthesised samples they share with
// the window before from it: each window, its made carrier and its output, the same as the
// window made alone, through steps of every overlap, a window made twice, jumps forward and
// back, and positions where the synth starts over and the noise's counter wraps.
struct ReuseCase {
    const char *name;
    std::uint32_t overlap_percent;
    std::int32_t wave;
    std::uint32_t voices;
    double noise;
    std::uint64_t start;
};

const ReuseCase reuse_cases[] = {
    {"HalfOverlapSaw", 50, VOCODE_SYNTH_SAW, 3, 0.0, 0},
    {"NoOverlapSquare", 0, VOCODE_SYNTH_SQUARE, 1, 0.0, 0},
    {"MostOverlapPulseWithNoise", 99, VOCODE_SYNTH_PULSE, 2, 0.3, 0},
    {"NoiseCarrierAcrossTheCounterWrap", 75, VOCODE_SYNTH_NOISE, 0, 0.0, (1ull << 32) - 300},
    {"TriangleWithNoiseAcrossTheSynthsPeriod", 75, VOCODE_SYNTH_TRIANGLE, 2, 0.5,
     VOCODE_SYNTH_PERIOD - 300},
};

void PrintTo(const ReuseCase &c, std::ostream *out) {
    *out << c.name;
}

class CarrierReuse : public testing::TestWithParam<ReuseCase> {};

TEST_P(CarrierReuse, GivesTheWindowsMadeAlone) {
    const ReuseCase &c = GetParam();
    HookGuard guard;
    constexpr std::uint32_t rate = 8000;
    VocoderSettings settings;
    settings.window_ms = 32;
    settings.overlap_percent = c.overlap_percent;
    settings.shaping.synth_wave = c.wave;
    settings.shaping.synth_voices = c.voices;
    const double hz[] = {110.0, 164.8, 220.0};
    std::copy(hz, hz + c.voices, settings.shaping.synth_hz);
    const VocoderPlan plan = vocode_plan(settings, rate);
    const std::uint32_t n = plan.window_length;
    const std::uint32_t s = n - plan.window_overlap;
    std::vector<std::uint32_t> edges(plan.band_count + 1);
    vocode_plan_band_edges(plan, settings.shaping, edges.data());
    VocoderSynth synth;
    vocode_synth_make(synth, settings.shaping, rate);
    VocoderWindowWork work;
    work.bands.window_length = n;
    work.bands.band_count = plan.band_count;
    work.bands.edges = edges.data();
    work.noise = c.noise;
    work.synth = &synth;
    FftTables tables = fft_make_tables(static_cast<int>(n));
    fft_derive_tables(tables, static_cast<int>(n));
    const FftSpectrumWorkspace spectrum = fft_make_spectrum_workspace(static_cast<int>(n));

    // One thread's arrays; with made_from, it takes what the window before made.
    struct Space {
        std::vector<double> modulator_window;
        std::vector<Complex> carrier_spectrum, output_spectrum;
        std::vector<std::int16_t> made, out;
        std::uint64_t made_from = VOCODE_NOTHING_MADE;
        VocoderWorkspace space;
        Space(std::uint32_t n, FftTables &tables, const FftSpectrumWorkspace &spectrum, bool reuse)
            : modulator_window(n), carrier_spectrum(n), output_spectrum(n), made(n), out(n) {
            space.tables = &tables;
            space.spectrum = &spectrum;
            space.modulator_window = modulator_window.data();
            space.carrier_spectrum = carrier_spectrum.data();
            space.output_spectrum = output_spectrum.data();
            space.carrier_samples = made.data();
            space.made_from = reuse ? &made_from : nullptr;
        }
    };
    Space alone(n, tables, spectrum, false);
    Space reusing(n, tables, spectrum, true);
    std::vector<std::int16_t> modulator(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        modulator[i] = static_cast<std::int16_t>(8000.0 * std::sin(0.05 * i) * std::sin(0.003 * i));
    }

    const std::uint64_t steps[] = {0,
                                   s,
                                   2ull * s,
                                   2ull * s,
                                   3ull * s,
                                   3ull * s + 1,
                                   3ull * s + n - 1,
                                   5ull * s + 2ull * n,
                                   s,
                                   4ull * s,
                                   5ull * s,
                                   6ull * s,
                                   7ull * s,
                                   8ull * s};
    for (const std::uint64_t step : steps) {
        const std::uint64_t position = c.start + step;
        vocode_quantised_window(work, alone.space, modulator.data(), nullptr, position,
                                alone.out.data());
        vocode_quantised_window(work, reusing.space, modulator.data(), nullptr, position,
                                reusing.out.data());
        EXPECT_EQ(reusing.made, alone.made) << "at " << position;
        EXPECT_EQ(reusing.out, alone.out) << "at " << position;
        EXPECT_EQ(reusing.made_from, position);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CarrierReuse, testing::ValuesIn(reuse_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A run with a synthesised carrier names no carrier file and writes the modulator's length at
// its rate.
TEST_F(ShapedRun, SynthesisedCarrierRunNeedsNoCarrierFile) {
    const std::string modulator = file("m.wav");
    const std::string output = file("o.wav");
    HookGuard guard;
    VocoderJob job;
    job.modulator_name = modulator.c_str();
    job.output_name = output.c_str();
    job.hooks = {ignore_begin, ignore_step, ignore_end};
    job.shaping.synth_wave = VOCODE_SYNTH_SAW;
    job.shaping.synth_voices = 1;
    job.shaping.synth_hz[0] = 110.0;
    vocode_open_files(job);
    EXPECT_EQ(job.carrier_max, 32767);
    vocode_derive_sizes(job, 32, 50);
    vocode_run(job);
    vocode_release(job);
    const std::vector<std::int16_t> out = read_sound(output);
    EXPECT_EQ(out.size(), 24064u); // 512 + 92 steps of 256 samples
    EXPECT_GT(rms(out), 100.0);
}

} // namespace
