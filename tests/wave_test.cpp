// The format-neutral layer: probing, sample conversion, counts, seeking, closing.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "aiff.h"
#include "error.h"
#include "memory_stream.h"
#include "riff.h"
#include "test_support.h"
#include "wave.h"

namespace {

class WaveTest : public testing::Test {
protected:
    TempDir dir;

    // Writes samples into a new file of the given format and closes it.
    std::string write_file(const std::string &name, std::int32_t format, int bits, int channels,
                           const std::vector<std::int16_t> &samples, std::int32_t rate = 8000) {
        std::string path = dir.file(name);
        WaveInfo info{rate, static_cast<std::int8_t>(bits), static_cast<std::int8_t>(channels), 0,
                      format};
        WavePtr handle(wave_create(path.c_str(), info));
        wave_write(handle.get(), samples.data(), static_cast<std::uint32_t>(samples.size()));
        return path;
    }
};

std::vector<std::int16_t> ramp(std::size_t count, int bits) {
    std::vector<std::int16_t> samples(count);
    int span = 1 << bits;
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<std::int16_t>(static_cast<int>(i * 331 % span) - span / 2);
    }
    return samples;
}

std::size_t header_size(std::int32_t format) {
    return format == WAVE_FORMAT_AIFF ? 54 : 44;
}

TEST_F(WaveTest, ByteOrderHelpersReadAndWriteBothOrders) {
    std::string path = dir.file("bytes");
    std::FILE *out = std::fopen(path.c_str(), "wb");
    write_be16(out, -2);
    write_le16(out, -2);
    write_be16(out, 0x12345); // only the low 16 bits
    write_be32(out, 0x12345678);
    write_le32(out, 0x12345678);
    std::fclose(out);
    EXPECT_EQ(read_bytes(path),
              (std::vector<std::uint8_t>{0xFF, 0xFE, 0xFE, 0xFF, 0x23, 0x45, 0x12, 0x34, 0x56, 0x78,
                                         0x78, 0x56, 0x34, 0x12}));

    std::FILE *in = std::fopen(path.c_str(), "rb");
    EXPECT_EQ(read_be16(in), -2);
    EXPECT_EQ(read_le16(in), -2);
    EXPECT_EQ(read_le16(in), 0x4523);
    EXPECT_EQ(read_be32(in), 0x12345678U);
    EXPECT_EQ(read_le32(in), 0x12345678U);
    // Past the end of the file the missing bytes count as 0.
    EXPECT_EQ(read_be32(in), 0U);
    EXPECT_TRUE(std::feof(in));
    std::fclose(in);
}

TEST_F(WaveTest, ByteOrderHelpersZeroTheBytesBeyondTheEnd) {
    std::string path = dir.file("short");
    write_bytes(path, {0xAB, 0xCD, 0xEF});
    std::FILE *in = std::fopen(path.c_str(), "rb");
    EXPECT_EQ(read_be32(in), 0xABCDEF00U);
    std::rewind(in);
    EXPECT_EQ(read_le32(in), 0x00EFCDABU);
    std::fclose(in);
}

// The messages of files that no format recognises.
struct UnknownCase {
    const char *name;
    std::vector<std::uint8_t> bytes;
};

void PrintTo(const UnknownCase &c, std::ostream *os) {
    *os << c.name;
}

class WaveOpenUnknown : public testing::TestWithParam<UnknownCase> {};

TEST_P(WaveOpenUnknown, ReportsUnknownFormatWithThePath) {
    TempDir dir;
    std::string path = dir.file("input");
    write_bytes(path, GetParam().bytes);
    std::size_t descriptors = open_descriptor_count();
    WaveInfo info{};
    EXPECT_EQ(reported_message([&] { wave_open(path.c_str(), info); }),
              "wave_open " + path + ": unknown format\n");
    EXPECT_EQ(open_descriptor_count(), descriptors);
}

const UnknownCase unknown_cases[] = {
    {"Empty", {}},
    {"Text", Bytes().id("Hell").id("o, w").id("orld").fill(1, '\n').data},
    {"FormWithoutAiffType", Bytes().id("FORM").be32(4).id("8SVX").data},
    {"RiffWithoutWaveType", Bytes().id("RIFF").le32(4).id("AVI ").data},
    {"ShortMagic", Bytes().u8('R').u8('I').data},
};

