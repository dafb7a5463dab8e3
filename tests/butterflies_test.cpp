// The vectorised transforms and the kept spectrum workspace against the plain loops: every bit
// of every result must be the same, on every path this processor runs.
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "butterflies.h"
#include "fft.h"
#include "test_support.h"

namespace {

// Random parts with a sprinkling of values that expose a changed operation: signed zeros,
// subnormals, and parts far apart in magnitude.
std::vector<Complex> awkward_input(int n, unsigned seed) {
    // The seed fixes the whole sequence, so a failure reported for some n comes back with the same
    // data on the next run.
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<Complex> data(static_cast<std::size_t>(n));
    const double specials[] = {0.0,   -0.0,    std::numeric_limits<double>::denorm_min(),
                               1e300, -1e-300, 3.0};
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = {uniform(random), uniform(random)};
        // Each part is replaced on a draw of its own, about one time in seven, so a special value
        // also meets an ordinary one within the same element.
        if (random() % 7 == 0) {
            data[i].re = specials[random() % 6];
        }
        if (random() % 7 == 0) {
            data[i].im = specials[random() % 6];
        }
    }
    return data;
}

bool same_bits(const std::vector<Complex> &a, const std::vector<Complex> &b) {
    // Bytes are compared because == would call 0.0 and -0.0 equal and a NaN unlike itself. The
    // size test comes first, so memcmp stays within both arrays.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Complex)) == 0;
}

// Tables as fft_make_tables gives them, served by the plain loop, and the same with the derived
// layouts for the vectorised butterflies.
struct TablePair {
    FftTables plain;
    FftTables derived;
    // Two separate calls give each member tables of its own, so that what fft_derive_tables does
    // to derived does not reach plain.
    explicit TablePair(int n) : plain(fft_make_tables(n)), derived(fft_make_tables(n)) {
        fft_derive_tables(derived, n);
    }
};

const char *path_name(FftPath path) {
    return path == FftPath::Avx2 ? "avx2" : "baseline";
}

class FftPaths : public testing::TestWithParam<FftPath> {
protected:
    // Running AVX2 instructions on a processor without them would end the whole program, so such a
    // case is skipped here, before the test body starts.
    void SetUp() override {
        if (!fft_path_supported(GetParam())) {
            GTEST_SKIP() << path_name(GetParam()) << " is not supported by this processor";
        }
    }
};

TEST_P(FftPaths, BothDirectionsMatchThePlainLoopBitForBit) {
    for (const bool inverse : {false, true}) {
        for (int n = 1; n <= (1 << 16); n *= 2) {
            TablePair tables(n);
            // The two directions get different data at the same size: n = 8 seeds the forward case
            // with 8 and the inverse one with 3 * 8 + 1 = 25.
            const unsigned seed = static_cast<unsigned>(inverse ? 3 * n + 1 : n);
            const std::vector<Complex> input = awkward_input(n, seed);
            std::vector<Complex> expected = input;
            (inverse ? fft_inverse : fft_forward)(expected.data(), n, &tables.plain);
            std::vector<Complex> actual = input;
            fft_transform_path(GetParam(), actual.data(), n, tables.derived, inverse);
            // The sizes grow, and ASSERT ends the test at the first mismatch, so the n it prints
            // is the smallest failing one of that direction.
            ASSERT_TRUE(same_bits(actual, expected))
                << (inverse ? "inverse" : "forward") << ", n = " << n;
        }
    }
}

