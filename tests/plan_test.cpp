// What settings come to at a rate, worked out by hand: the window and its overlap, the bands and
// their edges, the analysis weights, the faults that keep settings from a plan, and the working
// memory a run of a plan holds.
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plan.h"
#include "test_support.h"

namespace {

struct PlanSettings {
    std::uint32_t rate;
    std::uint32_t window_ms;
    std::uint32_t overlap;
    std::int32_t bands;
    std::int32_t spacing;
    double low_hz;
    double high_hz;
};

struct PlanSizes {
    std::uint32_t n;
    std::uint32_t v;
    std::uint32_t b;
    bool classic;
};

struct PlanCase {
    const char *name;
    PlanSettings given;
    PlanSizes sizes;
    std::vector<std::uint32_t> edges; // empty: the range holds no bin
};

void PrintTo(const PlanCase &c, std::ostream *out) {
    *out << c.name;
}

constexpr std::int32_t LINEAR = VOCODE_SPACING_LINEAR;
constexpr std::int32_t LOG = VOCODE_SPACING_LOG;

// At 8000 Hz and 67 ms, q = 536 and N = 512: bin k lies at k * 15.625 Hz, and the lower half is
// bins 0 .. 255.
const PlanCase plan_cases[] = {
    // Equal widths of 256 / 4 bins.
    {"Classic", {8000, 67, 50, 4, LINEAR, 0, 0}, {512, 256, 4, true}, {0, 64, 128, 192, 256}},
    // q = 44: N = 32, 16 lower bins; widths of 16 / 5 = 3, the last band the remaining 4.
    {"ClassicRemainder", {44100, 1, 50, 5, LINEAR, 0, 0}, {32, 16, 5, true}, {0, 3, 6, 9, 12, 16}},
    // q = 8: N = 8, its 4 lower bins one band each.
    {"BandsLoweredToHalfTheWindow",
     {8000, 1, 50, 64, LINEAR, 0, 0},
     {8, 4, 4, true},
     {0, 1, 2, 3, 4}},
    // q = 0: the shortest window, N = 2, V = 2 * 75 / 100 = 1, one bin.
    {"RateZero", {0, 67, 75, 16, LINEAR, 0, 0}, {2, 1, 1, true}, {0, 1}},
    // q = 24000: N = 16384, V = 16384 * 99 / 100 truncated.
    {"WideOverlap",
     {48000, 500, 99, 16, LINEAR, 0, 0},
     {16384, 16220, 16, true},
     {0, 512, 1024, 1536, 2048, 2560, 3072, 3584, 4096, 4608, 5120, 5632, 6144, 6656, 7168, 7680,
      8192}},
    {"NoOverlap", {8000, 67, 0, 1, LINEAR, 0, 0}, {512, 0, 1, true}, {0, 256}},
    // A high end at half the rate or above is the whole half: still classic.
    {"HighEndAtHalfTheRate",
     {8000, 67, 50, 2, LINEAR, 0, 4000},
     {512, 256, 2, true},
     {0, 128, 256}},
    // 1000 and 3000 Hz are bins 64 and 192: 128 bins in 4 bands of 32.
    {"LinearRange",
     {8000, 67, 50, 4, LINEAR, 1000, 3000},
     {512, 256, 4, false},
     {64, 96, 128, 160, 192}},
    // 1000 to 1100 Hz: bins 64 up to 70.4, rounded up to 71: 7 bins, so 7 bands of one.
    {"FewerBinsThanBands",
     {8000, 67, 50, 16, LINEAR, 1000, 1100},
     {512, 256, 7, false},
     {64, 65, 66, 67, 68, 69, 70, 71}},
    // From bin 1 (15.625 Hz) to 4000 Hz, a ratio of 256: edges at 15.625 * 4^b Hz, bins 4^b.
    {"LogWholeHalf", {8000, 67, 50, 4, LOG, 0, 0}, {512, 256, 4, false}, {0, 4, 16, 64, 256}},
    // From 1000 Hz to 4000 Hz: edges at 1000 * 4^(b/4) Hz, 1414.2, 2000 and 2828.4 Hz, which are
    // bins 90.5, 128 and 181.0, rounded up.
    {"LogRange", {8000, 67, 50, 4, LOG, 1000, 0}, {512, 256, 4, false}, {64, 91, 128, 182, 256}},
    // Octaves from bin 1: edges at 15.625 * 2^b Hz, bins 2^b.
    {"LogOctaves",
     {8000, 67, 50, 8, LOG, 0, 0},
     {512, 256, 8, false},
     {0, 2, 4, 8, 16, 32, 64, 128, 256}},
    // Half octaves: bins 2^(b/2) rounded up, 2, 2, 3, 4, 6, 8, 12 ..., where each edge no
    // further than the one before moves a bin past it.
    {"LogNarrowerThanABin",
     {8000, 67, 50, 16, LOG, 0, 0},
     {512, 256, 16, false},
     {0, 2, 3, 4, 5, 6, 8, 12, 16, 23, 32, 46, 64, 91, 128, 182, 256}},
    // 3990 to 3995 Hz both round up to bin 256, past the last lower bin: no bin, no band lowered.
    {"EmptyRange", {8000, 67, 50, 16, LINEAR, 3990, 3995}, {512, 256, 16, false}, {}},
};

class VocoderPlanOf : public testing::TestWithParam<PlanCase> {};

TEST_P(VocoderPlanOf, GivesItsWindowBandsAndEdges) {
    const PlanCase &c = GetParam();
    const std::uint32_t rate = c.given.rate;
    VocoderSettings settings;
    settings.window_ms = c.given.window_ms;
    settings.overlap_percent = c.given.overlap;
    settings.band_count = c.given.bands;
    settings.shaping.band_spacing = c.given.spacing;
    settings.shaping.low_hz = c.given.low_hz;
    settings.shaping.high_hz = c.given.high_hz;
    VocoderPlan plan;
    {
        HookGuard guard; // a report fails the test with its text
        plan = vocode_plan(settings, rate);
    }
    EXPECT_EQ(plan.rate, rate);
    EXPECT_EQ(plan.window_length, c.sizes.n);
    EXPECT_EQ(plan.window_overlap, c.sizes.v);
    EXPECT_EQ(plan.hop(), c.sizes.n - c.sizes.v);
    EXPECT_EQ(plan.band_count, c.sizes.b);
    EXPECT_EQ(vocode_classic_layout(settings.shaping, rate), c.sizes.classic);
    if (c.edges.empty()) {
        EXPECT_EQ(plan.band_first, plan.band_end);
    } else {
        EXPECT_EQ(plan.band_first, c.edges.front());
        EXPECT_EQ(plan.band_end, c.edges.back());
        std::vector<std::uint32_t> edges(std::size_t{plan.band_count} + 1u, 12345u);
        vocode_plan_band_edges(plan, settings.shaping, edges.data());
        EXPECT_EQ(edges, c.edges);
    }

    // Neither the analysis window nor the other settings of the sound move the plan.
    VocoderSettings hann = settings;
    hann.shaping.analysis_window = VOCODE_ANALYSIS_HANN;
    hann.volume = 3.0;
    hann.normalize = false;
    hann.shaping.noise = 0.5;
    VocoderPlan other;
    EXPECT_EQ(vocode_plan_check(hann, rate, other), VocoderPlanFault::none);
    EXPECT_EQ(other.window_length, plan.window_length);
    EXPECT_EQ(other.window_overlap, plan.window_overlap);
    EXPECT_EQ(other.band_count, plan.band_count);
    EXPECT_EQ(other.band_first, plan.band_first);
    EXPECT_EQ(other.band_end, plan.band_end);
}

INSTANTIATE_TEST_SUITE_P(Cases, VocoderPlanOf, testing::ValuesIn(plan_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A plan of no band has one edge, the range's first bin, and divides nothing.
TEST(VocoderPlanEdges, NoBandLeavesTheOneEdgeAtTheRangesStart) {
    for (std::int32_t spacing : {VOCODE_SPACING_LINEAR, VOCODE_SPACING_LOG}) {
        VocoderPlan plan;
        plan.rate = 8000;
        plan.window_length = 512;
        plan.band_first = 64;
        plan.band_end = 192;
        VocoderShaping shaping;
        shaping.band_spacing = spacing;
        shaping.low_hz = 1000;
        shaping.high_hz = 3000;
        std::uint32_t edges[2] = {12345u, 12345u};
        vocode_plan_band_edges(plan, shaping, edges);
        EXPECT_EQ(edges[0], 64u) << spacing;
        EXPECT_EQ(edges[1], 12345u) << spacing << ": written past the one edge";
    }
}

struct FaultCase {
    const char *name;
    std::uint32_t rate;
    std::uint32_t window_ms;
    std::uint32_t overlap;
    std::int32_t bands;
    VocoderPlanFault fault;
    const char *message; // what vocode_plan reports
};

void PrintTo(const FaultCase &c, std::ostream *out) {
    *out << c.name;
}

const FaultCase fault_cases[] = {
    {"NoBand", 8000, 67, 50, 0, VocoderPlanFault::bands,
     "vocode_derive_sizes: a band count of 0 is below 1\n"},
    {"NegativeBands", 8000, 67, 50, -3, VocoderPlanFault::bands,
     "vocode_derive_sizes: a band count of -3 is below 1\n"},
    // The bands are checked first.
    {"NoBandAndWholeOverlap", 8000, 67, 100, 0, VocoderPlanFault::bands,
     "vocode_derive_sizes: a band count of 0 is below 1\n"},
    {"WholeOverlap", 8000, 67, 100, 16, VocoderPlanFault::overlap,
     "vocode_derive_sizes: an overlap of 100 % is not below 100 %\n"},
    {"MoreThanWholeOverlap", 8000, 67, 250, 16, VocoderPlanFault::overlap,
     "vocode_derive_sizes: an overlap of 250 % is not below 100 %\n"},
    // q = 2^31 would make a window of 2^31 samples; q = 2^31 - 1 makes the longest, 2^30.
    {"WindowPastTheLongest", 2147483648u, 1000, 50, 16, VocoderPlanFault::window,
     "vocode_derive_sizes: a window of 1000 ms at 2147483648 Hz exceeds 1073741824 samples\n"},
    {"LongestWindow", 2147483647u, 1000, 50, 16, VocoderPlanFault::none, ""},
};

class VocoderPlanFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(VocoderPlanFaults, AreFoundAndReported) {
    const FaultCase &c = GetParam();
    VocoderSettings settings;
    settings.window_ms = c.window_ms;
    settings.overlap_percent = c.overlap;
    settings.band_count = c.bands;
    VocoderPlan plan;
    EXPECT_EQ(vocode_plan_check(settings, c.rate, plan), c.fault);
    EXPECT_EQ(reported_message([&] { plan = vocode_plan(settings, c.rate); }), c.message);
    if (c.fault == VocoderPlanFault::none) {
        EXPECT_EQ(plan.window_length, VOCODE_MAX_WINDOW_LENGTH);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, VocoderPlanFaults, testing::ValuesIn(fault_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// 1 - cos(2 pi (i + 1/2) / N): for N = 4 the angles are odd multiples of pi / 4.
TEST(VocoderPlanWeights, HannByHand) {
    const double r = std::sqrt(0.5);
    const struct {
        std::uint32_t n;
        std::vector<double> weights;
    } cases[] = {
        {2, {1.0, 1.0}},
        {4, {1.0 - r, 1.0 + r, 1.0 + r, 1.0 - r}},
    };
    for (const auto &c : cases) {
        VocoderPlan plan;
        plan.window_length = c.n;
        std::vector<double> weights(c.n);
        vocode_plan_hann_weights(plan, weights.data());
        for (std::uint32_t i = 0; i < c.n; ++i) {
            EXPECT_NEAR(weights[i], c.weights[i], 1e-15) << c.n << " " << i;
        }
    }
}

// Per thread: the transform's tables 30 N bytes (three doubles and an int a sample, a quarter of
// N swaps of two ints), the spectrum's 15 N + 8 N + 8 N, the window's arrays 42 N (a double, two
// complex, a 16-bit sample); the run: 4 (B + 1) for the edges and 16 N (the weights and four
// 16-bit windows); on several threads, eight tasks a thread of 16-bit inputs and outputs.
TEST(VocoderPlanWorkingBytes, ByHand) {
    VocoderPlan plan;
    plan.window_length = 512;
    plan.window_overlap = 256;
    plan.band_count = 16;
    // 103 * 512 + 16 * 512 + 4 * 17.
    EXPECT_EQ(vocode_plan_working_bytes(plan, 1, 0), 60996u);
    // 4 * 103 * 512 + 16 * 512 + 4 * 17, and tasks of 8 windows: inputs 2 (256 + 8 * 256) = 4608,
    // outputs 8 * 512 = 4096, 4 threads * 8 tasks * 8704 samples * 2 bytes.
    EXPECT_EQ(vocode_plan_working_bytes(plan, 4, 8), 210944u + 8260u + 557056u);
    // The shortest window: 103 * 2 + 16 * 2 + 4 * 2.
    plan.window_length = 2;
    plan.window_overlap = 1;
    plan.band_count = 1;
    EXPECT_EQ(vocode_plan_working_bytes(plan, 1, 0), 246u);
}

} // namespace