INSTANTIATE_TEST_SUITE_P(Files, WaveOpenUnknown, testing::ValuesIn(unknown_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(WaveTest, OpenReportsAMissingFile) {
    std::string path = dir.file("missing.wav");
    WaveInfo info{};
    EXPECT_EQ(reported_message([&] { wave_open(path.c_str(), info); }),
              "fopen " + path + ": No such file or directory\n");
}

TEST_F(WaveTest, OpenFindsRiffAfterTheAiffReaderReadItsFirstBytes) {
    std::string path = write_file("a.wav", WAVE_FORMAT_RIFF, 16, 1, {1, 2, 3});
    WaveInfo info{};
    WavePtr handle(wave_open(path.c_str(), info));
    EXPECT_EQ(info.format, WAVE_FORMAT_RIFF);
    EXPECT_EQ(info.rate, 8000);
    EXPECT_EQ(info.bits, 16);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.length, 3);
    std::vector<std::int16_t> samples(3);
    EXPECT_EQ(wave_read(handle.get(), samples.data(), 3), 3u);
    EXPECT_EQ(samples, (std::vector<std::int16_t>{1, 2, 3}));
}

TEST_F(WaveTest, CreateCountsTheSamplesWritten) {
    // The run reads length to know how much it wrote; the length passed in is ignored.
    std::string path = dir.file("a.aiff");
    WaveInfo info{44100, 16, 1, 1234, WAVE_FORMAT_AIFF};
    WavePtr handle(wave_create(path.c_str(), info));
    EXPECT_EQ(handle->length, 0);
    EXPECT_EQ(handle->position, 0);
    std::vector<std::int16_t> samples{5, 6};
    wave_write(handle.get(), samples.data(), 2);
    EXPECT_EQ(handle->length, 2);
    EXPECT_EQ(handle->position, 2);
}

class WaveCreateBadRow : public testing::TestWithParam<std::int32_t> {};

TEST_P(WaveCreateBadRow, ReportsWithoutTouchingTheFile) {
    TempDir dir;
    std::string path = dir.file("keep.wav");
    write_bytes(path, {1, 2, 3});
    WaveInfo info{8000, 16, 1, 0, GetParam()};
    EXPECT_EQ(reported_message([&] { wave_create(path.c_str(), info); }),
              "wave_create " + path + ": unknown format\n");
    EXPECT_EQ(read_bytes(path), (std::vector<std::uint8_t>{1, 2, 3}));
}

INSTANTIATE_TEST_SUITE_P(Rows, WaveCreateBadRow, testing::Values(-1, 2, 0x7FFFFFFF));

TEST_F(WaveTest, CreateReportsAPathThatCannotBeCreated) {
    std::string path = dir.file("no/such/dir.wav");
    WaveInfo info{8000, 16, 1, 0, WAVE_FORMAT_RIFF};
    EXPECT_EQ(reported_message([&] { wave_create(path.c_str(), info); }),
              "fopen " + path + ": No such file or directory\n");
}

// Opening and creating each allocate the handle after the stream is open: without memory
// the stream is closed again.
class WaveWithoutMemory : public WaveTest, public testing::WithParamInterface<bool> {};

TEST_P(WaveWithoutMemory, ClosesTheStream) {
    const bool create = GetParam();
    std::string path =
        create ? dir.file("a.wav") : write_file("a.aiff", WAVE_FORMAT_AIFF, 16, 1, {1});
    std::size_t descriptors = open_descriptor_count();
    Allocator previous = checked_malloc_allocator;
    checked_malloc_allocator = [](std::size_t) -> void * { return nullptr; };
    WaveInfo info{8000, 16, 1, 0, WAVE_FORMAT_RIFF};
    std::string message = reported_message([&] {
        if (create) {
            wave_create(path.c_str(), info);
        } else {
            wave_open(path.c_str(), info);
        }
    });
    checked_malloc_allocator = previous;
    EXPECT_EQ(message, "malloc: out of memory\n");
    EXPECT_EQ(open_descriptor_count(), descriptors);
}

INSTANTIATE_TEST_SUITE_P(Both, WaveWithoutMemory, testing::Bool(), [](const auto &info) {
    return std::string(info.param ? "Create" : "Open");
});

TEST_F(WaveTest, DamagedHeaderReportDoesNotLeakTheStream) {
    std::string aiff = dir.file("cut.aiff");
    write_bytes(aiff, Bytes().id("FORM").be32(100).id("AIFF").data);
    std::string wav = dir.file("cut.wav");
    write_bytes(wav, Bytes().id("RIFF").le32(100).id("WAVE").data);
    std::size_t descriptors = open_descriptor_count();
    WaveInfo info{};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(reported_message([&] { wave_open(aiff.c_str(), info); }),
                  "aiff_open: bad format: EOF encountered where chunk expected\n");
        EXPECT_EQ(reported_message([&] { wave_open(wav.c_str(), info); }),
                  "riff_open: bad format: EOF encountered where chunk expected\n");
    }
    EXPECT_EQ(open_descriptor_count(), descriptors);
}

// Closing no handle reports nothing and touches no descriptor, so that a release path may call
// it on an empty field.
TEST(WaveClose, NullHandleIsHarmless) {
    const std::size_t descriptors = open_descriptor_count();
    EXPECT_EQ(reported_message([] {
                  wave_close(nullptr);
                  wave_close(nullptr);
              }),
              "");
    EXPECT_EQ(open_descriptor_count(), descriptors);
}

// ---- Headers whose sizes lie
// ---------------------------------------------------------------------

// The sound of the damaged files below: 300 samples of a tone, then what the header promises
// beyond it. Text played as samples is loud noise; a sample the file does not hold is silence.
const std::vector<std::int16_t> &lie_tone() {
    static const std::vector<std::int16_t> samples = [] {
        std::vector<std::int16_t> tone(300);
        for (std::size_t i = 0; i < tone.size(); ++i) {
            tone[i] = static_cast<std::int16_t>(8000.0 * std::sin(0.17 * static_cast<double>(i)));
        }
        return tone;
    }();
    return samples;
}

const std::string TAG = "TAG" + std::string(125, 'x'); // an ID3v1 tag appended after the form

// A RIFF WAVE of lie_tone(), its "data" size claiming `extra` bytes more, the RIFF size `form`
// (0: exact), an "id3 " chunk of text after the data when `annotated`, then `after` bytes.
std::vector<std::uint8_t> lying_wave(std::uint32_t extra, std::uint32_t form, bool annotated,
                                     const std::string &after) {
    Bytes body;
    body.id("WAVE").id("fmt ").le32(16).le16(1).le16(1).le32(8000).le32(16000).le16(2).le16(16);
    const auto data_bytes = static_cast<std::uint32_t>(2 * lie_tone().size());
    body.id("data").le32(data_bytes + extra);
    for (std::int16_t sample : lie_tone()) {
        body.le16(static_cast<std::uint16_t>(sample));
    }
    if (annotated) {
        body.id("id3 ").le32(static_cast<std::uint32_t>(TAG.size()));
        body.raw(std::vector<std::uint8_t>(TAG.begin(), TAG.end()));
    }
    Bytes file;
    file.id("RIFF").le32(form != 0 ? form : static_cast<std::uint32_t>(body.size())).raw(body.data);
    file.raw(std::vector<std::uint8_t>(after.begin(), after.end()));
    return file.data;
}

// An AIFF (or AIFF-C) of lie_tone(), its frame count and its "SSND" size claiming `extra` more
// (0xFFFFFFFF: both, and the FORM size, left as placeholders), then `after` bytes.
std::vector<std::uint8_t> lying_aiff(bool aifc, std::uint32_t extra, const std::string &after) {
    const bool placeholders = extra == 0xFFFFFFFF;
    const auto frames = static_cast<std::uint32_t>(lie_tone().size());
    Bytes body;
    body.id(aifc ? "AIFC" : "AIFF");
    if (aifc) {
        body.id("FVER").be32(4).be32(0xA2805140);
    }
    body.id("COMM").be32(aifc ? 24 : 18).be16(1);
    body.be32(placeholders ? 0xFFFFFFFF : frames + extra / 2).be16(16);
    body.raw({0x40, 0x0B, 0xFA, 0, 0, 0, 0, 0, 0, 0}); // 8000 Hz
    if (aifc) {
        body.id("NONE").u8(0).u8(0); // compression type, an empty name and its pad
    }
    body.id("SSND").be32(placeholders ? 0xFFFFFFFF : 8 + 2 * frames + extra).be32(0).be32(0);
    for (std::int16_t sample : lie_tone()) {
        body.be16(static_cast<std::uint16_t>(sample));
    }
    Bytes file;
    file.id("FORM").be32(placeholders ? 0xFFFFFFFF : static_cast<std::uint32_t>(body.size()));
    file.raw(body.data).raw(std::vector<std::uint8_t>(after.begin(), after.end()));
    return file.data;
}

