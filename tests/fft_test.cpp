/*
 * Checks an in-place FFT, its tables, its integer helpers and a magnitude spectrum against
 * hand-worked values and a slow reference sum. Tests on random input keep a copy, because the
 * transforms overwrite their argument, and then compare the result with direct_dft, with the
 * scaled input or, bit for bit, with a second run. Parameterised suites take their cases from
 * constant arrays, with PrintTo and the name helpers making failures readable. The tests at the
 * end share one counter and the global checked_malloc_allocator, so each allocator change must
 * stay within the life of an AllocatorGuard.
 */
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fft.h"
#include "test_support.h"

namespace {

// Test names from integers: ("Of", 12) gives Of12, ("Base", -2, "Exp", 3) BaseMinus2Exp3.
std::string number_name(const char *prefix, long long value) {
    // GoogleTest accepts only letters, digits and underscores in a generated name, hence Minus in
    // place of a sign. Negating as long long keeps INT_MIN representable: it becomes
    // Minus2147483648. A longer prefix would be cut at 47 characters, not overrun.
    char name[48];
    std::snprintf(name, sizeof name, value < 0 ? "%sMinus%lld" : "%s%lld", prefix,
                  value < 0 ? -value : value);
    return name;
}

std::string pair_name(const char *first, long long a, const char *second, long long b) {
    // Names must be unique within a suite, so the two numbers together have to tell its cases
    // apart. An unsigned 32-bit value passes through long long unchanged, so 0x80000000 gives
    // 2147483648 without a sign.
    return number_name(first, a).append(number_name(second, b));
}

// Uniform values in [-1, 1) from a fixed seed, so every run sees the same data.
std::vector<Complex> random_complex(int n, unsigned seed) {
    std::mt19937 generator(seed);
    // The standard fixes the output of mt19937 but not that of the distribution, so the data
    // repeat exactly with one standard library but may differ between two.
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::vector<Complex> data(static_cast<std::size_t>(n));
    for (Complex &z : data) {
        // Real part first, then imaginary: the order of the draws is part of what the seed
        // determines.
        z.re = value(generator);
        z.im = value(generator);
    }
    return data;
}

// The transform straight from its sum, in long double with the true 2 pi; sign is -1 for the
// forward and +1 for the inverse direction.
std::vector<Complex> direct_dft(const std::vector<Complex> &x, int sign) {
    // The largest product j * k in these tests is 4095 * 4095, about 16.8 million, which fits even
    // a 32-bit long.
    const auto n = static_cast<long>(x.size());
    const long double two_pi = 2.0L * std::numbers::pi_v<long double>;
    std::vector<long double> cosines(x.size());
    std::vector<long double> sines(x.size());
    for (long i = 0; i < n; ++i) {
        cosines[i] = std::cos(two_pi * i / n);
        // The direction is folded into the sines here, so the summation below is the same code for
        // forward and inverse.
        sines[i] = sign * std::sin(two_pi * i / n);
    }
    std::vector<Complex> result(x.size());
    for (long k = 0; k < n; ++k) {
        long double re = 0.0L;
        long double im = 0.0L;
        for (long j = 0; j < n; ++j) {
            // The angle of j k is that of j k mod n.
            const long double c = cosines[(j * k) % n];
            const long double s = sines[(j * k) % n];
            // The complex product (a + ib)(c + is) has real part ac - bs and imaginary part as +
            // bc. Both sums stay in long double until the bin is complete, so rounding to double
            // happens once per bin.
            re += x[j].re * c - x[j].im * s;
            im += x[j].re * s + x[j].im * c;
        }
        result[k] = {static_cast<double>(re), static_cast<double>(im)};
    }
    return result;
}

// Gives the largest absolute difference over all real and imaginary parts taken separately, not
// the modulus of the complex difference. The loop runs over the length of a, so b must be at least
// as long.
double max_difference(const std::vector<Complex> &a, const std::vector<Complex> &b) {
    double worst = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        worst = std::max(worst, std::abs(a[i].re - b[i].re));
        worst = std::max(worst, std::abs(a[i].im - b[i].im));
    }
    return worst;
}

// Comparing bytes is stricter than comparing doubles: +0 and -0 are equal as numbers but differ
// here. The sizes are compared first, so memcmp never reads past the shorter vector.
bool same_bits(const std::vector<Complex> &a, const std::vector<Complex> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Complex)) == 0;
}

