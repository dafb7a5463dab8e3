// The note carrier: the bank's voices at their pitches and levels, their envelopes, the channel
// messages musicians send (bend, sustain, all notes off), the sample at which each message
// takes effect, and the handle that plays a MIDI file.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "notes.h"
#include "pitch.h"
#include "test_support.h"

namespace {

// Checks a note synthesizer by feeding it raw channel messages and measuring the samples it
// renders. Small builders make timestamped messages, and play() turns their absolute times into
// offsets within each block, queues them and then renders that block. The tests judge the result
// by pitch, level at a frequency, rms or exact sample equality, often against a second run that
// should sound the same. Attacks and releases are cut off with slice() before anything steady is
// measured. The last test wraps the same messages in a sequence and compares the resulting wave
// handle with the bank's own output.
struct Message {
    std::uint32_t time; // sample
    std::vector<std::uint8_t> bytes;
};

// The channel counts from 0, so 9 here is the channel musicians call ten. A velocity of 0 makes
// this message a note off.
Message on(std::uint32_t time, int note, int velocity = 100, int channel = 0) {
    return {time,
            {static_cast<std::uint8_t>(0x90 | channel), static_cast<std::uint8_t>(note),
             static_cast<std::uint8_t>(velocity)}};
}

Message off(std::uint32_t time, int note, int channel = 0) {
    return {time, {static_cast<std::uint8_t>(0x80 | channel), static_cast<std::uint8_t>(note), 0}};
}

Message cc(std::uint32_t time, int number, int value, int channel = 0) {
    return {time,
            {static_cast<std::uint8_t>(0xB0 | channel), static_cast<std::uint8_t>(number),
             static_cast<std::uint8_t>(value)}};
}

// The value has 14 bits, sent low seven first. The centre 8192 becomes the bytes 0 and 64, the
// highest bend 16383 becomes 127 and 127.
Message bend(std::uint32_t time, int value, int channel = 0) {
    return {time,
            {static_cast<std::uint8_t>(0xE0 | channel), static_cast<std::uint8_t>(value & 0x7F),
             static_cast<std::uint8_t>(value >> 7)}};
}

// The mask has one bit for each channel, bit 0 for channel index 0. The default mask is expected
// to leave out index 9.
VocoderNotesPtr make_bank(std::uint32_t rate, std::int32_t wave = VOCODE_SYNTH_SAW,
                          std::uint16_t channels = VOCODE_NOTES_MELODIC_CHANNELS) {
    HookGuard guard;
    return VocoderNotesPtr(vocode_notes_create({rate, wave, channels}));
}

// Renders length samples in blocks of the given sizes (cycled), each message handed to the bank
// before the block it falls in, at its offset there.
std::vector<float> play(VocoderNotes *bank, const std::vector<Message> &messages,
                        std::size_t length, const std::vector<std::size_t> &blocks = {256}) {
    // Messages must be sorted by time, since next only moves forward and an earlier time would
    // wrap the unsigned offset. Those at or after length are never sent. The block list must not
    // be empty, and a list of zeros alone would never reach the end.
    std::vector<float> out(length);
    std::size_t next = 0;
    std::size_t at = 0;
    for (std::size_t b = 0; at < length; ++b) {
        const std::size_t count = std::min(blocks[b % blocks.size()], length - at);
        for (; next < messages.size() && messages[next].time < at + count; ++next) {
            // With blocks of 256, a message at 600 is sent when at is 512, with offset 88. The
            // result is expected to be true, so a full queue shows up as a failure here and not as
            // a missing note.
            EXPECT_TRUE(
                vocode_notes_event(bank, static_cast<std::uint32_t>(messages[next].time - at),
                                   messages[next].bytes.data(), messages[next].bytes.size()));
        }
        vocode_notes_render(bank, out.data() + at, count);
        at += count;
    }
    return out;
}

// Uses a fresh bank for each call, so no voice, bend or pedal carries over between two runs that
// are compared.
std::vector<float> play(std::uint32_t rate, const std::vector<Message> &messages,
                        std::size_t length, std::int32_t wave = VOCODE_SYNTH_SAW,
                        std::uint16_t channels = VOCODE_NOTES_MELODIC_CHANNELS) {
    VocoderNotesPtr bank = make_bank(rate, wave, channels);
    return play(bank.get(), messages, length);
}

// Takes begin up to but not including end, and needs begin <= end <= x.size().
std::vector<float> slice(const std::vector<float> &x, std::size_t begin, std::size_t end) {
    return std::vector<float>(x.begin() + static_cast<std::ptrdiff_t>(begin),
                              x.begin() + static_cast<std::ptrdiff_t>(end));
}

} // namespace