struct LyingHeaderCase {
    const char *name;
    std::vector<std::uint8_t> bytes;
    std::uint32_t length; // what the reader gives: the tone, then silence up to here
};

void PrintTo(const LyingHeaderCase &c, std::ostream *out) {
    *out << c.name;
}

class WaveLyingHeader : public testing::TestWithParam<LyingHeaderCase> {};

// Bytes that are not the file's sound are never samples: what lies after the form, or a
// placeholder's gigabytes. What the header promises and the file does not hold is silence, as for
// any file cut short, and a chunk that the sound's own size covers cannot be told from sound.
TEST_P(WaveLyingHeader, GivesOnlyTheSoundAndSilence) {
    const LyingHeaderCase &c = GetParam();
    TempDir dir;
    const std::string path = dir.file(c.name);
    write_bytes(path, c.bytes);
    HookGuard guard;
    WaveInfo info{};
    WavePtr handle(wave_open(path.c_str(), info));
    ASSERT_EQ(info.length, static_cast<std::int32_t>(c.length));
    std::vector<std::int16_t> samples(c.length);
    EXPECT_EQ(wave_read(handle.get(), samples.data(), c.length), c.length);
    std::vector<std::int16_t> expected = lie_tone();
    expected.resize(c.length, 0);
    EXPECT_EQ(samples, expected);
}

const LyingHeaderCase lying_header_cases[] = {
    // The data claims the bytes of a tag appended after the RIFF form.
    {"WaveDataIntoAnAppendedTag", lying_wave(128, 0, false, TAG), 300},
    // A placeholder data size in a form of the right size, a tag after it.
    {"WavePlaceholderDataIntoAnAppendedTag", lying_wave(0xFFFFFFFF - 600, 0, false, TAG), 300},
    // The frame count and the sound data chunk both claim the tag after the form.
    {"AiffSoundIntoAnAppendedTag", lying_aiff(false, 128, TAG), 300},
    {"AifcSoundIntoAnAppendedTag", lying_aiff(true, 128, TAG), 300},
    // Every size a placeholder: the samples the file holds, not 2^31 of silence.
    {"AiffPlaceholderSizes", lying_aiff(false, 0xFFFFFFFF, ""), 300},
    {"AifcPlaceholderSizes", lying_aiff(true, 0xFFFFFFFF, ""), 300},
    // Cut short: the promised samples the file lost are silence (the classic reader's rule).
    {"WaveCutShort", lying_wave(200, 0, false, ""), 400},
    {"AiffCutShort", lying_aiff(false, 200, ""), 400},
};

INSTANTIATE_TEST_SUITE_P(Cases, WaveLyingHeader, testing::ValuesIn(lying_header_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A data size that covers a chunk after it, the RIFF size agreeing: nothing tells its bytes
// from sound, and the reader takes the size as the classic reader always has.
TEST(WaveLyingHeader, DataThatCoversTheNextChunkIsTakenAtItsWord) {
    TempDir dir;
    const std::string path = dir.file("covers.wav");
    write_bytes(path, lying_wave(8 + static_cast<std::uint32_t>(TAG.size()), 0, true, ""));
    HookGuard guard;
    WaveInfo info{};
    WavePtr handle(wave_open(path.c_str(), info));
    EXPECT_EQ(info.length, static_cast<std::int32_t>(300 + (8 + TAG.size()) / 2));
}

// One sample conversion in both directions: the stored bytes and the values in memory.
struct MappingCase {
    const char *name;
    std::int32_t format;
    int bits;
    std::vector<std::int16_t> samples;
    std::vector<std::uint8_t> stored;
};

void PrintTo(const MappingCase &c, std::ostream *os) {
    *os << c.name;
}

class WaveMapping : public testing::TestWithParam<MappingCase> {};

TEST_P(WaveMapping, WritesTheBytesAndReadsTheValuesBack) {
    const MappingCase &c = GetParam();
    TempDir dir;
    std::string path = dir.file("mapping");
    {
        WaveInfo info{8000, static_cast<std::int8_t>(c.bits), 1, 0, c.format};
        WavePtr handle(wave_create(path.c_str(), info));
        wave_write(handle.get(), c.samples.data(), static_cast<std::uint32_t>(c.samples.size()));
    }
    std::vector<std::uint8_t> bytes = read_bytes(path);
    std::size_t start = header_size(c.format);
    ASSERT_GE(bytes.size(), start + c.stored.size());
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                                        bytes.begin() +
                                            static_cast<std::ptrdiff_t>(start + c.stored.size())),
              c.stored);

    WaveInfo info{};
    WavePtr handle(wave_open(path.c_str(), info));
    ASSERT_EQ(info.length, static_cast<std::int32_t>(c.samples.size()));
    std::vector<std::int16_t> back(c.samples.size());
    EXPECT_EQ(wave_read(handle.get(), back.data(), static_cast<std::uint32_t>(back.size())),
              back.size());
    EXPECT_EQ(back, c.samples);
}

const MappingCase mapping_cases[] = {
    {"Riff8", WAVE_FORMAT_RIFF, 8, {-128, 0, 127, -1, 1}, {0x00, 0x80, 0xFF, 0x7F, 0x81}},
    {"Aiff8", WAVE_FORMAT_AIFF, 8, {-128, 0, 127, -1, 1}, {0x80, 0x00, 0x7F, 0xFF, 0x01}},
    {"Riff16",
     WAVE_FORMAT_RIFF,
     16,
     {-2, -32768, 32767, 0, 0x1234},
     {0xFE, 0xFF, 0x00, 0x80, 0xFF, 0x7F, 0x00, 0x00, 0x34, 0x12}},
    {"Aiff16",
     WAVE_FORMAT_AIFF,
     16,
     {-2, -32768, 32767, 0, 0x1234},
     {0xFF, 0xFE, 0x80, 0x00, 0x7F, 0xFF, 0x00, 0x00, 0x12, 0x34}},
};

