// Band vocoding of one window, against a direct DFT in long double and hand-worked cases.
#include <cmath>
#include <complex>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"
#include "vocoder.h"

namespace {

using Cplx = std::complex<long double>;

const long double PI = 3.141592653589793238462643383279502884L;

// The window's inputs and outputs in the engine's own arrays.
struct Window {
    std::vector<double> modulator;
    std::vector<Complex> carrier;
    std::vector<Complex> output;
};

Window run_window(std::uint32_t n, std::int32_t bands, std::int32_t normalize,
                  const std::vector<double> &modulator, const std::vector<double> &carrier) {
    HookGuard guard;
    VocoderJob job;
    job.window_length = n;
    job.band_count = bands;
    job.normalize = normalize;
    Window w{modulator, std::vector<Complex>(n), std::vector<Complex>(n, Complex{7.0, 7.0})};
    for (std::uint32_t i = 0; i < n; ++i) {
        w.carrier[i] = Complex{carrier[i], 0.0};
    }
    FftTables tables = fft_make_tables(static_cast<int>(n));
    vocode_window(job, w.modulator.data(), w.carrier.data(), w.output.data(), &tables);
    return w;
}

std::vector<Cplx> dft(const std::vector<double> &x) {
    const std::size_t n = x.size();
    std::vector<Cplx> out(n);
    for (std::size_t k = 0; k < n; ++k) {
        Cplx sum = 0;
        for (std::size_t j = 0; j < n; ++j) {
            sum += static_cast<long double>(x[j]) *
                   std::polar(1.0L, -2 * PI * static_cast<long double>(j * k % n) / n);
        }
        out[k] = sum;
    }
    return out;
}

// The vocoded window as the band rules define it, computed with a direct DFT: modulator levels
// from single-sided amplitudes (the signed mean at bin 0), carrier spectrum / N, the upper half
// paired with the lower as N - 1 - k, and an unscaled inverse.
std::vector<Cplx> reference_window(std::uint32_t n, std::uint32_t bands, bool normalize,
                                   const std::vector<double> &modulator,
                                   const std::vector<double> &carrier) {
    const std::uint32_t h = n / 2;
    std::vector<Cplx> x = dft(modulator);
    std::vector<long double> amplitude(h);
    amplitude[0] = x[0].real() / n;
    for (std::uint32_t k = 1; k < h; ++k) {
        amplitude[k] = std::abs(x[k]) / h;
    }
    std::vector<Cplx> c = dft(carrier);
    for (Cplx &z : c) {
        z /= static_cast<long double>(n);
    }

    std::vector<Cplx> o(n);
    const std::uint32_t w = n / (2 * bands);
    for (std::uint32_t b = 0; b < bands; ++b) {
        const std::uint32_t first = b * w;
        const std::uint32_t last = (b == bands - 1) ? h : first + w;
        long double m = 0;
        long double e = 0;
        for (std::uint32_t k = first; k < last; ++k) {
            m += amplitude[k];
            e += std::abs(c[k]) + std::abs(c[n - 1 - k]);
        }
        if (!normalize) {
            e = 1;
        }
        for (std::uint32_t k = first; k < last; ++k) {
            o[k] = m * c[k] / e;
            o[n - 1 - k] = m * c[n - 1 - k] / e;
        }
    }

    std::vector<Cplx> out(n);
    for (std::uint32_t j = 0; j < n; ++j) {
        Cplx sum = 0;
        for (std::uint32_t k = 0; k < n; ++k) {
            sum += o[k] * std::polar(1.0L, 2 * PI * static_cast<long double>(j * k % n) / n);
        }
        out[j] = sum;
    }
    return out;
}

// A reproducible signal in [-1, 1): a few partials plus noise from a small LCG.
std::vector<double> signal(std::uint32_t n, std::uint32_t seed) {
    std::vector<double> x(n);
    std::uint32_t state = seed;
    for (std::uint32_t i = 0; i < n; ++i) {
        state = state * 1664525u + 1013904223u;
        const double noise = static_cast<double>(state >> 8) / 16777216.0 - 0.5;
        const double t = static_cast<double>(i) / n;
        x[i] = 0.4 * std::sin(2 * M_PI * 3 * t + seed) + 0.2 * std::cos(2 * M_PI * 7 * t) +
               0.3 * noise;
    }
    return x;
}

struct ReferenceCase {
    const char *name;
    std::uint32_t n;
    std::int32_t bands;
    std::int32_t normalize;
};

void PrintTo(const ReferenceCase &c, std::ostream *os) {
    *os << c.name;
}

class VocodeWindowReference : public testing::TestWithParam<ReferenceCase> {};

TEST_P(VocodeWindowReference, MatchesDirectDft) {
    const ReferenceCase &c = GetParam();
    std::vector<double> modulator = signal(c.n, 11);
    std::vector<double> carrier = signal(c.n, 29);
    Window w = run_window(c.n, c.bands, c.normalize, modulator, carrier);
    std::vector<Cplx> expected = reference_window(c.n, static_cast<std::uint32_t>(c.bands),
                                                  c.normalize != 0, modulator, carrier);
    for (std::uint32_t j = 0; j < c.n; ++j) {
        EXPECT_NEAR(w.output[j].re, static_cast<double>(expected[j].real()), 1e-12) << j;
        EXPECT_NEAR(w.output[j].im, static_cast<double>(expected[j].imag()), 1e-12) << j;
    }
}

const ReferenceCase reference_cases[] = {
    {"N2B1", 2, 1, 1},        {"N4B2", 4, 2, 1},
    {"N16B1", 16, 1, 1},      {"N16B3", 16, 3, 1},
    {"N16B8", 16, 8, 1},      {"N16B3Plain", 16, 3, 0},
    {"N16B8Plain", 16, 8, 0}, {"N64B5", 64, 5, 1},
    {"N256B16", 256, 16, 1},  {"N256B64Plain", 256, 64, 0},
    {"N512B7", 512, 7, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, VocodeWindowReference, testing::ValuesIn(reference_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(VocodeWindow, TwoSamplesOneBandWorkedByHand) {
    // M[0] = (0.5 + 0.25) / 2 = 0.375. C = ((0.8 + 0.2) / 2, (0.8 - 0.2) / 2) = (0.5, 0.3);
    // e = 0.5 + 0.3 = 0.8. O = 0.375 / 0.8 * C, and the inverse gives 0.46875 * (0.8, 0.2).
    Window w = run_window(2, 1, 1, {0.5, 0.25}, {0.8, 0.2});
    EXPECT_NEAR(w.output[0].re, 0.375, 1e-15);
    EXPECT_NEAR(w.output[1].re, 0.09375, 1e-15);
    EXPECT_NEAR(w.output[0].im, 0.0, 1e-15);
    EXPECT_NEAR(w.output[1].im, 0.0, 1e-15);
}

TEST(VocodeWindow, OneBandScalesTheWholeCarrier) {
    // A single band: every bin gets m / e, so the window is the carrier times that factor, m the
    // sum of all lower amplitudes and e the sum of all carrier magnitudes.
    const std::uint32_t n = 32;
    std::vector<double> modulator = signal(n, 3);
    std::vector<double> carrier = signal(n, 5);
    Window w = run_window(n, 1, 1, modulator, carrier);
    std::vector<Cplx> x = dft(modulator);
    long double m = x[0].real() / n;
    for (std::uint32_t k = 1; k < n / 2; ++k) {
        m += std::abs(x[k]) / (n / 2);
    }
    long double e = 0;
    for (const Cplx &z : dft(carrier)) {
        e += std::abs(z) / n;
    }
    for (std::uint32_t j = 0; j < n; ++j) {
        EXPECT_NEAR(w.output[j].re, static_cast<double>(m / e) * carrier[j], 1e-13) << j;
    }
}

// A silent input gives a window of exact zeros, written over whatever the output held (7.0).
struct SilentCase {
    const char *name;
    bool silent_modulator; // else the carrier is silent
    std::int32_t bands;
    std::int32_t normalize;
};

void PrintTo(const SilentCase &c, std::ostream *os) {
    *os << c.name;
}

class VocodeWindowSilent : public testing::TestWithParam<SilentCase> {};

TEST_P(VocodeWindowSilent, GivesZerosInEveryBin) {
    const SilentCase &c = GetParam();
    const std::uint32_t n = 16;
    const std::vector<double> silent(n, 0.0);
    Window w = c.silent_modulator ? run_window(n, c.bands, c.normalize, silent, signal(n, 9))
                                  : run_window(n, c.bands, c.normalize, signal(n, 4), silent);
    for (std::uint32_t j = 0; j < n; ++j) {
        EXPECT_EQ(w.output[j].re, 0.0) << j;
        EXPECT_EQ(w.output[j].im, 0.0) << j;
    }
}

const SilentCase silent_cases[] = {
    // The partners N-1-k of the lower bins cover the upper half, N/2 included: every bin is
    // written whatever the band count.
    {"ModulatorOneBand", true, 1, 1},
    {"ModulatorThreeBands", true, 3, 1},
    {"ModulatorFiveBands", true, 5, 1},
    {"ModulatorEightBands", true, 8, 1},
    // Every band of a silent carrier has e = 0, replaced by 0.0001: the output is 0, not NaN.
    {"CarrierNormalized", false, 8, 1},
    {"CarrierPlain", false, 3, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, VocodeWindowSilent, testing::ValuesIn(silent_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A job whose count was never derived may hold no band at all: its window is silence, without a
// division by the count or an array sized from a negative one.
TEST(VocodeWindow, NoBandGivesSilence) {
    const std::uint32_t n = 16;
    for (std::int32_t bands : {0, -1, INT32_MIN}) {
        Window w = run_window(n, bands, 1, signal(n, 4), signal(n, 9));
        for (std::uint32_t j = 0; j < n; ++j) {
            EXPECT_EQ(w.output[j].re, 0.0) << bands << " bands, bin " << j;
            EXPECT_EQ(w.output[j].im, 0.0) << bands << " bands, bin " << j;
        }
    }
}

TEST(VocodeWindow, SilentCarrierBandsGiveZerosNotNaN) {
    // Constant inputs: both have energy in bin 0 alone, so bands 1 .. 7 have m = 0 and e = 0,
    // which would give 0 / 0 without the 0.0001. Band 0 (bins 0 and 15) gets the signed mean
    // M[0] = -0.25 times C[0] / |C[0]|: the window is -0.25 throughout.
    const std::uint32_t n = 16;
    Window w = run_window(n, 8, 1, std::vector<double>(n, -0.25), std::vector<double>(n, 0.5));
    for (std::uint32_t j = 0; j < n; ++j) {
        ASSERT_TRUE(std::isfinite(w.output[j].re) && std::isfinite(w.output[j].im)) << j;
        EXPECT_NEAR(w.output[j].re, -0.25, 1e-12) << j;
    }
}

TEST(VocodeWindow, NegativeMeanInvertsTheCarrier) {
    // A constant modulator of -0.5 has M[0] = -0.5 and no other amplitude; one band without
    // normalize scales the carrier by m = -0.5.
    const std::uint32_t n = 16;
    std::vector<double> carrier = signal(n, 6);
    Window w = run_window(n, 1, 0, std::vector<double>(n, -0.5), carrier);
    for (std::uint32_t j = 0; j < n; ++j) {
        EXPECT_NEAR(w.output[j].re, -0.5 * carrier[j], 1e-15) << j;
    }
}

TEST(VocodeWindow, NegativeMeanInNarrowBandZeroInvertsThatBand) {
    // With eight one-bin bands, band 0 is bin 0 (partner 15) alone and its level the signed
    // mean. A constant modulator of -0.25 on a carrier of 0.5 plus a cosine at bin 2: band 0
    // gives -0.25 * 0.5 / 0.5, and the carrier's cosine gets no modulator level.
    const std::uint32_t n = 16;
    std::vector<double> carrier(n);
    for (std::uint32_t j = 0; j < n; ++j) {
        carrier[j] = 0.5 + 0.3 * std::cos(2 * M_PI * 2 * j / n);
    }
    std::vector<double> modulator(n, -0.25);
    Window w = run_window(n, 8, 1, modulator, carrier);
    std::vector<Cplx> expected = reference_window(n, 8, true, modulator, carrier);
    for (std::uint32_t j = 0; j < n; ++j) {
        EXPECT_NEAR(w.output[j].re, -0.25, 1e-12) << j;
        EXPECT_NEAR(w.output[j].re, static_cast<double>(expected[j].real()), 1e-12) << j;
    }
}

TEST(VocodeWindow, LastBandTakesTheRemainderAndBinHalfN) {
    // N = 16, B = 3: bands 0-1, 2-3, 4-7. A modulator cosine at bin 6 (band 2) and a carrier
    // cosine at bin 8 (= N/2, partner of bin 7): bin 8 lies in the last band, so the output is
    // the carrier's bin 8 scaled by the modulator's level 0.4 / |C[8]| with normalize.
    const std::uint32_t n = 16;
    std::vector<double> modulator(n);
    std::vector<double> carrier(n);
    for (std::uint32_t j = 0; j < n; ++j) {
        modulator[j] = 0.4 * std::cos(2 * M_PI * 6 * j / n);
        carrier[j] = (j % 2 == 0) ? 0.3 : -0.3;
    }
    Window w = run_window(n, 3, 1, modulator, carrier);
    for (std::uint32_t j = 0; j < n; ++j) {
        EXPECT_NEAR(w.output[j].re, (j % 2 == 0) ? 0.4 : -0.4, 1e-9) << j;
    }
}

TEST(VocodeWindow, CarrierBinOutsideTheModulatorsBandsIsSilenced) {
    // N = 16, B = 8 with one bin per band: a carrier at bin 3 and a modulator at bin 5 share no
    // band, so the output is (near) silent. Without normalize, because normalizing would lift
    // the carrier's rounding residue in band 5 to the modulator's level.
    const std::uint32_t n = 16;
    std::vector<double> modulator(n);
    std::vector<double> carrier(n);
    for (std::uint32_t j = 0; j < n; ++j) {
        modulator[j] = 0.5 * std::cos(2 * M_PI * 5 * j / n);
        carrier[j] = 0.5 * std::cos(2 * M_PI * 3 * j / n);
    }
    Window w = run_window(n, 8, 0, modulator, carrier);
    for (std::uint32_t j = 0; j < n; ++j) {
        EXPECT_NEAR(w.output[j].re, 0.0, 1e-15) << j;
    }
}

} // namespace