// ---- Pitch
// ---------------------------------------------------------------------------------------

struct PitchCase {
    const char *name;
    std::int32_t wave;
    int note;
    std::uint32_t rate;
};

// GoogleTest finds this by its name and prints the case's name instead of its raw bytes.
void PrintTo(const PitchCase &c, std::ostream *out) {
    *out << c.name;
}

const PitchCase PITCH_CASES[] = {
    {"SawA4", VOCODE_SYNTH_SAW, 69, 44100},
    {"SquareA2", VOCODE_SYNTH_SQUARE, 45, 22050},
    {"TriangleA5", VOCODE_SYNTH_TRIANGLE, 81, 48000},
    {"PulseC4", VOCODE_SYNTH_PULSE, 60, 8000},
    {"SawC2", VOCODE_SYNTH_SAW, 36, 16000},
    {"SawE7NearHalfTheRate", VOCODE_SYNTH_SAW, 100, 8000},
};

class NotePitch : public testing::TestWithParam<PitchCase> {};

TEST_P(NotePitch, IsThePitchOfItsNote) {
    const PitchCase &c = GetParam();
    // Half a second is rendered and the first tenth of a second skipped, so the attack does not
    // disturb the pitch estimate. The tolerance of 0.002 is a ratio, about 3.5 cents at any pitch.
    const std::vector<float> x = play(c.rate, {on(0, c.note)}, c.rate / 2, c.wave);
    const double hz = pitch_of(slice(x, c.rate / 10, c.rate / 2), c.rate);
    EXPECT_NEAR(hz / note_hz(c.note), 1.0, 0.002) << hz;
}