// Takes a snapshot that later writes to the table cannot reach. The table must hold at least n
// entries.
std::vector<double> copy_of(const MallocPtr<double> &table, int n) {
    return std::vector<double>(table.get(), table.get() + n);
}

} // namespace

// ---- Tables -------------------------------------------------------------------------------

TEST(FftMakeTables, SizeOneHoldsTheZeroAngle) {
    FftTables tables = fft_make_tables(1);
    EXPECT_EQ(tables.cos_table.get()[0], 1.0);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(tables.sin_table.get()[0]), 0u); // +0, not -0
    EXPECT_EQ(tables.bitrev_table.get()[0], 0);
}

TEST(FftMakeTables, SizeFourHasTinyNonZeroEntriesAtQuarterAndHalfTurns) {
    FftTables tables = fft_make_tables(4);
    const double *c = tables.cos_table.get();
    const double *s = tables.sin_table.get();
    // Where a cosine or sine is at its peak, a small angle error e changes it only by about e * e
    // / 2, far below double precision, so these entries are exact. At the zero crossings the error
    // shows in full, which is why the entries below need a tolerance.
    EXPECT_EQ(c[0], 1.0);
    EXPECT_EQ(s[0], 0.0);
    EXPECT_EQ(s[1], 1.0);
    EXPECT_EQ(c[2], -1.0);
    EXPECT_EQ(s[3], -1.0);
    // FFT_TWO_PI lies below 2 pi, so these angles fall just short of the quarter turns.
    EXPECT_NEAR(c[1], 4.9e-15, 0.05e-15);
    EXPECT_NEAR(s[2], 9.9e-15, 0.05e-15);
    // The shortfall grows with the angle: about 4.9e-15 at one quarter turn, 9.9e-15 at two and
    // 1.47e-14 at three. Just before three quarter turns the cosine is still negative, hence the
    // sign.
    EXPECT_NEAR(c[3], -1.5e-14 + 0.03e-14, 0.05e-14);
    const std::int32_t bitrev[] = {0, 2, 1, 3};
    EXPECT_EQ(std::memcmp(tables.bitrev_table.get(), bitrev, sizeof bitrev), 0);
}

TEST(FftMakeTables, SizeEightBitReversal) {
    FftTables tables = fft_make_tables(8);
    // With three bits, index 3 is 011 and reverses to 110, which is 6. Indices such as 2 (010) and
    // 5 (101) read the same both ways and map to themselves.
    const std::int32_t expected[] = {0, 4, 2, 6, 1, 5, 3, 7};
    EXPECT_EQ(std::memcmp(tables.bitrev_table.get(), expected, sizeof expected), 0);
}

TEST(FftMakeTables, EntriesAreCosineAndSineOfTheTableAngle) {
    const int n = 1024;
    FftTables tables = fft_make_tables(n);
    for (int i = 0; i < n; ++i) {
        // The cast comes after the division, so the angle is the one the expression itself yields,
        // and only the cosine and sine are then evaluated in long double. Casting earlier would
        // test a slightly different angle.
        const long double theta = static_cast<long double>((i * FFT_TWO_PI) / n);
        ASSERT_NEAR(tables.cos_table.get()[i], std::cos(theta), 2e-16) << i;
        ASSERT_NEAR(tables.sin_table.get()[i], std::sin(theta), 2e-16) << i;
        // 1024 is 2 to the power 10, so each index has ten bits to reverse.
        ASSERT_EQ(tables.bitrev_table.get()[i], fft_bit_reverse(static_cast<std::uint32_t>(i), 10));
    }
}

// ---- Forward and inverse by hand ----------------------------------------------------------

TEST(FftForward, SizeOneLeavesTheElement) {
    Complex z[] = {{-2.5, 0.75}};
    fft_forward(z, 1, nullptr);
    EXPECT_EQ(z[0].re, -2.5);
    EXPECT_EQ(z[0].im, 0.75);
    // The inverse does not divide by n, and with n = 1 there is nothing to tell the two directions
    // apart.
    fft_inverse(z, 1, nullptr);
    EXPECT_EQ(z[0].re, -2.5);
    EXPECT_EQ(z[0].im, 0.75);
}

