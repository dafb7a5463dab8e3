#include <cstdint>
#include <ostream>

#include <gtest/gtest.h>

#include "test_support.h"
#include "vocoder.h"

namespace {

struct SizeCase {
    std::uint32_t rate;
    std::uint32_t window_ms;
    std::uint32_t overlap;
    std::int32_t bands;
    std::uint32_t n;
    std::uint32_t v;
    std::int32_t b;
};

void PrintTo(const SizeCase &c, std::ostream *out) {
    *out << c.rate << " Hz, " << c.window_ms << " ms, " << c.overlap << " %, " << c.bands
         << " bands";
}

class DeriveSizes : public testing::TestWithParam<SizeCase> {};

TEST_P(DeriveSizes, GivesWindowOverlapAndBands) {
    const SizeCase &c = GetParam();
    VocoderJob job;
    job.modulator_rate = c.rate;
    job.band_count = c.bands;
    vocode_derive_sizes(job, c.window_ms, c.overlap);
    EXPECT_EQ(job.window_length, c.n);
    EXPECT_EQ(job.window_overlap, c.v);
    EXPECT_EQ(job.band_count, c.b);
}

const SizeCase size_cases[] = {
    {8000, 67, 50, 64, 512, 256, 64},
    {22050, 67, 50, 64, 1024, 512, 64},
    {44100, 67, 50, 64, 2048, 1024, 64},
    {48000, 500, 50, 64, 16384, 8192, 64},
    {8000, 1, 50, 64, 8, 4, 4},
    {44100, 1, 50, 64, 32, 16, 16},
    {44100, 67, 50, 16, 2048, 1024, 16}, // lowered only when above N/2
    {44100, 67, 0, 16, 2048, 0, 16},     // overlap 0
    // q = 0, 1, 2, 3 give N = 2; q = 4 gives 4; 1023 gives 512; 1024 gives 1024.
    {0, 67, 50, 16, 2, 1, 1},
    {1000, 1, 50, 16, 2, 1, 1},
    {1000, 1, 33, 16, 2, 0, 1},
    {3000, 1, 50, 16, 2, 1, 1},
    {4000, 1, 50, 16, 4, 2, 2},
    {1023000, 1, 50, 16, 512, 256, 16},
    {1024000, 1, 50, 16, 1024, 512, 16},
    // The product does not wrap at 2^32: 2^31 * 2 / 1000 gives N = 2^22, not 2.
    {2147483648u, 2, 50, 16, 4194304, 2097152, 16},
    {4294967295u, 1, 0, 16, 4194304, 0, 16},
    // A longer window never gives a shorter one: 441 kHz at 9 and 10 seconds.
    {441000, 9000, 50, 16, 2097152, 1048576, 16},
    {441000, 10000, 50, 16, 4194304, 2097152, 16},
    // The largest window: q just below 2^31 at the highest rate a file can give.
    {2147483647, 1000, 99, 16, 1073741824, 1063004405, 16},
};

INSTANTIATE_TEST_SUITE_P(Cases, DeriveSizes, testing::ValuesIn(size_cases));

// Windows beyond the longest the engine runs are refused, not cut to a shorter one.
struct TooLongCase {
    std::uint32_t rate;
    std::uint32_t window_ms;
    const char *message;
};

void PrintTo(const TooLongCase &c, std::ostream *out) {
    *out << c.rate << " Hz, " << c.window_ms << " ms";
}

class DeriveSizesTooLong : public testing::TestWithParam<TooLongCase> {};

TEST_P(DeriveSizesTooLong, IsReported) {
    const TooLongCase &c = GetParam();
    VocoderJob job;
    job.modulator_rate = c.rate;
    EXPECT_EQ(reported_message([&] { vocode_derive_sizes(job, c.window_ms, 50); }), c.message);
    EXPECT_EQ(job.window_length, 0u);
}

const TooLongCase too_long_cases[] = {
    {2147483647, 1001,
     "vocode_derive_sizes: a window of 1001 ms at 2147483647 Hz exceeds 1073741824 samples\n"},
    {2147483647, 10000,
     "vocode_derive_sizes: a window of 10000 ms at 2147483647 Hz exceeds 1073741824 samples\n"},
    {4294967295u, 4294967295u,
     "vocode_derive_sizes: a window of 4294967295 ms at 4294967295 Hz exceeds 1073741824 "
     "samples\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, DeriveSizesTooLong, testing::ValuesIn(too_long_cases));

} // namespace
