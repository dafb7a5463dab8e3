// The MIDI file reader: files written by mido (tests/fixtures/midi, made by make_midi.py) read
// to the events and sample times they hold, and hand-made files, broken or hostile, reported in
// one line each without a crash, a hang or unbounded memory.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "midi.h"
#include "test_support.h"

namespace {

const std::string FIXTURES = std::string(SORVENDA_SOURCE_DIR) + "/tests/fixtures/midi/";

// An event as the tests write it: sample time and the two or three bytes.
struct Expected {
    std::uint32_t time;
    std::vector<std::uint8_t> bytes;
    // Lets whole vectors of events be compared in one EXPECT_EQ: time, byte values and number of
    // bytes must all agree.
    bool operator==(const Expected &) const = default;
};

// GoogleTest finds this by its name and prints failures with it. The cast makes each byte a
// number, where the stream would otherwise write a character.
void PrintTo(const Expected &e, std::ostream *out) {
    *out << e.time << ":";
    for (std::uint8_t b : e.bytes) {
        *out << " " << static_cast<int>(b);
    }
}

std::vector<Expected> events_of(const MidiSequence &sequence) {
    std::vector<Expected> events;
    for (std::size_t i = 0; i < sequence.count; ++i) {
        const MidiEvent &e = sequence.events.get()[i];
        // Only the first size bytes are copied, so what the rest of an event's array holds cannot
        // affect a comparison.
        events.push_back({e.time, std::vector<std::uint8_t>(e.bytes, e.bytes + e.size)});
    }
    return events;
}

std::vector<Expected> open_fixture(const std::string &name, std::uint32_t rate,
                                   std::uint32_t track = MIDI_EVERY_TRACK) {
    HookGuard guard;
    return events_of(midi_open((FIXTURES + name).c_str(), rate, track));
}

// The header chunk alone.
Bytes header(std::uint32_t format, std::uint32_t track_count, std::uint32_t division) {
    // The length 6 covers the three 16-bit fields. With the 8 bytes of id and length the header
    // takes 14, so the first track's data in a file from smf starts at byte 22, counted from 0.
    return Bytes().id("MThd").be32(6).be16(format).be16(track_count).be16(division);
}

// A file of the given format and division holding the tracks' bytes, each an MTrk chunk.
std::vector<std::uint8_t> smf(std::uint32_t format, std::uint32_t division,
                              const std::vector<std::vector<std::uint8_t>> &tracks) {
    Bytes file = header(format, static_cast<std::uint32_t>(tracks.size()), division);
    for (const auto &track : tracks) {
        // The length is the track's real size. Cases that need a wrong one build the chunk by hand
        // with header().
        file.id("MTrk").be32(static_cast<std::uint32_t>(track.size())).raw(track);
    }
    return file.data;
}

std::vector<Expected> read_events(const std::vector<std::uint8_t> &bytes, std::uint32_t rate,
                                  std::uint32_t track = MIDI_EVERY_TRACK) {
    HookGuard guard;
    return events_of(midi_read("test.mid", bytes.data(), bytes.size(), rate, track));
}

// The rate is fixed because the reports checked here do not depend on it.
std::string read_report(const std::vector<std::uint8_t> &bytes,
                        std::uint32_t track = MIDI_EVERY_TRACK) {
    return reported_message(
        [&] { midi_read("test.mid", bytes.data(), bytes.size(), 8000, track); });
}

const std::vector<std::uint8_t> END = {0x00, 0xFF, 0x2F, 0x00}; // end of track

std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a,
                                    const std::vector<std::uint8_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

// ---- Files written by mido ---------------------------------------------------------------------

TEST(MidiFiles, OneNoteAtItsSamples) {
    // 960 ticks at 480 a quarter note and 120 beats a minute: 1 s.
    EXPECT_EQ(open_fixture("a4.mid", 8000),
              (std::vector<Expected>{{0, {0x90, 69, 100}}, {8000, {0x80, 69, 0}}}));
    // The same second at another rate: the time is in samples, so it grows with the rate.
    EXPECT_EQ(open_fixture("a4.mid", 44100)[1].time, 44100u);
}

TEST(MidiFiles, FormatOneTracksMergeAndTheTempoTrackCounts) {
    // At 1000 samples a second, the times below read as milliseconds.
    const std::vector<Expected> events = open_fixture("sequence.mid", 1000);
    const std::vector<Expected> expected = {
        {0, {0x90, 60, 100}},    {250, {0x80, 60, 0}},    {500, {0x90, 62, 100}},
        {750, {0x80, 62, 0}},    {1000, {0x90, 64, 100}}, {1250, {0x80, 64, 0}},
        {1500, {0x90, 65, 100}}, {1750, {0x80, 65, 0}},
    };
    EXPECT_EQ(events, expected);
    // The tempo track alone holds no note; the second alone holds them all.
    EXPECT_TRUE(open_fixture("sequence.mid", 1000, 1).empty());
    // The times must be those of the merged read: choosing a track leaves out the other track's
    // events, but not the tempo it sets.
    EXPECT_EQ(open_fixture("sequence.mid", 1000, 2), expected);
}

TEST(MidiFiles, TempoChangeMovesTheLaterNotes) {
    const std::vector<Expected> events = open_fixture("tempo_change.mid", 8000);
    // The loop below indexes events 0 to 7, so a wrong count has to stop the test here.
    ASSERT_EQ(events.size(), 8u);
    // Note ons (running status, velocity 0 for the ends) at 0, 0.5, 1.0 and 1.25 s.
    const std::uint32_t starts[] = {0, 4000, 8000, 10000};
    const std::uint32_t ends[] = {4000, 8000, 10000, 12000};
    // Starts and ends alternate, so note i is at 2i and 2i + 1. The first two notes last 4000
    // samples and the last two 2000, which is the tempo change at work.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(events[2 * i].time, starts[i]) << i;
        EXPECT_EQ(events[2 * i + 1].time, ends[i]) << i;
        EXPECT_EQ(events[2 * i + 1].bytes[2], 0) << i;
    }
}