INSTANTIATE_TEST_SUITE_P(Formats, WaveMapping, testing::ValuesIn(mapping_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Values outside the file's width wrap on writing.
struct WrapCase {
    const char *name;
    std::int32_t format;
    int bits;
    std::int16_t sample;
    std::uint8_t stored;
    std::int16_t read_back;
};

void PrintTo(const WrapCase &c, std::ostream *os) {
    *os << c.name;
}

class WaveWrap : public testing::TestWithParam<WrapCase> {};

TEST_P(WaveWrap, KeepsTheLowBits) {
    const WrapCase &c = GetParam();
    TempDir dir;
    std::string path = dir.file("wrap");
    {
        WaveInfo info{8000, static_cast<std::int8_t>(c.bits), 1, 0, c.format};
        WavePtr handle(wave_create(path.c_str(), info));
        wave_write(handle.get(), &c.sample, 1);
    }
    EXPECT_EQ(read_bytes(path).at(header_size(c.format)), c.stored);
    WaveInfo info{};
    WavePtr handle(wave_open(path.c_str(), info));
    std::int16_t back = 0;
    EXPECT_EQ(wave_read(handle.get(), &back, 1), 1U);
    EXPECT_EQ(back, c.read_back);
}

const WrapCase wrap_cases[] = {
    {"Riff8Of200", WAVE_FORMAT_RIFF, 8, 200, 0x48, -56},
    {"Riff8Of128", WAVE_FORMAT_RIFF, 8, 128, 0x00, -128},
    {"Aiff8Of200", WAVE_FORMAT_AIFF, 8, 200, 0xC8, -56},
    {"Aiff8OfMinus129", WAVE_FORMAT_AIFF, 8, -129, 0x7F, 127},
};

INSTANTIATE_TEST_SUITE_P(Formats, WaveWrap, testing::ValuesIn(wrap_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Every row of the table, both widths, mono and stereo, across several blocks.
struct RoundTripCase {
    std::int32_t format;
    int bits;
    int channels;
};

void PrintTo(const RoundTripCase &c, std::ostream *os) {
    *os << "format " << c.format << ", " << c.bits << " bits, " << c.channels << " channels";
}

class WaveRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(WaveRoundTrip, ReadsBackWhatWasWritten) {
    const RoundTripCase &c = GetParam();
    TempDir dir;
    std::string path = dir.file("round");
    std::vector<std::int16_t> samples = ramp(20001, c.bits);
    if (c.channels == 2) {
        samples.pop_back();
    }
    {
        WaveInfo info{22050, static_cast<std::int8_t>(c.bits), static_cast<std::int8_t>(c.channels),
                      0, c.format};
        WavePtr handle(wave_create(path.c_str(), info));
        // Uneven pieces, so that block boundaries fall inside calls.
        std::size_t done = 0;
        for (std::size_t piece = 1; done < samples.size(); piece = piece * 3 + 1) {
            std::size_t n = std::min(piece, samples.size() - done);
            wave_write(handle.get(), samples.data() + done, static_cast<std::uint32_t>(n));
            done += n;
        }
    }
    WaveInfo info{};
    WavePtr handle(wave_open(path.c_str(), info));
    EXPECT_EQ(info.format, c.format);
    EXPECT_EQ(info.rate, 22050);
    EXPECT_EQ(info.bits, c.bits);
    EXPECT_EQ(info.channels, c.channels);
    ASSERT_EQ(info.length, static_cast<std::int32_t>(samples.size()));
    std::vector<std::int16_t> back(samples.size() + 10, 0x5A5A);
    EXPECT_EQ(wave_read(handle.get(), back.data(), static_cast<std::uint32_t>(back.size())),
              samples.size());
    EXPECT_EQ(std::vector<std::int16_t>(back.begin(),
                                        back.begin() + static_cast<std::ptrdiff_t>(samples.size())),
              samples);
    EXPECT_EQ(back.back(), 0x5A5A);

    // Creating with the record that wave_open filled gives the same format again.
    std::string copy = dir.file("copy");
    {
        WavePtr out(wave_create(copy.c_str(), info));
        wave_write(out.get(), samples.data(), static_cast<std::uint32_t>(samples.size()));
    }
    EXPECT_EQ(read_bytes(copy), read_bytes(path));
}

std::vector<RoundTripCase> round_trip_cases() {
    std::vector<RoundTripCase> cases;
    for (std::size_t row = 0; row < wave_formats.size(); ++row) {
        for (int bits : {8, 16}) {
            for (int channels : {1, 2}) {
                cases.push_back({static_cast<std::int32_t>(row), bits, channels});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryRow, WaveRoundTrip, testing::ValuesIn(round_trip_cases()),
                         [](const auto &info) {
                             const RoundTripCase &c = info.param;
                             return std::string(c.format == WAVE_FORMAT_AIFF ? "Aiff" : "Riff") +
                                    std::to_string(c.bits) + "Bit" +
                                    (c.channels == 1 ? "Mono" : "Stereo");
                         });

class WaveRead : public WaveTest {
protected:
    std::vector<std::int16_t> samples = ramp(1000, 16);
    std::string path;
    WaveInfo info{};
    WavePtr handle;

    void SetUp() override {
        path = write_file("thousand.wav", WAVE_FORMAT_RIFF, 16, 1, samples);
        handle.reset(wave_open(path.c_str(), info));
    }
};

TEST_F(WaveRead, StopsAtLength) {
    std::vector<std::int16_t> buffer(600);
    EXPECT_EQ(wave_read(handle.get(), buffer.data(), 600), 600U);
    EXPECT_EQ(buffer[599], samples[599]);
    EXPECT_EQ(handle->position, 600);
    buffer.assign(600, 77);
    EXPECT_EQ(wave_read(handle.get(), buffer.data(), 600), 400U);
    EXPECT_EQ(buffer[0], samples[600]);
    EXPECT_EQ(buffer[399], samples[999]);
    EXPECT_EQ(buffer[400], 77); // the rest of the buffer is left alone
    EXPECT_EQ(handle->position, 1000);
    EXPECT_EQ(wave_read(handle.get(), buffer.data(), 600), 0U);
    EXPECT_EQ(wave_read(handle.get(), buffer.data(), 600), 0U);
}

TEST_F(WaveRead, SeekToLengthIsAllowedAndReadsNothing) {
    EXPECT_EQ(wave_seek(handle.get(), 1000), 0);
    std::int16_t sample = 0;
    EXPECT_EQ(wave_read(handle.get(), &sample, 1), 0U);
}

TEST_F(WaveRead, SeekOutsideTheFileIsRefused) {
    for (std::int32_t position : {1001, -1, INT32_MIN}) {
        EXPECT_EQ(reported_message([&] { wave_seek(handle.get(), position); }),
                  "wave_seek: attempting to position out of file\n");
    }
}

TEST_F(WaveRead, SeekToZeroAfterTheEndReadsFromTheStart) {
    std::vector<std::int16_t> buffer(1000);
    EXPECT_EQ(wave_read(handle.get(), buffer.data(), 1000), 1000U);
    EXPECT_EQ(wave_read(handle.get(), buffer.data(), 1000), 0U);
    EXPECT_EQ(wave_seek(handle.get(), 0), 0);
    EXPECT_EQ(handle->position, 0);
    EXPECT_EQ(wave_read(handle.get(), buffer.data(), 10), 10U);
    EXPECT_EQ(buffer[0], samples[0]);
    EXPECT_EQ(buffer[9], samples[9]);
}

TEST_F(WaveRead, SeekToAPositionReadsThatSample) {
    EXPECT_EQ(wave_seek(handle.get(), 777), 0);
    std::int16_t sample = 0;
    EXPECT_EQ(wave_read(handle.get(), &sample, 1), 1U);
    EXPECT_EQ(sample, samples[777]);
    EXPECT_EQ(handle->position, 778);
}

TEST_F(WaveTest, SeekOnAWriteHandleIsRefused) {
    WaveInfo info{8000, 16, 1, 0, WAVE_FORMAT_AIFF};
    WavePtr handle(wave_create(dir.file("w.aiff").c_str(), info));
    EXPECT_EQ(reported_message([&] { wave_seek(handle.get(), 0); }),
              "wave_seek: seek only supported for files opened in read mode\n");
}

// A file shorter than its header says: the capped count is stored and counted, the missing
// samples are 0, and the next call returns 0 until a seek.
struct ShortFileCase {
    const char *name;
    std::int32_t format;
    int bits;
    std::size_t kept_bytes; // of the sample data
    std::size_t samples = 1000;
};

void PrintTo(const ShortFileCase &c, std::ostream *os) {
    *os << c.name;
}

class WaveReadShortFile : public testing::TestWithParam<ShortFileCase> {};

TEST_P(WaveReadShortFile, StoresZerosForMissingSamples) {
    const ShortFileCase &c = GetParam();
    TempDir dir;
    std::string path = dir.file("short");
    std::vector<std::int16_t> samples = ramp(c.samples, c.bits);
    for (auto &sample : samples) {
        sample = sample == 0 ? 1 : sample; // no real sample looks like a mended one
    }
    {
        WaveInfo info{8000, static_cast<std::int8_t>(c.bits), 1, 0, c.format};
        WavePtr handle(wave_create(path.c_str(), info));
        wave_write(handle.get(), samples.data(), static_cast<std::uint32_t>(c.samples));
    }
    std::vector<std::uint8_t> bytes = read_bytes(path);
    bytes.resize(header_size(c.format) + c.kept_bytes);
    write_bytes(path, bytes);

    std::size_t bytes_per_sample = c.bits == 8 ? 1 : 2;
    std::size_t whole = c.kept_bytes / bytes_per_sample;
    WaveInfo info{};
    WavePtr handle(wave_open(path.c_str(), info));
    auto length = static_cast<std::uint32_t>(c.samples);
    ASSERT_EQ(info.length, static_cast<std::int32_t>(length));
    std::vector<std::int16_t> buffer(length + 200, 77);
    EXPECT_EQ(wave_read(handle.get(), buffer.data(), length + 200), length);
    for (std::size_t i = 0; i < length; ++i) {
        ASSERT_EQ(buffer[i], i < whole ? samples[i] : 0) << "sample " << i;
    }
    EXPECT_EQ(buffer[length], 77);
    EXPECT_EQ(handle->position, static_cast<std::int32_t>(length));
    EXPECT_EQ(wave_read(handle.get(), buffer.data(), length), 0U);

    // Cut inside one call: the next call returns 0 although position < length.
    EXPECT_EQ(wave_seek(handle.get(), 0), 0);
    EXPECT_EQ(wave_read(handle.get(), buffer.data(), static_cast<std::uint32_t>(whole + 1)),
              whole + 1);
    EXPECT_EQ(buffer[whole], 0);
    EXPECT_EQ(handle->position, static_cast<std::int32_t>(whole + 1));
    EXPECT_EQ(wave_read(handle.get(), buffer.data(), 10), 0U);
    EXPECT_EQ(handle->position, static_cast<std::int32_t>(whole + 1));
}

const ShortFileCase short_file_cases[] = {
    {"Riff8", WAVE_FORMAT_RIFF, 8, 300},
    {"Aiff8", WAVE_FORMAT_AIFF, 8, 300},
    {"Riff16", WAVE_FORMAT_RIFF, 16, 600},
    {"Aiff16", WAVE_FORMAT_AIFF, 16, 600},
    {"Riff16HalfSample", WAVE_FORMAT_RIFF, 16, 601},
    {"Aiff16HalfSample", WAVE_FORMAT_AIFF, 16, 1001},
    {"Riff16BeyondOneBlock", WAVE_FORMAT_RIFF, 16, 1500},
    // The file ends in the second block of a call; the third is all zeros.
    {"Aiff16EndsInTheSecondBlock", WAVE_FORMAT_AIFF, 16, 5000, 6000},
    {"Riff8EndsInTheSecondBlock", WAVE_FORMAT_RIFF, 8, 5000, 9000},
    {"Riff8NoSamples", WAVE_FORMAT_RIFF, 8, 0},
};

INSTANTIATE_TEST_SUITE_P(Formats, WaveReadShortFile, testing::ValuesIn(short_file_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Widths other than 8 and 16 bits: a file of such samples is refused when it is opened, and its
// stream closed, whether it is one made here or one another tool wrote; creating one works, but
// no sample moves.
struct OddWidthCase {
    const char *name;
    std::int32_t format;
    int bits;
    const char *fixture; // a file of tests/fixtures/, or nullptr for one made here
};

void PrintTo(const OddWidthCase &c, std::ostream *os) {
    *os << c.name;
}

class WaveOddWidth : public testing::TestWithParam<OddWidthCase> {};

TEST_P(WaveOddWidth, IsRefusedAtTheOpen) {
    const OddWidthCase &c = GetParam();
    TempDir dir;
    std::string path = dir.file("wide");
    if (c.fixture != nullptr) {
        path = std::string(SORVENDA_SOURCE_DIR) + "/tests/fixtures/" + c.fixture;
    } else {
        WaveInfo info{96000, static_cast<std::int8_t>(c.bits), 1, 0, c.format};
        {
            WavePtr handle(wave_create(path.c_str(), info));
            std::int16_t sample = 0;
            EXPECT_EQ(reported_message([&] { wave_write(handle.get(), &sample, 1); }),
                      "wave_write: only 8-bit and 16-bit audio supported\n");
            EXPECT_EQ(handle->length, 0);
        }
        if (c.format == WAVE_FORMAT_AIFF) {
            // The header written for no samples, made to claim four.
            std::vector<std::uint8_t> bytes = read_bytes(path);
            bytes[25] = 4; // 22: sample frames
            bytes.resize(bytes.size() + 16, 0);
            write_bytes(path, bytes);
        } else {
            write_pcm_wave(path, 96000, c.bits, 1, std::vector<std::int32_t>(8, 0));
        }
    }
    const std::size_t descriptors = open_descriptor_count();
    WaveInfo read_info{};
    EXPECT_EQ(reported_message([&] { wave_open(path.c_str(), read_info); }),
              "wave_read: only 8-bit and 16-bit audio supported\n");
    EXPECT_EQ(open_descriptor_count(), descriptors);
}

const OddWidthCase odd_width_cases[] = {
    {"Aiff4", WAVE_FORMAT_AIFF, 4, nullptr},
    {"Aiff12", WAVE_FORMAT_AIFF, 12, nullptr},
    {"Aiff24", WAVE_FORMAT_AIFF, 24, nullptr},
    {"Aiff32", WAVE_FORMAT_AIFF, 32, nullptr},
    {"Riff4", WAVE_FORMAT_RIFF, 4, nullptr},
    {"Riff12", WAVE_FORMAT_RIFF, 12, nullptr},
    {"Riff24", WAVE_FORMAT_RIFF, 24, nullptr},
    {"Riff32", WAVE_FORMAT_RIFF, 32, nullptr},
    {"Python24Wave", WAVE_FORMAT_RIFF, 24, "python_24_mono.wav"},
    {"Python32Wave", WAVE_FORMAT_RIFF, 32, "python_32_mono.wav"},
    {"Sox24Aiff", WAVE_FORMAT_AIFF, 24, "sox_24_mono.aiff"},
};

INSTANTIATE_TEST_SUITE_P(Widths, WaveOddWidth, testing::ValuesIn(odd_width_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(WaveReadStream, ReportsAReadError) {
    // A handle over a stream that fails after the first 10 bytes.
    std::FILE *stream = failing_stream(std::vector<std::uint8_t>(100, 1), 10);
    auto *handle = static_cast<WaveFile *>(checked_malloc(sizeof(WaveFile)));
    *handle = WaveFile{stream, 16, 0, 0, 50, 0, 0, WAVE_FORMAT_RIFF, 0, 1};
    WavePtr owner(handle);
    std::vector<std::int16_t> buffer(50);
    EXPECT_EQ(reported_message([&] { wave_read(handle, buffer.data(), 50); }),
              "wave_read: read error: Input/output error\n");
}

TEST(WaveWrite, ReportsAWriteError) {
    if (!machine_has(std::filesystem::exists("/dev/full"), "/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    WaveInfo info{8000, 16, 1, 0, WAVE_FORMAT_RIFF};
    WavePtr handle(wave_create("/dev/full", info));
    // More than the stream's buffer holds, so that the write reaches the device.
    std::vector<std::int16_t> samples(1000000);
    EXPECT_EQ(reported_message([&] {
                  wave_write(handle.get(), samples.data(),
                             static_cast<std::uint32_t>(samples.size()));
              }),
              "wave_write: write error: No space left on device\n");
}

// ---- Stream handles ---------------------------------------------------------------------------

struct StreamReadCase {
    const char *name;
    std::size_t stored;  // samples the stream holds
    std::size_t ends_at; // where it ends (SIZE_MAX: after them all)
    std::uint32_t chunk; // most samples per call of its read
    std::vector<std::uint32_t> asks;
    std::vector<std::uint32_t> gets;
    std::vector<std::int32_t> positions;
};

void PrintTo(const StreamReadCase &c, std::ostream *os) {
    *os << c.name;
}

// What wave_read does over a file: reads capped at the length, the call in which the data ends
// early filled with zeros, 0 after it.
const StreamReadCase stream_read_cases[] = {
    {"WholeInOneCall", 10, SIZE_MAX, UINT32_MAX, {10, 5}, {10, 0}, {10, 10}},
    {"CappedAtTheLength", 10, SIZE_MAX, UINT32_MAX, {4, 8, 8}, {4, 6, 0}, {4, 10, 10}},
    {"ShortReadsJoined", 10, SIZE_MAX, 3, {8, 8}, {8, 2}, {8, 10}},
    {"EndsEarlyLikeACutFile", 10, 6, 4, {4, 4, 4}, {4, 4, 0}, {4, 10, 10}},
    {"EmptyStream", 0, SIZE_MAX, UINT32_MAX, {4}, {0}, {0}},
};

class WaveStreamRead : public testing::TestWithParam<StreamReadCase> {};

TEST_P(WaveStreamRead, ReadsLikeAFile) {
    const StreamReadCase &c = GetParam();
    HookGuard guard;
    MemoryStream m;
    m.samples = ramp(c.stored, 16);
    m.ends_at = c.ends_at;
    m.chunk = c.chunk;
    WavePtr handle(memory_reader(m));
    EXPECT_EQ(handle->file, nullptr);
    EXPECT_EQ(handle->length, static_cast<std::int32_t>(c.stored));
    std::size_t at = 0;
    for (std::size_t call = 0; call < c.asks.size(); ++call) {
        std::vector<std::int16_t> buffer(c.asks[call], 99);
        const std::uint32_t got = wave_read(handle.get(), buffer.data(), c.asks[call]);
        ASSERT_EQ(got, c.gets[call]) << "call " << call;
        EXPECT_EQ(handle->position, c.positions[call]) << "call " << call;
        for (std::uint32_t i = 0; i < got; ++i, ++at) {
            const std::int16_t expected = at < c.ends_at ? m.samples[at] : 0;
            EXPECT_EQ(buffer[i], expected) << "sample " << at;
        }
        for (std::uint32_t i = got; i < c.asks[call]; ++i) {
            EXPECT_EQ(buffer[i], 99) << "untouched " << i;
        }
    }
    handle.reset();
    EXPECT_EQ(m.closes, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, WaveStreamRead, testing::ValuesIn(stream_read_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(WaveStream, SeekToZeroRewindsAndOnlyThere) {
    HookGuard guard;
    MemoryStream m;
    m.samples = ramp(20, 16);
    WavePtr handle(memory_reader(m));
    std::vector<std::int16_t> first(20);
    ASSERT_EQ(wave_read(handle.get(), first.data(), 20), 20U);
    EXPECT_EQ(wave_seek(handle.get(), 0), 0);
    EXPECT_EQ(m.rewinds, 1);
    EXPECT_EQ(handle->position, 0);
    std::vector<std::int16_t> again(20);
    ASSERT_EQ(wave_read(handle.get(), again.data(), 20), 20U);
    EXPECT_EQ(again, first);
    EXPECT_EQ(reported_message([&] { wave_seek(handle.get(), 5); }),
              "wave_seek: a stream can only be rewound to its start\n");
    EXPECT_EQ(reported_message([&] { wave_seek(handle.get(), 21); }),
              "wave_seek: attempting to position out of file\n");
}

TEST(WaveStream, WriterTakesEverySampleAndIsFinishedThenClosedOnce) {
    HookGuard guard;
    MemoryStream m;
    WaveInfo info{44100, 16, 1, 0, WAVE_FORMAT_OTHER};
    WaveFile *handle = wave_attach_stream(&memory_stream_ops, &m, info, 1);
    EXPECT_EQ(handle->length, 0);
    EXPECT_EQ(handle->format, WAVE_FORMAT_OTHER);
    const std::vector<std::int16_t> samples = ramp(1000, 16);
    wave_write(handle, samples.data(), 600);
    wave_write(handle, samples.data() + 600, 400);
    EXPECT_EQ(handle->length, 1000);
    EXPECT_EQ(reported_message([&] { wave_seek(handle, 0); }),
              "wave_seek: seek only supported for files opened in read mode\n");
    wave_finish(handle);
    EXPECT_EQ(m.written, samples);
    EXPECT_EQ(m.finishes, 1);
    EXPECT_EQ(m.closes, 1);
}

TEST(WaveStream, FailingFinishStillClosesOnceAndReports) {
    MemoryStream m;
    m.fail_finish = true;
    WaveInfo info{8000, 16, 1, 0, WAVE_FORMAT_OTHER};
    EXPECT_EQ(
        reported_message([&] { wave_finish(wave_attach_stream(&memory_stream_ops, &m, info, 1)); }),
        "wave_write: write error: No space left on device\n");
    EXPECT_EQ(m.closes, 1);
}

TEST(WaveStream, CloseWithoutFinishOnlyReleases) {
    HookGuard guard;
    MemoryStream m;
    WaveInfo info{8000, 16, 1, 0, WAVE_FORMAT_OTHER};
    wave_close(wave_attach_stream(&memory_stream_ops, &m, info, 1));
    EXPECT_EQ(m.finishes, 0);
    EXPECT_EQ(m.closes, 1);
}

TEST(WaveStream, AttachWithoutMemoryClosesTheState) {
    MemoryStream m;
    WaveInfo info{8000, 16, 1, 0, WAVE_FORMAT_OTHER};
    auto saved = checked_malloc_allocator;
    checked_malloc_allocator = [](std::size_t) -> void * { return nullptr; };
    const std::string message =
        reported_message([&] { wave_attach_stream(&memory_stream_ops, &m, info, 0); });
    checked_malloc_allocator = saved;
    EXPECT_EQ(message, "malloc: out of memory\n");
    EXPECT_EQ(m.closes, 1);
}

// An open-ended reader's length is only an estimate: reads go to the stream's end, neither
// capped nor padded, and the end makes the length exact for the passes after it.
TEST(WaveStream, OpenEndedReadsToTheEndWhichFixesTheLength) {
    HookGuard guard;
    for (const std::int32_t estimate : {4, 10, 50}) {
        SCOPED_TRACE(estimate);
        MemoryStream m;
        m.samples = ramp(10, 16);
        m.chunk = 3;
        WaveInfo info{8000, 16, 1, estimate, WAVE_FORMAT_OTHER};
        WavePtr handle(wave_attach_stream(&memory_stream_ops, &m, info, WAVE_STREAM_OPEN_ENDED));
        std::vector<std::int16_t> first(20, 99);
        ASSERT_EQ(wave_read(handle.get(), first.data(), 8), 8U);
        EXPECT_EQ(handle->open_ended, 1);
        ASSERT_EQ(wave_read(handle.get(), first.data() + 8, 12), 2U);
        EXPECT_EQ(handle->open_ended, 0);
        EXPECT_EQ(handle->length, 10);
        EXPECT_EQ(std::vector<std::int16_t>(first.begin(), first.begin() + 10), m.samples);
        EXPECT_EQ(first[10], 99);
        EXPECT_EQ(wave_read(handle.get(), first.data(), 1), 0U);
        wave_seek(handle.get(), 0);
        m.ends_at = 6; // a later pass that ends early is padded to the known length
        std::vector<std::int16_t> again(20, 99);
        ASSERT_EQ(wave_read(handle.get(), again.data(), 20), 10U);
        EXPECT_EQ(again[5], m.samples[5]);
        EXPECT_EQ(again[6], 0);
    }
}

struct LoopCase {
    const char *name;
    std::size_t samples;   // what the stream holds
    std::int32_t estimate; // its length as attached; negative: the count of its samples
    int mode;              // WAVE_STREAM_REPEATS, WAVE_STREAM_OPEN_ENDED
    std::uint32_t limit;   // wave_loop's cache_limit
    bool kept;             // read once only, then played from memory
};

void PrintTo(const LoopCase &c, std::ostream *os) {
    *os << c.name;
}

const LoopCase loop_cases[] = {
    {"OneSampleKept", 1, -1, WAVE_STREAM_REPEATS, 100, true},
    {"TwoSamplesKept", 2, -1, WAVE_STREAM_REPEATS, 2, true},
    {"LongerThanTheLimitRewound", 300, -1, WAVE_STREAM_REPEATS, 299, false},
    {"StreamThatMayDifferRewound", 7, -1, 0, 1000, false},
    {"EstimateTooLowKept", 300, 40, WAVE_STREAM_REPEATS | WAVE_STREAM_OPEN_ENDED, 1000, true},
    {"EstimateTooHighKept", 30, 400, WAVE_STREAM_REPEATS | WAVE_STREAM_OPEN_ENDED, 1000, true},
    {"OutgrowsItsRoomRewound", 9000, 40, WAVE_STREAM_REPEATS | WAVE_STREAM_OPEN_ENDED, 100000,
     false},
};

// size samples of handle as a carrier is read without wave_loop: rewound at each end, within
// one read too.
std::vector<std::int16_t> read_rewinding(WaveFile *handle, std::uint32_t size) {
    std::vector<std::int16_t> samples(size);
    for (std::uint32_t done = 0; done < size;) {
        const std::uint32_t n = wave_read(handle, samples.data() + done, size - done);
        if (n < size - done) {
            wave_seek(handle, 0);
        }
        done += n;
    }
    return samples;
}

// A stream that ends before its length gives zeros as many as the read that met its end asked
// for: it is rewound at each end, as a carrier was before, even though it was said to repeat.
TEST(WaveLoop, StreamCutShortIsRewoundAsBefore) {
    HookGuard guard;
    MemoryStream plain_stream;
    MemoryStream looped_stream;
    for (MemoryStream *m : {&plain_stream, &looped_stream}) {
        m->samples = ramp(50, 16);
        m->ends_at = 30;
    }
    WaveInfo info{8000, 16, 1, 50, WAVE_FORMAT_OTHER};
    WavePtr plain(wave_attach_stream(&memory_stream_ops, &plain_stream, info, WAVE_STREAM_REPEATS));
    WavePtr loop(wave_loop(
        wave_attach_stream(&memory_stream_ops, &looped_stream, info, WAVE_STREAM_REPEATS), 1000));
    for (const std::uint32_t size : {7u, 33u, 1u, 64u, 9u, 100u, 3u, 41u}) {
        const std::vector<std::int16_t> want = read_rewinding(plain.get(), size);
        std::vector<std::int16_t> got(size);
        ASSERT_EQ(wave_read(loop.get(), got.data(), size), size);
        EXPECT_EQ(got, want) << size;
    }
    EXPECT_EQ(looped_stream.rewinds, plain_stream.rewinds);
}

class WaveLoop : public testing::TestWithParam<LoopCase> {};

// Reads of awkward sizes over many passes give the stream's samples over and over, every read
// whole; a repeating stream within the limit is read once and never rewound.
TEST_P(WaveLoop, PlaysTheStreamOverAndOver) {
    const LoopCase &c = GetParam();
    HookGuard guard;
    MemoryStream m;
    m.samples = ramp(c.samples, 16);
    m.chunk = 5;
    const std::int32_t length = c.estimate < 0 ? static_cast<std::int32_t>(c.samples) : c.estimate;
    WaveInfo info{8000, 16, 1, length, WAVE_FORMAT_OTHER};
    WavePtr loop(wave_loop(wave_attach_stream(&memory_stream_ops, &m, info, c.mode), c.limit));
    EXPECT_EQ(loop->length, length);
    std::size_t at = 0;
    const std::uint32_t sizes[] = {1, 7, 300, 2, 4096, 13};
    for (int round = 0; round < 8; ++round) {
        for (std::uint32_t size : sizes) {
            std::vector<std::int16_t> buffer(size);
            ASSERT_EQ(wave_read(loop.get(), buffer.data(), size), size);
            for (std::uint32_t i = 0; i < size; ++i, ++at) {
                ASSERT_EQ(buffer[i], m.samples[at % c.samples]) << "sample " << at;
            }
        }
    }
    const int passes = static_cast<int>(at / c.samples);
    EXPECT_EQ(m.rewinds, c.kept ? 0 : passes);
    // Back to the start, whether from memory or from the stream.
    wave_seek(loop.get(), 0);
    std::vector<std::int16_t> again(3);
    ASSERT_EQ(wave_read(loop.get(), again.data(), 3), 3U);
    EXPECT_EQ(again[0], m.samples[0]);
    EXPECT_EQ(again[2], m.samples[2 % c.samples]);
    loop.reset();
    EXPECT_EQ(m.closes, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, WaveLoop, testing::ValuesIn(loop_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(WaveLoop, StreamWithoutSamplesIsReportedNotReadForever) {
    for (const std::int32_t estimate : {0, 5}) {
        MemoryStream m;
        WaveInfo info{8000, 16, 1, estimate, WAVE_FORMAT_OTHER};
        std::vector<std::int16_t> buffer(10);
        EXPECT_EQ(reported_message([&] {
                      WavePtr loop(wave_loop(
                          wave_attach_stream(&memory_stream_ops, &m, info,
                                             WAVE_STREAM_REPEATS | WAVE_STREAM_OPEN_ENDED),
                          100));
                      wave_read(loop.get(), buffer.data(), 10);
                  }),
                  "wave_read: the sound holds no samples\n");
        EXPECT_EQ(m.closes, 1);
    }
}

// A classic file cut short gives zeros where it ends, as many as the read that met the end asked
// for, so its passes differ: it is rewound at each end and gives what reading it and seeking to
// the start at every short read gives. A whole file gives the same from memory.
TEST_F(WaveTest, LoopOverAClassicFileReadsItAsACarrierIs) {
    HookGuard guard;
    const std::string whole = write_file("whole.wav", WAVE_FORMAT_RIFF, 16, 1, ramp(50, 16));
    std::vector<std::uint8_t> bytes = read_bytes(whole);
    bytes.resize(bytes.size() - 2 * 20);
    const std::string cut = dir.file("cut.wav");
    write_bytes(cut, bytes);
    for (const std::string &path : {whole, cut}) {
        SCOPED_TRACE(path);
        WaveInfo info{};
        WavePtr plain(wave_open(path.c_str(), info));
        EXPECT_EQ(plain->repeats, path == whole ? 1 : 0);
        WavePtr loop(wave_loop(wave_open(path.c_str(), info), 1000));
        for (const std::uint32_t size : {7u, 33u, 1u, 64u, 9u, 100u, 3u}) {
            const std::vector<std::int16_t> want = read_rewinding(plain.get(), size);
            std::vector<std::int16_t> got(size);
            ASSERT_EQ(wave_read(loop.get(), got.data(), size), size);
            EXPECT_EQ(got, want) << size;
        }
    }
}

TEST_F(WaveTest, CloseOfAReadHandleLeavesTheFileAlone) {
    std::string path = write_file("a.aiff", WAVE_FORMAT_AIFF, 8, 1, {1, 2, 3});
    std::vector<std::uint8_t> before = read_bytes(path);
    WaveInfo info{};
    wave_close(wave_open(path.c_str(), info));
    EXPECT_EQ(read_bytes(path), before);
}

} // namespace
