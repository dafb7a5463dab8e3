// The single-precision transforms of real windows against the double-precision complex transform
// of the same values, on every path this processor runs, and the paths against each other.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "butterflies.h"
#include "fft.h"

namespace {

// The smallest size, every odd power of two up to 2^15 and a few even ones.
const int real_sizes[] = {2, 4, 8, 16, 32, 64, 128, 512, 1024, 2048, 8192, 32768};

using RealParam = std::tuple<FftPath, int>;

class RealFftPaths : public testing::TestWithParam<RealParam> {
protected:
    void SetUp() override {
        if (!fft_path_supported(path())) {
            GTEST_SKIP() << "the path is not supported by this processor";
        }
    }
    FftPath path() const { return std::get<0>(GetParam()); }
    int size() const { return std::get<1>(GetParam()); }
    // Single precision's rounding, two units in the last place of the values' norm per stage
    // (log2(n) - 1 stages and the split); a wrong twiddle or partner bin is off by the norm itself.
    double tolerance(double norm) const {
        return 2.0 * FLT_EPSILON * (std::log2(static_cast<double>(size())) + 1.0) * norm;
    }
};

std::vector<float> random_floats(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> values(count);
    for (float &v : values) {
        v = uniform(random);
    }
    return values;
}

bool same_bits(const void *a, const void *b, std::size_t bytes) {
    return std::memcmp(a, b, bytes) == 0;
}

TEST_P(RealFftPaths, ForwardIsTheLowerHalfOfTheComplexTransform) {
    const int n = size();
    const std::size_t h = static_cast<std::size_t>(n) / 2;
    const std::vector<float> x =
        random_floats(static_cast<std::size_t>(n), static_cast<unsigned>(n));
    const FftRealTables tables = fft_make_real_tables(n);
    std::vector<ComplexF> spectrum(h + 1);
    fft_real_forward_path(path(), x.data(), spectrum.data(), n, tables);

    std::vector<Complex> expected(static_cast<std::size_t>(n));
    double norm = 0.0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        expected[i] = Complex{x[i], 0.0};
        norm += static_cast<double>(x[i]) * x[i];
    }
    norm = std::sqrt(norm);
    fft_forward(expected.data(), n, nullptr);
    double largest = 0.0;
    for (std::size_t k = 0; k <= h; ++k) {
        largest = std::max(
            largest, std::hypot(spectrum[k].re - expected[k].re, spectrum[k].im - expected[k].im));
    }
    EXPECT_LE(largest, tolerance(norm));
    // Bins 0 and n/2 of a real signal are real.
    EXPECT_EQ(spectrum[0].im, 0.0f);
    EXPECT_EQ(spectrum[h].im, 0.0f);

    if (path() != FftPath::Baseline) {
        std::vector<ComplexF> baseline(h + 1);
        fft_real_forward_path(FftPath::Baseline, x.data(), baseline.data(), n, tables);
        EXPECT_TRUE(
            same_bits(spectrum.data(), baseline.data(), spectrum.size() * sizeof(ComplexF)));
    }
}

TEST_P(RealFftPaths, InverseIsTheComplexInverseOfTheHermitianSpectrum) {
    const int n = size();
    const std::size_t h = static_cast<std::size_t>(n) / 2;
    // Imaginary parts at bins 0 and n/2 as well: the transform takes them as 0.
    const std::vector<float> parts = random_floats(2 * (h + 1), static_cast<unsigned>(3 * n + 1));
    std::vector<ComplexF> given(h + 1);
    std::memcpy(given.data(), parts.data(), parts.size() * sizeof(float));

    std::vector<Complex> expected(static_cast<std::size_t>(n));
    for (std::size_t k = 0; k <= h; ++k) {
        const bool own_partner = k == 0 || k == h;
        expected[k] = Complex{given[k].re, own_partner ? 0.0 : given[k].im};
        if (!own_partner) {
            expected[static_cast<std::size_t>(n) - k] = Complex{given[k].re, -given[k].im};
        }
    }
    double norm = 0.0;
    for (const Complex &z : expected) {
        norm += z.re * z.re + z.im * z.im;
    }
    norm = std::sqrt(norm);
    fft_inverse(expected.data(), n, nullptr);

    const FftRealTables tables = fft_make_real_tables(n);
    std::vector<ComplexF> spectrum = given;
    std::vector<float> x(static_cast<std::size_t>(n));
    fft_real_inverse_path(path(), spectrum.data(), x.data(), n, tables);
    double largest = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        largest = std::max(largest, std::fabs(x[i] - expected[i].re));
    }
    EXPECT_LE(largest, tolerance(norm));

    if (path() != FftPath::Baseline) {
        std::vector<ComplexF> again = given;
        std::vector<float> baseline(x.size());
        fft_real_inverse_path(FftPath::Baseline, again.data(), baseline.data(), n, tables);
        EXPECT_TRUE(same_bits(x.data(), baseline.data(), x.size() * sizeof(float)));
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, RealFftPaths,
                         testing::Combine(testing::Values(FftPath::Baseline, FftPath::Avx2),
                                          testing::ValuesIn(real_sizes)),
                         [](const testing::TestParamInfo<RealParam> &info) {
                             return std::string(std::get<0>(info.param) == FftPath::Avx2
                                                    ? "avx2_"
                                                    : "baseline_") +
                                    std::to_string(std::get<1>(info.param));
                         });

} // namespace
