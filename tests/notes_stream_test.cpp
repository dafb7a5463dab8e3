// The streaming core's MIDI input: notes handed to a stream at offsets within its blocks play its
// carrier at exactly those samples, whatever the blocks; in the quantised mode a MIDI file's
// notes give the file run's output byte for byte.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_run.h"
#include "midi.h"
#include "notes.h"
#include "stream.h"
#include "test_support.h"
#include "wave.h"

namespace {

constexpr std::uint32_t RATE = 8000;

const std::string FIXTURES = std::string(SORVENDA_SOURCE_DIR) + "/tests/fixtures/midi/";

// Returns a new copy on each call, so a test can change its settings without touching the preset
// or another stream's settings. The preset has to exist, as the pointer is not checked.
VocoderSettings sing() {
    VocoderSettings settings = vocode_find_preset("sing")->settings;
    settings.shaping.notes = true;
    return settings;
}

// A steady noise: every band of the output follows the carrier.
std::vector<std::int16_t> noise(std::size_t count) {
    std::mt19937 random(5);
    std::uniform_int_distribution<int> level(-9000, 9000);
    std::vector<std::int16_t> samples(count);
    for (std::int16_t &s : samples) {
        s = static_cast<std::int16_t>(level(random));
    }
    return samples;
}

// Notes, bends and the pedal at random samples, in time order, on channels 1 to 3.
std::vector<MidiEvent> random_messages(std::size_t length) {
    std::mt19937 random(3);
    std::vector<MidiEvent> events;
    auto add = [&](std::uint32_t time, std::uint8_t a, std::uint8_t b, std::uint8_t c) {
        events.push_back(MidiEvent{time, 3, {a, b, c}});
    };
    for (int i = 0; i < 120; ++i) {
        // The latest message comes at most 2999 samples after this time, so all of them fall at
        // least 1000 samples before the end and feed hands over every one. The length must be
        // above 4000, or the unsigned subtraction wraps or the remainder divides by zero.
        const auto time = static_cast<std::uint32_t>(random() % (length - 4000));
        const auto channel = static_cast<std::uint8_t>(random() % 3);
        const auto note = static_cast<std::uint8_t>(40 + random() % 40);
        // The velocity runs from 1 to 127, since MIDI reads a note-on with velocity 0 as a
        // note-off.
        add(time, 0x90 | channel, note, static_cast<std::uint8_t>(1 + random() % 127));
        add(time + static_cast<std::uint32_t>(random() % 3000), 0x80 | channel, note, 0);
        add(time + static_cast<std::uint32_t>(random() % 500), 0xE0 | channel,
            static_cast<std::uint8_t>(random() % 128), static_cast<std::uint8_t>(random() % 128));
        add(time + static_cast<std::uint32_t>(random() % 2000), 0xB0 | channel, 64,
            random() % 2 == 0 ? 0 : 127);
    }
    // A stable sort keeps messages of the same time in the order they were added. A note-off drawn
    // with a delay of 0 so stays behind its note-on, where the other order would leave the note
    // held.
    std::stable_sort(events.begin(), events.end(),
                     [](const MidiEvent &a, const MidiEvent &b) { return a.time < b.time; });
    return events;
}

// Block sizes of 1 to 700 samples.
std::vector<std::size_t> random_blocks(std::size_t length, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::size_t> blocks;
    for (std::size_t done = 0; done < length;) {
        // The last block is cut to what is left, so the sizes add up to the length exactly: with
        // 700 of 1000 samples done, a draw of 512 becomes 300.
        const std::size_t block = std::min<std::size_t>(1 + random() % 700, length - done);
        blocks.push_back(block);
        done += block;
    }
    return blocks;
}

// Hands the stream, before each block, the messages that fall in it at their offsets there.
template <typename T, typename Process>
void feed(VocoderStream *stream, const std::vector<MidiEvent> &events,
          const std::vector<std::size_t> &blocks, Process process) {
    std::size_t next = 0;
    std::size_t at = 0;
    for (std::size_t block : blocks) {
        // Messages must be sorted by time, as the index only moves forward. For a block of 300
        // samples at 700, a message at 850 is handed over with offset 150, while one at 1000 waits
        // for the next block and gets offset 0.
        for (; next < events.size() && events[next].time < at + block; ++next) {
            // A failed ASSERT leaves only this function. The caller goes on and then fails its own
            // comparison as well.
            ASSERT_TRUE(vocode_stream_midi(stream,
                                           static_cast<std::uint32_t>(events[next].time - at),
                                           events[next].bytes, events[next].size));
        }
        // Comes after the messages, because their offsets count from the start of the block that
        // the stream processes next.
        process(at, block);
        at += block;
    }
}

VocoderStreamPtr make_stream(const VocoderSettings &settings, std::int32_t mode) {
    VocoderStreamSetup setup;
    setup.settings = settings;
    setup.rate = RATE;
    setup.mode = mode;
    ErrorInfo error;
    VocoderStreamPtr stream(vocode_stream_create(setup, &error));
    // The caller gets the pointer even when creation failed, as a function with a return value
    // cannot use ASSERT. The message streamed here then tells the reason.
    EXPECT_TRUE(stream) << error.message;
    return stream;
}

} // namespace