TEST(MidiFiles, ChannelsAndTracksAreKept) {
    const std::vector<Expected> events = open_fixture("channels.mid", 8000);
    ASSERT_EQ(events.size(), 6u);
    // At one time the file's order stands: track by track.
    EXPECT_EQ(events[0], (Expected{0, {0x90, 60, 100}}));
    // The low half of the status is the channel counted from 0: 0x99 is channel 10, although the
    // event comes from the second track. Track and channel are independent.
    EXPECT_EQ(events[1], (Expected{0, {0x99, 67, 100}}));
    EXPECT_EQ(events[2], (Expected{0, {0x92, 64, 100}}));
    EXPECT_EQ(open_fixture("channels.mid", 8000, 3),
              (std::vector<Expected>{{0, {0x92, 64, 100}}, {8000, {0x82, 64, 0}}}));
}

TEST(MidiFiles, ControllersAndPitchBendAreKept) {
    const std::vector<Expected> events = open_fixture("bend.mid", 8000);
    // Controllers 101 and 100 select the pitch bend range and controller 6 then sets it to 12
    // semitones. All three share sample 4000 with the bend, so only the kept file order makes them
    // mean this. The bend's 0x7F 0x7F is the highest value, 16383.
    const std::vector<Expected> expected = {
        {0, {0x90, 57, 100}},  {4000, {0xB0, 101, 0}},     {4000, {0xB0, 100, 0}},
        {4000, {0xB0, 6, 12}}, {4000, {0xE0, 0x7F, 0x7F}}, {8000, {0x80, 57, 64}},
    };
    EXPECT_EQ(events, expected);
}

// ---- Hand-made files ---------------------------------------------------------------------------