TEST(FftForward, SizeTwoIsSumAndDifference) {
    Complex forward[] = {{3.0, -1.0}, {0.5, 4.0}};
    fft_forward(forward, 2, nullptr);
    // All inputs, sums and differences here are exact in binary, so no tolerance is needed: 3.0 +
    // 0.5 is 3.5 and -1.0 - 4.0 is -5.0.
    EXPECT_EQ(forward[0].re, 3.5);
    EXPECT_EQ(forward[0].im, 3.0);
    EXPECT_EQ(forward[1].re, 2.5);
    EXPECT_EQ(forward[1].im, -5.0);

    Complex inverse[] = {{3.0, -1.0}, {0.5, 4.0}};
    fft_inverse(inverse, 2, nullptr);
    // At size two the exponent's angle is zero or half a turn, and the sign of half a turn makes
    // no difference, so both directions must give the same bits.
    EXPECT_EQ(std::memcmp(inverse, forward, sizeof forward), 0);
}

TEST(FftForward, WorkedExampleSizeFour) {
    FftTables tables = fft_make_tables(4);
    // The expected bins are built from the table's own entries, which lets the comparisons below
    // be exact although the cosine is not quite zero.
    const double c1 = tables.cos_table.get()[1];
    const double s1 = tables.sin_table.get()[1];
    // A single one at index 1 makes bin k equal to the k-th power of the forward twiddle, so the
    // output reads the twiddles back directly.
    Complex z[] = {{0, 0}, {1, 0}, {0, 0}, {0, 0}};
    fft_forward(z, 4, &tables);
    // (1, -i, -1, i), with the tiny cosine of the not-quite quarter turn left in X[1] and X[3].
    EXPECT_EQ(z[0].re, 1.0);
    EXPECT_EQ(z[0].im, 0.0);
    EXPECT_EQ(z[1].re, c1);
    EXPECT_EQ(z[1].im, -s1);
    EXPECT_EQ(z[2].re, -1.0);
    EXPECT_EQ(z[2].im, 0.0);
    EXPECT_EQ(z[3].re, -c1);
    EXPECT_EQ(z[3].im, s1);
    // A transform that replaced the quarter-turn twiddle by an exact -i would give zero here. The
    // bounds that follow make sure that what remains is only the small angle shortfall.
    EXPECT_NE(z[1].re, 0.0);
    EXPECT_LT(std::abs(z[1].re), 1e-14);
    EXPECT_LT(std::abs(z[3].re), 1e-14);
    EXPECT_EQ(s1, 1.0);
}

TEST(FftForward, ImpulseGivesAllOnes) {
    for (int n : {1, 2, 8, 64, 1024}) {
        // With everything but element 0 at zero, the twiddles multiply only zeros, so each bin is
        // exactly 1 at any size and no rounding can be excused.
        std::vector<Complex> z(static_cast<std::size_t>(n), Complex{0.0, 0.0});
        z[0].re = 1.0;
        fft_forward(z.data(), n, nullptr);
        for (int k = 0; k < n; ++k) {
            ASSERT_EQ(z[k].re, 1.0) << "n " << n << " k " << k;
            ASSERT_EQ(z[k].im, 0.0) << "n " << n << " k " << k;
        }
    }
}

// ---- Against the direct sum, all powers of two up to 4096 ---------------------------------

class FftSizes : public testing::TestWithParam<int> {};

// The reference uses the true 2 pi; the transform's angles fall short by the FFT_TWO_PI
// deficit (relative 3e-15), an error that grows with n, besides rounding over log2 n stages.
// For inputs in [-1, 1) the largest errors seen are 8e-15 at n = 4, 1.3e-13 at 32 and 5.5e-12
// at 4096; this bound keeps a margin of at least three and is far below a wrong twiddle's error.
double dft_tolerance(int n) {
    // At n = 32 this gives 6 * (2e-14 + 6.4e-14), about 5e-13, against the 1.3e-13 quoted above.
    // The + 1 keeps the bound above zero at n = 1, where the logarithm is 0.
    return (fft_log2(n) + 1) * (2e-14 + 2e-15 * n);
}

// The two directions: the transform, the sign of the direct sum's exponent, a seed of its own.
struct Direction {
    const char *name;
    void (*transform)(Complex *, int, FftTables *);
    int sign;
    unsigned seed;
};