TEST(StreamNotes, TheCarrierIsTheNotesAtTheirSamplesWhateverTheBlocks) {
    const std::size_t length = 6 * RATE;
    const std::vector<MidiEvent> events = random_messages(length);
    std::vector<float> modulator(length);
    const std::vector<std::int16_t> samples = noise(length);
    std::transform(samples.begin(), samples.end(), modulator.begin(),
                   [](std::int16_t s) { return static_cast<float>(s) / 32767.0f; });

    // The carrier as one bank plays the messages at their samples, in one piece.
    VocoderNotesPtr bank(vocode_notes_create({RATE, VOCODE_SYNTH_SAW}));
    std::vector<float> carrier(length);
    std::size_t done = 0;
    for (const MidiEvent &e : events) {
        // Renders up to the message's sample but without it, then applies the message, so the
        // change is heard from exactly that sample on. Messages at the same time render zero
        // samples in between. The times must not decrease, or the unsigned count would wrap.
        vocode_notes_render(bank.get(), carrier.data() + done, e.time - done);
        done = e.time;
        ASSERT_TRUE(vocode_notes_event(bank.get(), 0, e.bytes, e.size));
    }
    vocode_notes_render(bank.get(), carrier.data() + done, length - done);

    VocoderSettings given = sing();
    // With the notes off the stream reads the carrier it is given. The reference thus differs from
    // the streams under test only in where the carrier comes from, and it takes the whole length
    // in one call.
    given.shaping.notes = false;
    const VocoderStreamPtr reference = make_stream(given, VOCODE_STREAM_FLOAT);
    std::vector<float> expected(length);
    vocode_stream_process(reference.get(), modulator.data(), carrier.data(), expected.data(),
                          length);

    for (unsigned seed : {1u, 2u}) {
        const VocoderStreamPtr stream = make_stream(sing(), VOCODE_STREAM_FLOAT);
        std::vector<float> out(length);
        // The carrier pointer is null because the stream plays its own from the messages.
        feed<float>(stream.get(), events, random_blocks(length, seed),
                    [&](std::size_t at, std::size_t count) {
                        vocode_stream_process(stream.get(), modulator.data() + at, nullptr,
                                              out.data() + at, count);
                    });
        // The floats are compared for equality and not within a tolerance: the division into
        // blocks may not change even the last bit. The two seeds give two different divisions.
        EXPECT_EQ(out, expected) << seed;
    }
    // Guards against a pass in which both sides are silent.
    EXPECT_GT(*std::max_element(expected.begin(), expected.end()), 0.05f);
}

TEST(StreamNotes, QuantisedTheFileRunsSamplesFromAMidiFile) {
    TempDir dir;
    const std::string m = dir.file("m.wav");
    const std::string o = dir.file("o.wav");
    // The odd 123 samples make the length 24123, which is no multiple of a power of two, so the
    // end of the input is tested with a part left over.
    const std::vector<std::int16_t> modulator = noise(3 * RATE + 123);
    write_pcm_wave(m, RATE, 16, 1, std::vector<std::int32_t>(modulator.begin(), modulator.end()));
    const std::string melody = FIXTURES + "tempo_change.mid";
    VocoderFileRequest request;
    request.modulator = m.c_str();
    request.carrier = melody.c_str();
    request.output = o.c_str();
    request.settings = sing();
    request.thread_count = 1;
    VocoderFileResult result;
    ASSERT_TRUE(vocode_run_file(request, result)) << result.message;
    HookGuard guard;
    WaveInfo info{};
    WavePtr written(wave_open(o.c_str(), info));
    std::vector<std::int16_t> expected(static_cast<std::size_t>(info.length));
    wave_read(written.get(), expected.data(), static_cast<std::uint32_t>(expected.size()));

    // Given the rate, the sequence has its times in samples, which is what feed counts in. Another
    // rate here would shift every note against the file run.
    const MidiSequence sequence = midi_open(melody.c_str(), RATE, MIDI_EVERY_TRACK);
    const std::vector<MidiEvent> events(sequence.events.get(),
                                        sequence.events.get() + sequence.count);
    const VocoderStreamPtr stream = make_stream(sing(), VOCODE_STREAM_QUANTISED);
    std::vector<std::int16_t> out;
    std::vector<std::int16_t> given;
    feed<std::int16_t>(stream.get(), events, random_blocks(modulator.size(), 9),
                       [&](std::size_t at, std::size_t count) {
                           // The buffer follows each block's size and is appended whole, so the
                           // output grows by as many samples as went in, the late start included.
                           given.resize(count);
                           vocode_stream_process_samples(stream.get(), modulator.data() + at,
                                                         nullptr, given.data(), count);
                           out.insert(out.end(), given.begin(), given.end());
                       });
    // The stream still holds the end of the signal when the input is over. The first resize makes
    // room for what the drain may write, the second cuts the buffer to the count it returned.
    given.resize(vocode_stream_drain_length(stream.get()));
    given.resize(vocode_stream_drain_samples(stream.get(), nullptr, given.data()));
    out.insert(out.end(), given.begin(), given.end());
    // What the stream gives lags its input by the latency, while the file's output starts at once.
    // Dropping that many samples lines the two up, and it must wait until the drained end is
    // added, or the comparison would lack the last samples.
    out.erase(out.begin(), out.begin() + vocode_stream_latency(stream.get()));
    EXPECT_EQ(out, expected);
}