TEST(MidiBytes, RunningStatusGoesOnAcrossMetaEventsAndStopsAtSysex) {
    const std::vector<std::uint8_t> track = {
        0x00, 0x91, 60,   100,            // note on, channel 2
        0x10, 62,   100,                  // running status
        0x00, 0xFF, 0x01, 0x02, 'h', 'i', // a text event
        0x00, 64,   100,                  // running status still
        0x00, 0xC1, 5,                    // program change: read, not kept
        0x00, 7,                          // running status of the program change
        0x00, 0xE1, 0x00, 0x40,           // pitch bend at the centre
    };
    // A tick is a quarter note, half a second: 16 ticks are 8000 samples at 1 kHz.
    EXPECT_EQ(read_events(smf(0, 1, {track + END}), 1000),
              (std::vector<Expected>{{0, {0x91, 60, 100}},
                                     {8000, {0x91, 62, 100}},
                                     {8000, {0x91, 64, 100}},
                                     {8000, {0xE1, 0x00, 0x40}}}));
    const std::vector<std::uint8_t> after_sysex = {0x00, 0x91, 60,   100, 0x00, 0xF0,
                                                   0x01, 0xF7, 0x00, 62,  100};
    // Track data starts at byte 22. The note takes 22 to 25, the sysex with its delta 26 to 29 and
    // the next delta 30, so the 62 without a status is byte 31.
    EXPECT_EQ(read_report(smf(0, 96, {after_sysex + END})),
              "midi_open test.mid: track 1, byte 31: a data byte without a status\n");
}

TEST(MidiBytes, SmpteDivisionCountsFramesAndIgnoresTheTempo) {
    // 25 frames a second of 40 ticks: a millisecond a tick. 30000 / 1001 frames of 100 ticks.
    const std::vector<std::uint8_t> track = {0x00, 0xFF, 0x51, 0x03, 0x01, 0x00, 0x00, 0x00,
                                             0x90, 60,   100,  0x83, 0x60, 0x80, 60,   0};
    // The division's high byte is a negative frame rate: 0xE7 is -25, and 0x28 is 40 ticks,
    // together 1000 ticks a second. The delta 0x83 0x60 is 3 * 128 + 96 = 480 ticks, so 0.48 s or
    // 3840 samples at 8 kHz. The tempo event before it must change nothing.
    EXPECT_EQ(read_events(smf(0, 0xE728, {track + END}), 8000)[1].time, 3840u);
    // 480 ticks at 2997 / 100 frames a second of 100 ticks: 480 * 1001 / 3000000 s.
    EXPECT_EQ(read_events(smf(0, 0xE364, {track + END}), 3000000)[1].time, 480u * 1001u);
}

TEST(MidiBytes, TimesBeyondAnyRunAreLeftOutWithoutAHang) {
    // Deltas of 2^28 - 1 ticks at one tick a quarter note of 16.7 s: the second note lies
    // 4.5e9 seconds away.
    std::vector<std::uint8_t> track = {0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF,
                                       0xFF, 0x00, 0x90, 60,   100};
    // A thousand such deltas add up to about 4.5e18 microseconds, and that times the rate no
    // longer fits 64 bits. A time that wrapped could fall back into range and show up as an extra
    // event.
    for (int i = 0; i < 1000; ++i) {
        track = track + std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0x7F, 0x90, 61, 100};
    }
    const std::vector<Expected> events = read_events(smf(0, 1, {track + END}), 192000);
    // Only the note at time 0 is left.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].time, 0u);
}

TEST(MidiBytes, ThousandsOfTracksAreRead) {
    std::vector<std::vector<std::uint8_t>> tracks;
    for (int i = 0; i < 5000; ++i) {
        // The remainder keeps the note number a data byte; 128 and above would be read as a
        // status.
        tracks.push_back(
            std::vector<std::uint8_t>{0x00, 0x90, static_cast<std::uint8_t>(i % 128), 100} + END);
    }
    Watchdog watchdog(10);
    const std::vector<std::uint8_t> bytes = smf(1, 96, tracks);
    EXPECT_EQ(read_events(bytes, 8000).size(), 5000u);
    // Tracks are counted from 1, so track 4321 is i = 4320, and 4320 % 128 = 96.
    EXPECT_EQ(read_events(bytes, 8000, 4321), (std::vector<Expected>{{0, {0x90, 96, 100}}}));
}