// The sign must agree with the function beside it: direct_dft uses it as the sign of the exponent,
// and the test with absent tables picks its seed by it.
const Direction directions[] = {{"forward", fft_forward, -1, 17u},
                                {"inverse", fft_inverse, +1, 29u}};

TEST_P(FftSizes, BothDirectionsMatchTheDirectSum) {
    const int n = GetParam();
    for (const Direction &d : directions) {
        const std::vector<Complex> x = random_complex(n, d.seed + static_cast<unsigned>(n));
        std::vector<Complex> z = x;
        FftTables tables = fft_make_tables(n);
        d.transform(z.data(), n, &tables);
        EXPECT_LE(max_difference(z, direct_dft(x, d.sign)), dft_tolerance(n)) << d.name;
    }
}

TEST_P(FftSizes, InverseOfForwardIsNTimesInputAndNormalizeUndoesIt) {
    const int n = GetParam();
    const std::vector<Complex> x = random_complex(n, 41u + static_cast<unsigned>(n));
    std::vector<Complex> z = x;
    FftTables tables = fft_make_tables(n);
    fft_forward(z.data(), n, &tables);
    fft_inverse(z.data(), n, &tables);
    std::vector<Complex> scaled = x;
    for (Complex &v : scaled) {
        v.re *= n;
        v.im *= n;
    }
    // The values are n times the input, so the permitted error is scaled by n too: about 2.1e-11
    // at n = 4096. After fft_normalize the same bound without n applies, about 5.2e-15.
    EXPECT_LE(max_difference(z, scaled), 4e-16 * n * (fft_log2(n) + 1));
    fft_normalize(z.data(), n);
    EXPECT_LE(max_difference(z, x), 4e-16 * (fft_log2(n) + 1));
}

// The direct sum takes n * n products, about 16.8 million per direction at 4096, so larger sizes
// would soon dominate the running time.
INSTANTIATE_TEST_SUITE_P(PowersOfTwo, FftSizes,
                         testing::Values(1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096));

// ---- The caller's tables ------------------------------------------------------------------

TEST(FftInverse, RestoresTheSineTableBitForBit) {
    const int n = 16;
    FftTables tables = fft_make_tables(n);
    // Entries at n/2 and above are never read; a negative zero there shows that the restore
    // keeps signed zeros.
    tables.sin_table.get()[n - 1] = -0.0;
    // The snapshot must come after the negative zero is planted, or the comparison below would
    // fail on that entry.
    const std::vector<double> before = copy_of(tables.sin_table, n);
    std::vector<Complex> z = random_complex(n, 3u);
    fft_inverse(z.data(), n, &tables);
    EXPECT_EQ(std::memcmp(tables.sin_table.get(), before.data(), n * sizeof(double)), 0);
    // The check above only says that nothing changed; this one fixes the first entry as +0
    // outright. Negating +0 once gives -0, which an ordinary comparison with 0.0 would let
    // through.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(tables.sin_table.get()[0]), 0u);
}