TEST_P(FftPaths, SpectrumMatchesTheAllocatingCallBitForBit) {
    // The n real samples are made as n / 2 complex values, so n = 1 would have no element to fill
    // and the loop starts at 2.
    for (int n = 2; n <= (1 << 16); n *= 2) {
        const FftSpectrumWorkspace workspace = fft_make_spectrum_workspace(n);
        const std::vector<Complex> parts = awkward_input(n / 2, static_cast<unsigned>(5 * n));
        std::vector<double> expected(static_cast<std::size_t>(n));
        std::memcpy(expected.data(), parts.data(), expected.size() * sizeof(double));
        // The copy is taken before the allocating call, which overwrites its input with the
        // amplitudes.
        std::vector<double> actual = expected;
        fft_magnitude_spectrum(expected.data(), n);
        fft_spectrum_path(GetParam(), actual.data(), n, workspace);
        // All n doubles are compared, so the two calls must also agree on what they leave behind
        // the last amplitude.
        ASSERT_EQ(std::memcmp(actual.data(), expected.data(), actual.size() * sizeof(double)), 0)
            << "n = " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, FftPaths, testing::Values(FftPath::Baseline, FftPath::Avx2),
                         [](const testing::TestParamInfo<FftPath> &info) {
                             return std::string(path_name(info.param));
                         });

TEST(FftDeriveTables, LeavesTheThreeTablesAsTheyWere) {
    const int n = 64;
    FftTables tables = fft_make_tables(n);
    // A second, untouched set serves as the reference. This rests on fft_make_tables giving the
    // same values each time for the same n.
    const FftTables fresh = fft_make_tables(n);
    fft_derive_tables(tables, n);
    EXPECT_EQ(std::memcmp(tables.cos_table.get(), fresh.cos_table.get(), n * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(tables.sin_table.get(), fresh.sin_table.get(), n * sizeof(double)), 0);
    EXPECT_EQ(
        std::memcmp(tables.bitrev_table.get(), fresh.bitrev_table.get(), n * sizeof(std::int32_t)),
        0);
}

TEST(FftDeriveTables, TransformsThroughThePublicCallsMatchThePlainLoop) {
    const int n = 2048;
    TablePair tables(n);
    const std::vector<double> sin_before(tables.derived.sin_table.get(),
                                         tables.derived.sin_table.get() + n);
    const std::vector<Complex> input = awkward_input(n, 11u);
    std::vector<Complex> expected = input;
    std::vector<Complex> actual = input;
    fft_forward(expected.data(), n, &tables.plain);
    fft_forward(actual.data(), n, &tables.derived);
    EXPECT_TRUE(same_bits(actual, expected));
    // The inverse starts from the forward results, so it is tried on spectra instead of random
    // values. If the forward results differed, this comparison would fail as well.
    fft_inverse(expected.data(), n, &tables.plain);
    fft_inverse(actual.data(), n, &tables.derived);
    EXPECT_TRUE(same_bits(actual, expected));
    // The sine table still equals the copy made before the transforms, so neither call on the
    // derived tables wrote to it.
    EXPECT_EQ(std::memcmp(tables.derived.sin_table.get(), sin_before.data(), n * sizeof(double)),
              0);
}

TEST(FftDeriveTables, ReportsExhaustedMemory) {
    FftTables tables = fft_make_tables(16);
    const std::string message = reported_message([&] {
        // The failing allocator goes in after the tables are built, so the failure falls on an
        // allocation made while deriving.
        checked_malloc_allocator = [](std::size_t) -> void * { return nullptr; };
        fft_derive_tables(tables, 16);
    });
    // The allocator is a global, so it is put back before the check. Otherwise later tests in this
    // program would run out of memory too.
    checked_malloc_allocator = std::malloc;
    EXPECT_EQ(message, "malloc: out of memory\n");
}

TEST(FftSpectrumWorkspace, GivesTheSameAmplitudesAsTheAllocatingCall) {
    for (int n = 2; n <= (1 << 16); n *= 2) {
        const FftSpectrumWorkspace workspace = fft_make_spectrum_workspace(n);
        // The workspace is used twice, so nothing of one call leaks into the next.
        for (unsigned seed : {1u, 2u}) {
            // The factor keeps the two inputs of one size apart: n = 2 gives the seeds 979 and
            // 1956.
            const std::vector<Complex> parts = awkward_input(n / 2, seed * 977u + n);
            std::vector<double> expected(static_cast<std::size_t>(n));
            std::memcpy(expected.data(), parts.data(), expected.size() * sizeof(double));
            std::vector<double> actual = expected;
            fft_magnitude_spectrum(expected.data(), n);
            fft_magnitude_spectrum(actual.data(), n, workspace);
            ASSERT_EQ(std::memcmp(actual.data(), expected.data(), actual.size() * sizeof(double)),
                      0)
                << "n = " << n << ", seed " << seed;
        }
    }
}

} // namespace