TEST(MidiBytes, ChunksOfOtherKindsArePassedOver) {
    Bytes file;
    file.id("MThd").be32(8).be16(0).be16(1).be16(96).be16(0); // a longer header
    // Three bytes with no padding after them: the next chunk starts right at the following byte,
    // even when a length is odd.
    file.id("XFIH").be32(3).raw({1, 2, 3});
    const std::vector<std::uint8_t> track = std::vector<std::uint8_t>{0x00, 0x90, 60, 100} + END;
    file.id("MTrk").be32(static_cast<std::uint32_t>(track.size())).raw(track);
    file.id("XFKM").be32(100); // cut short after the last track: the end of the file
    // The one event is the note; the end of track is not kept as an event.
    EXPECT_EQ(read_events(file.data, 8000).size(), 1u);
}

struct BrokenCase {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char *name;
    std::vector<std::uint8_t> bytes;
    std::uint32_t track;
    const char *message; // after "midi_open test.mid: "
};

void PrintTo(const BrokenCase &c, std::ostream *out) {
    *out << c.name;
}

const std::vector<std::uint8_t> NOTE = {0x00, 0x90, 60, 100};

// Byte numbers in the messages count from the start of the file, with track data from byte 22. In
// StatusInData the delta is 22, the status 23, the note 24 and the misplaced 0x90 is 25.
// DeltaTooLong names byte 22, where the number begins, and ZeroTempo byte 23, the 0xFF of its
// event. In SmpteFrameRate, 0xE9 is -23, so 23 frames.
const BrokenCase BROKEN_CASES[] = {
    {"Empty", {}, 0, "not a Standard MIDI File"},
    {"RiffWave", Bytes().id("RIFF").be32(4).id("WAVE").data, 0, "not a Standard MIDI File"},
    {"HeaderCut", Bytes().id("MThd").be32(6).be16(0).data, 0, "header cut short"},
    {"HeaderTooShort", Bytes().id("MThd").be32(4).be16(0).be16(1).data, 0, "header cut short"},
    {"HeaderLengthHuge", Bytes().id("MThd").be32(0xFFFFFFFF).be16(0).be16(1).be16(96).data, 0,
     "header cut short"},
    {"FormatTwo", smf(2, 96, {NOTE + END}), 0, "format 2; only formats 0 and 1 are played"},
    {"ZeroDivision", smf(0, 0, {NOTE + END}), 0, "a division of 0 ticks"},
    {"SmpteFrameRate", smf(0, 0xE928, {NOTE + END}), 0,
     "a division of 23 frames per second and 40 ticks per frame"},
    {"SmpteNoTicks", smf(0, 0xE700, {NOTE + END}), 0,
     "a division of 25 frames per second and 0 ticks per frame"},
    {"TrackLengthPastTheEnd", header(0, 1, 96).id("MTrk").be32(100).raw(NOTE).data, 0,
     "track 1 is cut short"},
    {"TracksMissing", header(1, 3, 96).id("MTrk").be32(8).raw(NOTE + END).data, 0,
     "1 of the 3 tracks the header names are there"},
    {"EventCut", smf(0, 96, {{0x00, 0x90, 60}}), 0, "track 1 is cut short"},
    {"DeltaCut", smf(0, 96, {NOTE + std::vector<std::uint8_t>{0x81}}), 0, "track 1 is cut short"},
    {"DeltaTooLong", smf(0, 96, {{0x80, 0x80, 0x80, 0x80, 0x00, 0x90, 60, 100}}), 0,
     "track 1, byte 22: a number longer than 4 bytes"},
    {"NoStatus", smf(0, 96, {{0x00, 60, 100}}), 0,
     "track 1, byte 23: a data byte without a status"},
    {"StatusInData", smf(0, 96, {{0x00, 0x90, 60, 0x90}}), 0,
     "track 1, byte 25: a status byte where data belongs"},
    {"SystemStatus", smf(0, 96, {{0x00, 0xF8}}), 0,
     "track 1, byte 23: status 0xF8 is no event of a MIDI file"},
    {"MetaLengthPastTheEnd", smf(0, 96, {{0x00, 0xFF, 0x01, 0x7F, 'x'}}), 0,
     "track 1 is cut short"},
    {"SysexLengthPastTheEnd", smf(0, 96, {{0x00, 0xF0, 0x8F, 0xFF, 0xFF, 0x7F}}), 0,
     "track 1 is cut short"},
    {"ZeroTempo", smf(0, 96, {{0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x00}}), 0,
     "track 1, byte 23: a tempo of 0 microseconds per quarter note"},
    {"TempoOfTwoBytes", smf(0, 96, {{0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1}}), 0,
     "track 1, byte 23: a tempo of 2 bytes, not 3"},
    {"SecondTrackBroken", smf(1, 96, {NOTE + END, {0x00, 0x90}}), 0, "track 2 is cut short"},
    {"NoSuchTrack", smf(1, 96, {NOTE + END, NOTE + END}), 3, "no track 3; the file has 2"},
};