INSTANTIATE_TEST_SUITE_P(Waves, NotePitch, testing::ValuesIn(PITCH_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(NoteBank, AboveHalfTheRateANoteIsSilent) {
    // At 8 kHz, note 108 lies at 4186 Hz.
    EXPECT_EQ(rms(play(8000, {on(0, 108), on(0, 127)}, 4000)), 0.0);
}

TEST(NoteBank, ChordSoundsEveryNote) {
    const std::uint32_t rate = 22050;
    const std::vector<float> x =
        slice(play(rate, {on(0, 60), on(0, 64), on(0, 67)}, rate), rate / 10, rate);
    for (int note : {60, 64, 67}) {
        EXPECT_GT(level_at(x, note_hz(note), rate), 0.03) << note;
    }
    // Between them lies nothing: no harmonic of C4, E4 or G4 falls on D4, F4 or A4.
    for (int note : {62, 65, 69}) {
        EXPECT_LT(level_at(x, note_hz(note), rate), 0.003) << note;
    }
}

TEST(NoteBank, VelocityIsTheSquaredLevel) {
    const std::uint32_t rate = 8000;
    const double loud = rms(slice(play(rate, {on(0, 57, 127)}, 4000), 800, 4000));
    const double soft = rms(slice(play(rate, {on(0, 57, 64)}, 4000), 800, 4000));
    // Half the velocity gives about a quarter of the level: (64/127) squared is 0.254. Taking the
    // ratio of two runs cancels the waveform's own rms.
    EXPECT_NEAR(soft / loud, (64.0 / 127.0) * (64.0 / 127.0), 1e-6);
    // The loudest voice peaks at its level.
    const std::vector<float> x = play(rate, {on(0, 57, 127)}, 4000);
    EXPECT_NEAR(*std::max_element(x.begin(), x.end()), VOCODE_NOTES_VOICE_LEVEL, 1e-3);
}

// ---- Envelopes
// -----------------------------------------------------------------------------------

TEST(NoteEnvelope, RisesFromSilenceAndFallsToSilenceWithoutAJump) {
    const std::uint32_t rate = 48000;
    const auto attack = static_cast<std::uint32_t>(std::ceil(VOCODE_NOTES_ATTACK_SECONDS * rate));
    const std::uint32_t release =
        static_cast<std::uint32_t>(std::ceil(VOCODE_NOTES_RELEASE_SECONDS * rate));
    const std::uint32_t start = 1000;
    const std::uint32_t stop = 20000;
    const std::vector<float> x = play(rate, {on(start, 45), off(stop, 45)}, 30000);
    // The envelope starts from zero at the sample of the note on, so sample 1000 is still silent
    // and 1001 is the first that may differ.
    EXPECT_EQ(rms(slice(x, 0, start + 1)), 0.0);
    EXPECT_NE(x[start + 1], 0.0f);
    // These two checks fix the release length to the sample: the last sample of the release still
    // sounds, and the next one is exactly zero.
    EXPECT_NE(x[stop + release - 1], 0.0f);
    EXPECT_EQ(rms(slice(x, stop + release, x.size())), 0.0);
    // The largest step between neighbours while the note is held bounds every step at its ends.
    double held_step = 0.0;
    // Only the stretch after the attack and before the note off is measured, so the bound comes
    // from the waveform alone.
    for (std::uint32_t i = start + attack; i + 1 < stop; ++i) {
        held_step = std::max(held_step, std::fabs(static_cast<double>(x[i + 1]) - x[i]));
    }
    for (std::uint32_t i = 0; i + 1 < x.size(); ++i) {
        // The 2 percent leaves room for an envelope moving on top of the waveform. The assertion
        // stops at the first bad sample, so that one click does not print thousands of failures.
        ASSERT_LE(std::fabs(static_cast<double>(x[i + 1]) - x[i]), held_step * 1.02) << i;
    }
}

TEST(NoteEnvelope, NoteOnWithVelocityZeroIsANoteOff) {
    const std::uint32_t rate = 8000;
    const std::vector<float> x = play(rate, {on(0, 60), on(2000, 60, 0)}, 4000);
    EXPECT_GT(rms(slice(x, 1000, 2000)), 0.05);
    // The release gets 80 samples, 10 ms at 8000 Hz, before silence is demanded.
    EXPECT_EQ(rms(slice(x, 2000 + 80, 4000)), 0.0);
}

TEST(NoteEnvelope, ARepeatedNoteIsASecondVoiceAndItsFirstNoteOffEndsTheOlder) {
    const std::uint32_t rate = 8000;
    const std::vector<float> twice = play(rate, {on(0, 60), on(2000, 60), off(4000, 60)}, 8000);
    const std::vector<float> once = play(rate, {on(2000, 60)}, 8000);
    // From 4000 + the release on, only the second voice sounds.
    for (std::size_t i = 4100; i < 8000; ++i) {
        // Equality is exact, so the second voice must start from its own note on, whatever else
        // sounds, and the ended voice must leave no residue in the mix.
        ASSERT_EQ(twice[i], once[i]) << i;
    }
}

// ---- Voices
// --------------------------------------------------------------------------------------

TEST(NoteVoices, TheSeventeenthNoteReleasesTheOldest) {
    const std::uint32_t rate = 22050;
    std::vector<Message> messages;
    for (int i = 0; i < 17; ++i) {
        // The notes start 220 samples apart, about 10 ms, so their ages are distinct and note 48
        // is clearly the oldest.
        messages.push_back(on(static_cast<std::uint32_t>(i) * 220, 48 + i));
    }
    const std::vector<float> x = play(rate, messages, 2 * rate);
    // The seventeenth note comes at sample 3520. Measuring from 5725 on leaves a tenth of a second
    // for note 48 to fade and note 64 to rise.
    const std::uint32_t after = 16 * 220 + rate / 10;
    const std::vector<float> before_17th = slice(x, 15 * 220 + 100, 16 * 220);
    const std::vector<float> late = slice(x, after, after + rate);
    // Nothing above C3 lands on C3 or C#3, so each is heard at its fundamental alone.
    EXPECT_LT(level_at(late, note_hz(48), rate), 0.001);
    for (int note = 49; note < 65; ++note) {
        EXPECT_GT(level_at(late, note_hz(note), rate), 0.03) << note;
    }
    EXPECT_GT(rms(before_17th), 0.0);
    // Sixteen notes sound, and no more: the oldest left when the seventeenth came.
    std::vector<Message> sixteen(messages.begin() + 1, messages.end());
    // The reference run ends note 48 with an ordinary note off at sample 3520, where the
    // seventeenth note arrives. Exact equality then means that a displaced voice goes through the
    // same release as one let go by the player.
    sixteen.insert(sixteen.begin(), off(16 * 220, 48));
    sixteen.insert(sixteen.begin(), messages[0]);
    std::sort(sixteen.begin(), sixteen.end(),
              [](const Message &a, const Message &b) { return a.time < b.time; });
    const std::vector<float> y = play(rate, sixteen, 2 * rate);
    EXPECT_EQ(x, y);
}

TEST(NoteVoices, ChannelsAreChosenAndTenIsLeftOutAtFirst) {
    const std::uint32_t rate = 8000;
    const std::vector<Message> drums = {on(0, 60, 100, 9)};
    EXPECT_EQ(rms(play(rate, drums, 2000)), 0.0);
    EXPECT_GT(rms(play(rate, drums, 2000, VOCODE_SYNTH_SAW, VOCODE_NOTES_EVERY_CHANNEL)), 0.05);
    const std::vector<Message> two = {on(0, 60, 100, 0), on(0, 67, 100, 2)};
    // Only bit 2 is set, so the note on channel index 0 must be ignored entirely: the output has
    // to equal a run that never received it.
    const std::vector<float> third_only =
        play(rate, two, 4000, VOCODE_SYNTH_SAW, std::uint16_t{1u << 2});
    EXPECT_EQ(third_only, play(rate, {on(0, 67, 100, 2)}, 4000));
}

TEST(NoteVoices, PitchBendFollowsItsChannelAndRange) {
    const std::uint32_t rate = 22050;
    // The default range: two semitones either way; the lowest bend is 0, the centre 8192.
    std::vector<float> x = play(rate, {on(0, 57), bend(0, 0), on(0, 69, 100, 1)}, rate / 2);
    const std::vector<float> alone = play(rate, {on(0, 55)}, rate / 2);
    const std::vector<float> other = play(rate, {on(0, 69, 100, 1)}, rate / 2);
    for (std::size_t i = 0; i < x.size(); ++i) {
        // Taking away a separate run of the other channel's note leaves the bent note alone. Had
        // the bend moved that note too, the remainder would not match note 55 in pitch or level.
        x[i] -= other[i];
    }
    EXPECT_NEAR(pitch_of(slice(x, rate / 10, rate / 2), rate) / note_hz(55), 1.0, 0.002);
    EXPECT_NEAR(rms(slice(x, 0, rate / 2)) / rms(alone), 1.0, 0.01);
    // RPN 0 sets the range; its highest bend lies 1/8192 of it below the top.
    const std::vector<float> y = play(
        rate, {on(0, 57), cc(0, 101, 0), cc(0, 100, 0), cc(0, 6, 12), bend(0, 16383)}, rate / 2);
    EXPECT_NEAR(pitch_of(slice(y, rate / 10, rate / 2), rate) /
                    note_hz(57 + 12.0 * 8191.0 / 8192.0),
                1.0, 0.002);
    // A bend while the note sounds moves it at once; reset all controllers brings it back.
    const std::vector<float> z =
        play(rate, {on(0, 57), bend(rate / 4, 16383), cc(rate / 2, 121, 0)}, rate);
    EXPECT_NEAR(pitch_of(slice(z, rate / 4 + 100, rate / 2), rate) /
                    note_hz(57 + 2.0 * 8191.0 / 8192.0),
                1.0, 0.002);
    EXPECT_NEAR(pitch_of(slice(z, rate / 2 + 100, rate), rate) / note_hz(57), 1.0, 0.002);
}

TEST(NoteVoices, TheSustainPedalHoldsReleasedNotes) {
    const std::uint32_t rate = 8000;
    // The note off at 1000 arrives with the pedal down and is only remembered. Lifting the pedal
    // at 3000 starts the release.
    const std::vector<float> x =
        play(rate, {cc(0, 64, 127), on(0, 60), off(1000, 60), cc(3000, 64, 0)}, 5000);
    EXPECT_GT(rms(slice(x, 2000, 3000)), 0.05);
    EXPECT_EQ(rms(slice(x, 3080, 5000)), 0.0);
    // Until the pedal rises, the output must match, sample for sample, a run with no note off at
    // all.
    EXPECT_EQ(slice(x, 0, 3000), slice(play(rate, {on(0, 60)}, 3000), 0, 3000));
}

TEST(NoteVoices, AllNotesOffAndResetSilence) {
    const std::uint32_t rate = 8000;
    const std::vector<float> x = play(rate, {on(0, 60), on(0, 64), cc(1000, 123, 0)}, 2000);
    EXPECT_EQ(rms(slice(x, 1080, 2000)), 0.0);
    VocoderNotesPtr bank = make_bank(rate);
    play(bank.get(), {on(0, 60)}, 1000);
    vocode_notes_reset(bank.get());
    // The buffer starts at 1.0, so the check passes only if rendering overwrites it with silence.
    // Unlike all notes off above, a reset gets no time for a release: the very first sample must
    // be zero.
    std::vector<float> out(100, 1.0f);
    vocode_notes_render(bank.get(), out.data(), out.size());
    EXPECT_EQ(rms(out), 0.0);
}

// ---- Timing
// --------------------------------------------------------------------------------------

TEST(NoteTiming, AMessageTakesEffectAtItsOffsetWithinTheBlock) {
    const std::uint32_t rate = 8000;
    VocoderNotesPtr bank = make_bank(rate);
    const std::uint8_t note_on[] = {0x90, 60, 100};
    // Calls the bank directly because play() never hands over an offset outside the current block,
    // which the second half needs.
    ASSERT_TRUE(vocode_notes_event(bank.get(), 100, note_on, 3));
    std::vector<float> out(512);
    vocode_notes_render(bank.get(), out.data(), out.size());
    EXPECT_EQ(rms(slice(out, 0, 101)), 0.0);
    EXPECT_NE(out[101], 0.0f);
    // An offset beyond the block waits for the next: 600 is 88 into the second of 512.
    VocoderNotesPtr later = make_bank(rate);
    ASSERT_TRUE(vocode_notes_event(later.get(), 600, note_on, 3));
    vocode_notes_render(later.get(), out.data(), out.size());
    EXPECT_EQ(rms(out), 0.0);
    vocode_notes_render(later.get(), out.data(), out.size());
    EXPECT_EQ(rms(slice(out, 0, 89)), 0.0);
    EXPECT_NE(out[89], 0.0f);
}

TEST(NoteTiming, TheSamplesDoNotDependOnTheBlocks) {
    const std::uint32_t rate = 22050;
    std::vector<Message> messages;
    // The fixed seed makes a failure repeatable within one build.
    std::mt19937 random(7);
    std::uint32_t time = 0;
    for (int i = 0; i < 200; ++i) {
        time += random() % 1500;
        const int note = 40 + static_cast<int>(random() % 40);
        // Adding 1 keeps the velocity in 1 to 127, since 0 would be a note off. Notes go to
        // channel indices 0 to 2, but bends, note offs and the pedal to 0 alone, so the other
        // notes are held until the voice limit releases them.
        messages.push_back(
            on(time, note, 1 + static_cast<int>(random() % 127), static_cast<int>(random() % 3)));
        messages.push_back(bend(time + random() % 300, static_cast<int>(random() % 16384)));
        messages.push_back(off(time + random() % 3000, note));
        messages.push_back(cc(time + random() % 2000, 64, random() % 2 == 0 ? 0 : 127));
    }
    // The random delays put messages out of order, and play() needs them by time. A stable sort
    // keeps messages of the same sample in the order they were made, so both runs receive the same
    // list.
    std::stable_sort(messages.begin(), messages.end(),
                     [](const Message &a, const Message &b) { return a.time < b.time; });
    // The latest message lies less than 3000 samples after the last note on, so the extra second
    // covers them all.
    const std::size_t length = time + rate;
    VocoderNotesPtr whole = make_bank(rate);
    VocoderNotesPtr pieces = make_bank(rate);
    // One block spans the whole run, so all 800 messages must fit in the queue before anything is
    // rendered. The other run takes them in small portions.
    const std::vector<float> a = play(whole.get(), messages, length, {length});
    const std::vector<float> b = play(pieces.get(), messages, length, {1, 7, 64, 300, 1023, 4096});
    EXPECT_EQ(a, b);
    // Two silent runs would be equal as well, so this makes sure that something sounded.
    EXPECT_GT(rms(a), 0.01);
}

TEST(NoteTiming, TheQueueHoldsItsCapacity) {
    VocoderNotesPtr bank = make_bank(8000);
    const std::uint8_t note_off[] = {0x80, 60, 0};
    // Note offs with nothing sounding still occupy the queue. Their offsets run from 0 to one less
    // than the capacity, so rendering that many samples uses up every one and makes room again.
    for (std::uint32_t i = 0; i < VOCODE_NOTES_QUEUE; ++i) {
        ASSERT_TRUE(vocode_notes_event(bank.get(), i, note_off, 3));
    }
    EXPECT_FALSE(vocode_notes_event(bank.get(), 0, note_off, 3));
    std::vector<float> out(VOCODE_NOTES_QUEUE);
    vocode_notes_render(bank.get(), out.data(), out.size());
    EXPECT_TRUE(vocode_notes_event(bank.get(), 0, note_off, 3));
}

// ---- The file carrier
// ----------------------------------------------------------------------------

TEST(NotesCarrier, PlaysTheSequenceAsTheBankDoesAndStartsOverOnARewind) {
    const std::uint32_t rate = 16000;
    const std::vector<Message> messages = {on(0, 60), on(3000, 64, 50), bend(5000, 12000),
                                           off(9000, 60), off(12000, 64)};
    MidiSequence sequence;
    sequence.events.reset(checked_malloc_array<MidiEvent>(messages.size()));
    for (const Message &m : messages) {
        // The array has room for exactly the messages given, and count serves as the write index
        // and ends as the number of events.
        MidiEvent &e = sequence.events.get()[sequence.count++];
        e = MidiEvent{m.time, static_cast<std::uint8_t>(m.bytes.size()), {}};
        std::copy(m.bytes.begin(), m.bytes.end(), e.bytes);
    }
    HookGuard guard;
    WaveInfo info{};
    // The sequence is moved into the call and must not be used afterwards.
    WavePtr handle(vocode_notes_carrier({rate, VOCODE_SYNTH_SAW}, std::move(sequence), info));
    EXPECT_EQ(info.rate, 16000);
    EXPECT_EQ(info.bits, 16);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.format, WAVE_FORMAT_OTHER);

    const std::vector<float> expected = play(rate, messages, 16000);
    std::vector<std::int16_t> samples(16000);
    std::uint32_t at = 0;
    // The reads end at samples 1, 1000, 3000 and 16000. The third boundary falls exactly on the
    // note on at 3000, which must be neither lost nor played twice.
    for (std::uint32_t count : {1u, 999u, 2000u, 13000u}) {
        ASSERT_EQ(wave_read(handle.get(), samples.data() + at, count), count);
        at += count;
    }
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The bank's float output is rounded from the value the handle scales.
        ASSERT_NEAR(samples[i], expected[i] * 32767.0, 1.0) << i;
    }
    // The bend to 12000 at sample 5000 is never undone, so after the rewind note 60 would start
    // about 0.93 semitones sharp if the bank kept its channel state.
    wave_seek(handle.get(), 0);
    std::vector<std::int16_t> again(16000);
    ASSERT_EQ(wave_read(handle.get(), again.data(), 16000), 16000u);
    EXPECT_EQ(again, samples);
}
