// AIFF and AIFF-C: the 80-bit sample rate, the 54-byte header, the chunk walk and its reports.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "aiff.h"
#include "sound_cases.h"
#include "test_support.h"
#include "wave.h"

namespace {

using ByteVector = std::vector<std::uint8_t>;

// Returns the ten bytes as a vector, so that a test can compare them with == and comm can take
// them as its rate field.
ByteVector extended(double rate) {
    unsigned char bytes[10];
    aiff_double_to_extended(rate, bytes);
    return {bytes, bytes + 10};
}

// A chunk: identifier, big-endian size, data and the pad byte after odd sizes.
Bytes chunk(const char *id, const Bytes &body) {
    Bytes out;
    // The size field counts the body alone, without the eight header bytes or the pad: a body of 5
    // bytes writes the size 5 and takes up 8 + 5 + 1 = 14 bytes.
    out.id(id).be32(static_cast<std::uint32_t>(body.size())).raw(body.data);
    if (body.size() % 2 != 0) {
        out.u8(0);
    }
    return out;
}

// A chunk whose size field says `size`, whatever follows.
Bytes chunk_claiming(const char *id, std::uint32_t size, const Bytes &body) {
    // Neither checks the size against the body nor adds a pad byte, so a test can claim 0xFFFFFFF8
    // bytes and supply none.
    Bytes out;
    out.id(id).be32(size).raw(body.data);
    return out;
}

// The 18 bytes of an AIFF common chunk: 2 + 4 + 2 + 10. The rate comes as raw bytes here so that a
// case can hold a pattern that extended never produces, such as a not-a-number with a nonzero
// mantissa.
Bytes comm(int channels, std::uint32_t frames, int bits, const ByteVector &rate) {
    return Bytes()
        .be16(static_cast<std::uint32_t>(channels))
        .be32(frames)
        .be16(static_cast<std::uint32_t>(bits))
        .raw(rate);
}

// The overload for ordinary rates, which relies on aiff_double_to_extended for the field; a fault
// there would show in AiffExtended too, which compares with fixed bytes.
Bytes comm(int channels, std::uint32_t frames, int bits, double rate) {
    return comm(channels, frames, bits, extended(rate));
}

// An AIFF-C common chunk: the AIFF fields, the compression type and its name as a pascal string.
Bytes comm_c(int channels, std::uint32_t frames, int bits, double rate, const char *type) {
    // The name "not compressed" has 14 characters; with its count byte that makes 15, so a zero
    // byte evens it out. The body is 18 + 4 + 16 = 38 bytes. type must be exactly four characters,
    // which is why "raw " carries a space.
    return comm(channels, frames, bits, rate)
        .id(type)
        .u8(14)
        .raw(Bytes().id("not ").id("comp").id("ress").u8('e').u8('d').u8(0).data);
}

// The body is the offset, a zero block size, offset filler bytes and then the samples. The filler
// is 0xEE so that a reader that ignored the offset would return visibly wrong samples rather than
// zeros. The eight leading bytes count towards the chunk size: four 16-bit samples give 16.
Bytes ssnd(const ByteVector &samples, std::uint32_t offset = 0) {
    return Bytes().be32(offset).be32(0).fill(offset, 0xEE).raw(samples);
}

// FORM, its size (counted from the chunks unless given), the form type and the chunks.
ByteVector form(const char *type, const std::vector<Bytes> &chunks,
                std::optional<std::uint32_t> size = std::nullopt) {
    // The form type goes into body before the chunks because the FORM size includes its four
    // bytes: plain_aiff counts 4 + 26 + 24 = 54, in a file of 62 bytes.
    Bytes body;
    body.id(type);
    for (const Bytes &c : chunks) {
        body.raw(c.data);
    }
    Bytes out;
    // A given size is written as it stands, even when it disagrees with the chunks; the damage
    // cases use this to end the walk early or to run it past the end of the file.
    out.id("FORM").be32(size ? *size : static_cast<std::uint32_t>(body.size()));
    out.raw(body.data);
    return out.data;
}

// Four 16-bit samples, big-endian: 1, -2, 0x1234, -32768.
const ByteVector FOUR_SAMPLES = {0x00, 0x01, 0xFF, 0xFE, 0x12, 0x34, 0x80, 0x00};
// Must be changed together with FOUR_SAMPLES. Both have to stay above the case tables, which copy
// them during static initialisation: that runs in order of definition within a file, so a table
// placed higher would copy empty vectors.
const std::vector<std::int16_t> FOUR_VALUES = {1, -2, 0x1234, -32768};

// The smallest complete file here, and the base that other cases cut or extend. It puts the common
// chunk before the sound data, as a written file does, so the last test can compare wave_create's
// output with it byte for byte.
ByteVector plain_aiff() {
    return form("AIFF", {chunk("COMM", comm(1, 4, 16, 8000)), chunk("SSND", ssnd(FOUR_SAMPLES))});
}

// at() throws when the offset lies past the end, so a file that came out too short fails the test
// instead of being read out of bounds.
std::uint32_t be32_at(const ByteVector &bytes, std::size_t offset) {
    return (std::uint32_t{bytes.at(offset)} << 24) | (std::uint32_t{bytes.at(offset + 1)} << 16) |
           (std::uint32_t{bytes.at(offset + 2)} << 8) | bytes.at(offset + 3);
}

// googletest builds a new fixture object for each test, so no test sees the files of another.
class AiffFile : public testing::Test {
protected:
    TempDir dir;