TEST(FftForward, LeavesTheTablesAlone) {
    const int n = 32;
    FftTables tables = fft_make_tables(n);
    const std::vector<double> cos_before = copy_of(tables.cos_table, n);
    const std::vector<double> sin_before = copy_of(tables.sin_table, n);
    std::vector<Complex> z = random_complex(n, 5u);
    fft_forward(z.data(), n, &tables);
    EXPECT_EQ(std::memcmp(tables.cos_table.get(), cos_before.data(), n * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(tables.sin_table.get(), sin_before.data(), n * sizeof(double)), 0);
}

// Which array a partly filled record lacks; Record stands for no record at all.
enum class Missing { Record, Cos, Sin, Bitrev };

struct AbsentCase {
    const char *name;
    Missing missing;
};

// GoogleTest finds PrintTo through argument-dependent lookup, so it must stay in the namespace of
// its type. Without it a failing case would be shown as raw bytes.
void PrintTo(const AbsentCase &c, std::ostream *out) {
    *out << c.name;
}

const AbsentCase absent_cases[] = {
    {"NoRecord", Missing::Record},
    {"NoCosTable", Missing::Cos},
    {"NoSinTable", Missing::Sin},
    {"NoBitrevTable", Missing::Bitrev},
};

class FftAbsentTables : public testing::TestWithParam<AbsentCase> {
protected:
    // Shared by the partial records and the input vectors, so that every filled array has exactly
    // as many entries as the transform has points.
    static constexpr int n = 64;

    // A record lacking one array, the others filled with values no transform could use.
    static FftTables partial(Missing missing) {
        // The array named as missing is simply never set. The fill values are chosen to show up: a
        // transform that used them, for instance a bit reversal sending every index to 0, could
        // not match the reference bits.
        FftTables tables;
        if (missing != Missing::Cos) {
            tables.cos_table.reset(checked_malloc_array<double>(n));
            std::fill_n(tables.cos_table.get(), n, 0.25);
        }
        if (missing != Missing::Sin) {
            tables.sin_table.reset(checked_malloc_array<double>(n));
            std::fill_n(tables.sin_table.get(), n, -0.0);
        }
        if (missing != Missing::Bitrev) {
            tables.bitrev_table.reset(checked_malloc_array<std::int32_t>(n));
            std::fill_n(tables.bitrev_table.get(), n, 0);
        }
        return tables;
    }

    // Runs the transform without usable tables and checks the partial record stayed as it was.
    template <typename Transform>
    static void run_without_tables(Transform transform, std::vector<Complex> &z, Missing missing) {
        if (missing == Missing::Record) {
            transform(z.data(), n, nullptr);
            return;
        }
        FftTables tables = partial(missing);
        // A second record built the same way serves as the reference for the contents, since the
        // first one is handed to the transform and might be written to.
        const FftTables expected = partial(missing);
        // The addresses are taken before the call so that the checks afterwards notice an array
        // that was replaced, and also a new one stored in the slot that was empty.
        const double *cos_table = tables.cos_table.get();
        const double *sin_table = tables.sin_table.get();
        const std::int32_t *bitrev_table = tables.bitrev_table.get();
        transform(z.data(), n, &tables);
        EXPECT_EQ(tables.cos_table.get(), cos_table);
        EXPECT_EQ(tables.sin_table.get(), sin_table);
        EXPECT_EQ(tables.bitrev_table.get(), bitrev_table);
        // The absent array has no contents to compare, and memcmp must not be given a null
        // pointer; its slot is already covered by the address check.
        if (cos_table != nullptr) {
            EXPECT_EQ(std::memcmp(cos_table, expected.cos_table.get(), n * sizeof(double)), 0);
        }
        if (sin_table != nullptr) {
            EXPECT_EQ(std::memcmp(sin_table, expected.sin_table.get(), n * sizeof(double)), 0);
        }
        if (bitrev_table != nullptr) {
            EXPECT_EQ(std::memcmp(bitrev_table, expected.bitrev_table.get(), n * 4), 0);
        }
    }
};

TEST_P(FftAbsentTables, BothDirectionsBuildTheirOwnAndGiveTheSameBits) {
    for (const Direction &d : directions) {
        // One fixed input per direction, used for both runs below, so any difference in the
        // results can come only from the tables.
        const std::vector<Complex> x = random_complex(n, d.sign < 0 ? 7u : 11u);
        std::vector<Complex> with_tables = x;
        FftTables tables = fft_make_tables(n);
        d.transform(with_tables.data(), n, &tables);

        std::vector<Complex> without = x;
        run_without_tables(d.transform, without, GetParam().missing);
        // Equality of bits rather than a tolerance: tables the transform builds for itself must
        // lead to exactly the same arithmetic as those from fft_make_tables.
        EXPECT_TRUE(same_bits(without, with_tables)) << d.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FftAbsentTables, testing::ValuesIn(absent_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Scaling ------------------------------------------------------------------------------

TEST(FftNormalize, DividesBothPartsByN) {
    // Division by 4 is exact for all these values, so the bytes can be compared, and that
    // comparison also demands that -0.0 keeps its sign.
    Complex z[] = {{4.0, -8.0}, {1.0, 2.0}, {-0.0, 3.0}, {6.0, 0.5}};
    fft_normalize(z, 4);
    const Complex expected[] = {{1.0, -2.0}, {0.25, 0.5}, {-0.0, 0.75}, {1.5, 0.125}};
    EXPECT_EQ(std::memcmp(z, expected, sizeof z), 0);
}

// ---- Integer functions --------------------------------------------------------------------

struct Log2Case {
    int x;
    int expected;
};

void PrintTo(const Log2Case &c, std::ostream *out) {
    *out << c.x << " -> " << c.expected;
}

// Zero has no logarithm and gives -1. The pair 1023 and 1024 straddles a power of two, giving 9
// and 10. Read as unsigned, both -1 and INT_MIN have bit 31 set, hence 31.
const Log2Case log2_cases[] = {
    {0, -1},
    {1, 0},
    {2, 1},
    {3, 1},
    {1023, 9},
    {1024, 10},
    {INT_MAX, 30},
    // Negative arguments are read as unsigned: the loop ends.
    {-1, 31},
    {INT_MIN, 31},
};

class FftLog2 : public testing::TestWithParam<Log2Case> {};

TEST_P(FftLog2, IsFloorOfBaseTwoLogarithm) {
    EXPECT_EQ(fft_log2(GetParam().x), GetParam().expected) << "x " << GetParam().x;
}

INSTANTIATE_TEST_SUITE_P(Cases, FftLog2, testing::ValuesIn(log2_cases),
                         [](const auto &info) { return number_name("Of", info.param.x); });

struct BitReverseCase {
    std::uint32_t i;
    int bits;
    int expected;
};

void PrintTo(const BitReverseCase &c, std::ostream *out) {
    *out << c.i << " over " << c.bits << " bits -> " << c.expected;
}

// 6 over 3 bits is 110 and becomes 011, which is 3; 255 over 3 bits keeps only 111 and gives 7. A
// count of zero or below gives 0. Over 32 bits, 1 moves to the top bit, which as a signed int is
// INT_MIN.
const BitReverseCase bit_reverse_cases[] = {
    {1, 3, 4},        {6, 3, 3},           {5, 0, 0}, {255, 3, 7},
    {1, -1, 0},       {0b1011, 4, 0b1101}, {1, 1, 1}, {0x80000000u, 32, 1},
    {1, 32, INT_MIN},
};

class FftBitReverse : public testing::TestWithParam<BitReverseCase> {};

TEST_P(FftBitReverse, ReversesTheLowBitsAndIgnoresTheRest) {
    const BitReverseCase &c = GetParam();
    EXPECT_EQ(fft_bit_reverse(c.i, c.bits), c.expected) << c.i << " over " << c.bits;
}

INSTANTIATE_TEST_SUITE_P(Cases, FftBitReverse, testing::ValuesIn(bit_reverse_cases),
                         [](const auto &info) {
                             return pair_name("I", info.param.i, "Bits", info.param.bits);
                         });

// ---- Magnitude spectrum -------------------------------------------------------------------

TEST(FftMagnitudeSpectrum, SizeTwoIsMeanAndHalfDifference) {
    double x[] = {3.0, 1.0};
    fft_magnitude_spectrum(x, 2);
    // Entry 0 is (3 + 1) / 2 and entry 1, the half-way bin, is (3 - 1) / 2; at this size there are
    // no bins between them.
    EXPECT_EQ(x[0], 2.0);
    EXPECT_EQ(x[1], 1.0);
}

TEST(FftMagnitudeSpectrum, RampOfEight) {
    double x[] = {1, 2, 3, 4, 5, 6, 7, 8};
    fft_magnitude_spectrum(x, 8);
    // For a ramp |X[k]| / h = 1 / sin(pi k / N). The separation's angles share the FFT_TWO_PI
    // shortfall (relative 3e-15), which on samples summing to 36 allows a few 1e-14.
    const double pi = std::numbers::pi;
    // The sum is 36, and 36 / 8 is 4.5. The half-way entry x[4] is the alternating sum 1 - 2 + 3 -
    // 4 + 5 - 6 + 7 - 8 = -4 divided by 8, and it keeps its sign. Entries 5 to 7 lie above the
    // spectrum and must still hold the samples.
    EXPECT_EQ(x[0], 4.5);
    EXPECT_NEAR(x[1], 1.0 / std::sin(pi / 8), 5e-14);     // 2.6131259...
    EXPECT_NEAR(x[2], 1.0 / std::sin(pi / 4), 5e-14);     // 1.4142136...
    EXPECT_NEAR(x[3], 1.0 / std::sin(3 * pi / 8), 5e-14); // 1.0823922...
    // The literals back up the formula: a mistake in the closed form would otherwise go unnoticed
    // if the expected values came from it alone.
    EXPECT_NEAR(x[1], 2.6131259, 1e-7);
    EXPECT_NEAR(x[2], 1.4142136, 1e-7);
    EXPECT_NEAR(x[3], 1.0823922, 1e-7);
    EXPECT_EQ(x[4], -0.5);
    EXPECT_EQ(x[5], 6.0);
    EXPECT_EQ(x[6], 7.0);
    EXPECT_EQ(x[7], 8.0);
}

TEST(FftMagnitudeSpectrum, NegativeMeanStaysNegative) {
    double x[] = {-3.0, 1.0, -2.0, 0.0};
    fft_magnitude_spectrum(x, 4);
    // The end bins are signed and divided by N, here -4 / 4 and -6 / 4, while an interior bin is a
    // modulus divided by h = N / 2, here the square root of 2 over 2.
    EXPECT_EQ(x[0], -1.0);
    EXPECT_NEAR(x[1], std::hypot(-1.0, -1.0) / 2, 1e-14); // X[1] = -1 - i
    EXPECT_EQ(x[2], -1.5);                                // X[2] = -6
    EXPECT_EQ(x[3], 0.0);
}

// Whole windows of one shape: what x[0], the interior bins and x[h] must hold.
struct ShapeCase {
    const char *name;
    int n;
    double first;    // sample 0; odd samples are first * odd_sign
    double odd_sign; // 1 for a constant, -1 for alternating
    // Value expected in x[0]: the constant itself, or 0 when alternating samples cancel in pairs.
    double mean;
    // Value expected in x[n / 2], with its sign. Alternating samples that start at -1 give -1
    // there, because multiplying them by +1, -1, +1 and so on makes each one equal to the first.
    double at_half;
};

void PrintTo(const ShapeCase &c, std::ostream *out) {
    *out << c.name << " N " << c.n;
}

const ShapeCase shape_cases[] = {
    {"Constant", 64, 0.75, 1.0, 0.75, 0.0},
    {"ConstantNegative", 8, -0.5, 1.0, -0.5, 0.0},
    {"Alternating", 32, 1.0, -1.0, 0.0, 1.0},
    {"AlternatingFromMinusOne", 32, -1.0, -1.0, 0.0, -1.0},
    {"AlternatingSizeTwo", 2, 1.0, -1.0, 0.0, 1.0},
};

class FftMagnitudeShapes : public testing::TestWithParam<ShapeCase> {};

TEST_P(FftMagnitudeShapes, PutsTheEnergyInOneEntry) {
    const ShapeCase &c = GetParam();
    std::vector<double> x(static_cast<std::size_t>(c.n));
    for (int j = 0; j < c.n; ++j) {
        x[j] = j % 2 == 0 ? c.first : c.first * c.odd_sign;
    }
    const std::vector<double> input = x;
    fft_magnitude_spectrum(x.data(), c.n);
    const int h = c.n / 2;
    EXPECT_EQ(x[0], c.mean);
    EXPECT_EQ(x[h], c.at_half);
    for (int k = 1; k < h; ++k) {
        EXPECT_NEAR(x[k], 0.0, 1e-15) << "bin " << k;
    }
    // The h - 1 entries above the half-way bin are not part of the result and must be unchanged.
    // At n = 2 the count is zero, so nothing is compared.
    EXPECT_EQ(std::memcmp(x.data() + h + 1, input.data() + h + 1, (h - 1) * sizeof(double)), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, FftMagnitudeShapes, testing::ValuesIn(shape_cases),
                         [](const auto &info) { return std::string(info.param.name); });

struct CosineCase {
    int n;
    // Must lie strictly between 0 and n / 2. At either end the cosine has no separate sine part,
    // so the result would depend on the phase.
    int bin;
    double amplitude;
    double phase;
};

void PrintTo(const CosineCase &c, std::ostream *out) {
    *out << "N " << c.n << " bin " << c.bin << " amplitude " << c.amplitude << " phase " << c.phase;
}

// Bins 1 and 31 of 64 and bin 511 of 1024 sit right beside the two end bins, where an error in
// pairing bins k and h - k would be likely to show.
const CosineCase cosine_cases[] = {
    {4, 1, 1.0, 0.0},    {8, 3, 0.5, 1.0},      {64, 1, 0.9, -2.0},
    {64, 31, 0.25, 0.4}, {1024, 100, 0.7, 2.5}, {1024, 511, 1.0, -0.3},
};

class FftMagnitudeCosine : public testing::TestWithParam<CosineCase> {};

TEST_P(FftMagnitudeCosine, GivesItsAmplitudeAtItsBinWhateverThePhase) {
    const CosineCase &c = GetParam();
    std::vector<double> x(static_cast<std::size_t>(c.n));
    for (int j = 0; j < c.n; ++j) {
        x[j] = c.amplitude * std::cos(2 * std::numbers::pi * c.bin * j / c.n + c.phase);
    }
    const std::vector<double> input = x;
    fft_magnitude_spectrum(x.data(), c.n);
    const int h = c.n / 2;
    // A cosine of amplitude A contributes A * n / 2 to the modulus of its bin, and dividing by h =
    // n / 2 gives A back.
    EXPECT_NEAR(x[c.bin], c.amplitude, 1e-13);
    for (int k = 0; k <= h; ++k) {
        if (k != c.bin) {
            EXPECT_NEAR(x[k], 0.0, 1e-12) << "bin " << k;
        }
    }
    EXPECT_EQ(std::memcmp(x.data() + h + 1, input.data() + h + 1, (h - 1) * sizeof(double)), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, FftMagnitudeCosine, testing::ValuesIn(cosine_cases),
                         [](const auto &info) {
                             // Amplitude and phase do not appear in the name, so two cases with
                             // the same size and bin would clash.
                             return pair_name("N", info.param.n, "Bin", info.param.bin);
                         });

// ---- Exhausted memory ---------------------------------------------------------------------

namespace {

// Kept at namespace scope because the allocator is installed as a plain function pointer, which
// cannot carry state of its own.
int allocations_left;

// Serves allocations until the counter runs out, then fails every one.
void *failing_allocator(std::size_t size) {
    if (allocations_left == 0) {
        return nullptr;
    }
    --allocations_left;
    return std::malloc(size);
}

// Sets the counter and installs the failing allocator for one scope. The destructor puts back
// std::malloc rather than the previous allocator, so guards must not be nested: the end of an
// inner one would disable the outer one. Copying is deleted because a copy's destructor would
// likewise end the failure early.
struct AllocatorGuard {
    explicit AllocatorGuard(int served) {
        allocations_left = served;
        checked_malloc_allocator = failing_allocator;
    }
    ~AllocatorGuard() { checked_malloc_allocator = std::malloc; }
    AllocatorGuard(const AllocatorGuard &) = delete;
    AllocatorGuard &operator=(const AllocatorGuard &) = delete;
};

} // namespace

// The spectrum allocates its scratch and then, inside the transform, three tables; failing at
// each of the four reports the one message and leaves the window as it was (leak checkers see
// that nothing stays allocated).
TEST(FftMagnitudeSpectrum, ReportsExhaustedMemoryAtEveryAllocation) {
    for (int served = 0; served < 4; ++served) {
        double x[] = {1, 2, 3, 4, 5, 6, 7, 8};
        const double input[] = {1, 2, 3, 4, 5, 6, 7, 8};
        // Declared inside the loop, so every round starts with a fresh count and the allocator is
        // put back before the next round begins.
        AllocatorGuard guard(served);
        EXPECT_EQ(reported_message([&] { fft_magnitude_spectrum(x, 8); }),
                  "malloc: out of memory\n")
            << "after " << served << " allocations";
        EXPECT_EQ(std::memcmp(x, input, sizeof x), 0);
    }
}

TEST(FftMakeTables, ReportsExhaustedMemory) {
    // Three rounds, one for each array of the record: cosine, sine and bit reversal.
    for (int served = 0; served < 3; ++served) {
        AllocatorGuard guard(served);
        EXPECT_EQ(reported_message([] { fft_make_tables(16); }), "malloc: out of memory\n");
    }
}

TEST(FftMagnitudeSpectrum, AllocatesScratchAndTablesOnly) {
    // Exactly four requests are served, so a fifth would fail and leave a message. Together with
    // the test above, where three are not enough, this pins the number at four.
    AllocatorGuard guard(4);
    double x[] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(reported_message([&] { fft_magnitude_spectrum(x, 8); }), "");
}