class MidiBroken : public testing::TestWithParam<BrokenCase> {};

TEST_P(MidiBroken, IsReportedInOneLine) {
    const BrokenCase &c = GetParam();
    Watchdog watchdog(10);
    // The whole text is compared, so a second report or a missing newline fails too.
    EXPECT_EQ(read_report(c.bytes, c.track),
              "midi_open test.mid: " + std::string(c.message) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Files, MidiBroken, testing::ValuesIn(BROKEN_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Opening files -----------------------------------------------------------------------------

TEST(MidiOpen, ReportsTheFileItCannotRead) {
    TempDir dir;
    const std::string missing = dir.file("missing.mid");
    EXPECT_EQ(reported_message([&] { midi_open(missing.c_str(), 8000, 0); }),
              "fopen " + missing + ": No such file or directory\n");
    // On Linux, fopen opens a directory for reading and only the read fails, hence a read error
    // here and not an fopen report.
    const std::string folder = dir.path().string();
    EXPECT_EQ(reported_message([&] { midi_open(folder.c_str(), 8000, 0); }),
              "midi_open " + folder + ": read error: Is a directory\n");
}

TEST(MidiOpen, RefusesAFileLargerThanTheBound) {
    TempDir dir;
    const std::string path = dir.file("huge.mid");
    // A header of no track and then padding: refused unread beyond the bound, read within it.
    std::vector<std::uint8_t> bytes = smf(0, 96, {});
    // One byte over the bound, which is the smallest size to be refused.
    bytes.resize(MIDI_MAX_FILE_BYTES + 1, 0);
    write_bytes(path, bytes);
    EXPECT_EQ(reported_message([&] { midi_open(path.c_str(), 8000, 0); }),
              "midi_open " + path + ": larger than 16777216 bytes\n");
    // Exactly the bound, which is still accepted: the empty string below means that nothing was
    // reported.
    bytes.resize(MIDI_MAX_FILE_BYTES);
    write_bytes(path, bytes);
    EXPECT_EQ(reported_message([&] { midi_open(path.c_str(), 8000, 0); }), "");
}

TEST(MidiOpen, ReadsFromAPipe) {
    const std::string command = "cat " + FIXTURES + "a4.mid";
    std::FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    // The path names this process's own end of the pipe. A pipe has no size to ask for and cannot
    // be rewound, so the reader has to take the bytes as they come, up to the end.
    const std::string path = "/dev/fd/" + std::to_string(fileno(pipe));
    HookGuard guard;
    // The note on and the note off of the fixture.
    EXPECT_EQ(midi_open(path.c_str(), 8000, 0).count, 2u);
    pclose(pipe);
}