    // The name is the same on each call, so a test has one input at a time: a second put reuses
    // the path of the first.
    std::string put(const ByteVector &bytes) {
        std::string path = dir.file("input.aiff");
        write_bytes(path, bytes);
        return path;
    }
};

// A rate and its bytes, checked in both directions, so a row must convert exactly each way.
// Negative zero and not-a-number do not, and have tests of their own below.
struct RateCase {
    double rate;
    ByteVector bytes;
};

// googletest finds this by argument-dependent lookup and prints the rate on a failure; without it
// the raw bytes of the struct would be shown.
void PrintTo(const RateCase &c, std::ostream *os) {
    *os << c.rate;
}

class AiffExtended : public testing::TestWithParam<RateCase> {};

TEST_P(AiffExtended, ConvertsBothWays) {
    const RateCase &c = GetParam();
    EXPECT_EQ(extended(c.rate), c.bytes);
    // Exact equality is intended: the 64-bit mantissa holds all 53 bits of a double, so nothing
    // may be rounded.
    EXPECT_EQ(aiff_extended_to_double(c.bytes.data()), c.rate);
}

// The exponent is biased by 16383 and the mantissa keeps its leading one. For 8000 = 0x1F40,
// between 2^12 and 2^13, the exponent is 0x3FFF + 12 = 0x400B and the mantissa, shifted until its
// top bit is set, begins 0xFA00. Row 3 (44100) is used by index in
// ReadAndWriteExtendedGoThroughTheStream, so new rows belong after it.
const RateCase rate_cases[] = {
    {8000, {0x40, 0x0B, 0xFA, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {11025, {0x40, 0x0C, 0xAC, 0x44, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {22050, {0x40, 0x0D, 0xAC, 0x44, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {44100, {0x40, 0x0E, 0xAC, 0x44, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {48000, {0x40, 0x0E, 0xBB, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {1, {0x3F, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {-2, {0xC0, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {0.5, {0x3F, 0xFE, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    // 2^-1074, the smallest denormal double.
    {std::ldexp(1.0, -1074), {0x3B, 0xCD, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
};

INSTANTIATE_TEST_SUITE_P(Rates, AiffExtended, testing::ValuesIn(rate_cases));

// A not-a-number pattern is expected to read as infinity as well, so the caller meets one
// out-of-range value that compares normally; a real NaN would be unequal even to itself.
TEST(AiffExtendedSpecial, ExponentOf7FFFIsInfinityForEveryMantissa) {
    const unsigned char infinity[10] = {0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0};
    const unsigned char nan[10] = {0x7F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 1};
    const unsigned char negative[10] = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(aiff_extended_to_double(infinity), HUGE_VAL);
    EXPECT_EQ(aiff_extended_to_double(nan), HUGE_VAL);
    EXPECT_EQ(aiff_extended_to_double(negative), -HUGE_VAL);
}

TEST(AiffExtendedSpecial, SignWithZeroIsNegativeZero) {
    const unsigned char bytes[10] = {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    double value = aiff_extended_to_double(bytes);
    EXPECT_EQ(value, 0.0);
    // -0.0 == 0.0 holds, so the comparison above cannot tell the two zeros apart; only the sign
    // bit can.
    EXPECT_TRUE(std::signbit(value));
}

TEST(AiffExtendedSpecial, BelowTheRangeOfADoubleGivesZero) {
    // The exponent 1 stands for 2^(1 - 16383) = 2^-16382, far below the smallest double, 2^-1074.
    const unsigned char bytes[10] = {0x00, 0x01, 0x80, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(aiff_extended_to_double(bytes), 0.0);
}

// The writer's side of the special values: the mantissa is left at zero, where the reader also
// accepts others, and a NaN becomes positive infinity.
TEST(AiffExtendedSpecial, InfinityAndNanGiveTheTopExponent) {
    ByteVector top = {0x7F, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
    ByteVector negative_top = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(extended(HUGE_VAL), top);
    EXPECT_EQ(extended(-HUGE_VAL), negative_top);
    EXPECT_EQ(extended(std::numeric_limits<double>::quiet_NaN()), top);
    // The sign of a zero is dropped on writing although the reader honours it, so negative zero is
    // one finite value that does not make the round trip.
    EXPECT_EQ(extended(-0.0), ByteVector(10, 0));
}

TEST(AiffExtendedSpecial, EveryFiniteDoubleComesBackExactly) {
    // Chosen for the edges: a rate with a fraction, fractions that fill the mantissa, the largest
    // and smallest normal doubles, denormals, and the largest signed and unsigned 32-bit integers.
    std::vector<double> values = {22254.545454545452,
                                  1.0 / 3.0,
                                  M_PI,
                                  DBL_MAX,
                                  -DBL_MAX,
                                  DBL_MIN,
                                  std::ldexp(1.0, -1074),
                                  -std::ldexp(3.0, -1060),
                                  2147483647.0,
                                  4294967295.0};
    // A fixed seed gives the same bit patterns on each run, so a failure can be repeated. It must
    // not be 0, because the three shifts and xors below would then yield 0 for ever.
    std::uint64_t bits = 0x123456789ABCDEFULL;
    for (int i = 0; i < 2000; ++i) {
        bits ^= bits << 13;
        bits ^= bits >> 7;
        bits ^= bits << 17;
        double x;
        // Copying the bits, rather than converting the number, spreads the values over the whole
        // range of exponents and both signs.
        std::memcpy(&x, &bits, sizeof x);
        // Patterns with the top exponent are infinities or NaNs; a NaN would come back as infinity
        // and fail the comparison.
        if (std::isfinite(x)) {
            values.push_back(x);
        }
    }
    for (double x : values) {
        // The temporary vector lives until the end of this full expression, so the pointer from
        // data() is valid during the call.
        double back = aiff_extended_to_double(extended(x).data());
        // Comparing the bytes is stricter than ==, which would let a lost sign on zero pass.
        EXPECT_EQ(std::memcmp(&back, &x, sizeof x), 0) << x;
    }
}

TEST_F(AiffFile, ReadAndWriteExtendedGoThroughTheStream) {
    std::string path = dir.file("rate");
    std::FILE *out = std::fopen(path.c_str(), "wb");
    aiff_write_extended(out, 44100);
    // Closing flushes the ten bytes to the file; read_bytes opens it separately and could
    // otherwise find it empty.
    std::fclose(out);
    EXPECT_EQ(read_bytes(path), rate_cases[3].bytes);
    std::FILE *in = std::fopen(path.c_str(), "rb");
    EXPECT_EQ(aiff_read_extended(in), 44100.0);
    std::fclose(in);
}

// 54 = 12 for FORM, size and type + 26 for the common chunk + 16 for the sound data header. The
// placeholder 0xDEADBEAF stands at offsets 4, 22 and 42, the three fields that AiffClose later
// finds filled in.
TEST_F(AiffFile, CreateWritesThe54ByteHeaderWithPlaceholders) {
    std::string path = dir.file("out.aiff");
    WaveInfo info{44100, 16, 1, 0, WAVE_FORMAT_AIFF};
    WavePtr handle(wave_create(path.c_str(), info));
    // The header may still sit in the stdio buffer. It is flushed rather than closed because
    // closing would replace the placeholders this test looks for.
    std::fflush(handle->file);
    EXPECT_EQ(read_bytes(path),
              (ByteVector{0x46, 0x4F, 0x52, 0x4D, 0xDE, 0xAD, 0xBE, 0xAF, 0x41, 0x49, 0x46,
                          0x46, 0x43, 0x4F, 0x4D, 0x4D, 0x00, 0x00, 0x00, 0x12, 0x00, 0x01,
                          0xDE, 0xAD, 0xBE, 0xAF, 0x00, 0x10, 0x40, 0x0E, 0xAC, 0x44, 0x00,
                          0x00, 0x00, 0x00, 0x00, 0x00, 0x53, 0x53, 0x4E, 0x44, 0xDE, 0xAD,
                          0xBE, 0xAF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

// The sizes that closing writes.
struct CloseCase {
    // Also the name of the generated test, so it must be unique within its table and hold only
    // letters, digits and underscores.
    const char *name;
    int bits;
    int channels;
    // Samples of all channels together, as wave_write counts them.
    std::size_t samples;
    std::size_t file_size;
    // The file size less the eight bytes of the FORM identifier and size; a pad byte is included.
    std::uint32_t form_size;
    std::uint32_t frames;
    // Eight bytes for offset and block size plus the sample bytes; unlike the FORM size it leaves
    // the pad byte out.
    std::uint32_t ssnd_size;
};

void PrintTo(const CloseCase &c, std::ostream *os) {
    *os << c.name;
}

class AiffClose : public testing::TestWithParam<CloseCase> {};

TEST_P(AiffClose, WritesTheFinalSizes) {
    const CloseCase &c = GetParam();
    TempDir dir;
    std::string path = dir.file("out.aiff");
    {
        WaveInfo info{8000, static_cast<std::int8_t>(c.bits), static_cast<std::int8_t>(c.channels),
                      0, WAVE_FORMAT_AIFF};
        // The handle must be gone before the file is read: its destructor calls wave_close, which
        // fills in the sizes. The enclosing block exists for that.
        WavePtr handle(wave_create(path.c_str(), info));
        std::vector<std::int16_t> samples(c.samples, 0x55);
        wave_write(handle.get(), samples.data(), static_cast<std::uint32_t>(samples.size()));
    }
    ByteVector bytes = read_bytes(path);
    // ASSERT rather than EXPECT, since the lines below index into the header and would be
    // pointless on a file of the wrong size.
    ASSERT_EQ(bytes.size(), c.file_size);
    EXPECT_EQ(be32_at(bytes, 4), c.form_size);
    EXPECT_EQ(be32_at(bytes, 22), c.frames);
    EXPECT_EQ(be32_at(bytes, 42), c.ssnd_size);
    if ((c.ssnd_size - 8) % 2 != 0) {
        EXPECT_EQ(bytes.back(), 0x00); // the pad byte
    }
}

// Traced for Stereo8FiveSamplesPadded: five one-byte samples and a pad make 54 + 6 = 60 bytes, the
// FORM size is 60 - 8 = 52, the sound data size 8 + 5 = 13, and the frame count 5 / 2 = 2, the
// incomplete frame being dropped.
const CloseCase close_cases[] = {
    {"Mono16ThreeSamples", 16, 1, 3, 60, 52, 3, 14},
    {"Mono8ThreeSamplesPadded", 8, 1, 3, 58, 50, 3, 11},
    {"NoSamples", 16, 1, 0, 54, 46, 0, 8},
    {"NoSamples8", 8, 1, 0, 54, 46, 0, 8},
    // A frame holds one sample per channel.
    {"Stereo16SixSamples", 16, 2, 6, 66, 58, 3, 20},
    {"Stereo8FiveSamplesPadded", 8, 2, 5, 60, 52, 2, 13},
};

INSTANTIATE_TEST_SUITE_P(Sizes, AiffClose, testing::ValuesIn(close_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AiffFile, PadByteSitsAfterTheLastSample) {
    std::string path = dir.file("out.aiff");
    {
        WaveInfo info{8000, 8, 1, 0, WAVE_FORMAT_AIFF};
        WavePtr handle(wave_create(path.c_str(), info));
        std::vector<std::int16_t> samples{-1, 2, -3};
        wave_write(handle.get(), samples.data(), 3);
    }
    ByteVector bytes = read_bytes(path);
    ASSERT_EQ(bytes.size(), 58U);
    // The 8-bit samples are stored signed, without the offset of 128 that WAVE uses: -1 is 0xFF
    // and -3 is 0xFD. The last 0x00 is the pad.
    EXPECT_EQ(ByteVector(bytes.begin() + 54, bytes.end()), (ByteVector{0xFF, 0x02, 0xFD, 0x00}));
}

// The inputs are another format, an unknown form type, an identifier in the wrong case and an
// empty file. Returning null without a report matters because wave_open then goes on to the next
// row of wave_formats; a report would end the probing.
TEST_F(AiffFile, NotAnAiffFileIsNoneWithoutAReport) {
    for (const ByteVector &bytes :
         {Bytes().id("RIFF").le32(4).id("WAVE").data, Bytes().id("FORM").be32(4).id("AIFZ").data,
          Bytes().id("form").be32(4).id("AIFF").data, ByteVector{}}) {
        std::string path = put(bytes);
        std::FILE *stream = std::fopen(path.c_str(), "rb");
        WaveInfo info{};
        EXPECT_EQ(reported_message([&] { EXPECT_EQ(aiff_open(stream, info), nullptr); }), "");
        // After a null result the stream still belongs to the caller.
        std::fclose(stream);
    }
}

class AiffOpens : public testing::TestWithParam<OpenCase> {};

TEST_P(AiffOpens, FindsTheFormatAndTheSamples) {
    expect_opens(GetParam(), WAVE_FORMAT_AIFF, "input.aiff");
}

// After the bytes, a row gives the rate, bits, channels, length in samples and the samples
// themselves. In HugeLastChunkEndsTheWalk the FORM size is spelled out as type, common chunk,
// sound data chunk and the bare eight-byte header: 4 + 26 + 24 + 8 = 62.
const OpenCase open_cases[] = {
    {"Plain", plain_aiff(), 8000, 16, 1, 4, FOUR_VALUES},
    {"SoundDataBeforeCommon",
     form("AIFF", {chunk("SSND", ssnd(FOUR_SAMPLES)), chunk("COMM", comm(1, 4, 16, 8000))}), 8000,
     16, 1, 4, FOUR_VALUES},
    {"SoundDataOffset4",
     form("AIFF", {chunk("COMM", comm(1, 4, 16, 8000)), chunk("SSND", ssnd(FOUR_SAMPLES, 4))}),
     8000, 16, 1, 4, FOUR_VALUES},
    {"OddChunkWithPadBeforeSoundData",
     form("AIFF", {chunk("COMM", comm(1, 4, 16, 8000)), chunk("ANNO", Bytes().id("odd!").u8('x')),
                   chunk("NAME", Bytes().u8('x')), chunk("SSND", ssnd(FOUR_SAMPLES))}),
     8000, 16, 1, 4, FOUR_VALUES},
    {"AiffCWithNone",
     form("AIFC", {chunk("FVER", Bytes().be32(0xA2805140)),
                   chunk("COMM", comm_c(1, 4, 16, 8000, "NONE")),
                   chunk("SSND", ssnd(FOUR_SAMPLES))}),
     8000, 16, 1, 4, FOUR_VALUES},
    {"RateIsTruncated",
     form("AIFF",
          {chunk("COMM", comm(1, 4, 16, 22254.545454545452)), chunk("SSND", ssnd(FOUR_SAMPLES))}),
     22254, 16, 1, 4, FOUR_VALUES},
    {"SignedEightBit",
     form("AIFF", {chunk("COMM", comm(1, 3, 8, 11025)), chunk("SSND", ssnd({0xFF, 0x80, 0x7F}))}),
     11025, 8, 1, 3, {-1, -128, 127}},
    // Frames x channels: the layer counts single samples.
    {"StereoCountsSamples",
     form("AIFF", {chunk("COMM", comm(2, 2, 16, 8000)), chunk("SSND", ssnd(FOUR_SAMPLES))}), 8000,
     16, 2, 4, FOUR_VALUES},
    {"LaterCommonReplacesEarlier",
     form("AIFF", {chunk("COMM", comm(1, 1, 8, 8000)), chunk("SSND", ssnd(FOUR_SAMPLES)),
                   chunk("COMM", comm(1, 4, 16, 48000))}),
     48000, 16, 1, 4, FOUR_VALUES},
    {"ChunkAfterFormSizeIsNotSeen",
     [] {
         ByteVector bytes = plain_aiff();
         // This second common chunk differs in rate, width and length, so reading it would change
         // the result. It lies past the FORM size; LaterCommonReplacesEarlier has one inside,
         // which does take effect.
         ByteVector extra = chunk("COMM", comm(1, 1, 8, 11025)).data;
         bytes.insert(bytes.end(), extra.begin(), extra.end());
         return bytes;
     }(),
     8000, 16, 1, 4, FOUR_VALUES},
    // A last chunk whose size reaches past 4 GiB ends the walk through the FORM size.
    {"HugeLastChunkEndsTheWalk",
     form("AIFF",
          {chunk("COMM", comm(1, 4, 16, 8000)), chunk("SSND", ssnd(FOUR_SAMPLES)),
           chunk_claiming("APPL", 0xFFFFFFF8, Bytes())},
          4 + 26 + 24 + 8),
     8000, 16, 1, 4, FOUR_VALUES},
    {"LargestRate",
     form("AIFF", {chunk("COMM", comm(1, 4, 16, 2147483647.75)), chunk("SSND", ssnd(FOUR_SAMPLES))}),
     2147483647, 16, 1, 4, FOUR_VALUES},
};

INSTANTIATE_TEST_SUITE_P(Layouts, AiffOpens, testing::ValuesIn(open_cases),
                         [](const auto &info) { return std::string(info.param.name); });

class AiffDamage : public testing::TestWithParam<DamageCase> {};

TEST_P(AiffDamage, ReportsTheMessage) {
    expect_reported(GetParam(), "input.aiff");
}

// Takes its argument by value, so the caller's bytes stay whole. A size of 14 leaves the 12-byte
// FORM header and two bytes of the first chunk header.
ByteVector cut(ByteVector bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

// Apart from the compression type the file is well formed, so nothing else can cause the report.
ByteVector compressed(const char *type) {
    return form("AIFC",
                {chunk("COMM", comm_c(1, 4, 16, 8000, type)), chunk("SSND", ssnd(FOUR_SAMPLES))});
}

// Only the rate varies; it is given as bytes so that infinities and NaNs can be written directly.
ByteVector with_rate(const ByteVector &rate) {
    return form("AIFF", {chunk("COMM", comm(1, 4, 16, rate)), chunk("SSND", ssnd(FOUR_SAMPLES))});
}

constexpr const char *EOF_CHUNK = "aiff_open: bad format: EOF encountered where chunk expected";
constexpr const char *COMPRESSED = "aiff_open: bad format: compressed AIFF-C files not supported";
constexpr const char *BAD_RATE = "aiff_open: bad format: sample rate out of range";

// The channel and width cases include values that would look valid if cut to 8 bits: 257 would
// become 1 and 272 would become 16. As signed 16-bit numbers 0xFFFF is -1 and 0xFFF0 is -16.
const DamageCase damage_cases[] = {
    {"HeaderOnly", Bytes().id("FORM").be32(100).id("AIFF").data, EOF_CHUNK},
    {"CutInsideAChunkHeader", cut(plain_aiff(), 14), EOF_CHUNK},
    {"CutAfterCommon", cut(plain_aiff(), 12 + 26), EOF_CHUNK},
    {"FormSizeBeyondTheFile", form("AIFF", {chunk("COMM", comm(1, 4, 16, 8000))}, 1000), EOF_CHUNK},
    {"NoCommon", form("AIFF", {chunk("SSND", ssnd(FOUR_SAMPLES))}),
     "aiff_open: bad format: did not find common chunk"},
    {"NoSoundData", form("AIFF", {chunk("COMM", comm(1, 4, 16, 8000))}),
     "aiff_open: bad format: did not find sound data chunk"},
    {"SoundDataAfterFormSize",
     [] {
         ByteVector bytes = form("AIFF", {chunk("COMM", comm(1, 4, 16, 8000))});
         ByteVector extra = chunk("SSND", ssnd(FOUR_SAMPLES)).data;
         // Appended after form has counted its size, so the sound data is in the file but outside
         // the FORM.
         bytes.insert(bytes.end(), extra.begin(), extra.end());
         return bytes;
     }(),
     "aiff_open: bad format: did not find sound data chunk"},
    {"AiffCCommonCutBeforeCompression",
     Bytes().id("FORM").be32(100).id("AIFC").id("COMM").be32(22).raw(comm(1, 4, 16, 8000).data).data,
     "aiff_open: bad format: EOF encountered in common chunk"},
    {"AiffCCommonCutInside", Bytes().id("FORM").be32(100).id("AIFC").id("COMM").be32(22).be16(1).data,
     "aiff_open: bad format: EOF encountered in common chunk"},
    {"Sowt", compressed("sowt"), COMPRESSED},
    {"Twos", compressed("twos"), COMPRESSED},
    {"Raw", compressed("raw "), COMPRESSED},
    {"Ulaw", compressed("ulaw"), COMPRESSED},
    {"Fl32", compressed("fl32"), COMPRESSED},
    {"LowerCaseNone", compressed("none"), COMPRESSED},
    {"EmptyForm", form("AIFC", {}), "aiff_open: bad format: did not find common chunk"},
    // Sizes of 2 GiB and more move the walk forward, never back or in place: past the FORM size
    // the walk ends, inside it the end of the file comes.
    {"ChunkSize80000000",
     form("AIFF", {chunk("COMM", comm(1, 4, 16, 8000)), chunk_claiming("APPL", 0x80000000, Bytes()),
                   chunk("SSND", ssnd(FOUR_SAMPLES))}),
     "aiff_open: bad format: did not find sound data chunk"},
    {"ChunkSizeFFFFFFFF",
     form("AIFF", {chunk_claiming("APPL", 0xFFFFFFFF, Bytes()), chunk("COMM", comm(1, 4, 16, 8000)),
                   chunk("SSND", ssnd(FOUR_SAMPLES))}),
     "aiff_open: bad format: did not find common chunk"},
    {"ChunkSizeFFFFFFF8",
     form("AIFF", {chunk_claiming("APPL", 0xFFFFFFF8, Bytes()), chunk("COMM", comm(1, 4, 16, 8000)),
                   chunk("SSND", ssnd(FOUR_SAMPLES))}),
     "aiff_open: bad format: did not find common chunk"},
    {"ChunkSizeF0000000InsideAStreamingForm",
     form("AIFF",
          {chunk("COMM", comm(1, 4, 16, 8000)), chunk_claiming("APPL", 0xF0000000, Bytes()),
           chunk("SSND", ssnd(FOUR_SAMPLES))},
          0xFFFFFFFF),
     EOF_CHUNK},
    // A streaming writer's FORM size: the walk runs and meets the end of the file.
    {"FormSizeFFFFFFFF",
     form("AIFF", {chunk("COMM", comm(1, 4, 16, 8000)), chunk("SSND", ssnd(FOUR_SAMPLES))},
          0xFFFFFFFF),
     EOF_CHUNK},
    {"FormSize7FFFFFF8",
     form("AIFF", {chunk("COMM", comm(1, 4, 16, 8000)), chunk("SSND", ssnd(FOUR_SAMPLES))},
          0x7FFFFFF8),
     EOF_CHUNK},
    {"FormSizeFFFFFFFFCompressed",
     [] {
         ByteVector bytes = compressed("sowt");
         // Bytes 4 to 7 are the FORM size. The expected report is the end of file, not the
         // compression, which shows that the type is judged only after the walk has finished.
         bytes[4] = bytes[5] = bytes[6] = bytes[7] = 0xFF;
         return bytes;
     }(),
     EOF_CHUNK},
    // Channel counts and widths that do not fit the 8-bit fields.
    {"Channels128",
     form("AIFF", {chunk("COMM", comm(128, 4, 16, 8000)), chunk("SSND", ssnd(FOUR_SAMPLES))}),
     "aiff_open: bad format: channel count out of range"},
    {"Channels257",
     form("AIFF", {chunk("COMM", comm(257, 4, 16, 8000)), chunk("SSND", ssnd(FOUR_SAMPLES))}),
     "aiff_open: bad format: channel count out of range"},
    {"ChannelsNegative",
     form("AIFF", {chunk("COMM", comm(0xFFFF, 4, 16, 8000)), chunk("SSND", ssnd(FOUR_SAMPLES))}),
     "aiff_open: bad format: channel count out of range"},
    {"Bits272",
     form("AIFF", {chunk("COMM", comm(1, 4, 272, 8000)), chunk("SSND", ssnd(FOUR_SAMPLES))}),
     "aiff_open: bad format: sample width out of range"},
    {"BitsNegative",
     form("AIFF", {chunk("COMM", comm(1, 4, 0xFFF0, 8000)), chunk("SSND", ssnd(FOUR_SAMPLES))}),
     "aiff_open: bad format: sample width out of range"},
    // Rates that have no 32-bit integer value.
    {"RateInfinite", with_rate({0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}), BAD_RATE},
    {"RateNotANumber", with_rate({0x7F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 0}), BAD_RATE},
    {"RateNegative", with_rate(extended(-8000)), BAD_RATE},
    {"RateZero", with_rate(extended(0)), BAD_RATE},
    {"RateHalf", with_rate(extended(0.5)), BAD_RATE},
    {"RateNegativeInfinite", with_rate({0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}), BAD_RATE},
    {"Rate2To31", with_rate(extended(2147483648.0)), BAD_RATE},
    {"RateHuge", with_rate({0x7F, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0}), BAD_RATE},
    {"SoundDataOffsetBeyond2GiB",
     form("AIFF", {chunk("COMM", comm(1, 4, 16, 8000)),
                   chunk("SSND", Bytes().be32(0xFFFFFF00).be32(0).raw(FOUR_SAMPLES))}),
     "aiff_open: bad format: sound data offset out of range"},
};

INSTANTIATE_TEST_SUITE_P(Files, AiffDamage, testing::ValuesIn(damage_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AiffOpenStream, ReportsAReadErrorWhereAChunkIsExpected) {
    // 12 is the length of the FORM header, so the error strikes at the first chunk header. The
    // report has to name the read error instead of taking it for an end of file.
    std::FILE *stream = failing_stream(plain_aiff(), 12);
    WaveInfo info{};
    EXPECT_EQ(
        reported_message([&] { aiff_open(stream, info); }),
        "aiff_open: bad format: error encountered where chunk expected: Input/output error\n");
    std::fclose(stream);
}

// Frame counts that do not fit the 32-bit length are cut to what the file holds.
struct ClampCase {
    const char *name;
    int channels;
    // The count as claimed by the header, which may be far more than data_bytes can hold.
    std::uint32_t frames;
    int bits;
    std::size_t data_bytes;
    // data_bytes divided by the bytes per sample, over all channels; 0 when there are no channels.
    std::int32_t length;
};

void PrintTo(const ClampCase &c, std::ostream *os) {
    *os << c.name;
}

class AiffLengthClamp : public testing::TestWithParam<ClampCase> {};

TEST_P(AiffLengthClamp, GivesWhatTheFileHolds) {
    const ClampCase &c = GetParam();
    TempDir dir;
    std::string path = dir.file("input.aiff");
    write_bytes(path, form("AIFF", {chunk("COMM", comm(c.channels, c.frames, c.bits, 8000)),
                                    chunk("SSND", ssnd(ByteVector(c.data_bytes, 1)))}));
    WaveInfo info{};
    WavePtr handle(wave_open(path.c_str(), info));
    // The length is held twice, in the caller's info and in the handle, where it caps wave_read;
    // both must get the reduced value.
    EXPECT_EQ(info.length, c.length);
    EXPECT_EQ(handle->length, c.length);
}

// 0x40000000 stereo frames are 2^31 samples, one more than the length can hold, so the 400 bytes
// decide: 400 / 2 = 200. 0x3FFFFFFF frames give 0x7FFFFFFE, which fits, yet the four bytes present
// still limit it to 2.
const ClampCase clamp_cases[] = {
    {"Mono8Frames80000000", 1, 0x80000000, 8, 100, 100},
    {"Mono16FramesFFFFFFFF", 1, 0xFFFFFFFF, 16, 200, 100},
    {"StereoOver31Bits", 2, 0x40000000, 16, 400, 200},
    // The count never passes the sound data chunk, whatever the frame count claims.
    {"StereoJustFits", 2, 0x3FFFFFFF, 16, 4, 2},
    {"NoChannels", 0, 0xFFFFFFFF, 16, 4, 0},
};

INSTANTIATE_TEST_SUITE_P(Counts, AiffLengthClamp, testing::ValuesIn(clamp_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AiffFile, AiffCInputIsWrittenAsPlainAiff) {
    std::string path = put(form("AIFC", {chunk("COMM", comm_c(1, 4, 16, 8000, "NONE")),
                                         chunk("SSND", ssnd(FOUR_SAMPLES))}));
    WaveInfo info{};
    WavePtr in(wave_open(path.c_str(), info));
    std::vector<std::int16_t> samples(4);
    wave_read(in.get(), samples.data(), 4);
    std::string out_path = dir.file("out.aiff");
    {
        // info comes straight from wave_open, and its format says only WAVE_FORMAT_AIFF, with
        // nothing to mark AIFF-C; the copy therefore has the plain header.
        WavePtr out(wave_create(out_path.c_str(), info));
        wave_write(out.get(), samples.data(), 4);
    }
    // Comparing whole files also covers the sizes written on close, so out must have been released
    // by the end of the block above.
    EXPECT_EQ(read_bytes(out_path), plain_aiff());
}

} // namespace