TEST(StreamNotes, NotesTurnOffAndOnAndChooseChannelsButKeepTheirWave) {
    const std::uint8_t note_on[] = {0x90, 60, 100};
    const std::uint8_t second_channel[] = {0x91, 64, 100};
    VocoderSettings plain_settings;
    const VocoderStreamPtr plain = make_stream(plain_settings, VOCODE_STREAM_FLOAT);
    EXPECT_FALSE(vocode_stream_midi(plain.get(), 0, note_on, 3));
    plain_settings.shaping.notes = true;
    ErrorInfo error;
    // A stream created without notes cannot gain them later, whereas one created with them can
    // have them turned off and on again, as the steps further down do.
    EXPECT_FALSE(vocode_stream_configure(plain.get(), plain_settings, &error));
    EXPECT_EQ(error.message, "a window or carrier that needs a new stream");

    // Without the preset's noise, so that a silent carrier gives a silent output.
    VocoderSettings settings = sing();
    settings.shaping.noise = 0.0;
    const VocoderStreamPtr stream = make_stream(settings, VOCODE_STREAM_FLOAT);
    VocoderSettings square = settings;
    square.shaping.notes_wave = VOCODE_SYNTH_SQUARE;
    EXPECT_FALSE(vocode_stream_configure(stream.get(), square, &error));
    EXPECT_EQ(error.message, "a window or carrier that needs a new stream");

    const std::vector<std::int16_t> samples = noise(RATE);
    std::vector<float> modulator(samples.begin(), samples.end());
    for (float &v : modulator) {
        v /= 32767.0f;
    }
    std::vector<float> out(RATE);
    // Each call moves the stream on by one second of the same noise, so a call whose result is
    // dropped serves to let what still rings from before pass.
    const auto loudest = [&] {
        vocode_stream_process(stream.get(), modulator.data(), nullptr, out.data(), RATE);
        return *std::max_element(out.begin(), out.end());
    };
    // A note held, then the stream reset: silence from then on.
    EXPECT_TRUE(vocode_stream_midi(stream.get(), 0, note_on, 3));
    EXPECT_GT(loudest(), 0.05f);
    // No call is dropped before the next check: a reset has to clear the held note and also the
    // sound still on its way through the windows.
    vocode_stream_reset(stream.get());
    EXPECT_EQ(loudest(), 0.0f);
    // Notes off: nothing taken, the carrier read again (silence here); on again: they play.
    EXPECT_TRUE(vocode_stream_midi(stream.get(), 0, note_on, 3));
    VocoderSettings off = settings;
    off.shaping.notes = false;
    ASSERT_TRUE(vocode_stream_configure(stream.get(), off, nullptr));
    EXPECT_FALSE(vocode_stream_midi(stream.get(), 0, note_on, 3));
    // Unlike a reset, the new settings let the sound already in the windows run out, so the first
    // second is not judged.
    loudest();
    EXPECT_EQ(loudest(), 0.0f);
    ASSERT_TRUE(vocode_stream_configure(stream.get(), settings, nullptr));
    // Status 0x91 is the second channel, so this note can be told from the one on the first
    // channel when the channels are narrowed below.
    EXPECT_TRUE(vocode_stream_midi(stream.get(), 0, second_channel, 3));
    EXPECT_GT(loudest(), 0.05f);
    // The second channel left out: its note is released.
    VocoderSettings first_only = settings;
    // The first channel stays chosen, so the silence expected below also shows that its note, held
    // when the notes were turned off, did not come back when they were turned on again.
    first_only.shaping.notes_channels = 1;
    ASSERT_TRUE(vocode_stream_configure(stream.get(), first_only, nullptr));
    loudest();
    EXPECT_EQ(loudest(), 0.0f);
}
