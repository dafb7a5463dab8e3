// RIFF WAVE: the 44-byte header, the chunk walk and its reports.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "riff.h"
#include "sound_cases.h"
#include "test_support.h"
#include "wave.h"

namespace {

using ByteVector = std::vector<std::uint8_t>;

// A chunk: identifier, little-endian size, data and the pad byte after odd sizes.
Bytes chunk(const char *id, const Bytes &body) {
    // The size field leaves out the pad byte: a 5-byte body is stored with size 5 and takes 8 + 5
    // + 1 = 14 bytes, so the next chunk starts at an even offset.
    Bytes out;
    out.id(id).le32(static_cast<std::uint32_t>(body.size())).raw(body.data);
    if (body.size() % 2 != 0) {
        out.u8(0);
    }
    return out;
}

// A chunk whose size field says `size`, whatever follows.
Bytes chunk_claiming(const char *id, std::uint32_t size, const Bytes &body) {
    // No pad byte is added here, even for an odd body, so the bytes after the header are just what
    // the caller passed.
    Bytes out;
    out.id(id).le32(size).raw(body.data);
    return out;
}

// The 16 bytes every "fmt " chunk begins with, then `extra` bytes of extension.
Bytes fmt(std::uint32_t tag, std::uint32_t channels, std::uint32_t rate, std::uint32_t bits,
          std::size_t extra = 0) {
    // Bytes per frame, with the width rounded up to whole bytes. Mono 16-bit at 8000 gives an
    // align of 2 and 16000 bytes per second.
    std::uint32_t align = channels * ((bits + 7) / 8);
    Bytes out;
    out.le16(tag).le16(channels).le32(rate).le32(rate * align).le16(align).le16(bits);
    // The extension begins with a 16-bit count of the bytes that follow it. An extra of 2 gives a
    // count of 0 and an 18-byte chunk; 24 gives a count of 22, then 22 filler bytes, and a 40-byte
    // chunk.
    if (extra >= 2) {
        out.le16(static_cast<std::uint32_t>(extra - 2)).fill(extra - 2, 0xAA);
    }
    return out;
}

// RIFF, its size (counted from the chunks unless given), "WAVE" and the chunks.
ByteVector riff(const std::vector<Bytes> &chunks,
                std::optional<std::uint32_t> size = std::nullopt) {
    // "WAVE" belongs to the body because the RIFF size counts it; the identifier "RIFF" and the
    // size field itself are not counted.
    Bytes body;
    body.id("WAVE");
    for (const Bytes &c : chunks) {
        body.raw(c.data);
    }
    Bytes out;
    out.id("RIFF").le32(size ? *size : static_cast<std::uint32_t>(body.size())).raw(body.data);
    return out.data;
}

// Four 16-bit samples, little-endian: 1, -2, 0x1234, -32768.
const ByteVector FOUR_SAMPLES = {0x01, 0x00, 0xFE, 0xFF, 0x34, 0x12, 0x00, 0x80};
const std::vector<std::int16_t> FOUR_VALUES = {1, -2, 0x1234, -32768};

// The layout other tests cut into: the chunks start at offset 12, the data chunk at 36, its
// samples at 44, and the file ends at 52. The RIFF size is 44.
ByteVector plain_wave() {
    return riff({chunk("fmt ", fmt(1, 1, 8000, 16)), chunk("data", Bytes().raw(FOUR_SAMPLES))});
}

// Each byte is widened before its shift, since a plain byte would be promoted to int and one of
// 0x80 or more would overflow it when moved up by 24. at() throws if the file is too short.
std::uint32_t le32_at(const ByteVector &bytes, std::size_t offset) {
    return (std::uint32_t{bytes.at(offset + 3)} << 24) |
           (std::uint32_t{bytes.at(offset + 2)} << 16) |
           (std::uint32_t{bytes.at(offset + 1)} << 8) | bytes.at(offset);
}

std::uint32_t le16_at(const ByteVector &bytes, std::size_t offset) {
    return (std::uint32_t{bytes.at(offset + 1)} << 8) | bytes.at(offset);
}

TEST(RiffCreate, WritesThe44ByteHeaderWithPlaceholders) {
    TempDir dir;
    std::string path = dir.file("out.wav");
    WaveInfo info{44100, 16, 1, 0, WAVE_FORMAT_RIFF};
    WavePtr handle(wave_create(path.c_str(), info));
    // The header may still sit in the stream's buffer, and the file is read back through its path
    // while the handle is open.
    std::fflush(handle->file);
    // The sizes at offsets 4 and 40 hold the placeholder 0xDEADBEEF, stored low byte first. They
    // stay until closing replaces them. The bytes per second, 0x00015888, are 44100 * 2 = 88200.
    EXPECT_EQ(read_bytes(path),
              (ByteVector{0x52, 0x49, 0x46, 0x46, 0xEF, 0xBE, 0xAD, 0xDE, 0x57, 0x41, 0x56,
                          0x45, 0x66, 0x6D, 0x74, 0x20, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00,
                          0x01, 0x00, 0x44, 0xAC, 0x00, 0x00, 0x88, 0x58, 0x01, 0x00, 0x02,
                          0x00, 0x10, 0x00, 0x64, 0x61, 0x74, 0x61, 0xEF, 0xBE, 0xAD, 0xDE}));
}

// The header fields that depend on the format, and the sizes that closing writes.
struct CloseCase {
    const char *name;
    int bits;
    int channels;
    std::int32_t rate;
    // Samples over all channels, not frames.
    std::size_t samples;
    std::size_t file_size;
    // The file size less 8, so a pad byte is counted here.
    std::uint32_t riff_size;
    // The sample bytes alone, without the pad byte.
    std::uint32_t data_size;
    std::uint32_t bytes_per_second;
    std::uint32_t block_align;
    // 128 for 8-bit files, whose samples are stored unsigned, and 0 for 16-bit files.
    std::int16_t sample_offset;
};

void PrintTo(const CloseCase &c, std::ostream *os) {
    *os << c.name;
}

class RiffClose : public testing::TestWithParam<CloseCase> {};

TEST_P(RiffClose, WritesTheFinalSizes) {
    const CloseCase &c = GetParam();
    TempDir dir;
    std::string path = dir.file("out.wav");
    {
        // The block ends the handle's life before the file is read back, because the final sizes
        // and the pad byte are only written on closing.
        WaveInfo info{c.rate, static_cast<std::int8_t>(c.bits),
                      static_cast<std::int8_t>(c.channels), 0, WAVE_FORMAT_RIFF};
        WavePtr handle(wave_create(path.c_str(), info));
        EXPECT_EQ(handle->sample_offset, c.sample_offset);
        std::vector<std::int16_t> samples(c.samples, 0x55);
        wave_write(handle.get(), samples.data(), static_cast<std::uint32_t>(samples.size()));
    }
    ByteVector bytes = read_bytes(path);
    // Fatal, since the checks below read at fixed offsets. Those offsets hold because the writer
    // puts a 16-byte format chunk straight after "WAVE" and the data chunk straight after that.
    ASSERT_EQ(bytes.size(), c.file_size);
    EXPECT_EQ(le32_at(bytes, 4), c.riff_size);
    EXPECT_EQ(le16_at(bytes, 22), static_cast<std::uint32_t>(c.channels));
    EXPECT_EQ(le32_at(bytes, 24), static_cast<std::uint32_t>(c.rate));
    EXPECT_EQ(le32_at(bytes, 28), c.bytes_per_second);
    EXPECT_EQ(le16_at(bytes, 32), c.block_align);
    EXPECT_EQ(le16_at(bytes, 34), static_cast<std::uint32_t>(c.bits));
    EXPECT_EQ(le32_at(bytes, 40), c.data_size);
    if (c.data_size % 2 != 0) {
        EXPECT_EQ(bytes.back(), 0x00); // the pad byte
    }
}

// In the first row 44 header bytes, 3 samples and 1 pad byte make 48; the RIFF size is 40 and the
// data size stays 3. The last row writes 5 samples to a stereo file, so its data does not end on a
// whole frame.
const CloseCase close_cases[] = {
    {"Mono8ThreeSamplesPadded", 8, 1, 8000, 3, 48, 40, 3, 8000, 1, 128},
    {"NoSamples", 16, 1, 44100, 0, 44, 36, 0, 88200, 2, 0},
    {"Mono16ThreeSamples", 16, 1, 22050, 3, 50, 42, 6, 44100, 2, 0},
    {"Stereo16", 16, 2, 48000, 4, 52, 44, 8, 192000, 4, 0},
    {"Stereo8FiveSamplesPadded", 8, 2, 11025, 5, 50, 42, 5, 22050, 2, 128},
};

INSTANTIATE_TEST_SUITE_P(Sizes, RiffClose, testing::ValuesIn(close_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(RiffCreate, EightBitSamplesAndPadByteSitWhereTheyBelong) {
    TempDir dir;
    std::string path = dir.file("out.wav");
    {
        WaveInfo info{8000, 8, 1, 0, WAVE_FORMAT_RIFF};
        WavePtr handle(wave_create(path.c_str(), info));
        std::vector<std::int16_t> samples{-128, 0, 127};
        wave_write(handle.get(), samples.data(), 3);
    }
    ByteVector bytes = read_bytes(path);
    ASSERT_EQ(bytes.size(), 48U);
    // Each sample is stored with 128 added: -128, 0 and 127 become 0x00, 0x80 and 0xFF. The last
    // 0x00 is the pad byte after three data bytes.
    EXPECT_EQ(ByteVector(bytes.begin() + 44, bytes.end()), (ByteVector{0x00, 0x80, 0xFF, 0x00}));
}

TEST(RiffOpenStream, NotARiffWaveFileIsNoneWithoutAReport) {
    TempDir dir;
    for (const ByteVector &bytes :
         {Bytes().id("FORM").be32(4).id("AIFF").data, Bytes().id("RIFF").le32(4).id("wave").data,
          Bytes().id("RIFX").le32(4).id("WAVE").data, ByteVector{'R', 'I', 'F', 'F'}}) {
        std::string path = dir.file("input.wav");
        write_bytes(path, bytes);
        std::FILE *stream = std::fopen(path.c_str(), "rb");
        WaveInfo info{};
        // The inputs are an AIFF header, a form type in lower case, a big-endian RIFX file and a
        // file that ends after its first four bytes. A refusal leaves the stream open, so the test
        // closes it.
        EXPECT_EQ(reported_message([&] { EXPECT_EQ(riff_open(stream, info), nullptr); }), "");
        std::fclose(stream);
    }
}

TEST(RiffOpenStream, ReportsAReadErrorWhereAChunkIsExpected) {
    // The 12 bytes of the RIFF header can still be read, and the failure comes at the first chunk
    // header. The report must give the system's error text and not take the failure for the end of
    // the file.
    std::FILE *stream = failing_stream(plain_wave(), 12);
    WaveInfo info{};
    EXPECT_EQ(
        reported_message([&] { riff_open(stream, info); }),
        "riff_open: bad format: error encountered where chunk expected: Input/output error\n");
    std::fclose(stream);
}

class RiffOpens : public testing::TestWithParam<OpenCase> {};

TEST_P(RiffOpens, FindsTheFormatAndTheSamples) {
    expect_opens(GetParam(), WAVE_FORMAT_RIFF, "input.wav");
}

// Columns: name, file bytes, rate, bits, channels, length in samples, and the first samples
// expected; the 4000-byte row has a length of 2000 but lists four. The rows are built when the
// program starts, in order of definition, so FOUR_SAMPLES and FOUR_VALUES must stay above this
// table. Where a row gives its own RIFF size, the sum is "WAVE" plus the chunks: 4 + 24 + 16 + 8
// counts only the header of the last chunk.
const OpenCase open_cases[] = {
    {"Plain", plain_wave(), 8000, 16, 1, 4, FOUR_VALUES},
    {"DataBeforeFormat",
     riff({chunk("data", Bytes().raw(FOUR_SAMPLES)), chunk("fmt ", fmt(1, 1, 8000, 16))}), 8000,
     16, 1, 4, FOUR_VALUES},
    {"OddChunkWithPadBetween",
     riff({chunk("fmt ", fmt(1, 1, 8000, 16)), chunk("junk", Bytes().id("odd!").u8('x')),
           chunk("data", Bytes().raw(FOUR_SAMPLES))}),
     8000, 16, 1, 4, FOUR_VALUES},
    {"Format18",
     riff({chunk("fmt ", fmt(1, 1, 8000, 16, 2)), chunk("data", Bytes().raw(FOUR_SAMPLES))}), 8000,
     16, 1, 4, FOUR_VALUES},
    {"Format40",
     riff({chunk("fmt ", fmt(1, 1, 8000, 16, 24)), chunk("data", Bytes().raw(FOUR_SAMPLES))}),
     8000, 16, 1, 4, FOUR_VALUES},
    {"FactAndListInfo",
     riff({chunk("fmt ", fmt(1, 1, 44100, 16)), chunk("fact", Bytes().le32(4)),
           chunk("LIST", Bytes().id("INFO").id("INAM").le32(3).u8('a').u8('b').u8(0).u8(0)),
           chunk("data", Bytes().raw(FOUR_SAMPLES))}),
     44100, 16, 1, 4, FOUR_VALUES},
    {"UnsignedEightBit",
     riff({chunk("fmt ", fmt(1, 1, 11025, 8)), chunk("data", Bytes().u8(0x00).u8(0x80).u8(0xFF))}),
     11025, 8, 1, 3, {-128, 0, 127}},
    {"Stereo16With4000Bytes",
     riff({chunk("fmt ", fmt(1, 2, 8000, 16)),
           chunk("data", Bytes().raw(FOUR_SAMPLES).fill(4000 - FOUR_SAMPLES.size(), 0))}),
     8000, 16, 2, 2000, FOUR_VALUES},
    {"LaterFormatReplacesEarlier",
     riff({chunk("fmt ", fmt(1, 1, 8000, 8)), chunk("data", Bytes().raw(FOUR_SAMPLES)),
           chunk("fmt ", fmt(1, 1, 48000, 16))}),
     48000, 16, 1, 4, FOUR_VALUES},
    {"ChunkAfterRiffSizeIsNotSeen",
     [] {
         ByteVector bytes = plain_wave();
         ByteVector extra = chunk("fmt ", fmt(1, 1, 11025, 8)).data;
         // Appended after riff() has worked out its size, so the RIFF size still ends at byte 52.
         // If the walk went on, this later format would replace the first one and the rate would
         // come out as 11025.
         bytes.insert(bytes.end(), extra.begin(), extra.end());
         return bytes;
     }(),
     8000, 16, 1, 4, FOUR_VALUES},
    // A last chunk whose size reaches past 4 GiB ends the walk through the RIFF size.
    {"HugeLastChunkEndsTheWalk",
     riff({chunk("fmt ", fmt(1, 1, 8000, 16)), chunk("data", Bytes().raw(FOUR_SAMPLES)),
           chunk_claiming("junk", 0xFFFFFFF8, Bytes())},
          4 + 24 + 16 + 8),
     8000, 16, 1, 4, FOUR_VALUES},
    {"Channels127",
     riff({chunk("fmt ", fmt(1, 127, 8000, 8)), chunk("data", Bytes().raw(FOUR_SAMPLES))}), 8000,
     8, 127, 8, {-127, -128, 126, 127}},
    {"Rate2To31Minus1",
     riff({chunk("fmt ", fmt(1, 1, 0x7FFFFFFF, 16)), chunk("data", Bytes().raw(FOUR_SAMPLES))}),
     0x7FFFFFFF, 16, 1, 4, FOUR_VALUES},
    // A data size a streaming writer left at 0xFFFFFFFF: the samples the file holds.
    {"DataSizeFFFFFFFF",
     riff({chunk("fmt ", fmt(1, 1, 8000, 16)), chunk_claiming("data", 0xFFFFFFFF, Bytes().raw(FOUR_SAMPLES))},
          4 + 24 + 8),
     8000, 16, 1, 4, FOUR_VALUES},
    {"DataSize80000000EightBit",
     riff({chunk("fmt ", fmt(1, 1, 8000, 8)),
           chunk_claiming("data", 0x80000000, Bytes().u8(0x00).u8(0x80).u8(0xFF))},
          4 + 24 + 8),
     8000, 8, 1, 3, {-128, 0, 127}},
};

INSTANTIATE_TEST_SUITE_P(Layouts, RiffOpens, testing::ValuesIn(open_cases),
                         [](const auto &info) { return std::string(info.param.name); });

class RiffDamage : public testing::TestWithParam<DamageCase> {};

TEST_P(RiffDamage, ReportsTheMessage) {
    expect_reported(GetParam(), "input.wav");
}

// plain_wave() cut to 14 bytes keeps the RIFF header and only two bytes of the first chunk's
// identifier.
ByteVector cut(ByteVector bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

// The data chunk is sound, so only the format under test can cause the report.
ByteVector with_format(const Bytes &format) {
    return riff({chunk("fmt ", format), chunk("data", Bytes().raw(FOUR_SAMPLES))});
}

constexpr const char *EOF_CHUNK = "riff_open: bad format: EOF encountered where chunk expected";
// tests/real_files_test.cpp expects the same text in its own NOT_PCM; a new wording has to be
// changed in both.
constexpr const char *NOT_PCM = "riff_open: bad format: only PCM data is supported";
// The limit is 127, which the Channels127 row above opens. The count has to be judged before it is
// narrowed to 8 bits: 257 would turn into 1 and pass as mono.
constexpr const char *BAD_CHANNELS = "riff_open: bad format: channel count out of range";
// The same holds for the width: 264 narrowed to 8 bits would turn into 8, a width that is
// supported.
constexpr const char *BAD_WIDTH = "riff_open: bad format: sample width out of range";

// The rows also fix the order of the checks. A float file whose walk runs off the end reports the
// end of file, so the format is judged only after the walk, and with both chunks missing the
// format is reported first. In ChunkSizeFFFFFFFF the size plus its pad byte is 2 to the 32nd; in
// 32-bit arithmetic that wraps to 0 and the walk would land on the format chunk behind it and open
// the file. A RIFF size of 0xFFFFFFFF with a true data size leads the walk past the last chunk to
// the end of the file.
const DamageCase damage_cases[] = {
    {"HeaderOnly", Bytes().id("RIFF").le32(100).id("WAVE").data, EOF_CHUNK},
    {"CutInsideAChunkHeader", cut(plain_wave(), 14), EOF_CHUNK},
    {"RiffSizeBeyondTheFile",
     riff({chunk("fmt ", fmt(1, 1, 8000, 16)), chunk("data", Bytes().raw(FOUR_SAMPLES))}, 1000),
     EOF_CHUNK},
    {"NoFormat", riff({chunk("data", Bytes().raw(FOUR_SAMPLES))}),
     "riff_open: bad format: format chunk not found"},
    {"NoData", riff({chunk("fmt ", fmt(1, 1, 8000, 16))}),
     "riff_open: bad format: data chunk not found"},
    {"NothingAtAll", riff({}), "riff_open: bad format: format chunk not found"},
    {"DataAfterRiffSize",
     [] {
         ByteVector bytes = riff({chunk("fmt ", fmt(1, 1, 8000, 16))});
         ByteVector extra = chunk("data", Bytes().raw(FOUR_SAMPLES)).data;
         // The RIFF size of 28 was fixed before this, so the walk ends at byte 36, just where the
         // data chunk begins.
         bytes.insert(bytes.end(), extra.begin(), extra.end());
         return bytes;
     }(),
     "riff_open: bad format: data chunk not found"},
    {"Float", with_format(fmt(3, 1, 8000, 32, 2)), NOT_PCM},
    {"Extensible", with_format(fmt(0xFFFE, 1, 8000, 16, 24)), NOT_PCM},
    {"TagZero", with_format(fmt(0, 1, 8000, 16)), NOT_PCM},
    {"ALaw", with_format(fmt(6, 1, 8000, 8, 2)), NOT_PCM},
    // Sizes of 2 GiB and more move the walk forward, never back or in place.
    {"ChunkSize80000000",
     riff({chunk("fmt ", fmt(1, 1, 8000, 16)), chunk_claiming("junk", 0x80000000, Bytes()),
           chunk("data", Bytes().raw(FOUR_SAMPLES))}),
     "riff_open: bad format: data chunk not found"},
    {"ChunkSizeFFFFFFFF",
     riff({chunk_claiming("junk", 0xFFFFFFFF, Bytes()), chunk("fmt ", fmt(1, 1, 8000, 16)),
           chunk("data", Bytes().raw(FOUR_SAMPLES))}),
     "riff_open: bad format: format chunk not found"},
    {"ChunkSizeF0000000InsideAStreamingRiff",
     riff({chunk("fmt ", fmt(1, 1, 8000, 16)), chunk_claiming("junk", 0xF0000000, Bytes()),
           chunk("data", Bytes().raw(FOUR_SAMPLES))},
          0xFFFFFFFF),
     EOF_CHUNK},
    // A streaming writer's RIFF size: the walk runs and meets the end of the file.
    {"RiffSizeFFFFFFFF",
     riff({chunk("fmt ", fmt(1, 1, 8000, 16)), chunk("data", Bytes().raw(FOUR_SAMPLES))},
          0xFFFFFFFF),
     EOF_CHUNK},
    {"RiffSize7FFFFFF8",
     riff({chunk("fmt ", fmt(1, 1, 8000, 16)), chunk("data", Bytes().raw(FOUR_SAMPLES))},
          0x7FFFFFF8),
     EOF_CHUNK},
    {"RiffSizeFFFFFFFFFloat",
     riff({chunk("fmt ", fmt(3, 1, 8000, 32, 2)), chunk("data", Bytes().raw(FOUR_SAMPLES))},
          0xFFFFFFFF),
     EOF_CHUNK},
    // Channel counts and widths that do not fit the 8-bit fields; a width without bytes.
    {"Channels128", with_format(fmt(1, 128, 8000, 16)), BAD_CHANNELS},
    {"Channels257", with_format(fmt(1, 257, 8000, 16)), BAD_CHANNELS},
    {"Channels65535", with_format(fmt(1, 0xFFFF, 8000, 16)), BAD_CHANNELS},
    {"BitsZero", with_format(fmt(1, 1, 8000, 0)), BAD_WIDTH},
    {"BitsNegative", with_format(fmt(1, 1, 8000, 0xFFF8)), BAD_WIDTH},
    {"Bits264", with_format(fmt(1, 1, 8000, 264)), BAD_WIDTH},
    {"Bits128", with_format(fmt(1, 1, 8000, 128)), BAD_WIDTH},
    // A format chunk cut short after its tag reads its width past the end of the file.
    {"FormatCutAfterTag", Bytes().id("RIFF").le32(100).id("WAVE").id("fmt ").le32(16).le16(1).data,
     EOF_CHUNK},
    {"RateZero", with_format(fmt(1, 1, 0, 16)), "riff_open: bad format: sample rate out of range"},
    {"Rate2To31", with_format(fmt(1, 1, 0x80000000, 16)),
     "riff_open: bad format: sample rate out of range"},
    {"RateFFFFFFFF", with_format(fmt(1, 1, 0xFFFFFFFF, 16)),
     "riff_open: bad format: sample rate out of range"},
};

INSTANTIATE_TEST_SUITE_P(Files, RiffDamage, testing::ValuesIn(damage_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(RiffOpenLarge, DataChunkBeyond2GiBIsReported) {
    // A sparse file: a junk chunk of 3 GiB, then the data chunk.
    TempDir dir;
    std::string path = dir.file("large.wav");
    constexpr std::uint32_t JUNK = 0xC0000000;
    Bytes head;
    // "WAVE", the format chunk, the junk header and its body, and the data chunk of 16 bytes; the
    // sum still fits the 32-bit field, so the walk reaches the data chunk.
    head.id("RIFF").le32(4 + 24 + 8 + JUNK + 16).id("WAVE");
    head.raw(chunk("fmt ", fmt(1, 1, 8000, 16)).data);
    head.id("junk").le32(JUNK);
    Bytes tail = chunk("data", Bytes().raw(FOUR_SAMPLES));
    std::FILE *out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(head.data.data(), 1, head.size(), out);
    // Seeking past the end leaves a hole that file systems with sparse files do not store. The
    // target is 44 + 3 GiB = 3221225516, which needs a 64-bit long. The close is checked as well,
    // because buffered bytes may only fail to reach the disk then, and the file must be complete
    // before it is opened below.
    if (std::fseek(out, static_cast<long>(head.size() + JUNK), SEEK_SET) != 0 ||
        std::fwrite(tail.data.data(), 1, tail.size(), out) != tail.size() ||
        std::fclose(out) != 0) {
        GTEST_SKIP() << "no room for a sparse 3 GiB file";
    }
    WaveInfo info{};
    // The data chunk is found, but its samples start beyond what a signed 32-bit offset can hold,
    // so the message differs from the one for a missing chunk.
    EXPECT_EQ(reported_message([&] { wave_open(path.c_str(), info); }),
              "riff_open: bad format: data chunk offset out of range\n");
}

} // namespace
